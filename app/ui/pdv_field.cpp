/*
 * Builds the app's labelled text field and the rule for edits that open holding a value. PdvField
 * stacks a muted label over a line edit that shares the label's text as its accessible name.
 * pdvStartWith sets a value selected and, on the first call for an edit, attaches a filter that
 * selects it again on later keyboard or program focus.
 */
#include "app/ui/pdv_field.h"

#include <QFocusEvent>
#include <QVBoxLayout>

#include <utility>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

// Adding the label and edit to the layout reparents them to this widget, so they are destroyed
// with it.
PdvField::PdvField(const QString& label, bool masked, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(4);
  _label = new QLabel(label);
  setPdvRole(_label, "muted");
  _label->setFont(pdvFont(13));
  _edit = new QLineEdit;
  _edit->setAccessibleName(label);
  if (masked) _edit->setEchoMode(QLineEdit::Password);
  // A mnemonic in the label's text then moves the focus to the edit.
  _label->setBuddy(_edit);
  column->addWidget(_label);
  column->addWidget(_edit);
}

PdvField* field(const QString& label, bool masked) { return new PdvField(label, masked); }

namespace {

// Selects its field's text when the field takes the focus, but for a click, a popup
// closing, and the window's return to the front after the field's first focus.
class SelectOnFocus : public QObject {
 public:
  explicit SelectOnFocus(QLineEdit* edit) : QObject(edit), _edit(edit) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::FocusIn) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Cleared on every FocusIn, clicks included, so a click as the field's first focus spends the
    // first-focus allowance.
    const bool first = std::exchange(_first, false);
    if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) return false;
    if (reason == Qt::ActiveWindowFocusReason && !first) return false;
    _edit->selectAll();
    return false;
  }

 private:
  QLineEdit* _edit;
  bool _first = true;
};

}  // namespace

void pdvStartWith(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  // An empty value is neither selected nor given the filter.
  if (text.isEmpty()) return;
  edit->selectAll();
  // The property marks an edit already filtered, so repeated calls install one filter only; it is
  // parented to the edit and goes with it.
  if (edit->property("pdvStartsWithValue").toBool()) return;
  edit->setProperty("pdvStartsWithValue", true);
  edit->installEventFilter(new SelectOnFocus(edit));
}

}  // namespace velmora::ui
