/*
 * Builds the stock adjustment dialog and checks what it returns. The constructor lays the widgets
 * out in a fixed-width framed column and keeps the balance it was given. Edits to the quantity and
 * changes of kind call updatePreview, which recomputes the shown new balance from that kept
 * balance. submit reads the quantity with pdvReadDecimal and requires a trimmed reason of at least
 * 5 UTF-16 units. If both pass, it stores a PdvStockAdjustRequest and accepts the dialog.
 * Otherwise it shows the notice, which a single-shot 4-second timer hides again.
 */
#include "app/registers/pdv_stock_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/common/quantity_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "contract/decimal.h"

namespace velmora {

using namespace ui;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A moved quantity as the list shows stock and the sale screen a quantity: 2, 1.250.
std::string movedText(const Json& value) {
  // Numbers go through the sale screen's quantity format. Strings are shown as they are. Null, a
  // missing key or any other type gives empty text, so the line is still built.
  if (value.is_number()) return pdvQuantityText(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return {};
}

// Builds "date · quantity · description". A missing or non-string description leaves the last part
// empty, and a missing created_at is passed on as null JSON.
QString historyLine(const Json& move) {
  const Json description = move.value("description", Json());
  return qs(formatPdvDateTime(move.value("created_at", Json())) + " · " + movedText(move.value("quantity", Json())) +
            " · " + (description.is_string() ? description.get<std::string>() : std::string()));
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(pdvFont(12, 600));
  setPdvRole(label, "muted");
  return label;
}

}  // namespace

// Whenever the three-decimal text comes out as "-0.000", it is shown as "0.000", so a zero balance
// never carries a minus sign.
std::string pdvStockBalanceText(double value) {
  std::string s = contract::fixedText(value, 3);
  if (s == "-0.000") s = "0.000";
  return s;
}

// The balance is kept only for the preview. The dialog never reads the stock again.
PdvStockAdjustDialog::PdvStockAdjustDialog(const QString& productName, double balance, const std::vector<Json>& history,
                                           QWidget* parent)
    : QDialog(parent), _balance(balance) {
  const PdvPalette p = pdvColors();
  QVBoxLayout* column = pdvFrameDialog(this, pdvFixedWidth({.objectName = "pdvStockAdjustDialog",
                                                             .title = QStringLiteral("Ajuste de estoque"),
                                                             .spacing = 8,
                                                             .wrapTitle = false},
                                                            500))
                            .column;
  auto* name = new QLabel(productName);
  name->setObjectName("pdvStockProduct");
  name->setFont(pdvFont(14, 700));
  name->setWordWrap(true);
  // Plain text, so a product name containing markup-like characters is shown literally.
  name->setTextFormat(Qt::PlainText);
  column->addWidget(name);
  auto* current = new QLabel(QStringLiteral("Saldo atual: ") + qs(pdvStockBalanceText(balance)));
  current->setObjectName("pdvStockBalance");
  setPdvRole(current, "muted");
  column->addWidget(current);

  column->addSpacing(4);
  column->addWidget(caption(QStringLiteral("Tipo de movimento")));
  _kind = new QComboBox;
  _kind->setObjectName("pdvStockKind");
  // Each item's data is the kind code that kind() returns and that goes into the request. The
  // labels are for display only.
  _kind->addItem(QStringLiteral("Entrada (+)"), QStringLiteral("entrada"));
  _kind->addItem(QStringLiteral("Saída (-)"), QStringLiteral("saida"));
  _kind->addItem(QStringLiteral("Contagem / definir saldo final"), QStringLiteral("contagem"));
  // Index 2 makes the count ("contagem") the preselected kind.
  _kind->setCurrentIndex(2);
  _kind->setMinimumHeight(40);
  column->addWidget(_kind);

  // Left empty here. updatePreview sets it to "Saldo contado" or "Quantidade movimentada"
  // according to the kind.
  _quantityLabel = caption(QString());
  column->addWidget(_quantityLabel);
  _quantity = new QLineEdit;
  _quantity->setObjectName("pdvStockQuantity");
  _quantity->setPlaceholderText(QStringLiteral("Ex.: 2,000"));
  column->addWidget(_quantity);
  _preview = new QLabel;
  _preview->setObjectName("pdvStockPreview");
  _preview->setFont(pdvFont(14, 700));
  column->addWidget(_preview);

  column->addWidget(caption(QStringLiteral("Justificativa obrigatória")));
  _reason = new QPlainTextEdit;
  _reason->setObjectName("pdvStockReason");
  _reason->setPlaceholderText(QStringLiteral("Ex.: conferência física de prateleira"));
  _reason->setTabChangesFocus(true);
  // Height of two text lines plus 26 px, which leaves room for the 6 px padding and the border set
  // below.
  _reason->setFixedHeight(_reason->fontMetrics().lineSpacing() * 2 + 26);
  _reason->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;color:%2;border:1px solid %3;"
                                        "border-radius:11px;padding:6px 9px;}"
                                        "QPlainTextEdit:focus{border:1.7px solid %4;}")
                             .arg(p.field.name(), p.text.name(), p.border.name(), p.brand.name()));
  column->addWidget(_reason);

  column->addSpacing(4);
  auto* recent = new QLabel(QStringLiteral("Últimas movimentações"));
  recent->setFont(pdvFont(13, 700));
  column->addWidget(recent);
  // Shows at most the first 7 moves of `history`. Each text is also kept in _historyLines for
  // historyLines().
  for (size_t i = 0; i < history.size() && i < 7; ++i) {
    _historyLines << historyLine(history[i]);
    auto* line = new QLabel(_historyLines.back());
    line->setObjectName("pdvStockMove");
    line->setFont(pdvFont(11));
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    setPdvRole(line, "muted");
    column->addWidget(line);
  }

  auto* note = new QLabel(
      QStringLiteral("O ajuste é registrado com operador, data e motivo. Não modifica notas fiscais, vendas ou "
                     "pagamentos."));
  note->setWordWrap(true);
  note->setFont(pdvFont(11));
  setPdvRole(note, "muted");
  column->addSpacing(4);
  column->addWidget(note);

  // Stays hidden until a submit fails.
  _notice = new QLabel(QStringLiteral("Informe quantidade e motivo (mínimo 5 caracteres)."));
  _notice->setObjectName("pdvStockNotice");
  _notice->setWordWrap(true);
  setPdvRole(_notice, "error");
  _notice->hide();
  column->addWidget(_notice);
  // Single-shot and restarted on every failed submit, so the notice stays up for 4 seconds after
  // the latest failure.
  _noticeTimer = new QTimer(this);
  _noticeTimer->setSingleShot(true);
  _noticeTimer->setInterval(4000);
  connect(_noticeTimer, &QTimer::timeout, _notice, &QLabel::hide);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  cancel->setAutoDefault(true);
  _register = new QPushButton(QStringLiteral("Registrar ajuste"));
  setPdvRole(_register, "filled");
  _register->setAutoDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(_register);
  column->addSpacing(6);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_register, &QPushButton::clicked, this, [this] { submit(); });
  connect(_quantity, &QLineEdit::textChanged, this, [this] { updatePreview(); });
  connect(_kind, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updatePreview(); });
  // Run once at startup so the quantity caption is set and the preview shows "—" for the empty
  // field.
  updatePreview();
  _quantity->setFocus();
}

std::string PdvStockAdjustDialog::kind() const { return _kind->currentData().toString().toStdString(); }

// With a kept balance of 10 and a quantity read as 2.5, "entrada" previews 12.500, "saida"
// previews 7.500 and "contagem" previews 2.500.
void PdvStockAdjustDialog::updatePreview() {
  const std::string k = kind();
  _quantityLabel->setText(k == "contagem" ? QStringLiteral("Saldo contado") : QStringLiteral("Quantidade movimentada"));
  double amount = 0;
  // Unreadable text shows a dash. The caption above has already been updated to match the kind.
  if (!pdvReadDecimal(_quantity->text().toStdString(), amount)) {
    _preview->setText(QStringLiteral("Novo saldo: —"));
    return;
  }
  // Any kind other than "contagem" and "entrada" subtracts, which covers "saida".
  const double next = k == "contagem" ? amount : k == "entrada" ? _balance + amount : _balance - amount;
  _preview->setText(QStringLiteral("Novo saldo: ") + qs(pdvStockBalanceText(next)));
}

void PdvStockAdjustDialog::submit() {
  double amount = 0;
  const std::string reason = text::trim(_reason->toPlainText().toStdString());
  // The reason is trimmed before it is counted, so surrounding spaces do not count toward the 5
  // units. The length is measured in UTF-16 units. Neither the sign nor a zero quantity is checked
  // here.
  if (!pdvReadDecimal(_quantity->text().toStdString(), amount) || text::utf16Length(reason) < 5) {
    _notice->show();
    _noticeTimer->start();
    return;
  }
  // _request is set only on this path, so it stays empty when the dialog is cancelled.
  _request = PdvStockAdjustRequest{amount, kind(), reason};
  accept();
}

}  // namespace velmora
