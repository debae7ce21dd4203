#pragma once
// Blocks of the A4 documents built on the PDF layer: rows of framed fields (a small
// caption above its value, the way fiscal and bank forms print them), stacks of
// elements, framed or not, and titled boxes with rounded corners (the quote documents).
#include <optional>
#include <string>
#include <vector>

#include "app/printing/pdv_pdf_service.h"

namespace velmora::pdf {

// How the fields of a row look.
struct FieldStyle {
  double captionSize = 6.8;
  bool captionBold = false;
  Color captionColor{};
  double captionGap = 1.5;  // between caption and value
  double valueSize = 9.3;
  double rule = 0.5;  // the frame of every field
  Color ruleColor{};
  double minHeight = 31;  // an empty field keeps its box
  int maxLines = 0;       // of the caption and of the value; 0: no limit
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
ElementPtr fieldRow(std::vector<Field> fields, const FieldStyle& style);
// Elements one above the other, with a frame of `frame` points around them when above 0.
ElementPtr stack(std::vector<ElementPtr> elements, double frame = 0, Color frameColor = {});

// How a titled box looks.
struct BoxStyle {
  double padding = 7;  // inner margin on every side
  double border = 0.7;
  Color borderColor = Color::gray(0xB7B7B7);
  double radius = 4;  // of the corners
  TextStyle title{9, true, {}};
  double titleGap = 2;  // between the title and the first line
};
// The title above the lines stacked, inside the margin, framed by a rectangle with
// rounded corners drawn within the width. As tall as its content plus the margins.
ElementPtr box(const std::string& title, std::vector<ElementPtr> lines, const BoxStyle& style = {});

}  // namespace velmora::pdf
