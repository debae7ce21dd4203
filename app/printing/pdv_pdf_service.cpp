/*
 * Renders PDF documents with libharu from elements that are measured and then drawn. Text is
 * converted from UTF-8 into single WinAnsi bytes before it is measured or drawn, because the fonts
 * are loaded with that encoding. Writer owns one document and its current page. It takes positions
 * measured down from the page's top, flips them into PDF's upward coordinates, and keeps the first
 * libharu error for save to report. Each element answers its height for a given width and draws
 * itself at a left edge, top and width. singlePage sizes one page to its body; flow runs a
 * counting pass and a drawing pass, breaking pages between elements and between table rows.
 */
#include "app/printing/pdv_pdf_service.h"

#include <hpdf.h>
#include <qrencode.h>
#include <zint.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/common/app_error.h"

namespace velmora::pdf {

namespace {

// Unicode code points of CP1252's 0x80..0x9F.
constexpr char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Maps one code point to its WinAnsi byte. Newline is kept, other control characters and DEL
// become a blank, and ASCII and 0xA0..0xFF keep the same byte. The 0x80..0x9F range is found by
// searching the table, whose index i stands for byte 0x80 + i; zero entries mark unused bytes,
// hence the cp != 0 check. Anything else, including the C1 control code points themselves, becomes
// '?'.
char winAnsiByte(char32_t cp) {
  if (cp == '\n') return '\n';
  if (cp < 0x20 || cp == 0x7F) return ' ';
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp && cp != 0) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

// Decodes UTF-8 byte by byte, writing one output byte per character. The lead byte gives the count
// of continuation bytes. A lead byte that is itself a continuation or is 0xF8 and above, a
// sequence cut off by the end, or a missing continuation each give one '?' and resume at the next
// byte, so one bad byte costs one character. For "é" (C3 A9): extra is 1, cp = (0x03 << 6) | 0x29
// = 0xE9, and byte 0xE9 is written.
std::string toWinAnsi(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // For ASCII, extra == 0 makes the right side n + 1, so the test never holds. For longer
    // sequences it requires every continuation byte to lie before the end.
    if (extra < 0 || i + extra >= n + (extra == 0)) {
      out += '?';
      ++i;
      continue;
    }
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out += winAnsiByte(cp);
    i += 1 + extra;
  }
  return out;
}

// ---------------------------------------------------------------- writer

struct Writer::Impl {
  // The document's single current page; drawing calls go to the page added last.
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  // Taken from libharu's stored page height, so that y() flips coordinates against exactly that
  // value.
  double pageHeight = 0;
  // The first error and its detail code since the last reset. Later errors are ignored so that
  // save reports the cause.
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = HPDF_OK;
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  // Set only when both TrueType fonts loaded; the fallback to Helvetica leaves it false.
  bool trueType = false;

  // Registered with HPDF_New with the Impl as user data. The Impl lives behind a unique_ptr, so
  // its address stays the same for as long as it exists.
  static void onError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->error == HPDF_OK) self->error = error, self->detail = detail;
  }
  // Clears both libharu's error state and the recorded codes, so the replacement document starts
  // with no error.
  void clearError() {
    HPDF_ResetError(doc);
    error = detail = HPDF_OK;
  }
  HPDF_Font font(const TextStyle& style) const { return style.bold ? bold : regular; }
  // Converts a distance from the page's top into PDF's bottom-up y. On a page 841.89 high, 100
  // from the top is y 741.89.
  double y(double fromTop) const { return pageHeight - fromTop; }
};

// Fonts are loaded first, so text can be measured before any page exists. A bold file equal to the
// regular one reuses the loaded font, and the bold load is skipped once the regular one has
// failed. Any failure discards the whole document and starts a new one, so nothing of the failed
// TrueType load stays in it, and the standard Helvetica pair is used instead.
Writer::Writer(const Theme& theme) : _impl(std::make_unique<Impl>()) {
  auto& d = *_impl;
  d.doc = HPDF_New(&Impl::onError, &d);
  if (!d.doc) throwState("Não foi possível gerar o PDF.");
  HPDF_SetCompressionMode(d.doc, HPDF_COMP_ALL);
  if (theme.trueType()) {
    const char* regularName = HPDF_LoadTTFontFromFile(d.doc, theme.regularFile.c_str(), HPDF_TRUE);
    const char* boldName = theme.boldFile == theme.regularFile ? regularName
                           : d.error == HPDF_OK ? HPDF_LoadTTFontFromFile(d.doc, theme.boldFile.c_str(), HPDF_TRUE)
                                                : nullptr;
    if (d.error == HPDF_OK && regularName && boldName) {
      d.regular = HPDF_GetFont(d.doc, regularName, "WinAnsiEncoding");
      d.bold = HPDF_GetFont(d.doc, boldName, "WinAnsiEncoding");
    }
    if (d.error != HPDF_OK || !d.regular || !d.bold) {
      // A file that libharu cannot read as TrueType: the document uses the standard fonts.
      d.clearError();
      HPDF_Free(d.doc);
      d.doc = HPDF_New(&Impl::onError, &d);
      if (!d.doc) throwState("Não foi possível gerar o PDF.");
      HPDF_SetCompressionMode(d.doc, HPDF_COMP_ALL);
      d.regular = d.bold = nullptr;
    } else {
      d.trueType = true;
    }
  }
  // Reached when the theme has no TrueType files or after the fallback above.
  if (!d.regular) {
    d.regular = HPDF_GetFont(d.doc, "Helvetica", "WinAnsiEncoding");
    d.bold = HPDF_GetFont(d.doc, "Helvetica-Bold", "WinAnsiEncoding");
  }
  if (!d.regular || !d.bold) throwState("Não foi possível gerar o PDF.");
}

Writer::~Writer() {
  if (_impl && _impl->doc) HPDF_Free(_impl->doc);
}

bool Writer::trueType() const { return _impl->trueType; }

// libharu's text widths are in thousandths of the font size, so 500 units at 10 points make 5
// points. The bytes must already be WinAnsi.
double Writer::winAnsiWidth(const std::string& bytes, const TextStyle& style) {
  if (bytes.empty()) return 0;
  HPDF_TextWidth w = HPDF_Font_TextWidth(_impl->font(style), reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                         static_cast<HPDF_UINT>(bytes.size()));
  return w.width * style.size / 1000.0;
}

// Measures UTF-8 text the way it will be drawn, after the same conversion.
double Writer::textWidth(const std::string& utf8, const TextStyle& style) {
  return winAnsiWidth(toWinAnsi(utf8), style);
}

// The new page becomes the target of every later drawing call.
void Writer::addPage(double width, double height) {
  auto& d = *_impl;
  d.page = HPDF_AddPage(d.doc);
  HPDF_Page_SetWidth(d.page, static_cast<HPDF_REAL>(width));
  HPDF_Page_SetHeight(d.page, static_cast<HPDF_REAL>(height));
  // The page keeps the height libharu stored (a float), so drawing lines up with it.
  d.pageHeight = HPDF_Page_GetHeight(d.page);
}

double Writer::pageHeight() const { return _impl->pageHeight; }

// The baseline is measured from the page's top. Nothing happens without text or a page, and the
// fill colour is set because text is filled.
void Writer::drawWinAnsi(const std::string& bytes, double x, double baseline, const TextStyle& style) {
  auto& d = *_impl;
  if (bytes.empty() || !d.page) return;
  HPDF_Page_SetRGBFill(d.page, style.color.r, style.color.g, style.color.b);
  HPDF_Page_BeginText(d.page);
  HPDF_Page_SetFontAndSize(d.page, d.font(style), static_cast<HPDF_REAL>(style.size));
  HPDF_Page_TextOut(d.page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(d.y(baseline)), bytes.c_str());
  HPDF_Page_EndText(d.page);
}

// A PDF rectangle starts at its lower-left corner, hence the y of top + height.
void Writer::fillRect(double x, double top, double width, double height, Color color) {
  auto& d = *_impl;
  HPDF_Page_SetRGBFill(d.page, color.r, color.g, color.b);
  HPDF_Page_Rectangle(d.page, x, d.y(top + height), width, height);
  HPDF_Page_Fill(d.page);
}

void Writer::strokeRect(double x, double top, double width, double height, double thickness, Color color) {
  auto& d = *_impl;
  HPDF_Page_SetRGBStroke(d.page, color.r, color.g, color.b);
  HPDF_Page_SetLineWidth(d.page, thickness);
  HPDF_Page_Rectangle(d.page, x, d.y(top + height), width, height);
  HPDF_Page_Stroke(d.page);
}

// The radius is clamped to half the shorter side, so corners never overlap: 20 × 6 with radius 4
// uses 3. The path starts just right of the top-left corner and goes clockwise through each edge
// and each corner's curve, closing at its start.
void Writer::strokeRoundedRect(double x, double top, double width, double height, double radius,
                               double thickness, Color color) {
  auto& d = *_impl;
  if (!d.page) return;
  const double r = std::clamp(radius, 0.0, std::min(width, height) / 2);
  if (r <= 0) return strokeRect(x, top, width, height, thickness, color);
  // A quarter circle as one cubic curve: control points this far along the tangents.
  const double k = r * 0.5522847498;
  const double left = x, right = x + width, upper = d.y(top), lower = d.y(top + height);
  HPDF_Page_SetRGBStroke(d.page, color.r, color.g, color.b);
  HPDF_Page_SetLineWidth(d.page, thickness);
  HPDF_Page_MoveTo(d.page, left + r, upper);
  HPDF_Page_LineTo(d.page, right - r, upper);
  HPDF_Page_CurveTo(d.page, right - r + k, upper, right, upper - r + k, right, upper - r);
  HPDF_Page_LineTo(d.page, right, lower + r);
  HPDF_Page_CurveTo(d.page, right, lower + r - k, right - r + k, lower, right - r, lower);
  HPDF_Page_LineTo(d.page, left + r, lower);
  HPDF_Page_CurveTo(d.page, left + r - k, lower, left, lower + r - k, left, lower + r);
  HPDF_Page_LineTo(d.page, left, upper - r);
  HPDF_Page_CurveTo(d.page, left, upper - r + k, left + r - k, upper, left + r, upper);
  HPDF_Page_ClosePathStroke(d.page);
}

void Writer::line(double x1, double y1, double x2, double y2, double thickness, Color color) {
  auto& d = *_impl;
  HPDF_Page_SetRGBStroke(d.page, color.r, color.g, color.b);
  HPDF_Page_SetLineWidth(d.page, thickness);
  HPDF_Page_MoveTo(d.page, x1, d.y(y1));
  HPDF_Page_LineTo(d.page, x2, d.y(y2));
  HPDF_Page_Stroke(d.page);
}

// Steps before the first Move are skipped, and a path with no Move fills nothing. With evenOdd,
// overlapping subpaths alternate between filled and empty, which cuts holes; otherwise the nonzero
// rule fills them.
void Writer::fillPath(const std::vector<PathOp>& path, Color color, bool evenOdd) {
  auto& d = *_impl;
  if (path.empty() || !d.page) return;
  HPDF_Page_SetRGBFill(d.page, color.r, color.g, color.b);
  bool open = false;
  for (const auto& op : path) {
    switch (op.kind) {
      case PathOp::Move:
        HPDF_Page_MoveTo(d.page, op.x, d.y(op.y));
        open = true;
        break;
      case PathOp::Line:
        if (open) HPDF_Page_LineTo(d.page, op.x, d.y(op.y));
        break;
      case PathOp::Curve:
        if (open) HPDF_Page_CurveTo(d.page, op.x1, d.y(op.y1), op.x2, d.y(op.y2), op.x, d.y(op.y));
        break;
      case PathOp::Close:
        if (open) HPDF_Page_ClosePath(d.page);
        break;
    }
  }
  if (!open) return;
  if (evenOdd)
    HPDF_Page_Eofill(d.page);
  else
    HPDF_Page_Fill(d.page);
}

// rgb holds three bytes per pixel in rows from the top, pixelWidth × pixelHeight × 3 bytes in all.
// The image is placed by its lower-left corner and stretched to width × height. When libharu
// cannot load it, nothing is drawn and the error is left for save.
void Writer::drawRgb(const std::string& rgb, int pixelWidth, int pixelHeight, double x, double top, double width,
                     double height) {
  auto& d = *_impl;
  HPDF_Image img = HPDF_LoadRawImageFromMem(d.doc, reinterpret_cast<const HPDF_BYTE*>(rgb.data()), pixelWidth,
                                            pixelHeight, HPDF_CS_DEVICE_RGB, 8);
  if (img) HPDF_Page_DrawImage(d.page, img, x, d.y(top + height), width, height);
}

// An error from any earlier call stops here with its two codes, before the stream is written. The
// stream is then read whole into a buffer of its size, and an end-of-stream status from that read
// is expected and passes.
std::string Writer::save() {
  auto& d = *_impl;
  if (d.error == HPDF_OK) HPDF_SaveToStream(d.doc);
  if (d.error != HPDF_OK) {
    throwState("Não foi possível gerar o PDF (erro " + std::to_string(d.error) + "/" + std::to_string(d.detail) + ").");
  }
  std::string out(HPDF_GetStreamSize(d.doc), '\0');
  HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
  HPDF_ReadFromStream(d.doc, reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
  out.resize(size);
  if (d.error != HPDF_OK && d.error != HPDF_STREAM_EOF) throwState("Não foi possível gerar o PDF.");
  return out;
}

// ---------------------------------------------------------------- elements

namespace {

// A paragraph of styled runs that share one line height, that of the largest run. Text is
// converted to WinAnsi once here, so wrapping and drawing measure the same bytes. Lines are
// rebuilt only when the width changes, so height followed by draw at the same width wraps once.
class Paragraph final : public Element {
 public:
  Paragraph(std::vector<Run> runs, Align align, double above, double below, int maxLines)
      : _align(align), _above(above), _below(below), _maxLines(maxLines) {
    for (auto& run : runs) {
      _maxSize = std::max(_maxSize, run.style.size);
      _runs.push_back({toWinAnsi(run.text), run.style});
    }
  }

  // The height is the line count times 1.2 × the largest size, plus the space above and below; two
  // lines at 8 points take 19.2.
  double height(Writer& writer, double width) override {
    wrap(writer, width);
    return _above + _below + lineHeight() * static_cast<double>(_lines.size());
  }

  void draw(Writer& writer, double x, double top, double width) override {
    wrap(writer, width);
    double lineTop = top + _above;
    for (const auto& line : _lines) {
      double lineWidth = 0;
      for (const auto& piece : line) lineWidth += piece.width;
      double px = x;
      // Alignment uses the line's width after trailing blanks were dropped, so they do not shift
      // centred or right-aligned text.
      if (_align == Align::Center) px = x + (width - lineWidth) / 2;
      if (_align == Align::Right) px = x + width - lineWidth;
      // All runs on a line share a baseline 0.95 × the largest size below its top.
      const double baseline = lineTop + _maxSize * 0.95;
      for (const auto& piece : line) {
        writer.drawWinAnsi(piece.bytes, px, baseline, _runs[piece.run].style);
        px += piece.width;
      }
      lineTop += lineHeight();
    }
  }

 private:
  struct Piece {
    std::string bytes;
    size_t run;
    double width;
  };
  using Line = std::vector<Piece>;

  double lineHeight() const { return _maxSize * 1.2; }

  // Splits every run into tokens of blanks or of other characters and fills lines greedily. A
  // newline ends the line; blanks at the start of a line are dropped and trailing ones are removed
  // when the line ends. A word that does not fit starts a new line, and one wider than the whole
  // width is cut by characters. Text with no bytes at all makes no line, so its height is only the
  // spacing.
  void wrap(Writer& writer, double width) {
    if (_wrappedFor == width) return;
    _wrappedFor = width;
    _lines.clear();
    Line line;
    double used = 0;
    bool any = false;
    auto finish = [&]() {
      // Pieces made only of blanks at the line's end are removed so they take no width.
      while (!line.empty() && !line.back().bytes.empty() &&
             line.back().bytes.find_first_not_of(' ') == std::string::npos)
        line.pop_back();
      _lines.push_back(std::move(line));
      line.clear();
      used = 0;
    };
    for (size_t r = 0; r < _runs.size(); ++r) {
      const std::string& bytes = _runs[r].text;  // WinAnsi already
      const TextStyle& style = _runs[r].style;
      size_t i = 0;
      while (i < bytes.size()) {
        any = true;
        if (bytes[i] == '\n') {
          finish();
          ++i;
          continue;
        }
        size_t end = i;
        const bool blank = bytes[i] == ' ';
        while (end < bytes.size() && bytes[end] != '\n' && (bytes[end] == ' ') == blank) ++end;
        std::string token = bytes.substr(i, end - i);
        i = end;
        if (blank) {
          if (line.empty()) continue;  // no blanks at the start of a wrapped line
          double w = writer.winAnsiWidth(token, style);
          line.push_back({token, r, w});
          used += w;
          continue;
        }
        double w = writer.winAnsiWidth(token, style);
        // A word never leaves an empty line behind: the first word of a line stays there even when
        // too wide, and is cut below. The 1e-6 absorbs rounding in the summed widths.
        if (used + w > width + 1e-6 && !line.empty()) finish();
        // At least one character goes on each line, even one wider than the width, so the loop
        // always shortens the token; it stops when the rest fits or is a single character. With
        // width 30 and a 70-wide word of seven 10-wide characters, pieces of 3, 3 and 1 characters
        // follow.
        while (w > width + 1e-6 && token.size() > 1) {
          // A word wider than the whole line: as many characters as fit, then the rest.
          size_t fit = 1;
          while (fit < token.size() && writer.winAnsiWidth(token.substr(0, fit + 1), style) <= width + 1e-6) ++fit;
          std::string head = token.substr(0, fit);
          line.push_back({head, r, writer.winAnsiWidth(head, style)});
          finish();
          token = token.substr(fit);
          w = writer.winAnsiWidth(token, style);
        }
        line.push_back({token, r, w});
        used += w;
      }
    }
    if (any) finish();
    // Lines past maxLines are dropped with no mark that text was cut, and the height counts only
    // the lines kept.
    if (_maxLines > 0 && _lines.size() > static_cast<size_t>(_maxLines)) _lines.resize(static_cast<size_t>(_maxLines));
  }

  std::vector<Run> _runs;
  Align _align;
  double _above, _below;
  int _maxLines;
  double _maxSize = 0;
  // -1 matches no real width, so the first call always wraps.
  double _wrappedFor = -1;
  std::vector<Line> _lines;
};

class Gap final : public Element {
 public:
  explicit Gap(double h) : _h(h) {}
  double height(Writer&, double) override { return _h; }
  void draw(Writer&, double, double, double) override {}

 private:
  double _h;
};

// The stroke is centred half its thickness below top + above, so it fills exactly the thickness
// band between the two spaces.
class Rule final : public Element {
 public:
  Rule(double thickness, double above, double below, Color color)
      : _thickness(thickness), _above(above), _below(below), _color(color) {}
  double height(Writer&, double) override { return _above + _thickness + _below; }
  void draw(Writer& writer, double x, double top, double width) override {
    const double y = top + _above + _thickness / 2;
    writer.line(x, y, x + width, y, _thickness, _color);
  }

 private:
  double _thickness, _above, _below;
  Color _color;
};

// Cells side by side: a cell with a width above 0 keeps it, and the others share what remains
// after those widths and the gaps. The row is as tall as its tallest cell, and shorter cells are
// placed at the top, middle or bottom. A cell without content still takes its width.
class Row final : public Element {
 public:
  Row(std::vector<Cell> cells, double gap, VAlign valign) : _cells(std::move(cells)), _gap(gap), _valign(valign) {}

  double height(Writer& writer, double width) override {
    auto widths = cellWidths(width);
    double h = 0;
    for (size_t i = 0; i < _cells.size(); ++i)
      if (_cells[i].content) h = std::max(h, _cells[i].content->height(writer, widths[i]));
    return h;
  }
  void draw(Writer& writer, double x, double top, double width) override {
    auto widths = cellWidths(width);
    // With top alignment the row's height is not needed, so it is not measured.
    const double rowHeight = _valign == VAlign::Top ? 0 : height(writer, width);
    double cx = x;
    for (size_t i = 0; i < _cells.size(); ++i) {
      if (_cells[i].content) {
        double cellTop = top;
        if (_valign != VAlign::Top) {
          const double free = rowHeight - _cells[i].content->height(writer, widths[i]);
          cellTop += _valign == VAlign::Middle ? free / 2 : free;
        }
        _cells[i].content->draw(writer, cx, cellTop, widths[i]);
      }
      cx += widths[i] + _gap;
    }
  }

 private:
  // Width 100, gap 5 and cells of 20, 0 and 0 make 20 + 2 × 5 = 30 fixed, so each flexible cell
  // gets 35. When the fixed widths exceed the row, the share is 0 and fixed cells keep their
  // widths past the row's edge.
  std::vector<double> cellWidths(double width) const {
    double fixed = _gap * (_cells.empty() ? 0 : static_cast<double>(_cells.size() - 1));
    int flexible = 0;
    for (const auto& c : _cells) c.width > 0 ? fixed += c.width : ++flexible;
    const double share = flexible ? std::max(0.0, (width - fixed) / flexible) : 0;
    std::vector<double> out;
    for (const auto& c : _cells) out.push_back(c.width > 0 ? c.width : share);
    return out;
  }

  std::vector<Cell> _cells;
  double _gap;
  VAlign _valign;
};

// Pixels composed over white, at most four pixels per point of the box.
class Picture final : public Element {
 public:
  // The image is fitted inside the box keeping its proportions, then scaled down if it has more
  // than four pixels per point either way. Its pixels are composed over white into plain RGB
  // bytes, because drawRgb takes no alpha. Data Qt cannot decode leaves the bytes empty, so the
  // picture takes no height and draws nothing.
  Picture(const std::string& encoded, double boxWidth, double boxHeight) : _boxW(boxWidth), _boxH(boxHeight) {
    QImage img = QImage::fromData(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())));
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) return;
    // A 400 × 100 image in a 100 × 50 box: scale min(0.25, 0.5) = 0.25 gives 100 × 25 points and a
    // limit of 400 × 100 pixels, which the image already meets.
    const double scale = std::min(_boxW / img.width(), _boxH / img.height());
    _w = img.width() * scale;
    _h = img.height() * scale;
    const int maxW = std::max(1, static_cast<int>(std::ceil(_w * 4)));
    const int maxH = std::max(1, static_cast<int>(std::ceil(_h * 4)));
    if (img.width() > maxW || img.height() > maxH)
      img = img.scaled(maxW, maxH, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    img = img.convertToFormat(QImage::Format_ARGB32);
    _px = img.width(), _py = img.height();
    _rgb.resize(static_cast<size_t>(_px) * _py * 3);
    size_t o = 0;
    for (int yy = 0; yy < _py; ++yy) {
      const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(yy));
      for (int xx = 0; xx < _px; ++xx) {
        const QRgb p = line[xx];
        const int a = qAlpha(p);
        // Each channel is mixed with white by alpha. An alpha of 255 keeps the colour, 0 gives
        // 255, and 128 turns red 0 into 127.
        auto over = [a](int c) { return static_cast<char>((c * a + 255 * (255 - a)) / 255); };
        _rgb[o++] = over(qRed(p));
        _rgb[o++] = over(qGreen(p));
        _rgb[o++] = over(qBlue(p));
      }
    }
  }
  double height(Writer&, double) override { return _rgb.empty() ? 0 : _h; }
  void draw(Writer& writer, double x, double top, double width) override {
    if (_rgb.empty()) return;
    // Centred across the given width and placed at the top, at its fitted size.
    writer.drawRgb(_rgb, _px, _py, x + (width - _w) / 2, top, _w, _h);
  }

 private:
  double _boxW, _boxH, _w = 0, _h = 0;
  int _px = 0, _py = 0;
  std::string _rgb;
};

// Black modules as rectangles, one per horizontal run.
struct Bars {
  double unitsWide = 0, unitsHigh = 0;
  struct Bar {
    double x, y, w, h;
  };
  std::vector<Bar> bars;
};

// Scales the bars separately along x and y, so the symbol fills exactly the width and height given
// whatever its own proportions. It is centred across the available width.
class VectorCode final : public Element {
 public:
  VectorCode(Bars bars, double width, double height) : _bars(std::move(bars)), _w(width), _h(height) {}
  double height(Writer&, double) override { return _h; }
  void draw(Writer& writer, double x, double top, double width) override {
    const double sx = _w / _bars.unitsWide, sy = _h / _bars.unitsHigh;
    const double left = x + (width - _w) / 2;
    for (const auto& b : _bars.bars) writer.fillRect(left + b.x * sx, top + b.y * sy, b.w * sx, b.h * sy, Color{});
  }

 private:
  Bars _bars;
  double _w, _h;
};

}  // namespace

ElementPtr paragraph(std::vector<Run> runs, Align align, double spaceAbove, double spaceBelow, int maxLines) {
  return std::make_shared<Paragraph>(std::move(runs), align, spaceAbove, spaceBelow, maxLines);
}
ElementPtr text(const std::string& value, const TextStyle& style, Align align) {
  return paragraph({Run{value, style}}, align);
}
ElementPtr gap(double height) { return std::make_shared<Gap>(height); }
ElementPtr rule(double thickness, double spaceAbove, double spaceBelow, Color color) {
  return std::make_shared<Rule>(thickness, spaceAbove, spaceBelow, color);
}
ElementPtr row(std::vector<Cell> cells, double gapWidth, VAlign valign) {
  return std::make_shared<Row>(std::move(cells), gapWidth, valign);
}
ElementPtr image(const std::string& encoded, double boxWidth, double boxHeight) {
  return std::make_shared<Picture>(encoded, boxWidth, boxHeight);
}

// libqrencode picks the smallest version for the text at error-correction level M, in 8-bit mode,
// case-sensitive. The lowest bit of each module byte marks a dark module, and each row's run of
// dark modules becomes one rectangle: dark modules 2 to 5 make one bar 4 wide. No quiet zone is
// added around the symbol.
ElementPtr qrCode(const std::string& value, double side) {
  QRcode* code = QRcode_encodeString(value.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  // Failure raises a plain runtime_error rather than the app's error type.
  if (!code) throw std::runtime_error("Não foi possível gerar o QR code.");
  Bars bars;
  const int n = code->width;
  bars.unitsWide = bars.unitsHigh = n;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      if (!(code->data[y * n + x] & 1)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < n && (code->data[y * n + end] & 1)) ++end;
      bars.bars.push_back({double(x), double(y), double(end - x), 1.0});
      x = end;
    }
  }
  // The code is freed only after its modules have been copied into bars.
  QRcode_free(code);
  return std::make_shared<VectorCode>(std::move(bars), side, side);
}

namespace {

// The bars zint makes of `value` in `symbology` (no text under them).
Bars zintBars(int symbology, const std::string& value, bool quietZones = false) {
  // zint encodes the bytes as given (data mode), without the human-readable text, into vector
  // output. Only its rectangles with the colour values -1 or 7 are kept as bars. Statuses below
  // ZINT_ERROR are warnings and still go on to the vector step, and the symbol is deleted on both
  // the failing and the succeeding path.
  zint_symbol* symbol = ZBarcode_Create();
  if (!symbol) throw std::runtime_error("Não foi possível gerar o código de barras.");
  symbol->symbology = symbology;
  if (quietZones) symbol->output_options |= BARCODE_QUIET_ZONES;
  symbol->input_mode = DATA_MODE;
  symbol->show_hrt = 0;
  Bars bars;
  int status =
      ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
  if (status < ZINT_ERROR) status = ZBarcode_Buffer_Vector(symbol, 0);
  if (status >= ZINT_ERROR || !symbol->vector) {
    ZBarcode_Delete(symbol);
    throw std::runtime_error("Não foi possível gerar o código de barras.");
  }
  bars.unitsWide = symbol->vector->width;
  bars.unitsHigh = symbol->vector->height;
  for (auto* r = symbol->vector->rectangles; r; r = r->next)
    if (r->colour == -1 || r->colour == 7) bars.bars.push_back({r->x, r->y, r->width, r->height});
  ZBarcode_Delete(symbol);
  return bars;
}

}  // namespace

// Quiet zones, when asked for, are part of zint's extent and so of the scaled width.
ElementPtr code128(const std::string& value, double width, double height, bool quietZones) {
  return std::make_shared<VectorCode>(zintBars(BARCODE_CODE128, value, quietZones), width, height);
}

// Rejects empty, non-digit or odd-length input with an argument error before encoding. The symbol
// is then cropped to its bars' bounding box, so margins zint leaves take no space in the requested
// box. Bars spanning x 10 to 90 are shifted left by 10 and the extent becomes 80.
ElementPtr interleaved2of5(const std::string& digits, double width, double height) {
  const bool allDigits = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits.empty() || !allDigits || digits.size() % 2 != 0)
    throwArgument("Código de barras 2 de 5 intercalado exige um número par de dígitos.");
  Bars bars = zintBars(BARCODE_C25INTER, digits);
  // Stretched to the box: the symbol's own extent is that of its bars, without margins.
  double left = bars.unitsWide, right = 0, top = bars.unitsHigh, bottom = 0;
  for (const auto& b : bars.bars) {
    left = std::min(left, b.x), right = std::max(right, b.x + b.w);
    top = std::min(top, b.y), bottom = std::max(bottom, b.y + b.h);
  }
  // With no bars the bounds stay inverted, and the extent is left as zint gave it.
  if (right > left && bottom > top) {
    for (auto& b : bars.bars) b.x -= left, b.y -= top;
    bars.unitsWide = right - left, bars.unitsHigh = bottom - top;
  }
  return std::make_shared<VectorCode>(std::move(bars), width, height);
}

// ---------------------------------------------------------------- tables

class Table final : public Element {
 public:
  // Each row becomes one paragraph per entry of `widths`: missing texts give empty cells and texts
  // beyond the column count are dropped. Heading cells are the body style in bold unless
  // headingText replaces that style whole, and they use headingAlign; body cells are left-aligned.
  Table(std::vector<double> widths, std::vector<std::string> heading, std::vector<std::vector<std::string>> rows,
        TableStyle style)
      : _widths(std::move(widths)), _style(style) {
    _heading = cells(heading, true);
    for (auto& r : rows) _rows.push_back(cells(r, false));
  }

  // These row-level calls let flowPass measure and draw a table row by row across pages.
  size_t rowCount() const { return _rows.size(); }
  double headingHeight(Writer& w, double width) { return rowHeight(w, _heading, width); }
  double bodyRowHeight(Writer& w, size_t i, double width) { return rowHeight(w, _rows[i], width); }
  void drawHeading(Writer& w, double x, double top, double width) { drawRow(w, _heading, true, x, top, width); }
  void drawBodyRow(Writer& w, size_t i, double x, double top, double width) {
    drawRow(w, _rows[i], false, x, top, width);
  }

  // The whole-table height is the heading plus every row, used when the table is laid out as one
  // block.
  double height(Writer& w, double width) override {
    double h = headingHeight(w, width);
    for (size_t i = 0; i < _rows.size(); ++i) h += bodyRowHeight(w, i, width);
    return h;
  }
  void draw(Writer& w, double x, double top, double width) override {
    drawHeading(w, x, top, width);
    top += headingHeight(w, width);
    for (size_t i = 0; i < _rows.size(); ++i) {
      drawBodyRow(w, i, x, top, width);
      top += bodyRowHeight(w, i, width);
    }
  }

 private:
  std::vector<ElementPtr> cells(const std::vector<std::string>& texts, bool heading) const {
    std::vector<ElementPtr> out;
    TextStyle style = _style.text;
    style.bold = heading;
    if (heading && _style.headingText) style = *_style.headingText;
    const Align align = heading ? _style.headingAlign : Align::Left;
    for (size_t i = 0; i < _widths.size(); ++i) out.push_back(text(i < texts.size() ? texts[i] : "", style, align));
    return out;
  }
  // Columns above 0 keep their widths and the others share the rest, never below 0. max(1, …) only
  // guards the division when no column is flexible. Width 300 with {60, 0, 0} gives 60, 120 and
  // 120.
  std::vector<double> columnWidths(double width) const {
    double fixed = 0;
    int flexible = 0;
    for (double w : _widths) w > 0 ? fixed += w : ++flexible;
    std::vector<double> out;
    for (double w : _widths) out.push_back(w > 0 ? w : std::max(0.0, (width - fixed) / std::max(1, flexible)));
    return out;
  }
  // Each cell is wrapped inside its column less both paddings, at least 1 point wide. The row
  // takes its tallest cell plus top and bottom padding: one line of 8-point text with padY 5 gives
  // 9.6 + 10 = 19.6.
  double rowHeight(Writer& w, const std::vector<ElementPtr>& row, double width) {
    auto widths = columnWidths(width);
    double h = 0;
    for (size_t i = 0; i < row.size(); ++i)
      h = std::max(h, row[i]->height(w, std::max(1.0, widths[i] - 2 * _style.padX)));
    return h + 2 * _style.padY;
  }
  // The heading's background is filled before its text so the text lands on top, and the grid is
  // stroked last for each cell. Body cells start below the top padding when bodyAtTop is set;
  // otherwise each cell is centred in the row's height.
  void drawRow(Writer& w, const std::vector<ElementPtr>& row, bool heading, double x, double top, double width) {
    auto widths = columnWidths(width);
    const double h = rowHeight(w, row, width);
    double cx = x;
    for (size_t i = 0; i < row.size(); ++i) {
      if (heading) w.fillRect(cx, top, widths[i], h, _style.headingBackground);
      const double inner = std::max(1.0, widths[i] - 2 * _style.padX);
      const double ch = row[i]->height(w, inner);
      const bool atTop = !heading && _style.bodyAtTop;
      row[i]->draw(w, cx + _style.padX, atTop ? top + _style.padY : top + (h - ch) / 2, inner);
      if (_style.grid > 0) w.strokeRect(cx, top, widths[i], h, _style.grid, Color{});
      cx += widths[i];
    }
  }

  std::vector<double> _widths;
  TableStyle _style;
  std::vector<ElementPtr> _heading;
  std::vector<std::vector<ElementPtr>> _rows;
};

ElementPtr table(std::vector<double> widths, std::vector<std::string> heading,
                 std::vector<std::vector<std::string>> rows, TableStyle style) {
  return std::make_shared<Table>(std::move(widths), std::move(heading), std::move(rows), style);
}

// ---------------------------------------------------------------- documents

std::string singlePage(const Theme& theme, const PageFormat& format, const std::vector<ElementPtr>& body,
                       double* height) {
  // All heights are measured before the page exists, because an unbounded format height makes the
  // page as tall as the body plus its margins. A 46-point box and a 4-point gap with 10-point
  // margins give 70.
  Writer writer(theme);
  const double width = format.printableWidth();
  std::vector<double> heights;
  double content = 0;
  for (const auto& e : body) content += heights.emplace_back(e->height(writer, width));
  const double pageHeight = std::isinf(format.height) ? content + format.top + format.bottom : format.height;
  if (height) *height = pageHeight;
  // With a height pointer, an oversized page is reported through it with an empty result instead
  // of an error.
  if (height && pageHeight > kMaxPageSide) return {};
  // A zero, negative or NaN height or width fails the > 0 test.
  if (!(pageHeight > 0) || pageHeight > kMaxPageSide || !(format.width > 0) || format.width > kMaxPageSide)
    throwState("Página grande demais para o PDF.");
  writer.addPage(format.width, pageHeight);
  double top = format.top;
  for (size_t i = 0; i < body.size(); ++i) {
    body[i]->draw(writer, format.left, top, width);
    // Elements are drawn at the heights measured above, so none is measured twice.
    top += heights[i];
  }
  return writer.save();
}

namespace {

// One pass of the flow; draws only when `drawing`. Returns the number of pages.
int flowPass(Writer& writer, const PageFormat& format, const std::vector<ElementPtr>& body, const PagePart& header,
             const PagePart& footer, int pageCount, bool drawing) {
  // Each page places the header down from the top margin and the footer up from the bottom margin,
  // and the body fills the space between. An element that does not fit moves to a new page unless
  // it already starts at the body's top, where it is drawn overflowing. A table placed directly in
  // the body is split by rows: its heading stays with the first row and repeats after each break.
  const double width = format.printableWidth();
  int page = 0;
  double cursor = 0, bodyTop = 0, bodyBottom = 0;
  auto startPage = [&]() {
    ++page;
    if (drawing) writer.addPage(format.width, format.height);
    double top = format.top;
    if (header) {
      for (auto& e : header(page, pageCount)) {
        const double h = e->height(writer, width);
        if (drawing) e->draw(writer, format.left, top, width);
        top += h;
      }
    }
    double footerHeight = 0;
    // The footer is measured on every page before the body starts, since its height sets where the
    // body ends.
    std::vector<ElementPtr> foot = footer ? footer(page, pageCount) : std::vector<ElementPtr>{};
    for (auto& e : foot) footerHeight += e->height(writer, width);
    double ftop = format.height - format.bottom - footerHeight;
    if (drawing) {
      for (auto& e : foot) {
        e->draw(writer, format.left, ftop, width);
        ftop += e->height(writer, width);
      }
    }
    bodyTop = cursor = top;
    bodyBottom = format.height - format.bottom - footerHeight;
  };
  startPage();
  for (const auto& element : body) {
    // Only a Table given directly in the body is split; one nested inside a row or stack moves as
    // a single block.
    if (auto* t = dynamic_cast<Table*>(element.get())) {
      const double hh = t->headingHeight(writer, width);
      const double first = t->rowCount() ? t->bodyRowHeight(writer, 0, width) : 0;
      // The cursor > bodyTop condition stops a table that cannot fit even on an empty page from
      // starting page after page.
      if (cursor + hh + first > bodyBottom + 1e-6 && cursor > bodyTop) startPage();
      if (drawing) t->drawHeading(writer, format.left, cursor, width);
      cursor += hh;
      for (size_t i = 0; i < t->rowCount(); ++i) {
        const double rh = t->bodyRowHeight(writer, i, width);
        // A row directly under a heading on a fresh page stays there even when too tall, so a
        // break cannot leave a page holding only a heading.
        if (cursor + rh > bodyBottom + 1e-6 && cursor > bodyTop + hh + 1e-6) {
          startPage();
          if (drawing) t->drawHeading(writer, format.left, cursor, width);
          cursor += hh;
        }
        if (drawing) t->drawBodyRow(writer, i, format.left, cursor, width);
        cursor += rh;
      }
      continue;
    }
    const double h = element->height(writer, width);
    if (cursor + h > bodyBottom + 1e-6 && cursor > bodyTop + 1e-6) startPage();
    if (drawing) element->draw(writer, format.left, cursor, width);
    cursor += h;
  }
  return page;
}

}  // namespace

// The format must have a finite, positive height with room left inside the margins. When a header
// or footer exists, a first pass counts pages without drawing so they can show the total on the
// drawing pass. That pass calls them with a count of 1, so the count is exact only while their
// heights do not change with it. Without a header or footer the count passed is 0.
std::string flow(const Theme& theme, const PageFormat& format, const std::vector<ElementPtr>& body,
                 const PagePart& header, const PagePart& footer) {
  if (!(format.height > 0) || std::isinf(format.height) || !(format.printableHeight() > 0))
    throwArgument("Formato de página inválido.");
  Writer writer(theme);
  const int pages = (header || footer) ? flowPass(writer, format, body, header, footer, 1, false) : 0;
  flowPass(writer, format, body, header, footer, pages, true);
  return writer.save();
}

}  // namespace velmora::pdf
