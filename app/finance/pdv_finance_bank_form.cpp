/*
 * A modal dialog that creates one bank account, with its optional CNAB wallet settings, in the
 * ERP. Text fields come from the finance::bank field table. Each is kept by key in `_controllers`
 * as a single-line or multi-line editor. Combos hold the type, the layout and the aceite, and a
 * checkbox holds the active state. The wallet block is hidden when the layout is "nenhum". Saving
 * runs validateRequired, then finance::bank::collect (which may throw AppError), then a
 * confirmation, then a background job. That job checks "settings.manage" before it saves through a
 * fresh ERP client. `_saving` blocks cancel, Escape and a second save until the job answers, and
 * `_done` receives `_result` when the dialog finishes.
 */
#include "app/finance/pdv_finance_bank_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/failure_message.h"
#include "app/common/uuid.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/pdv_finance_page_rules.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {

namespace {

// Converts UTF-8 literals, which carry the accented Portuguese text, to QString.
QString bankText(const char* text) { return QString::fromUtf8(text); }

// Labels are plain text and word-wrapped, so help and error text is never read as rich text. The
// object name and the PDV role are set only when given.
QLabel* bankLabel(const QString& text, const char* name = nullptr, const char* role = nullptr) {
  auto* label = new QLabel(text);
  if (name) label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (role) ui::setPdvRole(label, role);
  return label;
}

QLabel* bankSectionTitle(const char* text, const char* name) {
  auto* title = bankLabel(bankText(text), name);
  title->setFont(ui::pdvFont(15, 700));
  return title;
}

// The help button is reached with Tab but takes no focus from a click, so clicking it does not
// pull focus out of the field being typed.
QToolButton* bankHelpButton(const QString& label, const std::string& name) {
  auto* help = new QToolButton;
  help->setObjectName(QString::fromStdString(name));
  help->setText(QStringLiteral("?"));
  help->setToolTip(bankText("O que é ") + label + QStringLiteral("?"));
  help->setFocusPolicy(Qt::TabFocus);
  return help;
}

// What one save ended with: nothing (confirmed), or the error line's text.
struct BankSaveOutcome {
  std::optional<std::string> line;
};

}  // namespace

// ---- controllers ----

QString PdvFinanceBankForm::Controller::text() const {
  // Reads whichever editor the controller holds; a controller with neither gives an empty string.
  return line ? line->text() : block ? block->toPlainText() : QString();
}

void PdvFinanceBankForm::Controller::setText(const QString& text) {
  if (line) line->setText(text);
  if (block) block->setPlainText(text);
}

QWidget* PdvFinanceBankForm::Controller::widget() const {
  // Exactly one of `line` and `block` is set by _ctrl, so this returns the editor that exists.
  return line ? static_cast<QWidget*>(line) : static_cast<QWidget*>(block);
}

// Creates a controller the first time a key is asked for; later calls return the stored one and
// ignore `initial`. validateRequired relies on this to reach the editors built here. A key missing
// from the table gets a single-line editor limited to 150 characters. Table fields with more than
// one line get a QPlainTextEdit, where Tab moves focus instead of typing a tab.
PdvFinanceBankForm::Controller& PdvFinanceBankForm::_ctrl(const std::string& key, const QString& initial) {
  if (auto it = _controllers.find(key); it != _controllers.end()) return it->second;
  const finance::bank::Field* field = finance::bank::field(key);
  Controller made;
  const int max = field ? field->max : 150;
  if (field && field->lines > 1) {
    auto* block = new QPlainTextEdit;
    block->setTabChangesFocus(true);
    // Fixed height is lineSpacing × lines + 16. For example, a 17-pixel line spacing and 3 lines
    // give 67 pixels.
    block->setFixedHeight(block->fontMetrics().lineSpacing() * field->lines + 16);
    // No more than the maximum is kept: a longer paste is cut at the limit.
    connect(block, &QPlainTextEdit::textChanged, this, [block, max] {
      const QString text = block->toPlainText();
      if (text.size() <= max) return;
      // The blocker stops setPlainText from firing this handler again. The cursor is moved to the
      // end because replacing the text resets it.
      const QSignalBlocker quiet(block);
      block->setPlainText(text.left(max));
      block->moveCursor(QTextCursor::End);
    });
    made.block = block;
  } else {
    auto* line = new QLineEdit;
    // A QLineEdit enforces its length limit by itself, so only the multi-line editor needs the
    // handler above.
    line->setMaxLength(max);
    made.line = line;
  }
  // Widgets are named "bank_" + key, such as "bank_agencia", so tests and help buttons can find
  // them.
  made.widget()->setObjectName(QString::fromStdString("bank_" + key));
  made.setText(initial);
  return _controllers.emplace(key, made).first->second;
}

// ---- building ----

QWidget* PdvFinanceBankForm::_field(const finance::bank::Field& field) {
  const QString label = bankText(field.label);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(bankLabel(field.required ? label + QStringLiteral(" *") : label));
  Controller& ctrl = _ctrl(field.key, bankText(field.initial));
  if (ctrl.line) {
    ctrl.line->setPlaceholderText(bankText(field.hint));
    if (field.numeric) ctrl.line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  }
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  line->addWidget(ctrl.widget(), 1);
  if (const std::string help = finance::bank::help(field.key); !help.empty()) {
    auto* button = bankHelpButton(label, std::string("bank_help_") + field.key);
    const QString text = QString::fromStdString(help);
    connect(button, &QToolButton::clicked, this, [this, label, text] { _showFieldHelp(label, text); });
    line->addWidget(button);
  }
  column->addLayout(line);
  if (field.required) {
    auto* missing = bankLabel(bankText("Preencha ") + label, nullptr, "error");
    missing->setObjectName(QString::fromStdString(std::string("bank_missing_") + field.key));
    missing->setVisible(false);
    column->addWidget(missing);
    _requiredMessages[field.key] = missing;
    QWidget* control = ctrl.widget();
    // Typing clears the error outline only for single-line editors. A multi-line required field
    // keeps its outline until the next validation.
    if (ctrl.line)
      connect(ctrl.line, &QLineEdit::textEdited, this, [control] { ui::setPdvErrorOutline(control, false); });
  }
  return box;
}

// Places widgets side by side, with stretches paired by position. Widgets beyond the list of
// stretches get 1, and extra stretches are ignored. For example, {2, 2, 1} for agency, account and
// digit gives widths in the ratio 2:2:1.
QWidget* PdvFinanceBankForm::row(std::initializer_list<QWidget*> items, std::initializer_list<int> stretches) {
  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  auto stretch = stretches.begin();
  for (QWidget* item : items) {
    line->addWidget(item, stretch != stretches.end() ? *stretch : 1, Qt::AlignTop);
    if (stretch != stretches.end()) ++stretch;
  }
  return box;
}

// A labelled combo whose items show a text and carry a Latin-1 value. `start` selects by value; a
// value not in the list makes findData return -1, which leaves no item selected. The combo is
// handed back through `into`. A help button is added only when `helpKey` is given, and its tooltip
// has a special wording for the CNAB layout.
QWidget* PdvFinanceBankForm::choice(const char* label, const char* name,
                                    const std::vector<std::pair<const char*, const char*>>& entries, const char* start,
                                    QComboBox** into, const char* helpKey, const char* helpName,
                                    const char* helpTitle) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(bankLabel(bankText(label)));
  auto* combo = new QComboBox;
  combo->setObjectName(name);
  for (const auto& [shown, value] : entries) combo->addItem(bankText(shown), QString::fromLatin1(value));
  combo->setCurrentIndex(combo->findData(QString::fromLatin1(start)));
  auto* line = new QHBoxLayout;
  line->addWidget(combo, 1);
  if (helpKey) {
    auto* button = new QToolButton;
    button->setObjectName(helpName);
    button->setText(QStringLiteral("?"));
    button->setToolTip(helpKey == std::string("boleto_layout_cnab") ? bankText("O que é CNAB 240/400?")
                                                                     : bankText("O que é ") + bankText(label) + "?");
    button->setFocusPolicy(Qt::TabFocus);
    const QString title = bankText(helpTitle);
    const QString text = QString::fromStdString(finance::bank::help(helpKey));
    connect(button, &QToolButton::clicked, this, [this, title, text] { _showFieldHelp(title, text); });
    line->addWidget(button);
  }
  column->addLayout(line);
  *into = combo;
  return box;
}

// `_localId` is generated once per dialog, so every save attempt from the same dialog passes the
// same id to finance::bank::save.
PdvFinanceBankForm::PdvFinanceBankForm(QWidget* owner, AppServices& services, std::string operatorId,
                                       std::function<void(std::optional<bool>)> done)
    : QDialog(owner), _services(services), _operatorId(std::move(operatorId)), _done(std::move(done)),
      _localId(newUuidV4()) {
  setObjectName("finance_bank_form");
  // The dialog deletes itself after closing, so _save and send do not keep the raw `this` in the
  // answer callback: _save holds it through a QPointer, and send copies what the background job
  // needs.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(bankText("Nova conta bancária"));
  setWindowModality(Qt::WindowModal);
  setMaximumWidth(800);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 22, 24, 18);
  outer->setSpacing(10);

  // Head (fixed).
  auto* title = bankLabel(bankText("Nova conta bancária"), "pdvDialogTitle");
  title->setFont(ui::pdvFont(20, 700));
  outer->addWidget(title);
  outer->addWidget(bankLabel(bankText("Dados oficiais da conta e opções de cobrança CNAB."), "bank_subtitle", "muted"));

  // The fields (scrolled).
  auto* area = new QWidget;
  auto* fields = new QVBoxLayout(area);
  fields->setContentsMargins(0, 4, 8, 4);
  fields->setSpacing(10);
  auto f = [this](const char* key) { return _field(*finance::bank::field(key)); };
  fields->addWidget(bankSectionTitle("Identificação da conta", "bank_section_account"));
  fields->addWidget(f("nome"));
  fields->addWidget(choice("Tipo de conta", "bank_tipo",
                           {{"Corrente", "corrente"}, {"Poupança", "poupanca"}, {"Caixa", "caixa"}, {"Outros", "outros"}},
                           "corrente", &_type));
  fields->addWidget(row({f("banco_codigo"), f("banco_ispb")}));
  fields->addWidget(f("banco_nome"));
  fields->addWidget(row({f("agencia"), f("conta"), f("digito_conta")}, {2, 2, 1}));
  fields->addWidget(f("pix_chave"));
  fields->addWidget(row({f("saldo_inicial"), f("saldo_data")}));
  _active = new QCheckBox(QStringLiteral("Conta ativa"));
  _active->setObjectName("bank_ativo");
  _active->setChecked(true);
  fields->addWidget(_active);
  fields->addWidget(f("observacoes"));
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  fields->addWidget(divider);
  fields->addWidget(bankSectionTitle("Cobrança e remessa CNAB", "bank_section_cnab"));
  fields->addWidget(choice("Layout CNAB", "bank_cnab_layout",
                           {{"Não utilizar CNAB", "nenhum"}, {"CNAB 240", "240"}, {"CNAB 400", "400"}}, "400", &_layout,
                           "boleto_layout_cnab", "bank_help_layout", "Layout CNAB"));

  // Holds the CNAB-only fields. It starts visible, which matches the start layout "400", and the
  // layout handler below hides it for "nenhum".
  _wallet = new QWidget;
  _wallet->setObjectName("bank_wallet");
  auto* wallet = new QVBoxLayout(_wallet);
  wallet->setContentsMargins(0, 0, 0, 0);
  wallet->setSpacing(10);
  wallet->addWidget(f("boleto_layout_versao"));
  wallet->addWidget(f("boleto_carteira"));
  wallet->addWidget(row({f("boleto_convenio"), f("boleto_codigo_beneficiario")}));
  wallet->addWidget(row({f("boleto_nosso_numero_inicial"), f("boleto_sequencial_remessa")}));
  // "Aceite" gets the help of its key too: the text exists and no other control shows it.
  wallet->addWidget(row({f("boleto_especie"), choice("Aceite", "bank_aceite", {{"Não (N)", "N"}, {"Sim (A)", "A"}}, "N",
                                                     &_aceite, "boleto_aceite", "bank_help_boleto_aceite", "Aceite")}));
  wallet->addWidget(row({f("boleto_protesto_dias"), f("boleto_baixa_dias")}));
  wallet->addWidget(row({f("boleto_juros_percentual"), f("boleto_multa_percentual")}));
  wallet->addWidget(f("boleto_instrucoes"));
  wallet->addWidget(f("boleto_diretorio_remessa"));
  auto* advanced = new QToolButton;
  advanced->setObjectName("bank_advanced_toggle");
  advanced->setCheckable(true);
  advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  advanced->setArrowType(Qt::RightArrow);
  advanced->setText(bankText("Configuração avançada do layout"));
  wallet->addWidget(advanced);
  auto* advancedBody = new QWidget;
  advancedBody->setObjectName("bank_advanced");
  auto* body = new QVBoxLayout(advancedBody);
  body->setContentsMargins(0, 0, 0, 0);
  body->addWidget(bankLabel(bankText("JSON opcional: somente campos públicos."), "bank_advanced_subtitle", "muted"));
  body->addWidget(f("boleto_configuracao_layout"));
  body->addWidget(f("boleto_ocorrencias_layout"));
  advancedBody->setVisible(false);
  wallet->addWidget(advancedBody);
  // The checkable arrow opens and closes the optional layout-JSON block, which starts closed.
  connect(advanced, &QToolButton::toggled, this, [advanced, advancedBody](bool open) {
    advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    advancedBody->setVisible(open);
  });
  auto* note = bankLabel(bankText("A remessa de teste e o retorno CNAB podem ser preparados pelo PDV na opção "
                                  "Homologação CNAB. O banco precisa aprovar a carteira; o ERP registra essa "
                                  "confirmação antes de permitir remessas reais."),
                         "bank_wallet_note", "muted");
  note->setFont(ui::pdvFont(12));
  wallet->addWidget(note);
  fields->addWidget(_wallet);
  fields->addStretch(1);
  connect(_layout, &QComboBox::currentIndexChanged, this,
          [this] { _wallet->setVisible(_layout->currentData().toString() != QStringLiteral("nenhum")); });

  _scroll = new QScrollArea;
  _scroll->setObjectName("bank_fields");
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setWidget(area);
  // The fields sit on the dialog's own background.
  _scroll->viewport()->setAutoFillBackground(false);
  area->setAutoFillBackground(false);
  outer->addWidget(_scroll, 1);

  // Error line and buttons (fixed).
  _error = bankLabel({}, "bank_error", "error");
  // The error text can be selected with the mouse, so an ERP message can be copied.
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _error->setVisible(false);
  outer->addWidget(_error);
  auto* buttons = new QHBoxLayout;
  _homologation = new QPushButton(bankText("Homologação CNAB"));
  _homologation->setObjectName("bank_homologation_help");
  ui::setPdvRole(_homologation, "text");
  _cancel = new QPushButton(QStringLiteral("Cancelar"));
  _cancel->setObjectName("bank_cancel");
  ui::setPdvRole(_cancel, "text");
  _saveButton = new QPushButton(QStringLiteral("Salvar no ERP"));
  _saveButton->setObjectName("bank_save");
  ui::setPdvRole(_saveButton, "filled");
  buttons->addWidget(_homologation);
  buttons->addStretch(1);
  buttons->addWidget(_cancel);
  buttons->addWidget(_saveButton);
  outer->addLayout(buttons);
  connect(_homologation, &QPushButton::clicked, this,
          [this] { _showFieldHelp(bankText("Homologação CNAB"), bankText(finance::bank::homologationHelp())); });
  // Cancelling is ignored while a save runs. Otherwise `_result` becomes false before the dialog
  // closes.
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_saving) return;
    _result = false;
    QDialog::reject();
  });
  connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
  // finished fires for accept, reject and close alike. Escape goes through reject() without
  // touching `_result`, so `_done` receives whatever `_result` held then.
  connect(this, &QDialog::finished, this, [this] {
    if (_done) _done(_result);
  });

  // At most 800 wide and 92 % of the window's height.
  QWidget* window = owner ? owner->window() : nullptr;
  // Height is 92 % of the owning window, but at least 300. Width is the window's width minus 32,
  // but at most 800. For example, a 1024×700 window gives 800×644; a 600-pixel-wide window gives a
  // width of 568. Without an owner, 800×700 is used.
  const int height = window ? static_cast<int>(window->height() * 0.92) : 700;
  setMaximumHeight(std::max(300, height));
  resize(std::min(800, window ? window->width() - 32 : 800), std::max(300, height));
  _ctrl("nome").widget()->setFocus();
}

PdvFinanceBankForm::~PdvFinanceBankForm() = default;

// ---- reading ----

finance::bank::Input PdvFinanceBankForm::input() const {
  // Gathers every controller's current text by key plus the three combo values and the active
  // flag. The finance::bank functions turn this into JSON, numbers or parsed JSON.
  finance::bank::Input in;
  for (const auto& [key, ctrl] : _controllers) in.texts[key] = ctrl.text().toStdString();
  in.type = _type->currentData().toString().toStdString();
  in.active = _active->isChecked();
  in.layout = _layout->currentData().toString().toStdString();
  in.aceite = _aceite->currentData().toString().toStdString();
  return in;
}

Json PdvFinanceBankForm::_collect() const { return finance::bank::collect(input()); }
Json PdvFinanceBankForm::_number(const std::string& key, bool whole) const {
  return finance::bank::number(input(), key, whole);
}
Json PdvFinanceBankForm::_json(const std::string& key) const { return finance::bank::json(input(), key); }

// A hidden error line reads as empty, even if an older text is still set on the label.
QString PdvFinanceBankForm::errorText() const { return _error->isVisible() ? _error->text() : QString(); }

// ---- saving ----

bool PdvFinanceBankForm::validateRequired() {
  // Wallet fields count as required only while a CNAB layout is chosen; fields outside the wallet
  // are always checked. Each required field's message and outline are set to match, so an error
  // fixed since the last try is cleared. Returns true when nothing is missing.
  const bool cnab = _layout->currentData().toString() != QStringLiteral("nenhum");
  QWidget* first = nullptr;
  for (const auto& [key, message] : _requiredMessages) {
    const finance::bank::Field* field = finance::bank::field(key);
    const bool checked = !field->wallet || cnab;
    const bool missing = checked && _ctrl(key).text().trimmed().isEmpty();
    message->setVisible(missing);
    ui::setPdvErrorOutline(_ctrl(key).widget(), missing);
    // The first field reported is the topmost one on screen, compared by y in dialog coordinates
    // rather than by key order. For example, "nome" near the top wins over "agencia" lower down.
    // It is scrolled into view and focused.
    if (missing && (!first || _ctrl(key).widget()->mapTo(this, QPoint()).y() < first->mapTo(this, QPoint()).y()))
      first = _ctrl(key).widget();
  }
  if (!first) return true;
  ui::pdvRevealInScroll(_scroll, {first});
  first->setFocus();
  return false;
}

void PdvFinanceBankForm::showError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
}

// While saving, the three buttons are disabled and the save button reads "Salvando...".
void PdvFinanceBankForm::setSaving(bool on) {
  _saving = on;
  _saveButton->setText(on ? QStringLiteral("Salvando...") : QStringLiteral("Salvar no ERP"));
  for (QPushButton* b : {_homologation, _cancel, _saveButton}) b->setEnabled(!on);
}

// The order is fixed: required fields, then collecting (an AppError is shown and nothing is sent),
// then the operator's confirmation, then send.
void PdvFinanceBankForm::_save() {
  if (_saving) return;
  if (!validateRequired()) return;
  Json account;
  try {
    account = _collect();
  } catch (const AppError& e) {
    showError(QString::fromStdString(e.message()));
    return;
  }
  QPointer<PdvFinanceBankForm> self(this);
  ui::pdvAsk(this, bankText("Cadastrar conta no ERP?"),
             bankText("A conta será criada no ERP online com a carteira CNAB ainda não homologada. Nenhuma remessa, "
                      "boleto ou pagamento será enviado ao banco nesta operação."),
             {QStringLiteral("Cancelar"), QStringLiteral("Salvar no ERP")}, [self, account](int answer) {
               // Only answer 1, "Salvar no ERP", sends. The form must still exist, be visible and
               // not be saving, so a late answer after closing or a double confirmation sends
               // nothing.
               if (!self || answer != 1 || !self->isVisible() || self->_saving) return;
               self->send(account);
             });
}

void PdvFinanceBankForm::send(const Json& account) {
  setSaving(true);
  showError({});
  // The background job takes the services pointer, the operator, the account and the local id by
  // value, and never touches the form itself.
  AppServices* services = &_services;
  const std::string op = _operatorId;
  const std::string localId = _localId;
  runInBackground(
      this,
      [services, op, account, localId] {
        BankSaveOutcome outcome;
        // The permission first: a refusal is not an ERP failure and nothing is sent.
        try {
          services->store().requirePermission(op, "settings.manage");
        } catch (...) {
          outcome.line = failureMessage(std::current_exception());
          return outcome;
        }
        // Each save uses its own ERP client, disposed when the job ends, on success and on failure
        // alike.
        ErpBridgeProduction erp(*services);
        try {
          finance::bank::save(services->store(), erp, op, account, localId);
        } catch (...) {
          // Only a failure once the request has left may hide an account the ERP created.
          const std::string failure = failureMessage(std::current_exception());
          // postLeft tells whether the request had left. When it had, the failed-save message is
          // used because the account may exist in the ERP; otherwise the refused-save message is
          // used.
          outcome.line = erp.postLeft() ? finance::bank::saveFailedMessage(failure)
                                        : finance::bank::saveRefusedMessage(failure);
        }
        erp.dispose();
        return outcome;
      },
      [this](BankSaveOutcome outcome) {
        // An empty outcome line sets `_result` and accepts, which fires finished and reports true
        // to `_done`. Otherwise the form stays open with the error, ready for another try.
        setSaving(false);
        if (!outcome.line) {
          _result = true;
          accept();
          return;
        }
        showError(QString::fromStdString(*outcome.line));
      },
      [this](const std::string& failure) {
        // A failure of the background job itself gets the failed-save wording, as if the request
        // might have left.
        setSaving(false);
        showError(QString::fromStdString(finance::bank::saveFailedMessage(failure)));
      });
}

void PdvFinanceBankForm::reject() {
  // Escape while a save runs does nothing: its outcome must reach the form.
  if (_saving) return;
  QDialog::reject();
}

// ---- help ----

void PdvFinanceBankForm::_showFieldHelp(const QString& title, const QString& text) {
  // A help dialog titled "O que significa <title>?", holding selectable text. Its width is 470 for
  // the text plus 48. The minimum height comes from heightForWidth(470), so wrapped text is not
  // cut off. open() returns at once, and "Entendi" closes the dialog.
  auto frame = ui::pdvDialogFrame(
      this, {.objectName = "bank_help_dialog", .title = bankText("O que significa ") + title + QStringLiteral("?"),
             .maximumWidth = 470 + 48});
  auto* body = bankLabel(text, "bank_help_text");
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->setMaximumWidth(470);
  body->setMinimumHeight(body->heightForWidth(470));
  frame.column->addWidget(body);
  auto* close = new QPushButton(QStringLiteral("Entendi"));
  close->setObjectName("bank_help_close");
  ui::setPdvRole(close, "filled");
  frame.column->addWidget(close, 0, Qt::AlignRight);
  QDialog* dialog = frame.dialog;
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  dialog->open();
}

}  // namespace velmora
