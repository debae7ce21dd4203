/*
 * Builds the sale's small modal dialogs on one shared form: a title, a body column, a hidden error
 * line and a right-aligned row of buttons. Each ask function fills a PdvFormDialog and connects
 * its buttons. A lambda either refuses the input, leaving the dialog open, or stores a value in a
 * shared optional and accepts. The dialog's finished signal then hands that optional to `done`, so
 * cancel, Escape and the window's close all answer with an empty value. Dialogs delete themselves
 * on close, which is why the result lives in a shared pointer held by the lambdas.
 */
#include "app/sale/pdv_sale_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "app/common/background.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_sale_cart.h"
#include "app/sale/pdv_split_payment.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

// WA_DeleteOnClose frees the dialog once it has closed, so no caller may keep its pointer. Window
// modality blocks only the owner's window.
PdvFormDialog::PdvFormDialog(QWidget* owner, const QString& title, int width) : QDialog(owner) {
  setObjectName("pdvDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 20, 22, 16);
  column->setSpacing(10);
  auto* heading = new QLabel(title);
  heading->setObjectName("pdvDialogTitle");
  heading->setFont(pdvFont(18, 700));
  heading->setWordWrap(true);
  column->addWidget(heading);
  // addField and addText append to this body column, so whatever they add always sits above the
  // error line and the buttons, whatever the order of calls.
  _body = new QVBoxLayout;
  _body->setSpacing(8);
  column->addLayout(_body);
  _error = new QLabel;
  _error->setObjectName("pdvDialogError");
  _error->setWordWrap(true);
  _error->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().errorText.name()));
  _error->hide();
  column->addWidget(_error);
  _buttons = new QHBoxLayout;
  // The stretch goes in first, so buttons line up on the right in the order they are added.
  _buttons->addStretch(1);
  column->addLayout(_buttons);
}

QLineEdit* PdvFormDialog::addField(const QString& label, const QString& text, const QString& hint) {
  auto* caption = new QLabel(label);
  caption->setFont(pdvFont(12, 600));
  auto* edit = new QLineEdit;
  ui::pdvStartWith(edit, text);
  // The label also becomes the field's object name and accessible name.
  edit->setObjectName(label);
  edit->setPlaceholderText(hint);
  edit->setAccessibleName(label);
  edit->setMinimumHeight(38);
  caption->setBuddy(edit);
  _body->addWidget(caption);
  _body->addWidget(edit);
  // Editing clears a refusal shown under the fields.
  connect(edit, &QLineEdit::textEdited, this, [this] { setError({}); });
  return edit;
}

QLabel* PdvFormDialog::addText(const QString& text, bool small) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Plain text, so a product name holding markup characters shows literally.
  label->setTextFormat(Qt::PlainText);
  if (small) {
    label->setFont(pdvFont(11));
    setPdvRole(label, "muted");
  }
  _body->addWidget(label);
  return label;
}

void PdvFormDialog::setError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
}

QPushButton* PdvFormDialog::addButton(const QString& text, bool filled) {
  auto* b = new QPushButton(text);
  setPdvRole(b, filled ? "filled" : "text");
  b->setAutoDefault(true);
  // Every button is autoDefault, but only the filled one is the default button.
  b->setDefault(filled);
  _buttons->addWidget(b);
  return b;
}

void PdvFormDialog::showCentred() {
  adjustSize();
  if (QWidget* owner = parentWidget()) {
    QWidget* window = owner->window();
    // Centres on the owner's top-level window rather than the owner widget; with no owner, Qt
    // chooses the place.
    move(window->mapToGlobal(window->rect().center()) - QPoint(width() / 2, height() / 2));
  }
  // open() shows the dialog window-modally and returns at once; the answer comes later through
  // `finished`.
  open();
}

namespace {

// Runs `done` once, with what `result` holds when the dialog closes.
template <typename T>
std::shared_ptr<std::optional<T>> answerOnClose(PdvFormDialog* dialog, std::function<void(std::optional<T>)> done) {
  // The optional starts empty and is shared by the apply lambdas and this handler. finished is
  // emitted for accept and reject alike, and the handler's copy keeps the value alive after the
  // dialog is deleted.
  auto result = std::make_shared<std::optional<T>>();
  QObject::connect(dialog, &QDialog::finished, dialog, [result, done](int) {
    if (done) done(*result);
  });
  return result;
}


}  // namespace

void askZeroPrice(QWidget* owner, const QString& productName, std::function<void(std::optional<int64_t>)> done) {
  auto* d = new PdvFormDialog(owner, QStringLiteral("Informe o valor deste item"), 380);
  auto result = answerOnClose<int64_t>(d, std::move(done));
  auto* name = d->addText(productName);
  name->setFont(pdvFont(14, 700));
  QLineEdit* field = d->addField(QStringLiteral("Valor unitário (R$)"));
  d->addText(QStringLiteral("Este valor vale somente para a venda atual. O preço cadastrado do produto não será "
                            "alterado."),
             true);
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* ok = d->addButton(QStringLiteral("Confirmar preço"), true);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto apply = [d, field, result] {
    const int64_t cents = pdvParseMoney(field->text().toStdString());
    // The accepted range is 1 to 999999999 cents inclusive. A refusal shows a snack bar over the
    // owner rather than the error line, and the dialog stays open.
    if (cents < 1 || cents > 999999999) {
      ui::showPdvSnackBar(d->parentWidget(), QStringLiteral("Informe um valor válido acima de zero."), 4000);
      return;
    }
    *result = cents;
    d->accept();
  };
  QObject::connect(ok, &QPushButton::clicked, d, apply);
  QObject::connect(field, &QLineEdit::returnPressed, d, apply);
  d->showCentred();
  field->setFocus();
}

void askQuantity(QWidget* owner, const QString& productName, double current,
                 std::function<void(std::optional<double>)> done) {
  auto* d = new PdvFormDialog(owner, QStringLiteral("Alterar quantidade"), 360);
  auto result = answerOnClose<double>(d, std::move(done));
  auto* name = d->addText(productName);
  name->setFont(pdvFont(14, 700));
  QLineEdit* field = d->addField(QStringLiteral("Quantidade total"), QString::fromStdString(pdvRealText(current)));
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* ok = d->addButton(QStringLiteral("Aplicar"), true);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto apply = [d, field, result] {
    double value = 0;
    // The negated `value > 0` also refuses NaN. The upper bound is inclusive: 100000 is accepted
    // and 100000.001 is refused, shown on the error line.
    if (!pdvReadDecimal(field->text().toStdString(), value) || !(value > 0) || value > 100000) {
      d->setError(QStringLiteral("Informe uma quantidade maior que zero e até 100000."));
      return;
    }
    *result = value;
    d->accept();
  };
  QObject::connect(ok, &QPushButton::clicked, d, apply);
  QObject::connect(field, &QLineEdit::returnPressed, d, apply);
  d->showCentred();
  field->setFocus();
}

void askWeight(QWidget* owner, const QString& unit, const QString& failure,
               std::function<void(std::optional<double>)> done) {
  // The title and the field name both carry the unit given by the caller.
  auto* d = new PdvFormDialog(owner, QStringLiteral("Informar peso (%1)").arg(unit), 380);
  auto result = answerOnClose<double>(d, std::move(done));
  d->addText(QStringLiteral("Balança indisponível. Verifique e informe o peso manualmente."));
  d->addText(failure, true);
  QLineEdit* field = d->addField(QStringLiteral("Peso em %1").arg(unit));
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* ok = d->addButton(QStringLiteral("Aplicar"), true);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto apply = [d, field, result] {
    double value = 0;
    // A text that is no number closes the dialog with nothing; the caller drops 0 too.
    if (pdvReadDecimal(field->text().toStdString(), value) && std::isfinite(value) && value > 0) *result = value;
    d->accept();
  };
  QObject::connect(ok, &QPushButton::clicked, d, apply);
  QObject::connect(field, &QLineEdit::returnPressed, d, apply);
  d->showCentred();
  field->setFocus();
}

// Both modes read the typed text with pdvParseMoney. In percent mode the parsed hundredths are
// divided by 10000 to give a fraction: a parse of 1000 gives 0.1, and pdvLineCents applies it to
// the gross.
void askDiscount(QWidget* owner, int64_t grossCents, int64_t currentCents,
                 std::function<void(std::optional<int64_t>)> done) {
  auto* d = new PdvFormDialog(owner, QStringLiteral("Desconto na venda"), 300);
  auto result = answerOnClose<int64_t>(d, std::move(done));
  auto* modes = new QHBoxLayout;
  modes->setSpacing(0);
  auto* money = new QPushButton(QStringLiteral("Valor (R$)"));
  auto* percent = new QPushButton(QStringLiteral("Percentual (%)"));
  // A QButtonGroup is exclusive by default, so exactly one of the two modes is checked, starting
  // with money.
  auto* group = new QButtonGroup(d);
  for (QPushButton* b : {money, percent}) {
    b->setCheckable(true);
    setPdvRole(b, "outlined");
    b->setStyleSheet(QStringLiteral("QPushButton{padding:6px 8px;}QPushButton:checked{background:%1;color:white;"
                                    "border-color:%1;}")
                         .arg(pdvColors().brand.name()));
    group->addButton(b);
    modes->addWidget(b);
  }
  money->setChecked(true);
  d->body()->addLayout(modes);
  QLineEdit* field = d->addField(QStringLiteral("Desconto em reais"));
  // The caption is the label addField added just before the field, so it is the second-to-last
  // widget of the body. qobject_cast gives null if that ever stops being a label, hence the check
  // in refresh.
  auto* caption = qobject_cast<QLabel*>(d->body()->itemAt(d->body()->count() - 2)->widget());
  QLabel* hint = d->addText(QString(), true);
  hint->setObjectName("pdvDiscountHint");
  // Runs on every text change, on every mode click and once now, so the hint always shows the
  // other mode's equivalent.
  auto refresh = [=] {
    const bool inPercent = percent->isChecked();
    if (caption) caption->setText(inPercent ? QStringLiteral("Desconto em %") : QStringLiteral("Desconto em reais"));
    const int64_t typed = pdvParseMoney(field->text().toStdString());
    if (inPercent) {
      const int64_t cents = pdvLineCents(grossCents, static_cast<double>(typed) / 10000.0);
      hint->setText(QStringLiteral("Equivalente em reais: ") + reaisLabel(cents));
    } else if (grossCents < 1) {
      hint->setText(QStringLiteral("Equivalente em percentual: 0,00%"));
    } else {
      // For example, 500 cents typed on a gross of 5000 shows "10.00%".
      const double p = static_cast<double>(typed) * 100.0 / static_cast<double>(grossCents);
      hint->setText(QStringLiteral("Equivalente em percentual: ") + QString::number(p, 'f', 2) + "%");
    }
  };
  QObject::connect(field, &QLineEdit::textChanged, d, refresh);
  QObject::connect(group, &QButtonGroup::buttonClicked, d, refresh);
  refresh();
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* remove = d->addButton(QStringLiteral("Remover"), false);
  auto* apply = d->addButton(QStringLiteral("Aplicar"), true);
  // Three buttons in 300: tighter padding.
  for (QPushButton* b : {cancel, remove, apply}) b->setStyleSheet(QStringLiteral("QPushButton{padding:8px 10px;}"));
  // "Cancelar" answers with the current discount rather than nothing, so the caller can treat it
  // as an ordinary answer. Escape or the window's close still answers nothing.
  QObject::connect(cancel, &QPushButton::clicked, d, [d, result, currentCents] {
    *result = currentCents;
    d->accept();
  });
  QObject::connect(remove, &QPushButton::clicked, d, [d, result] {
    *result = 0;
    d->accept();
  });
  // The discount is computed again from the text rather than taken from the hint. It must lie
  // between 0 and the gross inclusive: on a gross of 5000, a typed 6000 in money mode is refused
  // with a snack bar.
  auto applyNow = [=] {
    const int64_t typed = pdvParseMoney(field->text().toStdString());
    const int64_t cents = percent->isChecked() ? pdvLineCents(grossCents, static_cast<double>(typed) / 10000.0) : typed;
    if (cents < 0 || cents > grossCents) {
      ui::showPdvSnackBar(d->parentWidget(), QStringLiteral("Desconto maior que a venda ou inválido."), 4000);
      return;
    }
    *result = cents;
    d->accept();
  };
  QObject::connect(apply, &QPushButton::clicked, d, applyNow);
  QObject::connect(field, &QLineEdit::returnPressed, d, applyNow);
  d->showCentred();
  field->setFocus();
}

void askFreight(QWidget* owner, const QString& label, int64_t freightCents, int64_t grossCents, int64_t discountCents,
                std::function<void(std::optional<int64_t>)> done) {
  auto* d = new PdvFormDialog(owner, label, 340);
  auto result = answerOnClose<int64_t>(d, std::move(done));
  QLineEdit* field = d->addField(QStringLiteral("Valor (R$)"), reaisFieldText(freightCents));
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* ok = d->addButton(QStringLiteral("Aplicar"), true);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  auto apply = [=] {
    int64_t cents = 0;
    try {
      // Any exception from the parser is turned into -1, so unreadable text falls into the same
      // refusal as a negative value.
      cents = PdvSplitPaymentPlan::parseMoney(field->text().toStdString());
    } catch (...) {
      cents = -1;
    }
    // Zero freight is accepted. The sale total after freight and discount may not pass 999999999:
    // a gross of 999999000 with no discount refuses freight of 1000.
    if (cents < 0 || grossCents + cents - discountCents > 999999999) {
      d->setError(QStringLiteral("Informe um valor válido."));
      return;
    }
    *result = cents;
    d->accept();
  };
  QObject::connect(ok, &QPushButton::clicked, d, apply);
  QObject::connect(field, &QLineEdit::returnPressed, d, apply);
  d->showCentred();
  field->setFocus();
}

namespace {

// The approval dialog: while its check runs, every key is its own and it does not close.
class AdminApprovalDialog : public PdvFormDialog {
 public:
  using PdvFormDialog::PdvFormDialog;
  bool checking = false;
  void reject() override {
    if (!checking) PdvFormDialog::reject();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (checking)
      event->accept();
    else
      PdvFormDialog::keyPressEvent(event);
  }
};

}  // namespace

void askAdminApproval(QWidget* owner, PdvAdminCheck check, std::function<void(bool)> done) {
  auto* d = new AdminApprovalDialog(owner, QStringLiteral("Autorização de administrador"), 365);
  // Stays false unless the check accepted, so every other way of closing reports false.
  auto approved = std::make_shared<bool>(false);
  QObject::connect(d, &QDialog::finished, d, [approved, done = std::move(done)](int) {
    if (done) done(*approved);
  });
  d->addText(
      QStringLiteral("Esta operação está bloqueada para o operador. Informe as credenciais de um "
                     "administrador ativo."));
  QLineEdit* login = d->addField(QStringLiteral("Usuário administrador"));
  QLineEdit* password = d->addField(QStringLiteral("Senha do administrador"));
  password->setEchoMode(QLineEdit::Password);
  // Hides the typed password from input methods and their prediction.
  password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                Qt::ImhSensitiveData);
  auto* back = d->addButton(QStringLiteral("Voltar"), false);
  auto* ok = d->addButton(QStringLiteral("Autorizar"), true);
  // Enter in the user field goes on to the password; in the password it is "Autorizar".
  ui::chainPdvFields({login, password}, ok);
  QObject::connect(back, &QPushButton::clicked, d, &QDialog::reject);
  // Switches the flag, the fields and the buttons together, so the dialog is either fully locked
  // for a check or fully usable.
  auto setChecking = [d, login, password, ok, back](bool on) {
    d->checking = on;
    login->setReadOnly(on);
    password->setReadOnly(on);
    ok->setEnabled(!on);
    back->setEnabled(!on);
  };
  QObject::connect(ok, &QPushButton::clicked, d, [=] {
    // A second Enter or click while a check runs starts nothing.
    if (d->checking) return;
    const QString user = login->text().trimmed();
    if (user.isEmpty() || password->text().isEmpty()) {
      d->setError(QStringLiteral("Informe o usuário e a senha do administrador."));
      (user.isEmpty() ? login : password)->setFocus();
      return;
    }
    d->setError({});
    setChecking(true);
    // The check gets copies of the trimmed login and the password exactly as typed. The second
    // callable runs on acceptance, and the third receives the refusal's text.
    runForOperator(
        d, [check, user = user.toStdString(), typed = password->text().toStdString()] { check(user, typed); },
        [d, approved, password] {
          *approved = true;
          // The flag is cleared and the password emptied before the dialog accepts and closes.
          d->checking = false;
          password->clear();
          d->accept();
        },
        [d, password, setChecking](const std::string& refusal) {
          setChecking(false);
          // The error's callback can run after the dialog has been deleted; the QPointer is then
          // null and the callback does nothing.
          QPointer<QLineEdit> again(password);
          ui::pdvError(d, QStringLiteral("Administrador não autorizou"), QString::fromStdString(refusal), [again] {
            if (!again) return;
            again->window()->activateWindow();
            again->setFocus();
            again->selectAll();
          });
        });
  });
  d->showCentred();
  login->setFocus();
}

void askRemovalReason(QWidget* owner, const QString& label, double before, double after,
                      std::function<void(std::optional<QString>)> done) {
  auto* d = new PdvFormDialog(owner, QStringLiteral("Justificar retirada do item"), 420);
  auto result = answerOnClose<QString>(d, std::move(done));
  d->addText(QStringLiteral("Produto: ") + label + QStringLiteral(" | Anterior: ") +
             QString::fromStdString(pdvRealText(before)) + QStringLiteral(" | Novo: ") +
             QString::fromStdString(pdvRealText(after)));
  QLineEdit* field =
      d->addField(QStringLiteral("Motivo obrigatório"), {}, QStringLiteral("Ex.: Cliente desistiu de uma unidade"));
  // Reasons are capped at 250 characters.
  field->setMaxLength(250);
  auto* back = d->addButton(QStringLiteral("Voltar"), false);
  auto* ok = d->addButton(QStringLiteral("Registrar retirada"), true);
  QObject::connect(back, &QPushButton::clicked, d, &QDialog::reject);
  // There is no check here: an empty or blank reason is answered as an empty string, and the
  // caller decides whether to accept it.
  auto apply = [=] {
    *result = field->text().trimmed();
    d->accept();
  };
  QObject::connect(ok, &QPushButton::clicked, d, apply);
  QObject::connect(field, &QLineEdit::returnPressed, d, apply);
  d->showCentred();
  field->setFocus();
}

void askRemovalSwitch(QWidget* owner, bool on, std::function<void(std::optional<bool>)> done) {
  auto* d = new PdvFormDialog(owner, QStringLiteral("Retirada de itens"), 400);
  auto result = answerOnClose<bool>(d, std::move(done));
  auto* box = new QCheckBox(QStringLiteral("Exigir justificativa ao retirar item"));
  box->setObjectName("pdvRemovalReasonSwitch");
  box->setChecked(on);
  d->body()->addWidget(box);
  d->addText(QStringLiteral("Desativar dispensa o motivo manual. Autoridades e histórico permanecem ativos."), true);
  auto* cancel = d->addButton(QStringLiteral("Cancelar"), false);
  auto* save = d->addButton(QStringLiteral("Salvar"), true);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  // Only "Salvar" answers, with the box's state at that moment, even when it is unchanged. Cancel,
  // Escape and close answer nothing.
  QObject::connect(save, &QPushButton::clicked, d, [=] {
    *result = box->isChecked();
    d->accept();
  });
  d->showCentred();
  box->setFocus();
}

}  // namespace velmora::sale_ui
