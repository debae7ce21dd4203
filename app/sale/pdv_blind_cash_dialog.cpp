/*
 * Builds the blind-count dialog and reads it back. The constructor fixes the method keys,
 * built-ins first and then each new valid catalog key. For each key it creates a label, an edit
 * and a hidden error label. _keys, _fields and _errors stay index-aligned, which field, fieldError
 * and confirm rely on. confirm parses every field and either marks the bad ones or stores the
 * cents and accepts; ask wraps construction, opening and the answer callback.
 */
#include "app/sale/pdv_blind_cash_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/common/pdv_payment_methods.h"
#include "app/common/money_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

// The four built-in keys get fixed texts here; any other key falls back to the payment-methods
// label.
QString PdvBlindCashDialog::fieldLabel(const std::string& key) {
  if (key == "dinheiro") return QStringLiteral("Dinheiro (inclui fundo de troco)");
  if (key == "pix") return QStringLiteral("PIX");
  if (key == "cartao_credito") return QStringLiteral("Cartão de crédito");
  if (key == "cartao_debito") return QStringLiteral("Cartão de débito");
  return QString::fromStdString(PdvPaymentMethods::label(key));
}

PdvBlindCashDialog::PdvBlindCashDialog(const std::vector<std::string>& catalog, std::function<void()> printProducts,
                                       QWidget* parent)
    : QDialog(parent) {
  setObjectName("pdvBlindCashDialog");
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowModality(Qt::WindowModal);
  _keys = PdvPaymentMethods::builtIns();
  // A catalog key is added only when it is valid and not yet present, so repeated built-ins and
  // unknown keys such as "bogus" are dropped while the catalog order is kept.
  for (const std::string& key : catalog)
    if (PdvPaymentMethods::valid(key) && std::find(_keys.begin(), _keys.end(), key) == _keys.end())
      _keys.push_back(key);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 20, 22, 16);
  column->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  titleRow->addWidget(ui::pdvIconLabel(ui::PdvIconKind::Lock, pdvColors().brand, 24));
  auto* title = new QLabel(QString::fromUtf8(kTitle));
  title->setObjectName("pdvBlindCashTitle");
  title->setFont(pdvFont(18, 700));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  auto* body = new QWidget;
  body->setFixedWidth(450);
  auto* fields = new QVBoxLayout(body);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(6);
  auto* hint = new QLabel(
      QStringLiteral("Informe os valores realmente conferidos. O sistema mostrará as diferenças após confirmar o "
                     "fechamento."));
  hint->setObjectName("pdvBlindCashHint");
  hint->setWordWrap(true);
  hint->setFont(pdvFont(12));
  setPdvRole(hint, "muted");
  fields->addWidget(hint);
  fields->addSpacing(6);
  for (const std::string& key : _keys) {
    auto* label = new QLabel(fieldLabel(key));
    auto* edit = new QLineEdit;
    ui::pdvStartWith(edit, QStringLiteral("0,00"));
    edit->setObjectName(QStringLiteral("pdvBlindCash_%1").arg(QString::fromStdString(key)));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setMinimumHeight(36);
    label->setBuddy(edit);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("pdvBlindCashError_%1").arg(QString::fromStdString(key)));
    setPdvRole(error, "error");
    error->hide();
    fields->addWidget(label);
    fields->addWidget(edit);
    fields->addWidget(error);
    fields->addSpacing(4);
    // Typing clears this field's error at once; the error label is the context, so the connection
    // goes away with it.
    QObject::connect(edit, &QLineEdit::textEdited, error, [edit, error] {
      error->hide();
      ui::setPdvErrorOutline(edit, false);
    });
    // Pushed at the key's position, so index i names the same method in all three vectors.
    _fields.push_back(edit);
    _errors.push_back(error);
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName("pdvBlindCashScroll");
  scroll->setWidget(body);
  scroll->setWidgetResizable(false);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(450 + 16);
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  _print = new QPushButton(QStringLiteral("Imprimir produtos vendidos"));
  _print->setObjectName("pdvBlindCashPrint");
  setPdvRole(_print, "outlined");
  // Without an action the button is shown disabled and nothing is connected to it.
  _print->setEnabled(static_cast<bool>(printProducts));
  if (printProducts) QObject::connect(_print, &QPushButton::clicked, this, [printProducts] { printProducts(); });
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  _confirm = new QPushButton(QStringLiteral("Confirmar fechamento"));
  _confirm->setObjectName("pdvBlindCashConfirm");
  setPdvRole(_confirm, "filled");
  buttons->addWidget(_print);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(_confirm);
  column->addLayout(buttons);
  ui::chainPdvFields(_fields, _confirm);
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(_confirm, &QPushButton::clicked, this, [this] { confirm(); });

  body->adjustSize();
  // Width is 450 + 16 + 44 = 510. Height is the body's hint plus 150, capped at 640: a 300-pixel
  // body gives 450 and a 600-pixel one gives 640.
  resize(450 + 16 + 44, std::min(body->sizeHint().height() + 150, 640));
}

// Linear search over the keys; an unknown key gives nullptr, as it does in fieldError below.
QLineEdit* PdvBlindCashDialog::field(const std::string& key) const {
  for (size_t i = 0; i < _keys.size(); ++i)
    if (_keys[i] == key) return _fields[i];
  return nullptr;
}

QLabel* PdvBlindCashDialog::fieldError(const std::string& key) const {
  for (size_t i = 0; i < _keys.size(); ++i)
    if (_keys[i] == key) return _errors[i];
  return nullptr;
}

void PdvBlindCashDialog::confirm() {
  Json counted = Json::object();
  QLineEdit* first = nullptr;
  // Every field is read even after a bad one, so all errors show at once and fields fixed since
  // the last try lose theirs.
  for (size_t i = 0; i < _keys.size(); ++i) {
    const std::optional<int64_t> cents = parseCountedMoney(_fields[i]->text().toStdString());
    const bool ok = cents.has_value();
    _errors[i]->setText(ok ? QString() : QString::fromUtf8(kInvalid));
    _errors[i]->setVisible(!ok);
    ui::setPdvErrorOutline(_fields[i], !ok);
    if (ok) {
      counted[_keys[i]] = *cents;
    } else if (!first) {
      first = _fields[i];
    }
  }
  // Any bad field keeps the dialog open: focus and scroll go to the first one, and _counted keeps
  // its earlier value.
  if (first) {
    first->setFocus();
    if (auto* scroll = findChild<QScrollArea*>("pdvBlindCashScroll")) scroll->ensureWidgetVisible(first);
    return;
  }
  // Set only when every field reads, so counted() stays empty after a cancel or a dismissal.
  _counted = counted;
  accept();
}

PdvBlindCashDialog* PdvBlindCashDialog::ask(QWidget* context, const std::vector<std::string>& catalog,
                                            std::function<void()> printProducts,
                                            std::function<void(std::optional<Json>)> done) {
  auto* dialog = new PdvBlindCashDialog(catalog, std::move(printProducts), context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The callback is connected only when both done and context are given. With context as receiver
  // it no longer runs once context is destroyed. It receives counted(), which is empty unless
  // confirm accepted.
  if (done && context)
    QObject::connect(dialog, &QDialog::finished, context, [dialog, done](int) { done(dialog->counted()); });
  // open() shows the window-modal dialog and returns at once; the answer arrives later through
  // finished.
  dialog->open();
  if (!dialog->_fields.empty()) dialog->_fields.front()->setFocus();
  return dialog;
}

}  // namespace velmora::sale_ui
