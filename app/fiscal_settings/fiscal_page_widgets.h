#pragma once
// Small pieces the fiscal settings screens (the page, the issuer screen, the A3 picker)
// build their forms from.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"

namespace velmora::fiscal_page {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline std::string s(const QString& text) { return text.toStdString(); }

// A plain-text label that wraps, with the theme role `role` when given.
inline QLabel* wrapped(const QString& text, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (role) ui::setPdvRole(label, role);
  return label;
}


}  // namespace velmora::fiscal_page
