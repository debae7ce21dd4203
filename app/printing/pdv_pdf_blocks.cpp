/*
 * Builds three layout elements for the PDF writer; each reports its height for a width and draws
 * itself from a top-left point. FieldRow splits its width among fields by weight and draws each
 * field as a framed cell, with a caption paragraph over a value paragraph. Stack places children
 * one under another and can frame them. Box puts a title paragraph and its lines into an unframed
 * Stack, pads it and strokes a rounded border. draw recomputes heights from the same width, so an
 * element draws as tall as height reported for that width.
 */
#include "app/printing/pdv_pdf_blocks.h"

#include <algorithm>

namespace velmora::pdf {

namespace {

class FieldRow final : public Element {
 public:
  // Caption and value paragraphs are built once, in field order, so _captions[i] and _values[i]
  // pair with _fields[i]. A field without its own size uses the style's valueSize.
  FieldRow(std::vector<Field> fields, const FieldStyle& style) : _fields(std::move(fields)), _style(style) {
    for (const auto& f : _fields) {
      const TextStyle caption{_style.captionSize, _style.captionBold, _style.captionColor};
      _captions.push_back(paragraph({{f.caption, caption}}, Align::Left, 0, 0, _style.maxLines));
      const TextStyle value{f.size.value_or(_style.valueSize), f.bold, {}};
      _values.push_back(paragraph({{f.value, value}}, Align::Left, 0, 0, _style.maxLines));
    }
  }

  double height(Writer& writer, double width) override {
    const auto widths = fieldWidths(width);
    // The row is as tall as its tallest cell and never below minHeight, so every cell is framed to
    // the same height.
    double h = _style.minHeight;
    for (size_t i = 0; i < _fields.size(); ++i) {
      const double inner = innerWidth(widths[i]);
      h = std::max(h, 2 * _style.padY + _captions[i]->height(writer, inner) + _style.captionGap +
                          _values[i]->height(writer, inner));
    }
    return h;
  }

  void draw(Writer& writer, double x, double top, double width) override {
    const auto widths = fieldWidths(width);
    const double h = height(writer, width);
    double cx = x;
    for (size_t i = 0; i < _fields.size(); ++i) {
      const double inner = innerWidth(widths[i]);
      writer.strokeRect(cx, top, widths[i], h, _style.rule, _style.ruleColor);
      const double captionHeight = _captions[i]->height(writer, inner);
      _captions[i]->draw(writer, cx + _style.padX, top + _style.padY, inner);
      _values[i]->draw(writer, cx + _style.padX, top + _style.padY + captionHeight + _style.captionGap, inner);
      cx += widths[i];
    }
  }

 private:
  // At least 1 point, so padding wider than a cell never hands a paragraph a zero or negative
  // width.
  double innerWidth(double fieldWidth) const { return std::max(1.0, fieldWidth - 2 * _style.padX); }
  // Width is shared in proportion to weight: 200 points with weights 1 and 3 gives 50 and 150. If
  // every weight is zero, each field gets 0 and only the 1-point inner width remains.
  std::vector<double> fieldWidths(double width) const {
    double total = 0;
    for (const auto& f : _fields) total += f.weight;
    std::vector<double> out;
    for (const auto& f : _fields) out.push_back(total > 0 ? width * f.weight / total : 0);
    return out;
  }

  std::vector<Field> _fields;
  FieldStyle _style;
  std::vector<ElementPtr> _captions, _values;
};

class Stack final : public Element {
 public:
  Stack(std::vector<ElementPtr> elements, double frame, Color color)
      : _elements(std::move(elements)), _frame(frame), _color(color) {}
  double height(Writer& writer, double width) override {
    double h = 0;
    for (auto& e : _elements) h += e->height(writer, width);
    return h;
  }
  void draw(Writer& writer, double x, double top, double width) override {
    double y = top;
    for (auto& e : _elements) {
      e->draw(writer, x, y, width);
      y += e->height(writer, width);
    }
    // y - top is the summed child height, so the frame encloses exactly what was drawn.
    if (_frame > 0) writer.strokeRect(x, top, width, y - top, _frame, _color);
  }

 private:
  std::vector<ElementPtr> _elements;
  double _frame;
  Color _color;
};

class Box final : public Element {
 public:
  Box(const std::string& title, std::vector<ElementPtr> lines, const BoxStyle& style) : _style(style) {
    std::vector<ElementPtr> content{paragraph({Run{title, style.title}}, Align::Left, 0, style.titleGap)};
    for (auto& line : lines) content.push_back(std::move(line));
    _content = std::make_shared<Stack>(std::move(content), 0, Color{});
  }
  double height(Writer& writer, double width) override {
    // Content is laid out at the width minus padding on both sides: 100 points with padding 4 lays
    // out at 92 and adds 8 to the height.
    return _content->height(writer, inner(width)) + 2 * _style.padding;
  }
  void draw(Writer& writer, double x, double top, double width) override {
    const double h = height(writer, width);
    _content->draw(writer, x + _style.padding, top + _style.padding, inner(width));
    if (_style.border > 0) {
      // The frame's line runs half its thickness inside the box's edge, so the box keeps
      // to its width.
      const double half = _style.border / 2;
      // With a border of 2 the rectangle starts 1 point in and is 2 points narrower and shorter,
      // so the outer edge of the stroke falls on the box's edges.
      writer.strokeRoundedRect(x + half, top + half, width - _style.border, h - _style.border, _style.radius,
                               _style.border, _style.borderColor);
    }
  }

 private:
  double inner(double width) const { return std::max(1.0, width - 2 * _style.padding); }
  BoxStyle _style;
  ElementPtr _content;
};

}  // namespace

ElementPtr box(const std::string& title, std::vector<ElementPtr> lines, const BoxStyle& style) {
  return std::make_shared<Box>(title, std::move(lines), style);
}

ElementPtr fieldRow(std::vector<Field> fields, const FieldStyle& style) {
  return std::make_shared<FieldRow>(std::move(fields), style);
}
ElementPtr stack(std::vector<ElementPtr> elements, double frame, Color frameColor) {
  return std::make_shared<Stack>(std::move(elements), frame, frameColor);
}

}  // namespace velmora::pdf
