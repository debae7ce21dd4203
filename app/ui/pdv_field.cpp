#include "app/ui/pdv_field.h"

#include <QVBoxLayout>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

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
  _label->setBuddy(_edit);
  column->addWidget(_label);
  column->addWidget(_edit);
}

PdvField* field(const QString& label, bool masked) { return new PdvField(label, masked); }

}  // namespace velmora::ui
