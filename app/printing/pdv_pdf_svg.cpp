// The SVG reader of the PDF layer: the small subset of SVG that the app's own artwork
// uses, read on the app's XML reader and turned into filled paths.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/common/app_error.h"
#include "app/common/xml_reader.h"
#include "app/printing/pdv_pdf_service.h"

namespace velmora::pdf {

// Held behind a shared pointer, so copies of a picture share one parsed result. A default picture
// has none, and reports zero sizes and no shapes.
struct SvgPicture::Data {
  double width = 0, height = 0;
  // Origin of the viewBox, subtracted from every coordinate when drawing. It stays zero when the
  // size comes from width and height.
  double minX = 0, minY = 0;
  std::vector<Shape> shapes;
};

namespace {

// Checked in both parse and readFile; readFile checks the file size before reading anything.
constexpr size_t kMaxSvgBytes = 1 << 20;

// Every markup fault ends here, so each one carries the same prefix and the Input kind.
[[noreturn]] void svgFault(const std::string& what) { throwInput("SVG inválido: " + what + "."); }

bool isSvgBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A number of SVG markup read with from_chars (never the C locale); a leading "+" is taken.
std::optional<double> svgNumberAt(std::string_view text, size_t& at) {
  while (at < text.size() && (isSvgBlank(text[at]) || text[at] == ',')) ++at;
  if (at >= text.size()) return std::nullopt;
  size_t begin = at;
  // from_chars does not accept a leading '+', so it is stepped over here. A sign after it, as in
  // "+-1", is then read as a negative number.
  if (text[begin] == '+') ++begin;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + begin, text.data() + text.size(), value);
  // A missing number, overflow, and an infinite or NaN result all count as no number. The
  // separators skipped above stay consumed, so fault positions point past them.
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  at = static_cast<size_t>(end - text.data());
  return value;
}

// A length attribute: a number, optionally followed by "px".
std::optional<double> svgLength(std::string_view text) {
  size_t at = 0;
  // Only "px" or trailing blanks may follow the number: "12px" and "12 " give 12, while "12pt" and
  // "12%" are refused.
  auto value = svgNumberAt(text, at);
  if (!value) return std::nullopt;
  std::string_view rest = text.substr(at);
  while (!rest.empty() && isSvgBlank(rest.back())) rest.remove_suffix(1);
  if (!rest.empty() && rest != "px") return std::nullopt;
  return value;
}

int svgHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A solid colour, or none for "none". Anything else is refused.
std::optional<Color> svgColor(std::string text) {
  while (!text.empty() && isSvgBlank(text.back())) text.pop_back();
  while (!text.empty() && isSvgBlank(text.front())) text.erase(text.begin());
  // Compared lower-cased, so "None", "RED" and "#FF0000" are accepted; the error message quotes
  // the trimmed original.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "none") return std::nullopt;
  // A fixed set of names only; currentcolor is read as black.
  static const std::pair<const char*, int> named[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000},
      {"blue", 0x0000FF},  {"gray", 0x808080},  {"grey", 0x808080}, {"currentcolor", 0x000000}};
  for (const auto& [name, rgb] : named)
    if (lower == name) return Color::gray(rgb);
  // Short form #rgb or long form #rrggbb. In the short form each digit d counts as d x 17 and
  // shifts by 256 per digit, so "#f00" gives 255 x 65536, the same value as "#ff0000".
  if (lower.size() == 4 || lower.size() == 7) {
    if (lower[0] == '#') {
      int rgb = 0;
      bool ok = true;
      for (size_t i = 1; i < lower.size(); ++i) {
        const int h = svgHex(lower[i]);
        // A bad digit lets the loop finish anyway; the sum is thrown away and the colour refused
        // below.
        if (h < 0) ok = false;
        rgb = rgb * (lower.size() == 4 ? 256 : 16) + (lower.size() == 4 ? h * 17 : h);
      }
      if (ok) return Color::gray(rgb);
    }
  }
  // Reached for unknown names, wrong lengths and bad hex digits alike.
  svgFault("cor \"" + text + "\" não suportada");
}

bool isPathCommand(char c) { return std::string_view("MmLlHhVvCcZz").find(c) != std::string_view::npos; }

// Path data with M, L, H, V, C, Z and their relative forms.
std::vector<PathOp> svgPath(std::string_view d) {
  std::vector<PathOp> out;
  size_t at = 0;
  // The current command. It repeats for number groups that follow without a letter, as SVG allows.
  char command = 0;
  // The current point is the base for relative forms. The start of the current subpath is where Z
  // returns.
  double cx = 0, cy = 0, startX = 0, startY = 0;
  // One-based position. When number() fails, at already points past the separators it skipped.
  auto fault = [&]() { svgFault("caminho (d) ilegível na posição " + std::to_string(at + 1)); };
  auto number = [&]() {
    auto value = svgNumberAt(d, at);
    if (!value) fault();
    return *value;
  };
  while (true) {
    while (at < d.size() && (isSvgBlank(d[at]) || d[at] == ',')) ++at;
    if (at >= d.size()) break;
    if (std::isalpha(static_cast<unsigned char>(d[at]))) {
      if (!isPathCommand(d[at])) fault();
      command = d[at++];
    } else if (command == 0 || command == 'Z' || command == 'z') {
      fault();  // numbers before any command, or after a Z
    }
    const bool relative = std::islower(static_cast<unsigned char>(command));
    // Relative coordinates all add the current point as it was before this segment. For example,
    // at (20, 20), "c0 10, -10 20, -30 20" gives controls (20, 30) and (10, 40) and the end point
    // (-10, 40).
    const double ox = relative ? cx : 0, oy = relative ? cy : 0;
    switch (command) {
      case 'M':
      case 'm': {
        const double x = ox + number(), y = oy + number();
        out.push_back({PathOp::Move, 0, 0, 0, 0, x, y});
        cx = startX = x, cy = startY = y;
        command = relative ? 'l' : 'L';  // further pairs are lines
        break;
      }
      case 'L':
      case 'l': {
        const double x = ox + number(), y = oy + number();
        out.push_back({PathOp::Line, 0, 0, 0, 0, x, y});
        cx = x, cy = y;
        break;
      }
      case 'H':
      case 'h':
        // H and V change one coordinate and keep the other from the current point.
        cx = ox + number();
        out.push_back({PathOp::Line, 0, 0, 0, 0, cx, cy});
        break;
      case 'V':
      case 'v':
        cy = oy + number();
        out.push_back({PathOp::Line, 0, 0, 0, 0, cx, cy});
        break;
      case 'C':
      case 'c': {
        // Curve control points go in x1..y2 and the end point in x, y. Move and line ops leave the
        // control fields zero.
        PathOp op{PathOp::Curve};
        op.x1 = ox + number(), op.y1 = oy + number();
        op.x2 = ox + number(), op.y2 = oy + number();
        op.x = ox + number(), op.y = oy + number();
        out.push_back(op);
        cx = op.x, cy = op.y;
        break;
      }
      case 'Z':
      case 'z':
        out.push_back({PathOp::Close});
        // Z sets the current point back to the subpath start, so a following relative command
        // starts from there.
        cx = startX, cy = startY;
        break;
    }
    // Checked after every segment, so a path opening with L fails as soon as that segment has been
    // read.
    if (!out.empty() && out.front().kind != PathOp::Move) fault();  // a path starts with M
  }
  return out;
}

std::optional<std::string> svgAttribute(const xml::Document& doc, int index, std::string_view name) {
  return doc.attribute(index, name);
}

// With positive false, a missing attribute gives 0 and any finite value, negative included, is
// taken. With positive true, the attribute must be present and above zero.
double svgRequiredLength(const xml::Document& doc, int index, std::string_view name, bool positive) {
  auto text = svgAttribute(doc, index, name);
  if (!text) {
    if (positive) svgFault("<" + doc.at(index).localName + "> sem " + std::string(name));
    return 0;
  }
  auto value = svgLength(*text);
  if (!value || (positive && !(*value > 0))) svgFault(std::string(name) + " \"" + *text + "\" inválido");
  return *value;
}

}  // namespace

SvgPicture SvgPicture::parse(std::string_view markup) {
  // Refused before the XML reader sees the markup.
  if (markup.size() > kMaxSvgBytes) svgFault("arquivo maior que 1 MiB");
  const xml::Document doc = xml::Document::parse(markup);
  // Elements are indexed in document order, so index 0 is the root.
  if (doc.elements().empty() || doc.at(0).localName != "svg") svgFault("o elemento raiz não é <svg>");
  auto data = std::make_shared<Data>();
  // A viewBox sets both origin and size. Without one, width and height must be present and
  // positive, and the origin stays at 0, 0.
  if (auto viewBox = svgAttribute(doc, 0, "viewBox")) {
    size_t at = 0;
    double v[4];
    // Four numbers, separated by blanks or commas.
    for (double& value : v) {
      auto n = svgNumberAt(*viewBox, at);
      if (!n) svgFault("viewBox \"" + *viewBox + "\" inválido");
      value = *n;
    }
    while (at < viewBox->size() && isSvgBlank((*viewBox)[at])) ++at;
    // Only blanks may follow the fourth number, and width and height must be above zero. "0 0 10"
    // fails at the fourth read.
    if (at != viewBox->size() || !(v[2] > 0) || !(v[3] > 0)) svgFault("viewBox \"" + *viewBox + "\" inválido");
    data->minX = v[0], data->minY = v[1], data->width = v[2], data->height = v[3];
  } else {
    data->width = svgRequiredLength(doc, 0, "width", true);
    data->height = svgRequiredLength(doc, 0, "height", true);
  }

  // Walked in document order without recursion; each element's fill is its own or its
  // parent's (the root's default is black).
  const auto& elements = doc.elements();
  // Inherited state for each element, filled in index order. A parent comes before its children,
  // so its entry is ready when a child reads it.
  std::vector<std::optional<Color>> fills(elements.size());
  std::vector<bool> evenOdd(elements.size(), false);
  for (int i = 0; i < static_cast<int>(elements.size());) {
    const auto& e = elements[static_cast<size_t>(i)];
    const std::string& name = e.localName;
    if (name == "title" || name == "desc" || name == "metadata" || name == "defs") {
      // end is the index just past the element's subtree, so this jumps over its children.
      i = e.end;  // skipped with everything inside
      continue;
    }
    if (name != "svg" && name != "g" && name != "rect" && name != "path") svgFault("elemento <" + name + "> não suportado");
    if (i > 0 && name == "svg") svgFault("elemento <svg> aninhado não suportado");
    if (svgAttribute(doc, i, "transform")) svgFault("atributo transform não suportado");
    if (svgAttribute(doc, i, "style")) svgFault("atributo style não suportado (use fill)");
    const size_t at = static_cast<size_t>(i);
    // The root starts from Color{}. An explicit fill="none" yields nullopt, which children inherit
    // and which drops their shapes.
    fills[at] = e.parent < 0 ? std::optional<Color>(Color{}) : fills[static_cast<size_t>(e.parent)];
    evenOdd[at] = e.parent >= 0 && evenOdd[static_cast<size_t>(e.parent)];
    if (auto fill = svgAttribute(doc, i, "fill")) fills[at] = svgColor(*fill);
    if (auto rule = svgAttribute(doc, i, "fill-rule")) {
      if (*rule != "evenodd" && *rule != "nonzero") svgFault("fill-rule \"" + *rule + "\" não suportado");
      evenOdd[at] = *rule == "evenodd";
    }
    // rect and path must be leaves: their subtree has to end right after them.
    if ((name == "rect" || name == "path") && e.end != i + 1) svgFault("<" + name + "> com elementos dentro");
    if (name == "rect") {
      // x and y default to 0. width and height are required and positive, so a zero-width rect is
      // an error, not an empty shape.
      const double x = svgRequiredLength(doc, i, "x", false), y = svgRequiredLength(doc, i, "y", false);
      const double w = svgRequiredLength(doc, i, "width", true), h = svgRequiredLength(doc, i, "height", true);
      if (svgAttribute(doc, i, "rx") || svgAttribute(doc, i, "ry")) svgFault("cantos arredondados de <rect> não suportados");
      // Unfilled shapes are still validated but not stored. A filled rect becomes a closed
      // four-corner path.
      if (fills[at])
        data->shapes.push_back({{{PathOp::Move, 0, 0, 0, 0, x, y},
                                 {PathOp::Line, 0, 0, 0, 0, x + w, y},
                                 {PathOp::Line, 0, 0, 0, 0, x + w, y + h},
                                 {PathOp::Line, 0, 0, 0, 0, x, y + h},
                                 {PathOp::Close}},
                                *fills[at],
                                evenOdd[at]});
    } else if (name == "path") {
      auto d = svgAttribute(doc, i, "d");
      if (!d) svgFault("<path> sem d");
      auto path = svgPath(*d);
      // An empty d is accepted and draws nothing.
      if (fills[at] && !path.empty()) data->shapes.push_back({std::move(path), *fills[at], evenOdd[at]});
    }
    ++i;
  }
  SvgPicture picture;
  picture._data = std::move(data);
  return picture;
}

SvgPicture SvgPicture::readFile(const std::filesystem::path& file) {
  // The stream is opened and the size taken first. If either fails, that is a State error; a size
  // over the limit is an Input error.
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!in || ec) throwState("Não foi possível ler o arquivo " + file.string() + ".");
  if (size > kMaxSvgBytes) svgFault("arquivo maior que 1 MiB");
  std::string markup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() reports a failure during the copy; reaching end of file does not count as one.
  if (in.bad()) throwState("Não foi possível ler o arquivo " + file.string() + ".");
  return parse(markup);
}

// A default-constructed picture has no data, so each accessor falls back to zero.
double SvgPicture::minX() const { return _data ? _data->minX : 0; }
double SvgPicture::minY() const { return _data ? _data->minY : 0; }
double SvgPicture::width() const { return _data ? _data->width : 0; }
double SvgPicture::height() const { return _data ? _data->height : 0; }
const std::vector<SvgPicture::Shape>& SvgPicture::shapes() const {
  // Returned by reference, so the empty fallback has to outlive the call.
  static const std::vector<Shape> none;
  return _data ? _data->shapes : none;
}

namespace {

class SvgDrawing final : public Element {
 public:
  SvgDrawing(SvgPicture picture, double boxWidth, double boxHeight, Align align, double minX, double minY)
      : _picture(std::move(picture)), _align(align), _minX(minX), _minY(minY) {
    // Fits inside the box while keeping proportions: a 100 x 50 drawing in a 400 x 100 box gets
    // min(4, 2) = 2. A zero-size picture keeps scale 0, so it has no height and draws nothing.
    if (_picture.width() > 0 && _picture.height() > 0)
      _scale = std::min(boxWidth / _picture.width(), boxHeight / _picture.height());
  }
  double height(Writer&, double) override { return _picture.height() * _scale; }
  void draw(Writer& writer, double x, double top, double width) override {
    if (!(_scale > 0)) return;
    const double w = _picture.width() * _scale;
    // Only the horizontal position depends on the alignment; the drawing always starts at top.
    const double left = _align == Align::Left ? x : _align == Align::Right ? x + width - w : x + (width - w) / 2;
    for (const auto& shape : _picture.shapes()) {
      // Copied so the stored shape keeps user units for later draws.
      std::vector<PathOp> path = shape.path;
      for (auto& op : path) {
        // Each coordinate is shifted by the viewBox origin, scaled, then offset by the box corner,
        // with y growing downward from top.
        op.x1 = left + (op.x1 - _minX) * _scale, op.y1 = top + (op.y1 - _minY) * _scale;
        op.x2 = left + (op.x2 - _minX) * _scale, op.y2 = top + (op.y2 - _minY) * _scale;
        op.x = left + (op.x - _minX) * _scale, op.y = top + (op.y - _minY) * _scale;
      }
      writer.fillPath(path, shape.fill, shape.evenOdd);
    }
  }

 private:
  SvgPicture _picture;
  Align _align;
  double _minX, _minY;
  double _scale = 0;
};

}  // namespace

ElementPtr svg(const SvgPicture& picture, double boxWidth, double boxHeight, Align align) {
  // The viewBox origin is passed alongside the picture so each drawn coordinate is measured from
  // it.
  return std::make_shared<SvgDrawing>(picture, boxWidth, boxHeight, align, picture.minX(), picture.minY());
}

}  // namespace velmora::pdf
