#pragma once
// The pieces both bank slips are laid out with, on the PDF layer (app/printing, which
// also holds the rows of framed fields and the stacks they use): the bank code in a box,
// the cut line and the warning box.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/pdv_pdf_blocks.h"

namespace velmora::boleto_pdf {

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
