/*
 * Builds the centered card shown while the till is closed: a lock icon, a title, a muted
 * explanation and one filled button that calls the given action. The button is exposed through
 * button() and stays disabled when no action was passed.
 */
#include "app/sale/pdv_cash_closed_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/pdv_design.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;

PdvCashClosedPanel::PdvCashClosedPanel(std::function<void()> action, QWidget* parent) : QWidget(parent) {
  setObjectName("pdvCashClosedPanel");
  auto* inner = new QWidget;
  inner->setMaximumWidth(480);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(ui::pdvIconLabel(ui::PdvIconKind::Lock, pdvColors().brand, 64), 0, Qt::AlignHCenter);
  auto* title = new QLabel(QStringLiteral("CAIXA FECHADO"));
  title->setFont(pdvFont(24, 900));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text = new QLabel(
      QStringLiteral("Abra o caixa para visualizar produtos, adicionar itens ao carrinho e realizar vendas."));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setFont(pdvFont(14));
  ui::setPdvRole(text, "muted");
  column->addWidget(text);
  _button = new QPushButton(QStringLiteral("Ir para abertura de caixa"));
  _button->setObjectName("pdvGoOpenCash");
  ui::setPdvRole(_button, "filled");
  _button->setMinimumHeight(44);
  // An empty std::function converts to false, so a panel built without an action still shows the
  // button, but the button is greyed out and nothing is connected to it.
  _button->setEnabled(static_cast<bool>(action));
  if (action) connect(_button, &QPushButton::clicked, this, [action] { action(); });
  column->addWidget(_button, 0, Qt::AlignHCenter);
  auto* panel = new ui::PdvPanel(inner, 28);
  // 56 is twice the 28 passed to the panel, so the card's cap is the inner column's 480 plus 28 on
  // each side.
  panel->setMaximumWidth(480 + 56);
  auto* outer = new QVBoxLayout(this);
  // Stretch 1 above and 2 below puts the card about a third of the way down the free height; the
  // row's two equal stretches center it horizontally.
  outer->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(panel);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(2);
}

}  // namespace velmora::sale_ui
