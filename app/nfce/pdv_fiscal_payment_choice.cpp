/*
 * Builds the fiscal payment dialog as a framed column holding an intro, the option list, two
 * explanation texts, a confirmation box and two buttons. update() keeps the view in step with the
 * option. "original" shows its own text, hides the box and enables Continue. Any other value shows
 * the warning and the box, and enables Continue only once the box is ticked. Changing the option
 * unticks the box, so every override is confirmed anew. choose() opens the dialog and hands the
 * answer back through a shared slot that only acceptance fills.
 */
#include "app/nfce/pdv_fiscal_payment_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"

namespace velmora {

namespace {

// An item's value, kept as combo data, and its visible label.
struct Option {
  const char* value;
  const char* label;
};
// The order here is the list order. Index 0, "original", is the starting selection, so every
// dialog starts at the recorded payment.
constexpr Option kOptions[] = {
    {"original", "Manter pagamento registrado na venda"},
    {"01", "Dinheiro"},
    {"17", "PIX"},
    {"03", "Cartao de credito"},
    {"04", "Cartao de debito"},
};

}  // namespace

PdvFiscalPaymentChoice::PdvFiscalPaymentChoice(QWidget* parent, int selected) : QDialog(parent) {
  // pdvFrameDialog applies the title and width bounds and returns the column that the content goes
  // into.
  QVBoxLayout* column = ui::pdvFrameDialog(this, {.objectName = "pdvFiscalPaymentChoice",
                                                  .title = QStringLiteral("Pagamento para emissao de NFC-e"),
                                                  .minimumWidth = 420,
                                                  .maximumWidth = 560})
                            .column;
  auto* intro = new QLabel(
      QStringLiteral("Vendas selecionadas: %1. Escolha como o pagamento deve constar nos cupons.").arg(selected));
  intro->setObjectName("pdvFiscalPaymentIntro");
  intro->setWordWrap(true);
  column->addWidget(intro);
  auto* label = new QLabel(QStringLiteral("Forma de pagamento na NFC-e"));
  ui::setPdvRole(label, "muted");
  column->addWidget(label);
  _options = new QComboBox;
  _options->setObjectName("pdvFiscalPaymentOptions");
  // Each label is shown and its value kept as item data, which value() reads back.
  for (const Option& o : kOptions) _options->addItem(QString::fromUtf8(o.label), QString::fromUtf8(o.value));
  label->setBuddy(_options);
  column->addWidget(_options);
  _originalText = new QLabel(QStringLiteral("Cada cupom manterá a forma de pagamento originalmente registrada."));
  _originalText->setWordWrap(true);
  column->addWidget(_originalText);
  _overrideText = new QLabel(QStringLiteral(
      "Essa opcao sera aplicada a cada nova NFC-e, sem alterar o pagamento financeiro da venda. Selecione somente a "
      "forma realmente utilizada pelo cliente. Documentos ja assinados/transmitidos nao serao alterados."));
  _overrideText->setWordWrap(true);
  column->addWidget(_overrideText);
  // Shown only for an override, because update() hides it for "original".
  _confirm = new QCheckBox(QStringLiteral("Confirmo que a forma escolhida corresponde ao pagamento efetivo."));
  _confirm->setObjectName("pdvFiscalPaymentConfirm");
  column->addWidget(_confirm);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  ui::setPdvRole(cancel, "text");
  _continue = new QPushButton(QStringLiteral("Continuar emissão"));
  _continue->setObjectName("pdvFiscalPaymentContinue");
  ui::setPdvRole(_continue, "filled");
  buttons->addWidget(cancel);
  buttons->addWidget(_continue);
  column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Accepts only under the same rule update() uses to enable the button.
  connect(_continue, &QPushButton::clicked, this, [this] {
    if (value() == "original" || _confirm->isChecked()) accept();
  });
  connect(_options, &QComboBox::currentIndexChanged, this, [this] {
    // Every change of the option asks for the confirmation again.
    _confirm->setChecked(false);
    update();
  });
  connect(_confirm, &QCheckBox::toggled, this, [this] { update(); });
  // Sets the initial view for the default "original" option.
  update();
}

std::string PdvFiscalPaymentChoice::value() const {
  const QString v = _options->currentData().toString();
  // An item without data would read as "original". Every kOptions item carries a value.
  return v.isEmpty() ? std::string("original") : v.toStdString();
}

void PdvFiscalPaymentChoice::update() {
  const bool original = value() == "original";
  _originalText->setVisible(original);
  _overrideText->setVisible(!original);
  _confirm->setVisible(!original);
  _continue->setEnabled(original || _confirm->isChecked());
  // Resizes the dialog to fit whichever texts are now visible.
  adjustSize();
}

PdvFiscalPaymentChoice* PdvFiscalPaymentChoice::choose(QWidget* context, int selected,
                                                       std::function<void(std::optional<std::string>)> done) {
  // The dialog is parented to `context`, so Qt deletes it along with `context`.
  auto* dialog = new PdvFiscalPaymentChoice(context, selected);
  // Shared by both connections, so it outlives this call. Only `accepted` fills it, so on Cancel
  // or Escape it stays empty.
  auto answer = std::make_shared<std::optional<std::string>>();
  connect(dialog, &QDialog::accepted, dialog, [dialog, answer] { *answer = dialog->value(); });
  // With no callback or no context, no answer is delivered. The connection is dropped when
  // `context` is destroyed.
  if (done && context) connect(dialog, &QDialog::finished, context, [done, answer](int) { done(*answer); });
  // open() shows the dialog window-modal and returns at once; the answer arrives later through
  // `finished`.
  dialog->open();
  dialog->options()->setFocus();
  return dialog;
}

}  // namespace velmora
