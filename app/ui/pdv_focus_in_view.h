#pragma once
// The focus stays where the operator can see it: whenever the keyboard (Tab, Shift+Tab,
// a shortcut) or the program moves the focus, every scroll area holding the focused
// control scrolls so that the control shows; in a list the keyboard's current row shows
// as the arrows move it. A click moves nothing: what was clicked is already on screen,
// and scrolling under a pressed button would lose its click.
#include <QRect>

class QApplication;
class QScrollArea;
class QWidget;

namespace velmora::ui {

// The room kept around a revealed control, when the viewport has it.
inline constexpr int kPdvRevealMargin = 16;

// The part of `focus` the operator must see, in its own coordinates: the current item
// of a list (its row or cell, cut to the list's visible part), else the whole widget.
QRect pdvFocusArea(const QWidget* focus);

// Scrolls every scroll area holding `focus`, the innermost first, so that its focus area
// lies inside the area's viewport with kPdvRevealMargin around it where there is room;
// an area taller or wider than the viewport shows its start. The content's first stop
// in Tab order shows with everything above it (a page's title) when both fit. Hidden
// areas are left as they are.
void pdvRevealFocus(QWidget* focus);

// Installs the rule on the application (installPdvInputRules does it, once): focus
// moves other than by the mouse, by a window's return to the front or by a closing
// popup reveal the focused control, and a focused list's current item is revealed as it
// moves.
void installPdvFocusInView(QApplication& app);

}  // namespace velmora::ui
