#pragma once
// The pieces both bank slips are laid out with, on the PDF layer (app/printing): rows of
// framed fields (a small caption above its value), stacks of elements in a frame, the
// bank code in a box, the cut line and the warning box.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/pdv_pdf_service.h"

namespace velmora::boleto_pdf {

// How the fields of a slip look.
struct FieldStyle {
  double captionSize = 6.8;
  pdf::Color captionColor{};
  double valueSize = 9.3;
  double rule = 0.5;  // the frame of every field
  pdf::Color ruleColor{};
  double minHeight = 31;  // an empty field keeps its box
  int maxLines = 0;       // of the value; 0: no limit
  double padX = 3, padY = 2.5;
};

// One field: its caption above its value, a share of the row's width by `weight`.
struct Field {
  std::string caption;
  std::string value;
  double weight = 1;
  bool bold = false;
  std::optional<double> size;  // the value's size; the style's when none
};

// Fields side by side, sharing the width by weight, aligned at their tops; every field is
// framed at the row's height (the tallest field's, at least the style's minimum).
pdf::ElementPtr fieldRow(std::vector<Field> fields, const FieldStyle& style);
// Elements one above the other, with a frame of `frame` points around them when above 0.
pdf::ElementPtr stack(std::vector<pdf::ElementPtr> elements, double frame = 0, pdf::Color frameColor = {});
// A text in a frame `frame` points thick, `pad` points inside it.
pdf::ElementPtr boxedText(const std::string& text, const pdf::TextStyle& style, double frame, double pad);
// A rule, `label` and a rule across the width, the rules at the label's middle.
pdf::ElementPtr cutLine(const std::string& label, const pdf::TextStyle& style, double rule, pdf::Color ruleColor);
// A box across the width on `ground`, framed `frame` points thick in `frameColor`, the text
// centred inside it.
pdf::ElementPtr noticeBox(const std::string& text, const pdf::TextStyle& style, double frame, pdf::Color frameColor,
                          pdf::Color ground, double pad);

// The last `count` characters (code points) of UTF-8 text; the text itself when shorter.
std::string lastCharacters(std::string_view text, int count);

}  // namespace velmora::boleto_pdf
