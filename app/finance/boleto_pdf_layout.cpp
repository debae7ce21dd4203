/*
 * Builds the framed text, cut line and warning box that the bank slips use, and trims UTF-8 text
 * to its last characters. Each element reports its height for a given width through height() and
 * paints itself at a top-left point through draw(). Every draw() first asks height() for the same
 * width, so the frame or ground matches the wrapped text. The element classes are private and
 * reach callers only as shared ElementPtr values through the three factory functions.
 */
#include "app/finance/boleto_pdf_layout.h"

#include <algorithm>

#include "contract/text.h"

namespace velmora::boleto_pdf {

namespace {

// Puts padding on all four sides of a centred text and strokes a frame around the whole box.
class BoxedText final : public pdf::Element {
 public:
  BoxedText(const std::string& text, const pdf::TextStyle& style, double frame, double pad)
      : _text(pdf::text(text, style, pdf::Align::Center)), _frame(frame), _pad(pad) {}
  double height(pdf::Writer& writer, double width) override {
    // The text wraps at the width less both paddings, never below 1 point, and the box adds one
    // padding above and one below.
    return _text->height(writer, std::max(1.0, width - 2 * _pad)) + 2 * _pad;
  }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const double h = height(writer, width);
    _text->draw(writer, x + _pad, top + _pad, std::max(1.0, width - 2 * _pad));
    // The stroke is inset by half its thickness, so the whole frame line stays within x..x+width
    // and top..top+h. The colour is left at its default.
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
  // The row is 1.2 times the label size tall, and the rules sit at 0.6 of the size, in the middle
  // of that row.
  double height(pdf::Writer&, double) override { return _style.size * 1.2; }
  void draw(pdf::Writer& writer, double x, double top, double width) override {
    const double labelWidth = writer.textWidth(_label, _style);
    const double labelLeft = x + (width - labelWidth) / 2;
    const double middle = top + _style.size * 0.6;
    // Each rule stops kSpace points short of the centred label. With width 500 and a label 50
    // wide, labelLeft is x+225, the left rule ends at x+219 and the right rule starts at x+281.
    writer.line(x, middle, labelLeft - kSpace, middle, _rule, _color);
    writer.line(labelLeft + labelWidth + kSpace, middle, x + width, middle, _rule, _color);
    // The label is converted to WinAnsi before it is drawn, and its vertical position is 0.95 of
    // the size below the top.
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
    // The ground is filled before the text is drawn, so the fill does not hide it. The frame is
    // inset the same way as in BoxedText.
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
  // A zero or negative count gives an empty string.
  if (count <= 0) return {};
  // Walk back over `count` characters: a continuation byte belongs to the character
  // before it (invalid bytes count one each, as the shared text helpers count them).
  size_t start = text.size();
  int taken = 0;
  while (start > 0 && taken < count) {
    // From the byte before `start`, the scan steps back over at most three continuation bytes to
    // the byte taken as the lead.
    size_t at = start - 1;
    while (at > 0 && start - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    char32_t code = 0;
    // If decoding from that lead byte does not use exactly the bytes up to `start`, only the last
    // byte is taken, as one character. For "Nº12345678", the ten steps take the eight digits, then
    // º as two bytes, then N, so the whole text comes back.
    if (contract::text::decodeUtf8(text, at, code) != start - at) at = start - 1;
    start = at;
    ++taken;
  }
  return std::string(text.substr(start));
}

}  // namespace velmora::boleto_pdf
