/*
 * Shows a window-modal form that turns a budget draft held as JSON into an NF-e model 55 and hands
 * it to PdvNfe55IssueService for issuing on a worker thread. The form covers the recipient, the
 * address, the tax codes of each item, payment and installments, freight and numbering. _load runs
 * off the UI thread: it reads the fiscal defaults until one read has happened, and looks up the
 * client's fiscal address and any ledger row for this draft. redraw() then sets every widget's
 * enabled and visible state from _ledger, the busy guard, _ready and _refreshing. A ledger row
 * makes the form read-only and swaps signing for consult and print. Each issue or consult ends in
 * a dialog whose closing releases the busy guard and reloads.
 */
#include "app/nfe55/pdv_nfe55_issue_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <charconv>
#include <cstdint>
#include <optional>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/common/text.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_client_chooser.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/erp/pdv_erp_client_fiscal_sync.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

namespace {

// Converts a UTF-8 std::string from the JSON or the services into a QString; every text that
// passes from the fiscal layer into a widget goes through it.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The orange of the "still open" lines: readable on both themes' surfaces.
QColor pendingOrange() { return ui::pdvActiveLight() ? QColor("#B45309") : QColor("#F59E0B"); }

// Whole cents as reais with two decimals and a decimal point (the heading and the
// freight label): 12345 gives 123.45.
QString reaisWithPoint(int64_t cents) { return qs(reaisWithoutSymbol(cents)).replace(QLatin1Char(','), '.'); }

// Builds a word-wrapped plain-text label, so text from the draft or the fiscal service is never
// read as rich text. The role is set only when one is given, and the font is touched only when the
// weight differs from the normal 400.
QLabel* textLabel(const QString& text, const char* role = nullptr, int weight = 400) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (role) ui::setPdvRole(label, role);
  if (weight != 400) {
    QFont f = label->font();
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
  }
  return label;
}

// Headings are plain labels at weight 700 with no role.
QLabel* heading(const QString& text) { return textLabel(text, nullptr, 700); }

// A whole number typed by the operator; an unreadable text counts as 0.
int64_t wholeNumber(const QString& text) {
  // Trims the text, then parses all of it with from_chars. A trailing character, an empty field or
  // a value beyond int64 fails the check below and gives 0. So " 12 " reads 12, "12d" reads 0 and
  // "-3" reads -3.
  const std::string s = text.trimmed().toStdString();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && end == s.data() + s.size() ? value : 0;
}

// A combo box entry: the text shown to the operator and the code stored as the item's data, which
// is what codeOf and selectCode read.
struct Choice {
  const char* text;
  const char* code;
};

// Fills a combo box from the list in order, stores each code as the item's data and sets the
// object name given. The first entry stays current until a caller selects another.
QComboBox* choiceList(const char* name, std::initializer_list<Choice> choices) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  for (const Choice& c : choices) box->addItem(QString::fromUtf8(c.text), QString::fromLatin1(c.code));
  return box;
}

// findData gives -1 for a code that is not in the box, and index -1 leaves the box with no
// selection, so codeOf then returns an empty string.
void selectCode(QComboBox* box, const std::string& code) {
  const int i = box->findData(qs(code));
  box->setCurrentIndex(i);
}

// Reads the code stored as the current item's data, not the text shown.
std::string codeOf(const QComboBox* box) { return box->currentData().toString().toStdString(); }

// A label above a control, as the text fields show theirs.
QWidget* labelled(const QString& label, QWidget* control) {
  auto* w = new QWidget;
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(4);
  auto* l = textLabel(label, "muted");
  // The buddy link lets the label's shortcut, if it has one, move focus to the control.
  l->setBuddy(control);
  column->addWidget(l);
  column->addWidget(control);
  return w;
}

// What the load read off the UI thread.
struct Loaded {
  // True only when this run read the defaults; the UI callback then marks them loaded, whatever
  // the read found.
  bool readDefaults = false;
  Json defaults;
  // The defaults have no serie: validation is skipped and signing stays blocked with a setup
  // message.
  bool serieMissing = false;
  bool stopped = false;  // the defaults were refused: nothing after them ran
  // Stays empty when an earlier step threw before this lookup ran.
  std::optional<Json> record;
  std::optional<Nfe55LedgerRecord> ledger;
  // Whether this terminal is linked to the ERP, read on the worker so the UI callback can decide
  // on the automatic address refresh.
  bool erp = false;
  // The text of the exception caught. When it is non-empty, the UI callback stops before the final
  // redraw and before the automatic refresh.
  std::string failure;
};

// What the outcome dialog needs after an issue or consult: the stored ledger row, and whether that
// row has installments to bill.
struct Outcome {
  Nfe55LedgerRecord ledger;
  bool billable = false;
};

}  // namespace

// The form fields sent with an issue, in the order _form writes them. _form uses at(), so every
// key must exist in _fields; build and buildInstallmentCard together create exactly these
// seventeen.
const std::vector<std::string>& PdvNfe55IssueWindow::formKeys() {
  static const std::vector<std::string> keys{
      "dest_nome", "dest_documento",     "rua",      "numero",         "complemento",   "bairro",
      "cidade",    "uf",                 "cep",      "ibge",           "inscricao_estadual", "natureza",
      "serie",     "numero_inicial",     "parcelas_dias", "parcelas_qtd", "parcelas_intervalo"};
  return keys;
}

// The tax fields of each item that _issue reads into the corrections list. They match the seven
// fields buildItemCard creates for each card, which the at() lookup in _issue relies on.
const std::vector<std::string>& PdvNfe55IssueWindow::itemKeys() {
  static const std::vector<std::string> keys{"ncm", "cfop", "origem", "csosn", "pis", "cofins", "unidade"};
  return keys;
}

PdvNfe55IssueWindow::PdvNfe55IssueWindow(AppServices& services, PdvNfe55EntryPoints points, Json draft,
                                         std::string operatorId, QWidget* owner)
    : QDialog(owner),
      _services(services),
      _points(std::move(points)),
      _draft(std::move(draft)),
      _operator(std::move(operatorId)),
      _busy(new ui::PdvBusy(this)) {
  // build creates every widget before the busy hook is attached, because redraw touches them all.
  // The first redraw sets the initial states from the values build left.
  build();
  // Every start and end of the busy guard redraws, so buttons and fields follow it without each
  // action having to redraw itself.
  _busy->onChange([this](bool) { redraw(); });
  redraw();
}

bool PdvNfe55IssueWindow::busy() const { return _busy->busy(); }

// Finds the line edit behind a form key. An unknown key gives nullptr instead of inserting an
// entry into the map, as operator[] would.
QLineEdit* PdvNfe55IssueWindow::formField(const std::string& key) const {
  auto it = _fields.find(key);
  return it == _fields.end() ? nullptr : it->second->edit();
}

// Finds an item's tax field by card index and key, checking bounds first; an index past the cards
// or an unknown key gives nullptr.
QLineEdit* PdvNfe55IssueWindow::itemField(size_t index, const std::string& key) const {
  if (index >= _items.size()) return nullptr;
  auto it = _items[index].find(key);
  return it == _items[index].end() ? nullptr : it->second->edit();
}

// The draft's total in cents. It is shown in the heading and is the amount split into
// installments.
int64_t PdvNfe55IssueWindow::totalCents() const { return jsonFieldInteger(_draft, "total_centavos"); }

std::string PdvNfe55IssueWindow::paymentCode() const { return codeOf(_payment); }

// Whether the selected payment code takes installments. It decides whether the installment card
// shows and whether _issue checks the due days.
bool PdvNfe55IssueWindow::deferred() const { return PdvNfe55Installments::isDeferred(paymentCode()); }

// The issue time from the services' clock. The installment due dates are counted from it, both in
// the preview and in the check before issuing.
std::string PdvNfe55IssueWindow::issueTime() const { return PdvNfe55IssueService::timestamp(_services.clock()); }

void PdvNfe55IssueWindow::build() {
  // The frame provides the title bar and a column. The scrolling body goes into that column with
  // stretch 1, and the sign reason and the action row are added to the same column below it at the
  // end.
  auto frame = ui::pdvFrameDialog(this, {.objectName = "nfe55IssueDialog",
                                         .title = QStringLiteral("NF-e modelo 55 — orçamento"),
                                         .minimumWidth = 760,
                                         .maximumWidth = 1000,
                                         .modality = Qt::WindowModal});
  // Hand-built from the frame: the body scrolls, the actions stay in view.
  auto* body = new QWidget;
  body->setObjectName("nfe55IssueBody");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 12, 0);
  column->setSpacing(8);
  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidget(body);
  // Neither the viewport nor the body paints its own background, so the frame's surface shows
  // through.
  _scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  // Scrolling is vertical only; because the widget is resizable, the body's width follows the
  // viewport.
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame.column->addWidget(_scroll, 1);

  // The heading texts come straight from the draft. The name shown here is the budget's, while the
  // editable recipient name below may start blank.
  const QString number = qs(jsonFieldText(_draft, "orcamento_numero"));
  const QString name = qs(jsonFieldText(_draft, "destinatario_nome"));
  const QString document = qs(jsonFieldText(_draft, "destinatario_documento"));
  auto* title = heading(QStringLiteral("Orçamento %1 • %2").arg(number, name));
  title->setObjectName("nfe55_heading");
  column->addWidget(title);
  column->addWidget(textLabel(QStringLiteral("CPF/CNPJ: ") + document, "muted"));
  column->addWidget(textLabel(QStringLiteral("Total: R$ ") + reaisWithPoint(totalCents())));

  // The invoice already in the ledger.
  _statusRow = new QWidget;
  auto* statusLine = new QHBoxLayout(_statusRow);
  statusLine->setContentsMargins(0, 4, 0, 0);
  statusLine->setSpacing(8);
  _statusIcon = new QLabel;
  // Starts empty; redraw fills the status icon, the status text and the ledger card only when a
  // ledger row exists.
  _statusText = textLabel({}, nullptr, 600);
  _statusText->setObjectName("nfe55_status");
  statusLine->addWidget(_statusIcon);
  statusLine->addWidget(_statusText, 1);
  column->addWidget(_statusRow);
  _ledgerCard = textLabel({}, nullptr, 700);
  _ledgerCard->setObjectName("nfe55_ledger_card");
  _ledgerCard->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The panel wraps the card. Its object name is set through parentWidget because redraw shows and
  // hides that panel rather than the label.
  column->addWidget(new ui::PdvPanel(_ledgerCard, 12));
  _ledgerCard->parentWidget()->setObjectName("nfe55_ledger_panel");

  // Creates a labelled text field, registers it in _fields under its key for _form and redraw, and
  // names the edit nfe55_<key>. natureza is capped at 60 characters and every other key at 120.
  auto makeField = [this](const std::string& key, const char* label) {
    auto* f = ui::field(QString::fromUtf8(label));
    if (key != "parcelas_dias") f->edit()->setObjectName(qs("nfe55_" + key));
    else f->edit()->setObjectName("nfe55_parcelas_dias_field");
    f->edit()->setMaxLength(key == "natureza" ? 60 : 120);
    _fields[key] = f;
    return f;
  };

  // Recipient.
  column->addSpacing(6);
  column->addWidget(heading(QStringLiteral("Dados do destinatário da NF-e 55")));
  column->addWidget(textLabel(QStringLiteral("Se o orçamento estiver como CONSUMIDOR FINAL, informe o cliente real "
                                             "nesta nota; o orçamento não será alterado."),
                              "muted"));
  auto* recipient = new QGridLayout;
  recipient->setHorizontalSpacing(12);
  recipient->addWidget(makeField("dest_nome", "Nome / Razão social"), 0, 0);
  recipient->addWidget(makeField("dest_documento", "CPF / CNPJ"), 0, 1);
  recipient->setColumnStretch(0, 3);
  recipient->setColumnStretch(1, 2);
  column->addLayout(recipient);
  auto* recipientButtons = new QHBoxLayout;
  _chooseButton = new QPushButton(QStringLiteral("Buscar cliente"));
  _chooseButton->setObjectName("nfe55_choose_client");
  ui::setPdvRole(_chooseButton, "outlined");
  _chooseButton->setIcon(ui::pdvGlyph(ui::PdvGlyph::Client, ui::pdvColors().text, 18));
  _refreshButton = new QPushButton(QStringLiteral("Atualizar enderecos do ERP"));
  _refreshButton->setObjectName("nfe55_sync_all_erp_client_addresses");
  ui::setPdvRole(_refreshButton, "outlined");
  _refreshProgress = new QProgressBar;
  // A range of 0 to 0 makes the bar an indeterminate busy indicator; redraw shows it only while
  // _refreshing is set.
  _refreshProgress->setRange(0, 0);
  _refreshProgress->setTextVisible(false);
  _refreshProgress->setFixedSize(18, 6);
  recipientButtons->addWidget(_chooseButton);
  recipientButtons->addWidget(_refreshProgress);
  recipientButtons->addWidget(_refreshButton);
  recipientButtons->addStretch(1);
  column->addLayout(recipientButtons);
  connect(_chooseButton, &QPushButton::clicked, this, [this] { _chooseClient(); });
  // The button's refresh is not silent: it reports its start in the message line, unlike the
  // automatic refresh that follows a load.
  connect(_refreshButton, &QPushButton::clicked, this, [this] { _refreshAllAddresses(false); });

  // Address.
  column->addSpacing(6);
  column->addWidget(heading(QStringLiteral("Endereço do destinatário")));
  auto* address = new QGridLayout;
  address->setHorizontalSpacing(12);
  const std::pair<const char*, const char*> addressFields[] = {
      {"rua", "Logradouro"},     {"numero", "Número"}, {"complemento", "Complemento"},
      {"bairro", "Bairro"},      {"cidade", "Município"}, {"uf", "UF"},
      {"cep", "CEP"},            {"ibge", "Código IBGE"}, {"inscricao_estadual", "Inscrição estadual"}};
  int cell = 0;
  for (const auto& [key, label] : addressFields) {
    // The nine fields fill a three-column grid row by row. For example, cell 4 (bairro) goes to
    // row 1, column 1, and cell 8 (inscricao_estadual) goes to row 2, column 2.
    address->addWidget(makeField(key, label), cell / 3, cell % 3);
    ++cell;
  }
  for (int c = 0; c < 3; ++c) address->setColumnStretch(c, 1);
  column->addLayout(address);

  // Items.
  column->addSpacing(6);
  column->addWidget(heading(QStringLiteral("Tributação dos itens")));
  column->addWidget(textLabel(QStringLiteral("Revise NCM, CFOP, CSOSN e CST. Não preencha códigos por suposição."),
                              "muted"));
  const Json& items = jsonFieldList(_draft, "itens");
  // Builds one card per draft item, in order. buildItemCard appends its fields to _items, so
  // _items[i] holds the fields of itens[i].
  for (size_t i = 0; i < items.size(); ++i) column->addWidget(buildItemCard(i, items[i]));

  // Choices.
  auto* choices = new QGridLayout;
  choices->setHorizontalSpacing(12);
  // Each box starts on its first entry and is then set below to the same fallback codes that
  // applyDefaults uses when a default is blank.
  _ie = choiceList("nfe55_indicador_ie", {{"Não contribuinte", "9"}, {"Contribuinte", "1"}, {"Isento", "2"}});
  _payment = choiceList("nfe55_pagamento", {{"Dinheiro", "01"},
                                            {"PIX", "17"},
                                            {"Cartão crédito", "03"},
                                            {"Cartão débito", "04"},
                                            {"Sem pagamento", "90"},
                                            {"Duplicata mercantil", "14"},
                                            {"Boleto bancário", "15"},
                                            {"Outros", "99"}});
  _environment = choiceList("nfe55_ambiente", {{"Homologação", "homologacao"}, {"Produção", "producao"}});
  // The operator does not choose the environment: the box is disabled, and only applyDefaults
  // changes it, from the fiscal defaults.
  _environment->setEnabled(false);
  _finalConsumer = choiceList("nfe55_consumidor_final", {{"Sim", "sim"}, {"Não", "nao"}});
  selectCode(_ie, "9");
  selectCode(_payment, "90");
  selectCode(_environment, "homologacao");
  selectCode(_finalConsumer, "sim");
  choices->addWidget(labelled(QStringLiteral("Indicador IE"), _ie), 0, 0);
  choices->addWidget(labelled(QStringLiteral("Pagamento"), _payment), 0, 1);
  choices->addWidget(labelled(QStringLiteral("Ambiente"), _environment), 1, 0);
  choices->addWidget(labelled(QStringLiteral("Consumidor final"), _finalConsumer), 1, 1);
  column->addSpacing(6);
  column->addLayout(choices);
  // A change of payment redraws, because the installment card shows only for a deferred payment.
  connect(_payment, &QComboBox::currentIndexChanged, this, [this] { redraw(); });

  column->addWidget(buildInstallmentCard());

  // Freight, nature and numbering.
  const int64_t freight = jsonFieldInteger(_draft, "frete_centavos");
  auto* numbering = new QGridLayout;
  numbering->setHorizontalSpacing(12);
  int row = 0;
  // The freight choice exists only when the draft carries freight; otherwise _freight is not
  // created here and is used nowhere else in this file.
  if (freight > 0) {
    _freight = choiceList("nfe55_modalidade_frete",
                          {{"Contratado pelo remetente (CIF)", "0"}, {"Transporte próprio do remetente", "3"}});
    _freight->setPlaceholderText(QStringLiteral("Selecione"));
    // No modality starts selected, so _freightModality stays empty and _form sends no
    // modalidade_frete until the operator picks one.
    _freight->setCurrentIndex(-1);
    // The freight row spans all three columns and pushes the numbering fields down to the next
    // row.
    numbering->addWidget(
        labelled(QStringLiteral("Modalidade do frete (R$ %1)").arg(reaisWithPoint(freight)), _freight), row++, 0, 1,
        3);
    connect(_freight, &QComboBox::currentIndexChanged, this, [this] { _freightModality = codeOf(_freight); });
  }
  numbering->addWidget(makeField("natureza", "Natureza da operação"), row, 0);
  numbering->addWidget(makeField("serie", "Série exclusiva NF-e 55"), row, 1);
  numbering->addWidget(makeField("numero_inicial", "Número inicial"), row, 2);
  numbering->setColumnStretch(0, 2);
  numbering->setColumnStretch(1, 1);
  numbering->setColumnStretch(2, 1);
  column->addLayout(numbering);

  auto* small = textLabel(
      QStringLiteral("Série, numeração e ambiente vêm de Configurações Fiscais. A tributação por item pode ser revista "
                     "antes da assinatura. Confira os dados fiscais e a numeração existente no ERP antes da primeira "
                     "emissão. Em caso de transmissão incerta, use Consultar; nunca gere outra nota para o mesmo "
                     "orçamento."),
      "muted");
  QFont smallFont = small->font();
  smallFont.setPixelSize(12);
  small->setFont(smallFont);
  column->addWidget(small);
  // The message line shows _message; redraw hides it while _message is empty.
  _messageLine = textLabel({});
  _messageLine->setObjectName("nfe55_message");
  _messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(_messageLine);
  column->addStretch(1);

  // Initial texts.
  std::string recipientName = text::trim(jsonFieldText(_draft, "destinatario_nome"));
  // A budget made out to CONSUMIDOR FINAL, in any case and with surrounding spaces ignored, leaves
  // the recipient name blank so the operator types the real client. The document is copied either
  // way.
  if (text::toUpper(recipientName) == "CONSUMIDOR FINAL") recipientName.clear();
  _fields["dest_nome"]->edit()->setText(qs(recipientName));
  _fields["dest_documento"]->edit()->setText(document);
  // These are placeholders until the defaults arrive: applyDefaults overwrites natureza, serie and
  // numero_inicial with the configured values, even blank ones.
  _fields["natureza"]->edit()->setText(QStringLiteral("VENDA DE MERCADORIA"));
  _fields["serie"]->edit()->setText(QStringLiteral("1"));
  _fields["numero_inicial"]->edit()->setText(QStringLiteral("1"));
  // Starting values for the Calcular parcelas button: two installments, fifteen days apart.
  _fields["parcelas_qtd"]->edit()->setText(QStringLiteral("2"));
  _fields["parcelas_intervalo"]->edit()->setText(QStringLiteral("15"));
  // The serie and the starting number show the configured values and cannot be edited. redraw
  // skips these two keys, so they stay disabled.
  for (const char* fixed : {"serie", "numero_inicial"}) {
    _fields[fixed]->edit()->setReadOnly(true);
    _fields[fixed]->edit()->setEnabled(false);
  }

  // Actions.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  const QColor ink = ui::pdvColors().text;
  // Fechar ends the dialog as Accepted, while Escape and the window's close go through reject.
  // None of them closes the dialog while it is busy.
  _close = ui::busyButton(QStringLiteral("Fechar"), "nfe55_close", "text", *_busy, this, [this] {
    if (!busy()) done(QDialog::Accepted);
  });
  // Prints from the ledger row currently loaded. The button is visible only once that row is
  // authorised and has a protocol.
  _print = ui::busyButton(QStringLiteral("Imprimir DANFE 55"), "nfe55_print_danfe", "outlined", *_busy, this,
                          [this] { printDanfe(_ledger.row, false, this); });
  _print->setIcon(ui::pdvGlyph(ui::PdvGlyph::Printer, ink, 18));
  _consultButton = ui::busyButton(QStringLiteral("Consultar SEFAZ"), "nfe55_consult", "outlined", *_busy, this,
                                  [this] { _consult(); });
  _consultButton->setIcon(ui::pdvGlyph(ui::PdvGlyph::Search, ink, 18));
  _sign = ui::busyButton(QStringLiteral("Assinar e transmitir NF-e 55"), "nfe55_issue_action", "filled", *_busy, this,
                         [this] { _issue(); });
  _sign->setIcon(ui::pdvGlyph(ui::PdvGlyph::Receipt, ink, 18));
  actions->addWidget(_close);
  actions->addStretch(1);
  actions->addWidget(_print);
  actions->addWidget(_consultButton);
  actions->addWidget(_sign);
  // Above the actions, out of the scrolled form: the reason the sign button is disabled.
  _signReason = textLabel({}, "error");
  _signReason->setObjectName("nfe55_sign_reason");
  _signReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _signReason->hide();
  frame.column->addWidget(_signReason);
  frame.column->addLayout(actions);

  // Tall enough for the body, never taller than the screen it opens on.
  const QScreen* screen = parentWidget() ? parentWidget()->screen() : nullptr;
  // Uses the owner's screen; with no owner or no screen, it assumes 768 pixels of available
  // height.
  const int available = screen ? screen->availableGeometry().height() : 768;
  // The height is the available height minus 60, capped at 900 and floored at 420. For example,
  // 1040 available gives 900, 700 gives 640 and 400 gives 420.
  resize(860, std::max(420, std::min(available - 60, 900)));
  _fields["dest_nome"]->edit()->setFocus();
}

QWidget* PdvNfe55IssueWindow::buildItemCard(size_t index, const Json& item) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Cards are numbered from 1 in the heading, while the object names below use the zero-based
  // index: the first item's NCM edit is nfe55_item_0_ncm.
  column->addWidget(heading(QString::number(index + 1) + QStringLiteral(". ") + qs(jsonFieldText(item, "descricao"))));
  column->addWidget(textLabel(QStringLiteral("Código %1 | Qtde %2")
                                  .arg(qs(jsonFieldText(item, "sku")), qs(jsonFieldText(item, "quantidade"))),
                              "muted"));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  // Seven fields in four columns: ncm, cfop, origem and csosn on row 0, then pis, cofins and
  // unidade on row 1.
  const std::pair<const char*, const char*> labels[] = {{"ncm", "NCM"},     {"cfop", "CFOP saída"},
                                                        {"origem", "Origem"}, {"csosn", "CSOSN"},
                                                        {"pis", "CST PIS"},   {"cofins", "CST COFINS"},
                                                        {"unidade", "Unidade"}};
  std::map<std::string, ui::PdvField*> fields;
  int cell = 0;
  for (const auto& [key, label] : labels) {
    auto* f = ui::field(QString::fromUtf8(label));
    f->edit()->setObjectName(qs("nfe55_item_" + std::to_string(index) + "_" + key));
    f->edit()->setMaxLength(20);
    // Each field starts with the draft item's own value; applyDefaults may later fill the blank
    // ones.
    f->edit()->setText(qs(jsonFieldText(item, key)));
    grid->addWidget(f, cell / 4, cell % 4);
    fields[key] = f;
    ++cell;
  }
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  column->addLayout(grid);
  // _items must grow in the same order as build walks the items, because applyDefaults and _issue
  // pair the cards with the draft items by index.
  _items.push_back(std::move(fields));
  return new ui::PdvPanel(content, 12);
}

QWidget* PdvNfe55IssueWindow::buildInstallmentCard() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(heading(QStringLiteral("Duplicatas / Condição de pagamento")));
  column->addWidget(textLabel(
      QStringLiteral("Vencimentos contados a partir da emissão da NF-e. Revise os dias antes de transmitir."), "muted"));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* count = ui::field(QStringLiteral("Quantidade"));
  count->edit()->setObjectName("nfe55_parcelas_qtd");
  count->edit()->setMaxLength(6);
  auto* interval = ui::field(QStringLiteral("Intervalo (dias)"));
  interval->edit()->setObjectName("nfe55_parcelas_intervalo");
  interval->edit()->setMaxLength(6);
  // These two fields and the days field are registered in _fields like the ones makeField creates,
  // so _form sends them and redraw enables them.
  _fields["parcelas_qtd"] = count;
  _fields["parcelas_intervalo"] = interval;
  _calculate = new QPushButton(QStringLiteral("Calcular parcelas"));
  _calculate->setObjectName("nfe55_calculate_installments");
  ui::setPdvRole(_calculate, "outlined");
  row->addWidget(count, 1);
  row->addWidget(interval, 1);
  row->addWidget(_calculate, 0, Qt::AlignBottom);
  column->addLayout(row);
  auto* days = ui::field(QStringLiteral("Dias de cada vencimento (ex.: 15,30,45)"));
  days->edit()->setObjectName("nfe55_parcelas_dias_field");
  // The days field holds a comma-separated list of day counts, one per installment, hence the long
  // limit.
  days->edit()->setMaxLength(1000);
  _fields["parcelas_dias"] = days;
  column->addWidget(days);
  _preview = textLabel({});
  _preview->setObjectName("nfe55_installment_preview");
  column->addWidget(_preview);
  column->addWidget(textLabel(QStringLiteral("As duplicatas são informações de cobrança, não recebimentos. O boleto "
                                             "bancário deve ser registrado separadamente."),
                              "muted"));
  connect(_calculate, &QPushButton::clicked, this, [this] { _calculateInstallments(); });
  // Any edit of the days rebuilds the preview, including the text that _calculateInstallments
  // writes.
  connect(days->edit(), &QLineEdit::textChanged, this, [this] { redrawPreview(); });
  // The card's visibility is set only by redraw, from the payment choice and the ledger.
  _installmentCard = new ui::PdvPanel(content, 12);
  _installmentCard->setObjectName("nfe55_installment_card");
  return _installmentCard;
}

// Stores the text and redraws. Only redraw updates the message line, so code that sets _message
// directly must redraw itself.
void PdvNfe55IssueWindow::setMessage(const QString& text) {
  _message = text;
  redraw();
}

void PdvNfe55IssueWindow::redrawPreview() {
  // No preview without a deferred payment, or once an invoice exists, because the card is hidden
  // in both cases.
  if (!deferred() || !_ledger.empty()) return;
  try {
    // Splits the total over the typed days, counting from the issue time. An invalid list of days
    // throws, and its text is shown in the preview in the error role instead of the plan.
    const auto plan = PdvNfe55Installments::build(totalCents(), _fields["parcelas_dias"]->text().toStdString(),
                                                  issueTime());
    QStringList lines;
    for (const auto& p : plan)
      lines << QStringLiteral("%1  |  %2  |  R$ %3").arg(qs(p.numero), qs(p.vencimento), qs(reaisWithoutSymbol(p.cents)));
    _preview->setText(lines.join('\n'));
    // The empty role clears the error styling left by an earlier failed preview.
    ui::setPdvRole(_preview, "");
  } catch (const std::exception& e) {
    _preview->setText(qs(e.what()));
    ui::setPdvRole(_preview, "error");
  }
}

void PdvNfe55IssueWindow::redraw() {
  const bool isBusy = busy();
  // Any ledger row, authorised or not, counts as an existing invoice: it shows the status line and
  // the card, locks the form and hides the sign button.
  const bool invoice = !_ledger.empty();
  const bool authorised = _ledger.state == Nfe55LedgerState::Autorizada;

  _statusRow->setVisible(invoice);
  _ledgerCard->parentWidget()->setVisible(invoice);
  if (invoice) {
    // An authorised row gets the positive check; every other state gets the orange info icon and
    // the pending text.
    _statusIcon->setPixmap(authorised ? ui::pdvIcon(ui::PdvIconKind::Check, ui::pdvColors().positive, 20).pixmap(20)
                                      : ui::pdvIcon(ui::PdvIconKind::Info, pendingOrange(), 20).pixmap(20));
    _statusText->setText(authorised ? QStringLiteral("NF-e AUTORIZADA PELA SEFAZ")
                                    : QStringLiteral("Emissao em andamento ou pendente de consulta"));
    QPalette p = _statusText->palette();
    p.setColor(QPalette::WindowText, authorised ? ui::pdvColors().positive : pendingOrange());
    _statusText->setPalette(p);
    _ledgerCard->setText(QStringLiteral("Já existe NF-e: %1 | Série %2 | Número %3\nChave: %4")
                             .arg(qs(_ledger.stateWord), qs(_ledger.serie), qs(_ledger.numero), qs(_ledger.accessKey)));
  }

  // Form fields are editable only when there is no invoice and nothing is running.
  const bool editable = !invoice && !isBusy;
  for (const auto& [key, f] : _fields) {
    // serie and numero_inicial are skipped so that they keep the disabled state set in build.
    if (key == "serie" || key == "numero_inicial") continue;
    // The due days follow only the busy state; the card that holds them is hidden anyway once an
    // invoice exists.
    if (key == "parcelas_dias") f->edit()->setEnabled(!isBusy);
    else f->edit()->setEnabled(editable);
  }
  for (auto& item : _items)
    for (auto& [key, f] : item) f->edit()->setEnabled(editable);
  _chooseButton->setEnabled(editable);
  // The refresh button is disabled while a refresh runs, so a second one cannot start; its text
  // and the progress bar show that one is running.
  _refreshButton->setEnabled(editable && !_refreshing);
  _refreshButton->setText(_refreshing ? QStringLiteral("Buscando enderecos...")
                                      : QStringLiteral("Atualizar enderecos do ERP"));
  _refreshButton->setIcon(_refreshing ? QIcon()
                                      : ui::pdvRegisterIcon(ui::PdvRegisterIcon::Refresh, ui::pdvColors().text, 18));
  _refreshProgress->setVisible(_refreshing);

  // The installment card shows for a deferred payment with no invoice, and in that case its
  // preview is rebuilt.
  const bool card = deferred() && !invoice;
  _installmentCard->setVisible(card);
  _calculate->setEnabled(!isBusy);
  if (card) redrawPreview();

  _close->setEnabled(!isBusy);
  // Print needs an authorised row with a protocol. Consult needs only a 44-character access key,
  // whatever the state.
  _print->setVisible(authorised && !_ledger.protocolo.empty());
  _print->setEnabled(!isBusy);
  _consultButton->setVisible(_ledger.accessKey.size() == 44);
  _consultButton->setEnabled(!isBusy);
  _sign->setVisible(!invoice);
  // Signing also waits for _ready, which applyDefaults sets, and for any ERP refresh to finish.
  _sign->setEnabled(!isBusy && !_refreshing && _ready);
  _sign->setText(isBusy ? QStringLiteral("Processando...") : QStringLiteral("Assinar e transmitir NF-e 55"));
  // The reason line appears only while signing waits for defaults and _load has recorded a reason;
  // the same text becomes the sign button's tooltip.
  const bool blocked = !invoice && !_ready && !_signBlocked.isEmpty();
  _signReason->setText(blocked ? _signBlocked : QString());
  _signReason->setVisible(blocked);
  _sign->setToolTip(blocked ? _signBlocked : QString());

  _messageLine->setText(_message);
  _messageLine->setVisible(!_message.isEmpty());
}

// Collects every form key, trimmed, then adds the three codes. at() throws if a key from formKeys
// was never registered.
Json PdvNfe55IssueWindow::_form() const {
  Json form = Json::object();
  for (const std::string& key : formKeys()) form[key] = text::trim(_fields.at(key)->text().toStdString());
  form["indicador_ie"] = codeOf(_ie);
  form["pagamento"] = paymentCode();
  form["consumidor_final"] = codeOf(_finalConsumer);
  if (!_freightModality.empty()) form["modalidade_frete"] = _freightModality;
  return form;
}

void PdvNfe55IssueWindow::applyDefaults(const Json& defaults) {
  auto value = [&](const char* key) { return jsonFieldText(defaults, key); };
  _fields["natureza"]->edit()->setText(qs(value("natureza")));
  // Overwrites the field even with an empty value, whereas the item defaults below fill only blank
  // fields.
  _fields["serie"]->edit()->setText(qs(value("serie")));
  _fields["numero_inicial"]->edit()->setText(qs(value("numero_inicial")));
  // Blank defaults fall back to the codes build selected: homologacao for the environment, 90 for
  // payment, 9 for the IE indicator and sim for final consumer.
  const std::string environment = value("ambiente");
  selectCode(_environment, environment.empty() ? "homologacao" : environment);
  const std::string payment = value("pagamento");
  selectCode(_payment, payment.empty() ? "90" : payment);
  // A deferred payment recorded on the draft wins over the configured payment and brings its due
  // days into the days field.
  const std::string draftPayment = jsonFieldText(_draft, "deferred_payment");
  if (PdvNfe55Installments::isDeferred(draftPayment)) {
    selectCode(_payment, draftPayment);
    _fields["parcelas_dias"]->edit()->setText(qs(jsonFieldText(_draft, "installment_days")));
  }
  const std::string ie = value("indicador_ie");
  selectCode(_ie, ie.empty() ? "9" : ie);
  const std::string consumer = value("consumidor_final");
  selectCode(_finalConsumer, consumer.empty() ? "sim" : consumer);
  // Reaching this point allows signing. A load that found no serie or failed validation never
  // calls this method, so signing stays disabled.
  _ready = true;

  // Item defaults: only for an item that follows the company's defaults or has none of
  // its own, and only into its blank fields; NCM never.
  static const char* const kDefaulted[] = {"cfop", "origem", "csosn", "pis", "cofins", "unidade"};
  const Json& items = jsonFieldList(_draft, "itens");
  // Pairs draft items with cards by index and stops at the shorter list.
  for (size_t i = 0; i < items.size() && i < _items.size(); ++i) {
    const Json& item = items[i];
    bool allBlank = true;
    // allBlank looks at the draft item's own six values, not at what the operator has typed since.
    for (const char* key : kDefaulted)
      if (!text::trim(jsonFieldText(item, key)).empty()) allBlank = false;
    const Json& flag = jsonField(item, "use_company_tax_defaults");
    // The flag counts as set for boolean true or the number 1; any other number, or any other
    // type, counts as not set.
    const bool flagged = flag.is_boolean() ? flag.get<bool>() : (flag.is_number() && flag.get<double>() == 1);
    // An item that has a value of its own and no flag keeps all its fields; for example, an item
    // with only csosn filled gets no default cfop.
    if (!flagged && !allBlank) continue;
    for (const char* key : kDefaulted) {
      QLineEdit* edit = _items[i][key]->edit();
      const std::string d = text::trim(value(key));
      // Only blank edits take a default, and a blank default changes nothing.
      if (edit->text().trimmed().isEmpty() && !d.empty()) edit->setText(qs(d));
    }
  }
}

bool PdvNfe55IssueWindow::applyAddress(const Json& record) {
  // A record that is not an object, or is empty, fills nothing and shows no message.
  if (!record.is_object() || record.empty()) return false;
  // Maps record keys to form keys; only logradouro is renamed, to rua.
  static const std::pair<const char*, const char*> kMapping[] = {
      {"logradouro", "rua"}, {"numero", "numero"}, {"complemento", "complemento"},
      {"bairro", "bairro"},  {"cidade", "cidade"}, {"uf", "uf"},
      {"cep", "cep"},        {"ibge", "ibge"},     {"inscricao_estadual", "inscricao_estadual"}};
  bool filled = false;
  for (const auto& [from, to] : kMapping) {
    const std::string value = text::trim(jsonFieldText(record, from));
    QLineEdit* edit = _fields[to]->edit();
    // Only blank fields are filled, so whatever the operator or an earlier lookup put there stays.
    if (!value.empty() && edit->text().trimmed().isEmpty()) {
      edit->setText(qs(value));
      filled = true;
    }
  }
  // The message appears only when at least one field was filled.
  if (filled) setMessage(QStringLiteral("Endereço fiscal do cliente preenchido automaticamente a partir do cadastro "
                                        "sincronizado."));
  return filled;
}

void PdvNfe55IssueWindow::_load() {
  // _loads counts the loads in flight; each of the completion paths below takes one back off.
  ++_loads;
  // Defaults are read only until one load has read them, whatever that read found.
  const bool needDefaults = !_defaultsLoaded;
  AppServices* services = &_services;
  // The worker gets a copy of the draft and a pointer to the services, never the widgets; all UI
  // work happens in the callback below.
  const Json draft = _draft;
  runInBackground(
      this,
      [services, needDefaults, draft] {
        Loaded r;
        auto& store = services->store();
        try {
          if (needDefaults) {
            r.defaults = PdvNfe55Defaults(store).read();
            r.readDefaults = true;
            // An empty serie means NF-e 55 is not configured. Validation is skipped, and the
            // address and ledger lookups still run.
            if (jsonFieldText(r.defaults, "serie").empty()) {
              r.serieMissing = true;
            } else {
              try {
                PdvNfe55Defaults::validate(r.defaults);
              } catch (...) {
                r.stopped = true;
                throw;
              }
            }
          }
          // Looks up the fiscal address by the budget's document alone, with no client id.
          r.record = PdvClientFiscalData::lookup(store.database(),
                                                 {.clientId = "", .document = jsonFieldText(draft, "destinatario_documento")});
          // The ledger row for this draft, if there is one; an empty record means no invoice
          // exists yet.
          r.ledger = Nfe55LedgerRecord::of(PdvNfe55IssueService(store).lookup(draft));
          r.erp = services->integrationModes().erp();
        } catch (...) {
          // A failure keeps whatever was read before it, so defaults read before a failed lookup
          // are still applied.
          r.failure = errorText(std::current_exception());
        }
        return r;
      },
      [this](Loaded r) {
        --_loads;
        // Defaults are marked loaded in all three cases, so a later load does not read them again;
        // only the last case sets _ready.
        if (r.readDefaults) {
          _defaultsLoaded = true;
          if (r.serieMissing) {
            _signBlocked =
                QStringLiteral("Configure primeiro a NF-e modelo 55 em Configurações Fiscais, junto da NFC-e.");
            setMessage(_signBlocked);
          } else if (r.stopped) {
            // The failure text also becomes the sign reason; it reaches the message line through
            // the failure check below.
            _signBlocked = qs(r.failure) + QStringLiteral(" Corrija em Configurações Fiscais.");
          } else {
            applyDefaults(r.defaults);
          }
        }
        // The record fills only blank address fields, which is why it can be applied before the
        // ledger is known.
        if (r.record) applyAddress(*r.record);
        if (r.ledger) {
          // arrived is true only the first time a row appears. A reload after an issue or consult,
          // when a row was already loaded, just refreshes _ledger.
          const bool arrived = _ledger.empty() && !r.ledger->empty();
          _ledger = *r.ledger;
          if (arrived) {
            // The invoice's line and card at the top come first; the form below is read-only.
            redraw();
            _scroll->verticalScrollBar()->setValue(0);
            (_consultButton->isVisible() ? _consultButton : _close)->setFocus();
          }
        }
        // A failure ends here: setMessage's redraw shows it, and no automatic ERP refresh starts.
        if (!r.failure.empty()) {
          setMessage(qs(r.failure));
          return;
        }
        redraw();
        const std::string digits = text::digitsOnly(_fields["dest_documento"]->text().toStdString());
        // A silent ERP refresh starts only when all of these hold: no invoice exists, the document
        // has 11 or 14 digits (the lengths of a CPF and a CNPJ), the street is still blank after
        // the lookup, and the terminal is linked to the ERP.
        if (_ledger.empty() && (digits.size() == 11 || digits.size() == 14) &&
            _fields["rua"]->text().trimmed().isEmpty() && r.erp)
          _refreshAllAddresses(true);
      },
      [this](const std::string& failure) {
        // This path covers a failure of the background run itself; it too takes back the load
        // count.
        --_loads;
        setMessage(qs(failure));
      });
}

void PdvNfe55IssueWindow::_calculateInstallments() {
  // Ignored while busy. Unreadable counts reach schedule as 0, and any error it throws becomes the
  // message. On success, the days text triggers the preview through textChanged.
  if (busy()) return;
  try {
    const std::string days = PdvNfe55Installments::schedule(wholeNumber(_fields["parcelas_qtd"]->text()),
                                                            wholeNumber(_fields["parcelas_intervalo"]->text()));
    _fields["parcelas_dias"]->edit()->setText(qs(days));
  } catch (const std::exception& e) {
    setMessage(qs(e.what()));
  }
}

void PdvNfe55IssueWindow::_issue() {
  // Refuses to issue while busy or refreshing, once an invoice exists, or before defaults were
  // applied. The sign button's state follows the same conditions, but this guard holds even when
  // the method is reached another way.
  if (busy() || _refreshing || !_ledger.empty() || !_ready) return;
  // Checks that store nothing, before the dialog turns busy.
  Json corrected;
  try {
    // The plan is built only so that invalid due days throw here; its result is discarded.
    if (deferred())
      (void)PdvNfe55Installments::build(totalCents(), _fields["parcelas_dias"]->text().toStdString(), issueTime());
    Json corrections = Json::array();
    // Builds one correction object per card, in card order, with the seven item keys as typed and
    // untrimmed.
    for (const auto& item : _items) {
      Json c = Json::object();
      for (const std::string& key : itemKeys()) c[key] = item.at(key)->text().toStdString();
      corrections.push_back(std::move(c));
    }
    // The typed document, the typed name and the item corrections go into corrected, which is sent
    // in place of _draft. Any error thrown here stops the issue while the dialog is still idle.
    corrected = PdvNfe55IssueService::withFiscalCorrections(_fields["dest_documento"]->text().toStdString(), _draft,
                                                            _fields["dest_nome"]->text().toStdString(), corrections);
  } catch (const std::exception& e) {
    setMessage(qs(e.what()));
    return;
  }
  // begin fails when the guard is already held, and then nothing runs.
  if (!_busy->begin()) return;
  setMessage(QStringLiteral("Preparando documento fiscal..."));
  AppServices* services = &_services;
  // The environment, the form and the operator are copied on the UI thread, so the worker reads no
  // widget.
  const std::string environment = codeOf(_environment);
  const Json form = _form();
  const std::string operatorId = _operator;
  runForOperator(
      this,
      [services, environment, corrected, form, operatorId] {
        return PdvNfe55IssueService(*services).issue(environment, corrected, form, operatorId);
      },
      [this](Json result) {
        const bool authorised = nfe55_ledger::stateOf(result) == Nfe55LedgerState::Autorizada;
        setMessage(authorised ? QStringLiteral("NF-e autorizada! Número ") + qs(jsonFieldText(result, "numero"))
                              : QStringLiteral("Situação fiscal pendente: consulte a SEFAZ pela chave original. ") +
                                    qs(jsonFieldText(result, "error")));
        _showFiscalOutcome(result, [this] { finishAction(); });
      },
      [this](const std::string& failure) {
        // On failure, the dialog shown next is the not-concluded one, and closing it does the same
        // release and reload.
        setMessage(QStringLiteral("Emissao nao concluida: ") + qs(failure));
        showNotConcluded(qs(failure), [this] { finishAction(); });
      });
}

void PdvNfe55IssueWindow::showNotConcluded(const QString& failure, std::function<void()> closed) {
  auto frame = ui::pdvDialogFrame(this, ui::pdvFixedWidth({.objectName = "nfe55NotConcluded",
                                                           .title = QStringLiteral("NF-e 55 - nao concluida"),
                                                           .modality = Qt::WindowModal},
                                                          480));
  auto* text = textLabel(QStringLiteral("A nota nao teve autorizacao confirmada nesta operacao. ") + failure +
                         QStringLiteral("\nSe ja existir uma chave, consulte a SEFAZ; nao emita outra nota."));
  text->setObjectName("pdvDialogText");
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  frame.column->addWidget(text);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = new QPushButton(QStringLiteral("Entendi"));
  ok->setObjectName("nfe55_not_concluded_ok");
  ui::setPdvRole(ok, "filled");
  ok->setDefault(true);
  row->addWidget(ok);
  frame.column->addLayout(row);
  connect(ok, &QPushButton::clicked, frame.dialog, &QDialog::accept);
  // finished fires on accept and on any other close, so closed runs however the dialog ends. With
  // this as the context, the call is dropped once the window is gone.
  connect(frame.dialog, &QDialog::finished, this, [closed = std::move(closed)] { closed(); });
  frame.dialog->show();
  ok->setFocus();
}

// The busy guard ends before the reload, so the redraw that follows re-enables the controls. The
// reload then picks up any ledger row now stored for the draft and, if one exists, locks the form.
void PdvNfe55IssueWindow::finishAction() {
  _busy->end();
  _load();
}

void PdvNfe55IssueWindow::_consult() {
  // Only begin guards this method; the button is shown only when the loaded row has a 44-character
  // key.
  if (!_busy->begin()) return;
  AppServices* services = &_services;
  const Json draft = _draft;
  const std::string operatorId = _operator;
  runForOperator(
      this, [services, draft, operatorId] { return PdvNfe55IssueService(*services).consult(draft, operatorId); },
      [this](Json result) {
        // Shows the state and message the service returned before the outcome dialog opens.
        setMessage(QStringLiteral("Consulta SEFAZ: %1 / %2")
                       .arg(qs(jsonFieldText(result, "state")), qs(jsonFieldText(result, "message"))));
        _showFiscalOutcome(result, [this] { finishAction(); });
      },
      [this](const std::string& failure) {
        // A consult failure skips the outcome dialog and releases the guard at once.
        setMessage(qs(failure));
        finishAction();
      });
}

void PdvNfe55IssueWindow::_showFiscalOutcome(const Json& result, std::function<void()> closed) {
  LocalStore* store = &_services.store();
  const Json draft = _draft;
  // closed is shared between the dialog's finished handler and the failure path. It is exchanged
  // for an empty function when it runs, so it runs at most once.
  auto closedOnce = std::make_shared<std::function<void()>>(std::move(closed));
  runInBackground(
      this,
      [store, draft] {
        Outcome o;
        // Reads the row as it is stored now, after the issue or consult, rather than relying on
        // the result alone.
        const Json row = PdvNfe55IssueService(*store).lookup(draft);
        o.ledger = Nfe55LedgerRecord::of(row);
        // The row is billable when it yields any installments for billing.
        o.billable = !PdvNfe55Billing::installments(row).empty();
        return o;
      },
      [this, result, closedOnce](Outcome o) {
        const bool authorised = nfe55_ledger::stateOf(result) == Nfe55LedgerState::Autorizada;
        const std::string cstat = jsonFieldText(result, "cstat");
        std::string reason = jsonFieldText(result, "message");
        // The reason is the result's message, or its error when the message is empty.
        if (reason.empty()) reason = jsonFieldText(result, "error");
        // Prefers the stored ledger value and falls back to the result's field when the ledger has
        // none; for example, a key not yet stored still shows from access_key.
        auto pick = [&](const std::string& stored, const char* key) {
          return stored.empty() ? jsonFieldText(result, key) : stored;
        };
        const std::string key = pick(o.ledger.accessKey, "access_key");
        const std::string numero = pick(o.ledger.numero, "numero");
        const std::string serie = pick(o.ledger.serie, "serie");
        const std::string protocol = pick(o.ledger.protocolo, "protocolo");

        const QColor color = authorised ? ui::pdvColors().positive : pendingOrange();
        auto frame = ui::pdvDialogFrame(
            this, ui::pdvFixedWidth(
                      {.objectName = "nfe55Outcome",
                       .title = authorised ? QStringLiteral("NF-e 55 AUTORIZADA pela SEFAZ")
                                           : QStringLiteral("NF-e 55 - retorno fiscal"),
                       .modality = Qt::WindowModal,
                       .titleIcon = ui::pdvIconLabel(authorised ? ui::PdvIconKind::Check : ui::PdvIconKind::Info,
                                                     color, 24)},
                      520));
        QPalette titlePalette = frame.title->palette();
        titlePalette.setColor(QPalette::WindowText, color);
        frame.title->setPalette(titlePalette);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(6);
        lines->addWidget(textLabel(authorised
                                       ? QStringLiteral("Documento autorizado. A nota fiscal ja possui numero e chave.")
                                       : QStringLiteral("A autorizacao nao foi comprovada. Consulte a mesma chave antes "
                                                        "de qualquer nova tentativa.")));
        // The series and the number are shown only together.
        if (!serie.empty() && !numero.empty())
          lines->addWidget(textLabel(QStringLiteral("Serie %1  |  Numero %2").arg(qs(serie), qs(numero))));
        if (!protocol.empty()) lines->addWidget(textLabel(QStringLiteral("Protocolo: ") + qs(protocol)));
        if (!cstat.empty()) lines->addWidget(textLabel(QStringLiteral("SEFAZ cStat: ") + qs(cstat)));
        if (!reason.empty()) {
          auto* r = textLabel(QStringLiteral("Motivo: ") + qs(reason));
          r->setTextInteractionFlags(Qt::TextSelectableByMouse);
          lines->addWidget(r);
        }
        // The key is shown only when it has all 44 characters, and it can be selected for copying.
        if (key.size() == 44) {
          lines->addWidget(textLabel(QStringLiteral("Chave de acesso:")));
          auto* k = textLabel(qs(key), nullptr, 600);
          k->setObjectName("nfe55_outcome_key");
          k->setTextInteractionFlags(Qt::TextSelectableByMouse);
          lines->addWidget(k);
        }
        frame.column->addLayout(lines);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        const QColor ink = ui::pdvColors().text;
        QDialog* dialog = frame.dialog;
        // Billing is offered only for an authorised note with installments; the button's context
        // is the outcome dialog.
        if (authorised && o.billable) {
          auto* billing = new QPushButton(QStringLiteral("Gerar boletos"));
          billing->setObjectName("nfe55_outcome_billing");
          ui::setPdvRole(billing, "outlined");
          billing->setIcon(ui::pdvGlyph(ui::PdvGlyph::Receipt, ink, 18));
          connect(billing, &QPushButton::clicked, dialog, [this, key, dialog] {
            // where guards the failure callback, which may arrive after the outcome dialog is
            // gone.
            QPointer<QDialog> where(dialog);
            PdvNfe55Billing::open(dialog, _services, _points, key, _operator, [where](std::string failure) {
              if (!failure.empty() && where) ui::showPdvErrorSnackBar(where, qs(failure));
            });
          });
          row->addWidget(billing);
        }
        if (authorised && !protocol.empty()) {
          auto* print = new QPushButton(QStringLiteral("Imprimir DANFE"));
          print->setObjectName("nfe55_outcome_print");
          ui::setPdvRole(print, "outlined");
          print->setIcon(ui::pdvGlyph(ui::PdvGlyph::Printer, ink, 18));
          // The print button captures the stored row as it is now; fromOutcome lets it print even
          // though the window is still busy.
          const Json ledger = o.ledger.row;
          connect(print, &QPushButton::clicked, dialog, [this, ledger, dialog] { printDanfe(ledger, true, dialog); });
          row->addWidget(print);
        }
        auto* ok = new QPushButton(QStringLiteral("Entendi"));
        ok->setObjectName("nfe55_outcome_ok");
        ui::setPdvRole(ok, "filled");
        ok->setDefault(true);
        row->addWidget(ok);
        frame.column->addLayout(row);
        connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        // Closing the outcome dialog in any way runs the stored callback, once.
        connect(dialog, &QDialog::finished, this, [closedOnce] {
          if (*closedOnce) std::exchange(*closedOnce, {})();
        });
        dialog->show();
        ok->setFocus();
      },
      [this, closedOnce](const std::string& failure) {
        // If reading the ledger fails, no dialog appears; the callback still runs, so the busy
        // guard is released.
        setMessage(qs(failure));
        if (*closedOnce) std::exchange(*closedOnce, {})();
      });
}

void PdvNfe55IssueWindow::printDanfe(const Json& row, bool fromOutcome, QWidget* owner) {
  // From the window, printing is ignored while busy. From the outcome dialog the window is still
  // busy while that dialog is open, so printing is allowed there.
  if (busy() && !fromOutcome) return;
  LocalStore* store = &_services.store();
  // Both pointers are guarded because the print finishes later, by which time the owner or the
  // window may be closed.
  QPointer<QWidget> where(owner);
  QPointer<PdvNfe55IssueWindow> self(this);
  // The print port comes from the services for the owner widget, and the job is built from the
  // given row in the background.
  printInBackground(
      owner, _services.printPorts()(owner), [store, row](PdvPrintPort&) { return PdvNfe55Danfe(*store).job(row); }, {},
      [self, where, fromOutcome](const std::string& failure) {
        const QString text = QStringLiteral("DANFE: ") + qs(failure);
        // Errors from the outcome dialog go to a snackbar on that dialog; errors from the window
        // go to its message line.
        if (fromOutcome) {
          if (where) ui::showPdvErrorSnackBar(where, text);
        } else if (self) {
          self->setMessage(text);
        }
      });
}

void PdvNfe55IssueWindow::_chooseClient() {
  // No choosing while busy or once an invoice exists.
  if (busy() || !_ledger.empty()) return;
  QPointer<PdvNfe55IssueWindow> self(this);
  // A pick overwrites the name and the document, then looks up the address by both document and
  // client id. self guards against a pick that arrives after the window is gone.
  auto* chooser = new PdvNfe55ClientChooser(_services, this, [self](const Json& client) {
    if (!self) return;
    self->_fields["dest_nome"]->edit()->setText(qs(jsonFieldText(client, "name")));
    self->_fields["dest_documento"]->edit()->setText(qs(jsonFieldText(client, "document")));
    self->_fillClientAddress(jsonFieldText(client, "document"), jsonFieldText(client, "id"));
    self->redraw();
  });
  chooser->show();
}

void PdvNfe55IssueWindow::_fillClientAddress(const std::string& document, const std::string& clientId) {
  LocalStore* store = &_services.store();
  runInBackground(
      this,
      [store, document, clientId] {
        // The lookup uses both the client id and the document; applyAddress then fills only the
        // blank address fields.
        return PdvClientFiscalData::lookup(store->database(), {.clientId = clientId, .document = document});
      },
      [this](Json record) { applyAddress(record); }, [this](const std::string& failure) { setMessage(qs(failure)); });
}

void PdvNfe55IssueWindow::_refreshAllAddresses(bool silent) {
  // One refresh at a time, and none while busy.
  if (_refreshing || busy()) return;
  // Without the ERP link, the refresh only reports why, and _refreshing stays false.
  if (!_services.integrationModes().erp()) {
    setMessage(QStringLiteral("Este terminal precisa estar vinculado ao ERP para buscar enderecos."));
    return;
  }
  _refreshing = true;
  // silent skips the start message but still redraws, so the button and the progress bar show the
  // refresh.
  if (!silent) setMessage(QStringLiteral("Sincronizando enderecos de todos os clientes ativos do ERP..."));
  else redraw();
  AppServices* services = &_services;
  // refresh receives the inverse of silent.
  runInBackground(
      this, [services, silent] { return services->erpClientFiscalSync().refresh(!silent); },
      [this](Json counts) {
        // The completion by the document as it reads now, then the report.
        LocalStore* store = &_services.store();
        // The document is read when the sync ends, so a document typed during the sync is the one
        // looked up.
        const std::string document = _fields["dest_documento"]->text().toStdString();
        runInBackground(
            this,
            [store, document] { return PdvClientFiscalData::lookup(store->database(), {.clientId = "", .document = document}); },
            [this, counts](Json record) {
              applyAddress(record);
              // A missing count shows as 0.
              auto count = [&](const char* key) {
                const std::string v = jsonFieldText(counts, key);
                return v.empty() ? QStringLiteral("0") : qs(v);
              };
              // Success is judged by the street field alone, after the record has been applied.
              if (!_fields["rua"]->text().trimmed().isEmpty())
                _message = QStringLiteral("Endereco carregado do cadastro ERP. Clientes consultados: %1, com "
                                          "endereco: %2.")
                               .arg(count("clients_received"), count("clients_fiscal_addresses"));
              else
                _message = QStringLiteral(
                    "Sincronizacao concluida, mas o endereco deste destinatario nao foi encontrado ou esta incompleto "
                    "no ERP. Confira a empresa vinculada, o CPF/CNPJ e o cadastro de endereco.");
              // Every completion path clears _refreshing and redraws, which re-enables the refresh
              // and sign buttons.
              _refreshing = false;
              redraw();
            },
            [this](const std::string& failure) {
              _message = QStringLiteral("Nao foi possivel buscar os enderecos do ERP: ") + qs(failure);
              _refreshing = false;
              redraw();
            });
      },
      [this](const std::string& failure) {
        // A failure of the sync itself skips the address lookup.
        _message = QStringLiteral("Nao foi possivel buscar os enderecos do ERP: ") + qs(failure);
        _refreshing = false;
        redraw();
      });
}

void PdvNfe55IssueWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the dialog as "Fechar" does, only while nothing runs (see reject).
  // Enter in a field moves on to the next one: it never signs by itself.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      qobject_cast<QLineEdit*>(focusWidget())) {
    ui::pdvMoveFocusInLayout(this, true, false);
    event->accept();
    return;
  }
  // Other keys, Escape included, go to QDialog, which turns Escape into reject.
  QDialog::keyPressEvent(event);
}

void PdvNfe55IssueWindow::closeEvent(QCloseEvent* event) {
  // A close while busy is ignored, so a running issue or consult keeps its window.
  if (busy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

bool PdvNfe55IssueWindow::focusNextPrevChild(bool next) {
  // Tab order follows the layout; when the layout helper does not move focus, QDialog's own focus
  // chain is used.
  return ui::pdvMoveFocusInLayout(this, next, true) || QDialog::focusNextPrevChild(next);
}

void PdvNfe55IssueWindow::reject() {
  // Escape and the window's own close come here; only an idle dialog closes.
  if (!busy()) QDialog::reject();
}

}  // namespace velmora
