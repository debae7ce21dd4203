/*
 * Builds the shelf-label PDF in two phases. First gerar checks the whole batch: the list is not
 * empty, each quantity is at least 1, the running total stays within kMaxLabels and every item has
 * a printable code. Only then does it expand the items into one pointer per copy, in order. Each
 * copy is drawn by _etiqueta, either on its own page of the label's size or in the next cell of a
 * 3 x 8 grid on A4 sheets. _etiqueta stacks name, price, Code 128 bars and code text, and twoLines
 * keeps the name to two lines.
 */
#include "app/registers/pdv_etiquetas_pdf.h"

#include "app/common/app_error.h"
#include "app/printing/pdv_pdf_page_helpers.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/common/money_text.h"

namespace velmora {

namespace {

constexpr double kA4Width = 595.2755905511812;   // 210 mm
constexpr double kA4Height = 841.8897637795276;  // 297 mm
// Only the top offset uses this margin; the left edge is found by centring the three columns on
// the sheet.
constexpr double kSheetMargin = 4;               // mm
constexpr int kSheetColumns = 3;
constexpr int kSheetRows = 8;
// Light grey outline stroked around every label.
constexpr pdf::Color kBorder{224 / 255.0, 224 / 255.0, 224 / 255.0};

const char kRefusedBatch[] = "O lote deve conter de 1 a 500 etiquetas.";

// Tests single bytes only, so no byte of a multi-byte UTF-8 character is ever taken as blank.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The length of the UTF-8 character starting at `at` (1 for a broken byte).
size_t charLength(const std::string& text, size_t at) {
  // Reads the lead byte: below 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
  // continuation or invalid byte counts as 1 so a scan always advances, and the min keeps a
  // sequence cut off at the end inside the string.
  const auto c = static_cast<unsigned char>(text[at]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return std::min(n, text.size() - at);
}

// The name in at most two lines of `width` points, wrapped at blanks; a word wider than
// a line is cut between characters; what does not fit in two lines is left out.
std::string twoLines(pdf::Writer& writer, const std::string& name, const pdf::TextStyle& style, double width) {
  // Runs of blanks produce no empty words, so the lines are joined with single spaces.
  std::vector<std::string> words;
  for (size_t at = 0; at < name.size();) {
    while (at < name.size() && blank(name[at])) ++at;
    size_t end = at;
    while (end < name.size() && !blank(name[end])) ++end;
    if (end > at) words.push_back(name.substr(at, end - at));
    at = end;
  }
  std::vector<std::string> lines;
  std::string line;
  auto push = [&] {
    lines.push_back(line);
    line.clear();
  };
  // Words join the current line greedily while the joined text fits; once two lines are pushed,
  // the remaining words are dropped.
  for (size_t i = 0; i < words.size() && lines.size() < 2; ++i) {
    const std::string candidate = line.empty() ? words[i] : line + " " + words[i];
    if (writer.textWidth(candidate, style) <= width) {
      line = candidate;
      continue;
    }
    // The word does not fit after the current line, so that line is closed first; if it became the
    // second line, the word is dropped.
    if (!line.empty()) {
      push();
      if (lines.size() == 2) break;
    }
    // The word alone: cut it while it is wider than a line.
    std::string rest = words[i];
    // Grows a prefix one character at a time while it fits: for a word where 12 characters fit,
    // those 12 become a line and the rest is measured again.
    while (!rest.empty() && writer.textWidth(rest, style) > width && lines.size() < 2) {
      size_t fit = 0;
      for (size_t at = 0; at < rest.size();) {
        const size_t next = at + charLength(rest, at);
        if (writer.textWidth(rest.substr(0, next), style) > width) break;
        fit = at = next;
      }
      // A single character wider than the line is still taken, so `rest` always shrinks and the
      // loop ends.
      if (fit == 0) fit = charLength(rest, 0);
      line = rest.substr(0, fit);
      push();
      rest = rest.substr(fit);
    }
    // The fitting remainder starts the next line, so following words can still join it.
    if (lines.size() < 2) line = rest;
  }
  if (!line.empty() && lines.size() < 2) push();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

// The A4 entry's 67 x 35 mm cell times 3 x 8 covers 201 x 280 mm, which fits the 210 x 297 sheet
// below the 4 mm top offset.
const std::vector<EtiquetaFormato>& EtiquetaFormato::all() {
  static const std::vector<EtiquetaFormato> formats{
      {"40 x 30 mm (termica)", 40, 30, false},         {"50 x 30 mm (termica)", 50, 30, false},
      {"60 x 40 mm (termica)", 60, 40, false},         {"100 x 50 mm (termica)", 100, 50, false},
      {"A4 - 24 etiquetas (3 colunas)", 67, 35, true},
  };
  return formats;
}

const EtiquetaFormato& EtiquetaFormato::byLabel(const std::string& label) {
  for (const auto& format : all())
    if (format.label == label) return format;
  throwArgument("Formato de etiqueta desconhecido: " + label);
}

// Drops every byte outside 0x20..0x7E, including each byte of an accented letter ("CAFÉ-01"
// becomes "CAF-01"); trimming comes after, so blanks left around removed characters go too.
std::string PdvEtiquetasPdf::_ascii(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c >= 0x20 && c <= 0x7E) out += c;
  return trimmed(out);
}

std::string PdvEtiquetasPdf::codigoBarras(const EtiquetaItem& item) {
  // The barcode is tried first; when it is empty after cleaning or longer than 35 characters (say
  // 36 digits), the sku is used.
  for (const std::string* source : {&item.barcode, &item.sku}) {
    std::string code = _ascii(*source);
    if (!code.empty() && code.size() <= 35) return code;
  }
  throwArgument("Produto " + item.name + ": sem GTIN ou codigo interno imprimivel.");
}

std::string PdvEtiquetasPdf::priceText(int64_t cents) { return reais(cents); }

void PdvEtiquetasPdf::_etiqueta(pdf::Writer& writer, const EtiquetaItem& item, const EtiquetaFormato& format, double x,
                                double top) {
  const bool small = format.small();
  // Taken before anything is drawn, so an item without a usable code throws without touching the
  // page.
  const std::string code = codigoBarras(item);
  const double width = pdf::mm(format.widthMm), height = pdf::mm(format.heightMm);
  // Inner padding in points, 2 on formats narrower than 50 mm, else 4.
  const double inner = small ? 2 : 4;
  writer.strokeRect(x, top, width, height, 0.35, kBorder);

  const double contentWidth = width - 2 * inner;
  const pdf::TextStyle nameStyle{small ? 7.0 : 9.0, true, {}};
  const pdf::TextStyle priceStyle{small ? 12.0 : 15.0, true, {}};
  const pdf::TextStyle codeStyle{small ? 6.0 : 8.0, false, {}};
  std::string name = trimmed(item.name);
  if (name.empty()) name = "Produto sem descricao";

  const pdf::ElementPtr parts[] = {
      pdf::text(twoLines(writer, name, nameStyle, contentWidth), nameStyle, pdf::Align::Center),
      pdf::text(priceText(item.priceCents), priceStyle, pdf::Align::Center),
      pdf::code128(code, width - (small ? 10 : 18), pdf::mm(small ? 7 : 10)),
      pdf::text(code, codeStyle, pdf::Align::Center),
  };
  // Heights are measured first so the leftover height splits into three equal gaps between the
  // four parts: on 50 x 30 (85.04 pt high, padding 4) that is 77.04 pt minus the parts, divided by
  // 3.
  double heights[4], used = 0;
  for (int i = 0; i < 4; ++i) used += heights[i] = parts[i]->height(writer, contentWidth);
  const double space = (height - 2 * inner - used) / 3;
  double y = top + inner;
  for (int i = 0; i < 4; ++i) {
    parts[i]->draw(writer, x + inner, y, contentWidth);
    y += heights[i] + space;
  }
}

std::string PdvEtiquetasPdf::gerar(const std::vector<EtiquetaItem>& items, const EtiquetaFormato& format) {
  // The order of checks decides which message a batch gets: empty list, then the first quantity
  // under 1 or a running total over 500, and only then a missing code.
  if (items.empty()) throwArgument("Selecione pelo menos um produto.");
  int64_t total = 0;
  for (const auto& item : items) {
    if (item.quantity < 1) throwArgument(kRefusedBatch);
    total += item.quantity;
    if (total > kMaxLabels) throwArgument(kRefusedBatch);
  }
  // Every code is checked before the writer exists, so a refused batch builds no page at all.
  for (const auto& item : items) codigoBarras(item);

  std::vector<const EtiquetaItem*> labels;
  labels.reserve(static_cast<size_t>(total));
  // One pointer per copy, with the copies of an item next to each other and the items in the given
  // order; the pointers point into `items`, which outlives the drawing.
  for (const auto& item : items)
    for (int64_t copy = 0; copy < item.quantity; ++copy) labels.push_back(&item);

  pdf::Writer writer(PdvPdfPageHelpers::theme());
  const double width = pdf::mm(format.widthMm), height = pdf::mm(format.heightMm);
  if (format.a4Sheet) {
    // The three columns are centred: 3 x 67 mm = 201 mm leaves 4.5 mm on each side of the 210 mm
    // sheet.
    const double left = (kA4Width - kSheetColumns * width) / 2;
    const double top = pdf::mm(kSheetMargin);
    // Each sheet takes the next kPerSheet labels; 25 labels give two sheets, the second holding
    // one label in its first cell.
    for (size_t first = 0; first < labels.size(); first += kPerSheet) {
      writer.addPage(kA4Width, kA4Height);
      for (size_t i = first; i < labels.size() && i < first + kPerSheet; ++i) {
        const size_t cell = i - first;
        // Cells fill row by row: cell 4 is column 1 of row 1.
        _etiqueta(writer, *labels[i], format, left + static_cast<double>(cell % kSheetColumns) * width,
                  top + static_cast<double>(cell / kSheetColumns) * height);
      }
    }
  } else {
    // On label printers each copy is a page of exactly the label's size, drawn at the origin.
    for (const EtiquetaItem* label : labels) {
      writer.addPage(width, height);
      _etiqueta(writer, *label, format, 0, 0);
    }
  }
  // Ties the grid's 3 x 8 cells to kPerSheet, so changing one without the other fails to build.
  static_assert(kSheetColumns * kSheetRows == kPerSheet);
  return writer.save();
}

}  // namespace velmora
