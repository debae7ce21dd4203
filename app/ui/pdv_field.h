#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace velmora::ui {

// A labelled text field: the label above a dense line edit, 6 logical pixels of space
// above and below; `masked` hides each character as "•". Every form of the
// app is made of them.
class PdvField : public QWidget {
 public:
  PdvField(const QString& label, bool masked, QWidget* parent = nullptr);
  QLineEdit* edit() const { return _edit; }
  QLabel* label() const { return _label; }
  QString text() const { return _edit->text(); }

 private:
  QLabel* _label;
  QLineEdit* _edit;
};

PdvField* field(const QString& label, bool masked = false);

// The rule of every field that opens with a value ("0,00", a quantity, a date): `text`
// goes in selected, and is selected again whenever the keyboard or the program brings
// the cursor into the field (Tab, Enter from the field before, a shortcut, the dialog's
// first focus, a refusal that points at it), so the first key typed replaces it. A
// click places the cursor as usual, and a window coming back to the front keeps what
// was being typed as it was.
void pdvStartWith(QLineEdit* edit, const QString& text);

}  // namespace velmora::ui
