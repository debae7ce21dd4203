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

}  // namespace velmora::ui
