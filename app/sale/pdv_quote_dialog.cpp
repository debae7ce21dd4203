/*
 * Builds and runs the quote dialog. The constructor lays out a scrolling form (notes, validity,
 * carrier, freight, payment condition with its instalment days, summary panel) above the Voltar
 * and Salvar buttons, then sizes itself. Edits are checked live: freightChanged() reparses the
 * freight through PdvQuoteDraft and refreshes the total, and conditionChanged() shows the days
 * only for a deferred condition. confirm() repeats the freight check and asks PdvQuoteDraft for an
 * instalment problem. It then runs the work returned by Save through PdvBusy. end() is the single
 * exit: it closes the dialog and calls Finished at most once, guarded by _ended.
 */
#include "app/sale/pdv_quote_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_quote_draft.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"

namespace velmora::sale_ui {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

// Names of their own: the folder's sources are compiled together.
namespace {

QString quoteQs(const std::string& s) { return QString::fromStdString(s); }

// A field's caption, tied to the field for the screen reader and the mnemonic.
QLabel* quoteCaption(const QString& text, QWidget* buddy) {
  // The label has no parent here. It is reparented when the caller adds it to a layout.
  auto* label = new QLabel(text);
  label->setFont(pdvFont(12, 600));
  label->setBuddy(buddy);
  return label;
}

// The error line starts hidden. showError() and clearError() are what show and hide it, and the
// getters read it only while visible.
QLabel* quoteErrorLine(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(pdvFont(11.5));
  label->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().errorText.name()));
  label->hide();
  return label;
}

// The value label comes from the caller, which keeps the pointer (as with _total) to update it
// later. strong enlarges both the name and the value.
QHBoxLayout* quoteSummaryLine(const QString& text, QLabel* value, bool strong = false) {
  auto* row = new QHBoxLayout;
  auto* name = new QLabel(text);
  if (strong) {
    name->setFont(pdvFont(13, 700));
    value->setFont(pdvFont(16, 700));
  }
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(name, 1);
  row->addWidget(value);
  return row;
}

}  // namespace

PdvQuoteDialog::PdvQuoteDialog(PdvQuoteDialogInput input, Save save, Finished finished, QWidget* parent)
    : QDialog(parent), _input(std::move(input)), _save(std::move(save)), _finished(std::move(finished)) {
  // Only the title depends on editing. The save button text below stays "Salvar orçamento" in both
  // cases.
  const QString title = _input.editing ? QStringLiteral("Atualizar orçamento") : QStringLiteral("Salvar orçamento");
  QVBoxLayout* outer =
      ui::pdvFrameDialog(this, ui::pdvFixedWidth({.objectName = "pdvQuoteDialog", .title = title}, kWidth)).column;
  // PdvBusy tracks the running save. Back and Save are registered with it, and reject() and
  // confirm() consult it.
  _busy = new ui::PdvBusy(this);

  // The fields scroll; the buttons stay in view below them.
  _scroll = new QScrollArea;
  _scroll->setObjectName("pdvQuoteScroll");
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  // With NoFocus, Tab moves through the fields rather than stopping on the scroll area.
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 6, 0);
  column->setSpacing(6);

  // The starting notes are cut to kMaxNotes before the textChanged handler below exists, so that
  // handler never sees them over the limit.
  _notes = new QPlainTextEdit(quoteQs(_input.notes).left(kMaxNotes));
  _notes->setObjectName("pdvQuoteNotes");
  _notes->setTabChangesFocus(true);
  _notes->setAccessibleName(QStringLiteral("Observações"));
  // The notes box is sized to three text lines plus 16 pixels.
  _notes->setFixedHeight(_notes->fontMetrics().lineSpacing() * 3 + 16);
  connect(_notes, &QPlainTextEdit::textChanged, this, [this] {
    // At most kMaxNotes characters: what goes past is cut where it was typed or pasted.
    const QString text = _notes->toPlainText();
    // Example: text at 1503 after a paste that leaves the cursor at 800. extra is 3, so
    // text.left(797) + text.mid(800) drops the last three pasted characters and the cursor goes to
    // 797.
    if (text.size() <= kMaxNotes) return;
    QTextCursor cursor = _notes->textCursor();
    const int position = cursor.position();
    const int extra = static_cast<int>(text.size()) - kMaxNotes;
    // The blocker stops setPlainText() from re-entering this handler.
    QSignalBlocker block(_notes);
    _notes->setPlainText(text.left(position - extra) + text.mid(position));
    cursor = _notes->textCursor();
    // std::max keeps the cursor position from going below zero.
    cursor.setPosition(std::max(0, position - extra));
    _notes->setTextCursor(cursor);
  });
  column->addWidget(quoteCaption(QStringLiteral("Observações"), _notes));
  column->addWidget(_notes);

  _validity = new QComboBox;
  _validity->setObjectName("pdvQuoteValidity");
  // Each item's data is its day count, read back by confirm() as validityDays.
  for (int days : {7, 15, 30}) _validity->addItem(QStringLiteral("%1 dias").arg(days), days);
  _validity->setCurrentIndex(1);  // 15 days, for a new quote and an edited one alike
  column->addWidget(quoteCaption(QStringLiteral("Validade"), _validity));
  column->addWidget(_validity);

  _carrier = new QComboBox;
  _carrier->setObjectName("pdvQuoteCarrier");
  // Empty data stands for no carrier, and confirm() sends it as an empty carrierId.
  _carrier->addItem(QStringLiteral("Sem transportadora"), QString());
  const QFontMetrics metrics(_carrier->font());
  for (const auto& [id, name] : _input.carriers) {
    // Long names are elided to fit the dialog width less 110 pixels. The full name stays as the
    // tooltip, and the id is the item data.
    _carrier->addItem(metrics.elidedText(quoteQs(name), Qt::ElideRight, kWidth - 110), quoteQs(id));
    _carrier->setItemData(_carrier->count() - 1, quoteQs(name), Qt::ToolTipRole);
  }
  // An empty id picks index 0. An id that is not in the list also falls back to 0, through the
  // check on the next line.
  const int current = _input.carrierId.empty() ? 0 : _carrier->findData(quoteQs(_input.carrierId));
  _carrier->setCurrentIndex(current < 0 ? 0 : current);
  column->addWidget(quoteCaption(QStringLiteral("Transportadora (opcional)"), _carrier));
  column->addWidget(_carrier);

  _freight = new QLineEdit;
  ui::pdvStartWith(_freight, reaisLabel(_input.freightCents));
  _freight->setObjectName("pdvQuoteFreight");
  _freight->setPlaceholderText(QStringLiteral("0,00"));
  _freight->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  _freight->setMinimumHeight(34);
  _freightError = quoteErrorLine("pdvQuoteFreightError");
  // Every edit reparses the freight, so the total and the error line follow each keystroke.
  connect(_freight, &QLineEdit::textChanged, this, [this] { freightChanged(); });
  column->addWidget(quoteCaption(QStringLiteral("Taxa de entrega / Frete (R$)"), _freight));
  column->addWidget(_freight);
  column->addWidget(_freightError);

  _condition = new QComboBox;
  _condition->setObjectName("pdvQuoteCondition");
  // The data codes "14" and "15" are stored as paymentCondition. Empty data ("Definir na venda")
  // hides the instalment days.
  _condition->addItem(QStringLiteral("Definir na venda / NF-e"), QString());
  _condition->addItem(QStringLiteral("Duplicata mercantil"), QStringLiteral("14"));
  _condition->addItem(QStringLiteral("Boleto bancário"), QStringLiteral("15"));
  // An unknown stored condition falls back to the first item.
  const int condition = _condition->findData(quoteQs(_input.paymentCondition));
  _condition->setCurrentIndex(condition < 0 ? 0 : condition);
  column->addWidget(quoteCaption(QStringLiteral("Condição de pagamento"), _condition));
  column->addWidget(_condition);

  _daysBox = new QWidget;
  auto* days = new QVBoxLayout(_daysBox);
  days->setContentsMargins(0, 0, 0, 0);
  days->setSpacing(4);
  _days = new QLineEdit;
  ui::pdvStartWith(_days, quoteQs(_input.installmentDays));
  _days->setObjectName("pdvQuoteInstallmentDays");
  _days->setMinimumHeight(34);
  auto* help = new QLabel(QStringLiteral("Contados a partir da emissão da NF-e."));
  help->setFont(pdvFont(11));
  setPdvRole(help, "muted");
  _daysError = quoteErrorLine("pdvQuoteInstallmentError");
  days->addWidget(quoteCaption(QStringLiteral("Dias das parcelas (ex.: 15,30)"), _days));
  days->addWidget(_days);
  days->addWidget(help);
  days->addWidget(_daysError);
  column->addWidget(_daysBox);
  // A condition change toggles the days box and clears its error. Editing the days only clears the
  // error, leaving the recheck to confirm().
  connect(_condition, &QComboBox::currentIndexChanged, this, [this] { conditionChanged(); });
  connect(_days, &QLineEdit::textChanged, this, [this] { clearError(_daysError, _days); });

  // Summary.
  auto* summaryBox = new QWidget;
  auto* summary = new QVBoxLayout(summaryBox);
  summary->setContentsMargins(0, 0, 0, 0);
  summary->setSpacing(4);
  auto* subtotal = new QLabel(reaisLabel(_input.subtotalCents));
  subtotal->setObjectName("pdvQuoteSubtotal");
  summary->addLayout(quoteSummaryLine(QStringLiteral("Subtotal dos produtos"), subtotal));
  // The discount row appears only when there is a discount.
  if (_input.discountCents > 0) {
    auto* discount = new QLabel(reaisLabel(_input.discountCents));
    discount->setObjectName("pdvQuoteDiscount");
    summary->addLayout(quoteSummaryLine(QStringLiteral("Desconto"), discount));
  }
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(pdvColors().border.name()));
  summary->addWidget(divider);
  // The total has no text until freightChanged() runs at the end of the constructor.
  _total = new QLabel;
  _total->setObjectName("pdvQuoteTotal");
  summary->addLayout(quoteSummaryLine(QStringLiteral("TOTAL COM ENTREGA"), _total, true));
  column->addSpacing(4);
  column->addWidget(new ui::PdvPanel(summaryBox, 12));

  for (const QString& text : {QStringLiteral("A transportadora fica registrada no orçamento e no PDF. Este dado ainda "
                                             "não é enviado ao ERP."),
                              QStringLiteral("Sem pagamento, baixa de estoque ou emissão fiscal.")}) {
    auto* note = new QLabel(text);
    note->setWordWrap(true);
    note->setFont(pdvFont(11));
    setPdvRole(note, "muted");
    column->addWidget(note);
  }
  column->addStretch(1);
  _scroll->setWidget(inner);
  outer->addWidget(_scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("pdvQuoteBack");
  setPdvRole(back, "text");
  back->setAutoDefault(false);
  _busy->addControl(back);
  connect(back, &QPushButton::clicked, this, &QDialog::reject);
  _saveButton = ui::busyButton(QStringLiteral("Salvar orçamento"), "pdvQuoteSave", "filled", *_busy, this,
                               [this] { confirm(); });
  _saveButton->setDefault(true);
  // While the save runs, only the button text changes here. Blocking presses is left to
  // confirm()'s busy guard and to PdvBusy.
  _busy->onChange([this](bool busy) {
    _saveButton->setText(busy ? QStringLiteral("Salvando...") : QStringLiteral("Salvar orçamento"));
  });
  buttons->addWidget(back);
  buttons->addWidget(_saveButton);
  outer->addLayout(buttons);

  // These run after every widget exists: the first fills the total and the freight error, the
  // second sets the days box visibility.
  freightChanged();
  conditionChanged();
  // adjustSize() gives the inner widget a size hint that the height below can use.
  inner->adjustSize();
  // As tall as the fields need, within the window that holds it.
  int room = 700;
  if (parent && parent->window()) room = std::min(room, parent->window()->height() - 40);
  if (const QScreen* screen = parent ? parent->screen() : nullptr)
    room = std::min(room, screen->availableGeometry().height() - 40);
  resize(kWidth, std::max(320, std::min(inner->sizeHint().height() + 150, room)));
}

PdvQuoteDialog* PdvQuoteDialog::ask(QWidget* owner, PdvQuoteDialogInput input, Save save, Finished finished) {
  auto* d = new PdvQuoteDialog(std::move(input), std::move(save), std::move(finished), owner);
  if (owner) {
    QWidget* window = owner->window();
    // The dialog is centred on the owner's window, using the size set by the constructor.
    d->move(window->mapToGlobal(window->rect().center()) - QPoint(d->width() / 2, d->height() / 2));
  }
  // open() shows the dialog window-modal and returns at once. The outcome arrives later through
  // Finished.
  d->open();
  ui::pdvFocusFirstField(d);
  return d;
}

// Example from the tests: 2,50 + 2 × 39,90 − 1,00 gives 8130 cents before freight.
int64_t PdvQuoteDialog::totalBeforeFreight() const { return _input.subtotalCents - _input.discountCents; }

std::optional<int64_t> PdvQuoteDialog::parsedFreight() const {
  // PdvQuoteDraft also receives the total before freight. The error shown on refusal speaks of the
  // total's limit.
  return PdvQuoteDraft::parsedFreight(_freight->text().toStdString(), totalBeforeFreight());
}

QString PdvQuoteDialog::totalText() const { return _total->text(); }
QString PdvQuoteDialog::freightError() const { return _freightError->isHidden() ? QString() : _freightError->text(); }
QString PdvQuoteDialog::installmentError() const {
  // The instalment error is also empty while the days box is hidden, since a hidden days field
  // cannot be in error.
  return _daysError->isHidden() || _daysBox->isHidden() ? QString() : _daysError->text();
}

void PdvQuoteDialog::freightChanged() {
  const auto freight = parsedFreight();
  // A refused freight shows "—" in place of a total, never a partial sum.
  _total->setText(freight ? reaisLabel(totalBeforeFreight() + *freight) : QStringLiteral("—"));
  if (freight)
    clearError(_freightError, _freight);
  else
    showError(_freightError, _freight, QStringLiteral("Confira o valor do frete e o limite do total."));
}

void PdvQuoteDialog::conditionChanged() {
  // The error is cleared on any condition change, so a message about the previous condition does
  // not linger.
  clearError(_daysError, _days);
  // The days box is visible only for a non-empty code, that is "14" or "15".
  _daysBox->setVisible(!_condition->currentData().toString().isEmpty());
}

void PdvQuoteDialog::showError(QLabel* error, QWidget* field, const QString& text) {
  error->setText(text);
  error->show();
  ui::setPdvErrorOutline(field, true);
}

void PdvQuoteDialog::clearError(QLabel* error, QWidget* field) {
  error->clear();
  error->hide();
  ui::setPdvErrorOutline(field, false);
}

void PdvQuoteDialog::confirm() {
  // This guards a second press while the save runs, and any press after end().
  if (_busy->busy() || _ended) return;
  // 1. The freight.
  const auto freight = parsedFreight();
  if (!freight) {
    // The press uses a different text from the live one, then moves the focus and scroll to the
    // field.
    showError(_freightError, _freight, QStringLiteral("Informe um valor de frete valido."));
    _freight->setFocus();
    ui::pdvRevealInScroll(_scroll, {_freight, _freightError});
    return;
  }
  // 2. The client and the instalments of a deferred condition; the plan is not kept.
  const std::string condition = _condition->currentData().toString().toStdString();
  // The check uses the total including freight and returns the message to show, or nothing.
  if (const auto problem =
          PdvQuoteDraft::installmentProblem(condition, _input.hasClient, totalBeforeFreight() + *freight,
                                            _days->text().toStdString(), _input.issueDate)) {
    showError(_daysError, _days, quoteQs(*problem));
    _days->setFocus();
    ui::pdvRevealInScroll(_scroll, {_days, _daysError});
    return;
  }
  // 3. The save, off the UI thread.
  PdvQuoteDialogValues values;
  values.notes = _notes->toPlainText().toStdString();
  values.validityDays = _validity->currentData().toInt();
  values.carrierId = _carrier->currentData().toString().toStdString();
  values.freightCents = *freight;
  values.paymentCondition = condition;
  values.installmentDays = _days->text().toStdString();
  // _save runs here on the UI thread. Only the work it returns runs through PdvBusy.
  std::function<Json()> work = _save(values);
  // QPointer makes the callbacks do nothing if the dialog is gone when the work finishes.
  QPointer<PdvQuoteDialog> self(this);
  _busy->run(
      std::move(work),
      [self](Json stored) {
        if (self) self->end(std::move(stored), {});
      },
      [self](const std::string& error) {
        // An empty failure is replaced so that Finished can tell a failed save from the operator
        // going back, which uses an empty text.
        if (self) self->end(std::nullopt, error.empty() ? std::string("Erro desconhecido") : error);
      });
}

void PdvQuoteDialog::reject() {
  // While the save runs the dialog stays: its answer decides what the sale keeps.
  if (_busy->busy()) return;
  end(std::nullopt, {});
}

void PdvQuoteDialog::end(std::optional<Json> stored, const std::string& failure) {
  // _ended makes end() run once, whichever of save, failure or reject arrives first.
  if (_ended) return;
  _ended = true;
  // _finished is moved out so it is left empty. The callback runs after done(), so the dialog is
  // already closed when the caller reacts.
  Finished finished = std::move(_finished);
  // The result is Accepted only when a stored quote came back.
  QDialog::done(stored ? QDialog::Accepted : QDialog::Rejected);
  if (finished) finished(std::move(stored), failure);
}

}  // namespace velmora::sale_ui
