/*
 * Builds the two finance dialogs from shared helpers, each of which adds a labelled field, a note,
 * a hidden error line or the Cancel/confirm row to the frame's column and names the widget for
 * lookup. Confirm and Return in any field both call send, which sets _working, disables both
 * buttons and hands the typed texts to submit. fail undoes that lock and shows the refusal. reject
 * is ignored while _working, so the page's outcome always finds the dialog open.
 */
#include "app/finance/pdv_finance_local_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>

#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/finance/pdv_finance_page_rules.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_field.h"
#include "contract/cents.h"

namespace velmora {

namespace {

// Wrapped labels are measured at this width less 48, in fitLocalDialogTexts and
// showLocalDialogError alike.
constexpr int kLocalDialogWidth = 470;

QString fromUtf8(const char* text) { return QString::fromUtf8(text); }

// PlainText keeps ERP ids, account names and refusal texts from being read as rich text; with no
// role the label keeps the default style.
QLabel* localDialogText(const QString& text, const char* name, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (role) ui::setPdvRole(label, role);
  return label;
}

// A labelled field named `name`, with `hint` and starting `text`.
QLineEdit* localDialogField(QVBoxLayout* column, const char* label, const char* name, const QString& hint = {},
                            const QString& text = {}, bool decimal = false) {
  // The object name goes on the line edit, not on the field wrapper, so lookups by name reach the
  // edit itself. The decimal flag only sets input-method hints and checks nothing; amounts are
  // checked later by readMoneyEntry.
  auto* f = ui::field(fromUtf8(label));
  f->edit()->setObjectName(name);
  f->edit()->setPlaceholderText(hint);
  ui::pdvStartWith(f->edit(), text);
  if (decimal) f->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  column->addWidget(f);
  return f->edit();
}

QLabel* localDialogNote(QVBoxLayout* column, const char* text, const char* name) {
  auto* note = localDialogText(fromUtf8(text), name, "muted");
  note->setFont(ui::pdvFont(12));
  column->addWidget(note);
  return note;
}

// Starts empty and hidden, and can be selected so the operator can copy a refusal; error() reports
// its text only once fail has made it visible.
QLabel* localDialogError(QVBoxLayout* column, const char* name) {
  auto* error = localDialogText({}, name, "error");
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error->setVisible(false);
  column->addWidget(error);
  return error;
}

// "Cancelar" and the confirming button at the right.
std::pair<QPushButton*, QPushButton*> localDialogButtons(QVBoxLayout* column, const char* confirmText,
                                                         const char* prefix) {
  // The leading stretch pushes both buttons to the right. Names are the prefix plus "_cancel" or
  // "_confirm". The confirm button is the default button, so Enter in the dialog triggers it.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName(QString::fromLatin1(prefix) + "_cancel");
  ui::setPdvRole(cancel, "text");
  auto* confirm = new QPushButton(fromUtf8(confirmText));
  confirm->setObjectName(QString::fromLatin1(prefix) + "_confirm");
  ui::setPdvRole(confirm, "filled");
  confirm->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(confirm);
  column->addLayout(row);
  return {cancel, confirm};
}

// Gives each wrapped, non-empty label the height its text needs at the fixed width. The
// still-empty error label is skipped here and is sized when an error is shown.
void fitLocalDialogTexts(QDialog* dialog) {
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->wordWrap() && !label->text().isEmpty())
      label->setMinimumHeight(label->heightForWidth(kLocalDialogWidth - 48));
}

// The height is set before the label is shown, and adjustSize then grows the dialog to fit the new
// line.
void showLocalDialogError(QDialog* dialog, QLabel* error, const QString& text) {
  error->setText(text);
  error->setMinimumHeight(error->heightForWidth(kLocalDialogWidth - 48));
  error->setVisible(true);
  dialog->adjustSize();
}

}  // namespace

// ---- the new local title ----

PdvFinanceTitleDialog::PdvFinanceTitleDialog(QWidget* owner, const std::string& kind, const QString& due)
    : QDialog(owner), _kind(kind) {
  auto frame = ui::pdvFrameDialog(
      this, ui::pdvFixedWidth({.objectName = "finance_title_dialog", .title = fromUtf8("Novo título financeiro")},
                              kLocalDialogWidth));
  // Holds only the section's kind, with the kind as item data. send takes the kind from _kind, not
  // from this combo.
  auto* tipo = new QComboBox;
  tipo->setObjectName("finance_title_kind");
  tipo->addItem(kind == "pagar" ? QStringLiteral("Conta a pagar") : QStringLiteral("Conta a receber"),
                QString::fromStdString(kind));
  tipo->setEnabled(false);  // the section's kind only
  auto* tipoLabel = localDialogText(QStringLiteral("Tipo"), "finance_title_kind_label");
  frame.column->addWidget(tipoLabel);
  frame.column->addWidget(tipo);
  _desc = localDialogField(frame.column, "Descrição", "finance_title_desc");
  _amount = localDialogField(frame.column, "Valor (R$)", "finance_title_amount", QStringLiteral("123,45"), {}, true);
  // Prefilled with the caller's due date; nothing here checks the date's format.
  _due = localDialogField(frame.column, "Vencimento (AAAA-MM-DD)", "finance_title_due", {}, due);
  localDialogNote(frame.column,
                  "O título ficará salvo localmente até ser confirmado no ERP. Não gera boleto, pagamento ou "
                  "movimentação bancária.",
                  "finance_title_note");
  _error = localDialogError(frame.column, "finance_title_error");
  std::tie(_cancel, _confirm) = localDialogButtons(frame.column, "Criar título local", "finance_title");
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Return in any of the three fields goes through the same send, and so through the same guard.
  connect(_confirm, &QPushButton::clicked, this, [this] { send(); });
  for (QLineEdit* edit : {_desc, _amount, _due}) connect(edit, &QLineEdit::returnPressed, this, [this] { send(); });
  // Run after every label has been added, so all the texts are measured.
  fitLocalDialogTexts(this);
  _desc->setFocus();
}

void PdvFinanceTitleDialog::send() {
  // Repeated clicks or Return while a submission runs do nothing. Without a submit callback
  // nothing happens either, and the buttons stay enabled.
  if (_working || !submit) return;
  _working = true;
  _confirm->setEnabled(false);
  _cancel->setEnabled(false);
  // Field order of LocalTitleInput is amount, desc, due, kind; the texts go as typed, untrimmed.
  submit({_amount->text().toStdString(), _desc->text().toStdString(), _due->text().toStdString(), _kind});
}

// Re-enables input and keeps every field's text, so the operator can correct the entry and send
// again.
void PdvFinanceTitleDialog::fail(const QString& text) {
  _working = false;
  _confirm->setEnabled(true);
  _cancel->setEnabled(true);
  showLocalDialogError(this, _error, text);
}

QString PdvFinanceTitleDialog::error() const { return _error->isVisible() ? _error->text() : QString(); }

// Escape and the window's close also end in reject, so all three are refused while a submission
// runs.
void PdvFinanceTitleDialog::reject() {
  if (!_working) QDialog::reject();
}

// ---- the settlement of an ERP title ----

PdvFinanceBaixaDialog::PdvFinanceBaixaDialog(QWidget* owner, const finance::BaixaTarget& target, const QString& today)
    : QDialog(owner) {
  auto frame = ui::pdvFrameDialog(
      this,
      ui::pdvFixedWidth({.objectName = "finance_baixa_dialog", .title = fromUtf8("Preparar baixa financeira")},
                        kLocalDialogWidth));
  frame.column->addWidget(
      localDialogText(fromUtf8("Título ERP: ") + QString::fromStdString(target.titleId), "finance_baixa_title"));
  frame.column->addWidget(localDialogText(
      fromUtf8("Saldo conforme última consulta: ") + finance::money(Json(target.balance)), "finance_baixa_balance"));
  frame.column->addWidget(localDialogText(QStringLiteral("Conta para baixa"), "finance_baixa_account_label"));
  _account = new QComboBox;
  _account->setObjectName("finance_baixa_account");
  // Each item shows the account name and keeps its id as data; send returns that id through
  // currentData.
  for (const auto& account : target.accounts)
    _account->addItem(QString::fromStdString(account.name), QString::fromStdString(account.id));
  frame.column->addWidget(_account);
  _value = localDialogField(frame.column, "Valor (R$)", "finance_baixa_value", {},
                            QString::fromStdString(Money::fromReais(target.balance).textWithoutSymbol()), true);
  _date = localDialogField(frame.column, "Data AAAA-MM-DD", "finance_baixa_date", {}, today);
  localDialogNote(frame.column,
                  "Preparação offline: não registra boleto nem movimenta conta bancária antes da confirmação pelo ERP.",
                  "finance_baixa_note");
  _error = localDialogError(frame.column, "finance_baixa_error");
  std::tie(_cancel, _confirm) = localDialogButtons(frame.column, "Preparar baixa", "finance_baixa");
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, [this] { send(); });
  for (QLineEdit* edit : {_value, _date}) connect(edit, &QLineEdit::returnPressed, this, [this] { send(); });
  fitLocalDialogTexts(this);
  _value->setFocus();
}

void PdvFinanceBaixaDialog::send() {
  if (_working || !submit) return;
  _working = true;
  _confirm->setEnabled(false);
  _cancel->setEnabled(false);
  // Field order of BaixaInput is account id, value, date, all as typed.
  submit({_account->currentData().toString().toStdString(), _value->text().toStdString(),
          _date->text().toStdString()});
}

void PdvFinanceBaixaDialog::fail(const QString& text) {
  _working = false;
  _confirm->setEnabled(true);
  _cancel->setEnabled(true);
  showLocalDialogError(this, _error, text);
}

QString PdvFinanceBaixaDialog::error() const { return _error->isVisible() ? _error->text() : QString(); }

// Same rule as the title dialog: no close while _working.
void PdvFinanceBaixaDialog::reject() {
  if (!_working) QDialog::reject();
}

}  // namespace velmora
