#pragma once
// Small pieces the fiscal settings screens (the page, the issuer screen, the A3 picker)
// build their forms from.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

#include "app/shell/pdv_design.h"
#include "app/shell/pdv_feedback.h"

namespace velmora::fiscal_page {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline std::string s(const QString& text) { return text.toStdString(); }

// A plain-text label that wraps, with the theme role `role` when given.
inline QLabel* wrapped(const QString& text, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (role) shell::setPdvRole(label, role);
  return label;
}

// A button named `name` in the theme role `role`, disabled while `busy` runs, that calls
// `onClick` (within `context`) when pressed.
template <typename OnClick>
QPushButton* busyButton(const QString& text, const char* name, const char* role, shell::PdvBusy& busy, QObject* context,
                        OnClick onClick) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  shell::setPdvRole(button, role);
  busy.addControl(button);
  QObject::connect(button, &QPushButton::clicked, context, std::move(onClick));
  return button;
}

}  // namespace velmora::fiscal_page
