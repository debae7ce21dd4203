/*
 * Shows a window-modal form with one amount field per enabled payment method and a running summary
 * while the operator types, then hands the amounts to PdvSplitPaymentPlan::fromTendered on
 * confirmation. Every edit clears the last confirmation error and calls refresh, which reads all
 * fields through entered(). paidCents, remainingCents, cashChangeCents and liveError are lenient
 * previews of rules that fromTendered enforces strictly. ask is the entry point: it opens the
 * dialog without blocking and passes _result, set only by a successful confirm, to a callback when
 * the dialog finishes.
 */
#include "app/sale/pdv_split_payment_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/common/app_error.h"
#include "app/common/money.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/money_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_field.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

namespace {

QLabel* line(const QString& text, bool bold = false) {
  auto* label = new QLabel(text);
  if (bold) label->setFont(pdvFont(13, 700));
  return label;
}

}  // namespace

PdvSplitPaymentDialog::PdvSplitPaymentDialog(int64_t totalCents, std::vector<std::string> enabled,
                                             const std::optional<PdvSplitPaymentPlan>& current, QWidget* parent)
    : QDialog(parent), _total(totalCents), _enabled(std::move(enabled)) {
  const auto p = pdvColors();
  setObjectName("pdvDialog");
  // The dialog deletes itself once closed, so the pointer returned by ask is only usable while it
  // is open.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Dividir pagamento"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(480);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(22, 20, 22, 6);
  column->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Dividir pagamento"));
  title->setObjectName("pdvDialogTitle");
  title->setFont(pdvFont(18, 700));
  column->addWidget(title);
  column->addWidget(line(QStringLiteral("Total: ") + reaisLabel(_total), true));

  auto* box = new QWidget;
  auto* summary = new QVBoxLayout(box);
  summary->setContentsMargins(0, 0, 0, 0);
  summary->setSpacing(4);
  summary->addWidget(line(QStringLiteral("Valor total da venda: ") + reaisLabel(_total), true));
  _paid = line({});
  _paid->setObjectName("pdvSplitPaid");
  _remaining = line({}, true);
  _remaining->setObjectName("pdvSplitRemaining");
  _change = line({});
  _change->setObjectName("pdvSplitChange");
  _live = line({});
  _live->setObjectName("pdvSplitLiveError");
  _live->setWordWrap(true);
  _live->setStyleSheet(QStringLiteral("color:%1;").arg(p.errorText.name()));
  for (QLabel* l : {_paid, _remaining, _change, _live}) summary->addWidget(l);
  column->addWidget(new ui::PdvPanel(box, 12));

  auto* help = new QLabel(
      QStringLiteral("Informe os valores efetivamente recebidos por cada forma. Dinheiro permite calcular troco. "
                     "São necessárias pelo menos duas modalidades."));
  help->setWordWrap(true);
  column->addWidget(help);

  for (const std::string& key : _enabled) {
    // Keys that PdvPaymentMethods does not accept get no field, so they never reach fromTendered
    // from this form.
    if (!PdvPaymentMethods::valid(key)) continue;
    QString label = QString::fromStdString(PdvPaymentMethods::label(key));
    if (key == "dinheiro") label += QStringLiteral(" (valor entregue)");
    auto* caption = new QLabel(label);
    caption->setFont(pdvFont(12, 600));
    QString initial;
    // When reopening an earlier plan, cash is prefilled with the amount handed over, not its share
    // of the total, so the same change reappears. Other methods take their planned amount, and
    // zero stays blank.
    if (current) {
      int64_t cents = 0;
      if (key == "dinheiro") {
        cents = current->tenderedCashCents();
      } else {
        for (const auto& [k, v] : current->paymentCents())
          if (k == key) cents = v;
      }
      if (cents > 0) initial = reaisLabel(cents);
    }
    auto* edit = new QLineEdit;
    ui::pdvStartWith(edit, initial);
    edit->setObjectName(QString::fromStdString("pdvSplit_" + key));
    edit->setPlaceholderText(QStringLiteral("0,00"));
    edit->setAccessibleName(label);
    edit->setMinimumHeight(36);
    caption->setBuddy(edit);
    column->addWidget(caption);
    column->addWidget(edit);
    // The handler is connected only after the initial text is set, so prefilling does not run it;
    // it uses _error, which is created only after this loop.
    connect(edit, &QLineEdit::textChanged, this, [this] {
      _error->clear();
      _error->hide();
      refresh();
    });
    // Enter in any field tries to confirm, the same as the default button.
    connect(edit, &QLineEdit::returnPressed, this, [this] { confirm(); });
    _fields.emplace_back(key, edit);
  }
  _error = new QLabel;
  _error->setObjectName("pdvSplitError");
  _error->setWordWrap(true);
  _error->setStyleSheet(QStringLiteral("color:%1;").arg(p.errorText.name()));
  _error->hide();
  column->addWidget(_error);
  auto* note =
      new QLabel(QStringLiteral("Os pagamentos serão registrados separadamente na venda e na NFC-e. O troco "
                                "não entra no faturamento."));
  note->setWordWrap(true);
  note->setFont(pdvFont(11));
  setPdvRole(note, "muted");
  column->addWidget(note);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(22, 0, 22, 0);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* ok = new QPushButton(QStringLiteral("Confirmar divisão"));
  setPdvRole(ok, "filled");
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  outer->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
  // The first refresh fills the summary labels from the prefilled values.
  refresh();
  inner->adjustSize();
  // Height follows the content plus 70, capped at 640, so a long list of methods scrolls inside
  // the fixed-width window.
  resize(480, qMin(inner->sizeHint().height() + 70, 640));
}

PdvSplitPaymentDialog* PdvSplitPaymentDialog::ask(QWidget* owner, int64_t totalCents, std::vector<std::string> enabled,
                                                  const std::optional<PdvSplitPaymentPlan>& current,
                                                  std::function<void(std::optional<PdvSplitPaymentPlan>)> done) {
  auto* d = new PdvSplitPaymentDialog(totalCents, std::move(enabled), current, owner);
  // This runs for both confirm and cancel. _result is assigned only when fromTendered succeeds, so
  // a cancelled dialog reports whatever it held before.
  connect(d, &QDialog::finished, d, [d, done](int) {
    if (done) done(d->_result);
  });
  if (owner) {
    QWidget* window = owner->window();
    // Centres the dialog over the owner's top-level window, using the dialog's size as laid out in
    // the constructor.
    d->move(window->mapToGlobal(window->rect().center()) - QPoint(d->width() / 2, d->height() / 2));
  }
  // open() returns at once; the outcome arrives only through done.
  d->open();
  if (!d->_fields.empty()) d->_fields.front().second->setFocus();
  return d;
}

QLineEdit* PdvSplitPaymentDialog::field(const std::string& key) const {
  for (const auto& [k, edit] : _fields)
    if (k == key) return edit;
  return nullptr;
}

// An unreadable field counts as 0 and marks the whole entry unreadable, so the summary does not
// present totals built from bad text as if they were right.
PdvSplitPaymentDialog::Entered PdvSplitPaymentDialog::entered() const {
  Entered e;
  for (const auto& [key, edit] : _fields) {
    int64_t cents = 0;
    try {
      cents = PdvSplitPaymentPlan::parseMoney(edit->text().toStdString());
    } catch (...) {
      e.readable = false;
    }
    e.cents.emplace_back(key, cents);
  }
  return e;
}

int64_t PdvSplitPaymentDialog::paidCents() const {
  const Entered e = entered();
  // Any unreadable field makes the paid amount 0, so "Falta dividir" shows the full total until
  // the text is corrected.
  if (!e.readable) return 0;
  int64_t sum = 0;
  for (const auto& entry : e.cents) sum += entry.second;
  return sum;
}

int64_t PdvSplitPaymentDialog::remainingCents() const {
  const int64_t rest = _total - paidCents();
  // Overpayment shows as 0 left rather than a negative amount.
  return rest < 1 ? 0 : rest;
}

int64_t PdvSplitPaymentDialog::cashChangeCents() const {
  const Entered e = entered();
  if (!e.readable) return 0;
  int64_t other = 0, cash = 0;
  // Same split as fromTendered. Example: total 10000, card 3000, cash 8000; cash must cover 7000,
  // so change is 8000 - 7000 = 1000.
  for (const auto& [key, cents] : e.cents) (key == "dinheiro" ? cash : other) += cents;
  // When non-cash methods exceed the total no change is shown; liveError reports that case
  // instead.
  if (other > _total) return 0;
  return cash > _total - other ? cash - (_total - other) : 0;
}

// Covers only the errors shown while typing. A cash shortfall, fewer than two methods or a
// disabled method surface only through confirm.
QString PdvSplitPaymentDialog::liveError() const {
  const Entered e = entered();
  if (!e.readable) return QStringLiteral("Confira os valores: use 10,00 ou 10.");
  int64_t other = 0;
  for (const auto& [key, cents] : e.cents)
    if (key != "dinheiro") other += cents;
  if (other > _total) return QStringLiteral("PIX e cartões ultrapassam o valor da venda.");
  return {};
}

QString PdvSplitPaymentDialog::confirmError() const { return _error->text(); }

void PdvSplitPaymentDialog::refresh() {
  const auto p = pdvColors();
  _paid->setText(QStringLiteral("Já informado: ") + reaisLabel(paidCents()));
  const int64_t rest = remainingCents();
  _remaining->setText(QStringLiteral("Falta dividir: ") + reaisLabel(rest));
  // Red while part of the total is still uncovered, brand colour once it is covered.
  _remaining->setStyleSheet(QStringLiteral("color:%1;").arg((rest > 0 ? p.errorText : p.brand).name()));
  const int64_t change = cashChangeCents();
  _change->setText(QStringLiteral("Troco em dinheiro: ") + reaisLabel(change));
  _change->setVisible(change > 0);
  const QString live = liveError();
  _live->setText(live);
  _live->setVisible(!live.isEmpty());
}

void PdvSplitPaymentDialog::confirm() {
  try {
    PdvSplitPaymentPlan::Entries tendered;
    for (const auto& [key, edit] : _fields) {
      // Unlike the previews, unreadable text throws here, and its message ends up in _error below
      // the fields.
      const int64_t cents = PdvSplitPaymentPlan::parseMoney(edit->text().toStdString());
      // Zero amounts are left out, so fromTendered sees only the methods actually used.
      if (cents > 0) tendered.emplace_back(key, cents);
    }
    _result = PdvSplitPaymentPlan::fromTendered(_enabled, _total, tendered);
    accept();
  } catch (const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    const QString prefix = QStringLiteral("FormatException: ");
    // Removes this prefix from the exception text so the operator sees only the message itself.
    if (text.startsWith(prefix)) text = text.mid(prefix.size());
    _error->setText(text);
    _error->show();
  }
}

}  // namespace velmora::sale_ui
