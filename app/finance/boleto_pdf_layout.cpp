#include "app/finance/boleto_pdf_layout.h"

#include <algorithm>

#include "contract/text.h"

namespace velmora::boleto_pdf {

namespace {

class FieldRow final : public pdf::Element {
 public:
  FieldRow(std::vector<Field> fields, const FieldStyle& style) : _fields(std::move(fields)), _style(style) {
    for (const auto& f : _fields) {
      _captions.push_back(pdf::text(f.caption, {_style.captionSize, false, _style.captionColor}));
      const pdf::TextStyle value{f.size.value_or(_style.valueSize), f.bold, {}};
      _values.push_back(pdf::paragraph({{f.value, value}}, pdf::Align::Left, 0, 0, _style.maxLines));
    }
  }

  double height(pdf::Writer& writer, double width) override {
    const auto widths = fieldWidths(width);
    double h = _style.minHeight;
    for (size_t i = 0; i < _fields.size(); ++i) {
      const double inner = innerWidth(widths[i]);
      h = std::max(h, 2 * _style.padY + _captions[i]->height(writer, inner) + kCaptionGap +
                          _values[i]->height(writer, inner));
    }
    return h;
  }

  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const auto widths = fieldWidths(width);
    const double h = height(writer, width);
    double cx = x;
    for (size_t i = 0; i < _fields.size(); ++i) {
      const double inner = innerWidth(widths[i]);
      writer.strokeRect(cx, top, widths[i], h, _style.rule, _style.ruleColor);
      const double captionHeight = _captions[i]->height(writer, inner);
      _captions[i]->draw(writer, cx + _style.padX, top + _style.padY, inner);
      _values[i]->draw(writer, cx + _style.padX, top + _style.padY + captionHeight + kCaptionGap, inner);
      cx += widths[i];
    }
  }

 private:
  static constexpr double kCaptionGap = 1.5;

  double innerWidth(double fieldWidth) const { return std::max(1.0, fieldWidth - 2 * _style.padX); }
  std::vector<double> fieldWidths(double width) const {
    double total = 0;
    for (const auto& f : _fields) total += f.weight;
    std::vector<double> out;
    for (const auto& f : _fields) out.push_back(total > 0 ? width * f.weight / total : 0);
    return out;
  }

  std::vector<Field> _fields;
  FieldStyle _style;
  std::vector<pdf::ElementPtr> _captions, _values;
};

class Stack final : public pdf::Element {
 public:
  Stack(std::vector<pdf::ElementPtr> elements, double frame, pdf::Color color)
      : _elements(std::move(elements)), _frame(frame), _color(color) {}
  double height(pdf::Writer& writer, double width) override {
    double h = 0;
    for (auto& e : _elements) h += e->height(writer, width);
    return h;
  }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    double y = top;
    for (auto& e : _elements) {
      e->draw(writer, x, y, width);
      y += e->height(writer, width);
    }
    if (_frame > 0) writer.strokeRect(x, top, width, y - top, _frame, _color);
  }

 private:
  std::vector<pdf::ElementPtr> _elements;
  double _frame;
  pdf::Color _color;
};

class BoxedText final : public pdf::Element {
 public:
  BoxedText(const std::string& text, const pdf::TextStyle& style, double frame, double pad)
      : _text(pdf::text(text, style, pdf::Align::Center)), _frame(frame), _pad(pad) {}
  double height(pdf::Writer& writer, double width) override {
    return _text->height(writer, std::max(1.0, width - 2 * _pad)) + 2 * _pad;
  }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const double h = height(writer, width);
    _text->draw(writer, x + _pad, top + _pad, std::max(1.0, width - 2 * _pad));
    writer.strokeRect(x + _frame / 2, top + _frame / 2, width - _frame, h - _frame, _frame, {});
  }

 private:
  pdf::ElementPtr _text;
  double _frame, _pad;
};

class CutLine final : public pdf::Element {
 public:
  CutLine(const std::string& label, const pdf::TextStyle& style, double rule, pdf::Color color)
      : _label(label), _style(style), _rule(rule), _color(color) {}
  double height(pdf::Writer&, double) override { return _style.size * 1.2; }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const double labelWidth = writer.textWidth(_label, _style);
    const double labelLeft = x + (width - labelWidth) / 2;
    const double middle = top + _style.size * 0.6;
    writer.line(x, middle, labelLeft - kSpace, middle, _rule, _color);
    writer.line(labelLeft + labelWidth + kSpace, middle, x + width, middle, _rule, _color);
    writer.drawWinAnsi(pdf::toWinAnsi(_label), labelLeft, top + _style.size * 0.95, _style);
  }

 private:
  static constexpr double kSpace = 6;
  std::string _label;
  pdf::TextStyle _style;
  double _rule;
  pdf::Color _color;
};

class NoticeBox final : public pdf::Element {
 public:
  NoticeBox(const std::string& text, const pdf::TextStyle& style, double frame, pdf::Color frameColor,
            pdf::Color ground, double pad)
      : _text(pdf::text(text, style, pdf::Align::Center)), _frame(frame), _frameColor(frameColor), _ground(ground),
        _pad(pad) {}
  double height(pdf::Writer& writer, double width) override { return _text->height(writer, inner(width)) + 2 * _pad; }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const double h = height(writer, width);
    writer.fillRect(x, top, width, h, _ground);
    writer.strokeRect(x + _frame / 2, top + _frame / 2, width - _frame, h - _frame, _frame, _frameColor);
    _text->draw(writer, x + _pad, top + _pad, inner(width));
  }

 private:
  double inner(double width) const { return std::max(1.0, width - 2 * _pad); }
  pdf::ElementPtr _text;
  double _frame;
  pdf::Color _frameColor, _ground;
  double _pad;
};

}  // namespace

pdf::ElementPtr fieldRow(std::vector<Field> fields, const FieldStyle& style) {
  return std::make_shared<FieldRow>(std::move(fields), style);
}
pdf::ElementPtr stack(std::vector<pdf::ElementPtr> elements, double frame, pdf::Color frameColor) {
  return std::make_shared<Stack>(std::move(elements), frame, frameColor);
}
pdf::ElementPtr boxedText(const std::string& text, const pdf::TextStyle& style, double frame, double pad) {
  return std::make_shared<BoxedText>(text, style, frame, pad);
}
pdf::ElementPtr cutLine(const std::string& label, const pdf::TextStyle& style, double rule, pdf::Color ruleColor) {
  return std::make_shared<CutLine>(label, style, rule, ruleColor);
}
pdf::ElementPtr noticeBox(const std::string& text, const pdf::TextStyle& style, double frame, pdf::Color frameColor,
                          pdf::Color ground, double pad) {
  return std::make_shared<NoticeBox>(text, style, frame, frameColor, ground, pad);
}

std::string lastCharacters(std::string_view text, int count) {
  if (count <= 0) return {};
  // Walk back over `count` characters: a continuation byte belongs to the character
  // before it (invalid bytes count one each, as the shared text helpers count them).
  size_t start = text.size();
  int taken = 0;
  while (start > 0 && taken < count) {
    size_t at = start - 1;
    while (at > 0 && start - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    char32_t code = 0;
    if (contract::text::decodeUtf8(text, at, code) != start - at) at = start - 1;
    start = at;
    ++taken;
  }
  return std::string(text.substr(start));
}

}  // namespace velmora::boleto_pdf
