/*
 * Builds the fiscal settings page after a background load and turns each button into
 * FiscalSettingsActions calls run off the UI thread, with the operator's questions asked on the UI
 * thread between the steps. _values keeps what has no widget (logo, payment catalogue, enabled
 * methods, whether NF-e 55 is configured), and values() lays the widgets' current text over it for
 * each action. Multi-step actions open with _busy->begin() and must reach _busy->end() on every
 * path, including cancel and failure. Callbacks hold a QPointer to the page, so work or dialogs
 * that finish after the page is destroyed do nothing.
 */
#include "app/fiscal_settings/fiscal_settings_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/common/background.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/erp_finance_routes.h"
#include "app/fiscal_settings/fiscal_issuer_page.h"
#include "app/fiscal_settings/fiscal_production_preflight_r14.h"
#include "app/fiscal_settings/fiscal_page_widgets.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "contract/base64.h"

namespace velmora {

namespace {

using ui::busyButton;
using fiscal_page::q;
using fiscal_page::s;
using fiscal_page::wrapped;

// A titled panel; its column is returned through `column`.
QWidget* panel(const QString& title, ui::PdvIconKind icon, QVBoxLayout*& column, const char* name = nullptr) {
  // The title (when not empty) and the caller's widgets go into `content`, which the PdvPanel
  // wraps; the negative stock panel passes an empty title and so has none.
  auto* content = new QWidget;
  column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (!title.isEmpty()) column->addWidget(new ui::PdvSectionTitle(title, icon));
  auto* box = new ui::PdvPanel(content);
  if (name) box->setObjectName(name);
  return box;
}

// Selects the entry whose data equals `current`, else the first one, so an unknown stored value
// shows the first option (an environment other than 1 or 2 shows homologation).
QComboBox* list(const std::vector<std::pair<QString, QString>>& entries, const QString& current) {
  auto* combo = new QComboBox;
  combo->setMinimumHeight(40);  // as tall as the text fields beside it
  for (const auto& [label, value] : entries) combo->addItem(label, value);
  const int at = combo->findData(current);
  combo->setCurrentIndex(at < 0 ? 0 : at);
  return combo;
}

// The fallback covers a combo with no current data.
QString comboValue(const QComboBox* combo, const QString& fallback) {
  const QString value = combo->currentData().toString();
  return value.isEmpty() ? fallback : value;
}

// Joins with no separator; the pieces carry their own spaces.
QString join(const QStringList& parts) { return parts.join(QString()); }

// One payment method of the catalogue: its switch titled with the method's label and,
// under the title, the subtitle with its fiscal code. A click anywhere on the row works
// the switch, as on the switch itself.
class PaymentMethodRow : public QWidget {
 public:
  // The switch spans both grid rows at the left and column 1 takes the spare width. The texts are
  // plain so that catalogue labels are never read as rich text.
  PaymentMethodRow(const QString& title, const QString& subtitle) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(0);
    _box = new QCheckBox;
    _box->setAccessibleName(title);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName("payment_method_title");
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(ui::pdvFont(15, 600));
    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setObjectName("payment_method_subtitle");
    subtitleLabel->setTextFormat(Qt::PlainText);
    ui::setPdvRole(subtitleLabel, "muted");
    subtitleLabel->setFont(ui::pdvFont(12));
    grid->addWidget(_box, 0, 0, 2, 1, Qt::AlignVCenter);
    grid->addWidget(titleLabel, 0, 1);
    grid->addWidget(subtitleLabel, 1, 1);
    grid->setColumnStretch(1, 1);
    setCursor(Qt::PointingHandCursor);
  }
  QCheckBox* checkBox() const { return _box; }

 protected:
  // Only a left-button release that is still inside the row and on an enabled row works the
  // switch; click() emits clicked, so the page reacts exactly as to a click on the switch.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint())) _box->click();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  QCheckBox* _box;
};

}  // namespace

// Shows only the title, the subtitle, an indeterminate progress bar and a stretch until the load
// answers; build() keeps the first two items and replaces the rest.
FiscalSettingsPage::FiscalSettingsPage(AppServices& services, std::string operatorId, QWidget* parent)
    : QWidget(parent), _services(services), _operatorId(std::move(operatorId)), _busy(new ui::PdvBusy(this)) {
  setObjectName("fiscalSettingsPage");
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(14);
  auto* title = new QLabel(QStringLiteral("Configuração fiscal e operacional"));
  title->setFont(ui::pdvFont(24, 800));
  _column->addWidget(title);
  _column->addWidget(
      wrapped(QStringLiteral("Configure a empresa e os padrões usados no cadastro de produtos."), "muted"));
  auto* progress = new QProgressBar;
  progress->setObjectName("fiscalSettingsLoading");
  // A range of 0 to 0 makes the bar indeterminate.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  _column->addWidget(progress);
  _column->addStretch(1);
  load();
}

bool FiscalSettingsPage::busy() const { return _busy->busy(); }

// Empty before build(), when there is no status label.
QString FiscalSettingsPage::statusMessage() const { return _status ? _status->text() : QString(); }

// Does nothing before build(); an empty text hides the label so it leaves no gap.
void FiscalSettingsPage::setStatus(const QString& text) {
  if (!_status) return;
  _status->setText(text);
  _status->setVisible(!text.isEmpty());
}

void FiscalSettingsPage::showProblem(const QString& text) {
  ui::pdvAsk(this, QStringLiteral("Configuração fiscal"), text, {QStringLiteral("Entendi")});
}

// The services are captured by reference and the operator id by value for the background call.
// When the load itself throws, the page is still built, with the error and the built-in methods as
// catalogue and as enabled methods.
void FiscalSettingsPage::load() {
  auto& services = _services;
  const std::string op = _operatorId;
  runInBackground(
      this, [&services, op] { return FiscalSettingsActions(services).load(op); },
      [this](const FiscalSettingsActions::Loaded& loaded) { build(loaded); },
      [this](const std::string& error) {
        FiscalSettingsActions::Loaded loaded;
        loaded.error = error;
        loaded.values.enabledMethods = PdvPaymentMethods::builtIns();
        loaded.values.catalog = PdvPaymentMethods::builtIns();
        build(loaded);
      });
}

namespace {

// `field` under its caption, at least 190 wide and growing with the row, added to `into`.
void captioned(const QString& label, QWidget* field, QVBoxLayout* into) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* caption = new QLabel(label);
  ui::setPdvRole(caption, "muted");
  field->setMinimumWidth(std::max(190, field->minimumSizeHint().width()));
  field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
  column->addWidget(caption);
  column->addWidget(field);
  into->addWidget(box);
}

}  // namespace

QLineEdit* FiscalSettingsPage::entry(const QString& label, const QString& value, QVBoxLayout* into, const char* name) {
  auto* field = new QLineEdit(value);
  if (name) field->setObjectName(name);
  captioned(label, field, into);
  return field;
}

// The loaded values become _values, the base that values() reads from on every later action.
void FiscalSettingsPage::build(const FiscalSettingsActions::Loaded& loaded) {
  _values = loaded.values;
  _manualContingency = loaded.manualContingency;
  // The progress bar and the stretch go; the body takes their place.
  while (_column->count() > 2) {
    QLayoutItem* item = _column->takeAt(2);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  _body = new QWidget;
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  _column->addWidget(_body);
  const FiscalPageValues& v = _values;

  // ---- Empresa e NFC-e ----
  QVBoxLayout* col = nullptr;
  body->addWidget(panel(QStringLiteral("Empresa e NFC-e"), ui::PdvIconKind::Building, col, "fiscal_company_panel"));
  col->addWidget(wrapped(q(loaded.companyName) + QStringLiteral(" · CNPJ ") + q(loaded.companyCnpj), "muted"));
  auto* row = new QHBoxLayout;
  auto* rowHolder = new QVBoxLayout;
  _uf = entry(QStringLiteral("UF da empresa"), q(v.uf), rowHolder, "fiscal_uf");
  row->addLayout(rowHolder);
  auto* envBox = new QVBoxLayout;
  // The item data are the environment numbers as text; the stored number picks the current item.
  _environment = list({{QStringLiteral("2 — Homologação"), "2"}, {QStringLiteral("1 — Produção"), "1"}},
                      QString::number(v.environment));
  _environment->setObjectName("fiscal_environment");
  _environment->setMinimumHeight(_uf->sizeHint().height());  // level with the fields beside it
  captioned(QStringLiteral("Ambiente NFC-e"), _environment, envBox);
  row->addLayout(envBox);
  auto* serieHolder = new QVBoxLayout;
  _serie = entry(QStringLiteral("Série NFC-e"), q(v.serie), serieHolder, "fiscal_serie");
  row->addLayout(serieHolder);
  auto* nextHolder = new QVBoxLayout;
  _next = entry(QStringLiteral("Próximo número"), q(v.nextNumber), nextHolder, "fiscal_next_number");
  row->addLayout(nextHolder);
  col->addLayout(row);
  auto* sync = busyButton(QStringLiteral("Sincronizar série exclusiva deste computador"),
                          "sync_exclusive_terminal_series", "outlined", *_busy, this, [this] { syncFiscalTerminal(); });
  col->addWidget(sync, 0, Qt::AlignLeft);
  col->addWidget(wrapped(
      QStringLiteral("Não é necessário cadastrar um novo caixa a cada instalação. O ERP mantém uma série exclusiva por "
                     "terminal; sincronize a reserva existente antes de tentar emitir NFC-e."),
      "muted"));
  // clicked, not toggled, starts the change, so the setChecked calls made when it ends or fails do
  // not start it again.
  _contingency = new QCheckBox(QStringLiteral("CONTINGÊNCIA NFC-e MANUAL"));
  _contingency->setObjectName("manual_nfce_contingency_toggle");
  _contingency->setChecked(_manualContingency);
  _busy->addControl(_contingency);
  connect(_contingency, &QCheckBox::clicked, this, [this](bool on) { toggleManualContingency(on); });
  col->addWidget(_contingency);
  _contingencyText = wrapped(QString(), "muted");
  col->addWidget(_contingencyText);
  col->addWidget(wrapped(
      QStringLiteral("O operador escolhe quando ativar ou desativar. A NFC-e em contingência somente pode ser usada em "
                     "situações técnicas que impeçam a autorização em tempo real. As notas ficam pendentes de envio à "
                     "SEFAZ; prazo no RJ: até o primeiro dia útil seguinte."),
      "muted"));
  _enabled = new QCheckBox(QStringLiteral("Habilitar emissão NFC-e ao finalizar venda"));
  _enabled->setObjectName("fiscal_nfce_enabled");
  _enabled->setChecked(v.enabled);
  // toggled updates the notices on every change of the NFC-e switch.
  connect(_enabled, &QCheckBox::toggled, this, [this] { refreshNotice(); });
  col->addWidget(_enabled);
  _enabledText = wrapped(QString(), "muted");
  col->addWidget(_enabledText);
  col->addWidget(wrapped(
      QStringLiteral("Links oficiais de SP e RJ sincronizados automaticamente ao salvar. No RJ, o parâmetro tpAmb "
                     "distingue produção e homologação. Demais estados exigem links oficiais previamente validados."),
      "muted"));
  // activated fires only on the operator's choice. The revision is bumped, the notices follow the
  // new environment, and the issuer page is rebuilt for it.
  connect(_environment, qOverload<int>(&QComboBox::activated), this, [this](int) {
    ++_issuerRevision;
    refreshNotice();
    renewIssuer();
  });
  // UF edits are handed to the existing issuer page instead of rebuilding it.
  connect(_uf, &QLineEdit::textChanged, this, [this](const QString& uf) {
    if (_issuer) _issuer->setUf(uf);
  });

  // ---- NF-e modelo 55 ----
  body->addWidget(panel(QStringLiteral("NF-e modelo 55 — padrões de emissão"), ui::PdvIconKind::Info, col,
                        "fiscal_nfe55_default_panel"));
  col->addWidget(wrapped(QStringLiteral("Configurados uma vez por empresa, separadamente da NFC-e modelo 65. A emissão "
                                        "pelo orçamento carrega estes valores automaticamente."),
                         "muted"));
  // A text read from the loaded NF-e 55 map; a missing key reads as empty.
  auto nfe = [&](const char* key) { return q(v.nfe55.value(key, std::string())); };
  auto* grid = new QGridLayout;
  int cell = 0;
  // Fields fill a three-column grid and are kept in _nfeFields by key, which values() reads back;
  // each object name is "nfe55_" followed by the key.
  auto nfeField = [&](const char* key, const QString& label) {
    auto* holder = new QVBoxLayout;
    _nfeFields[key] = entry(label, nfe(key), holder, (std::string("nfe55_") + key).c_str());
    grid->addLayout(holder, cell / 3, cell % 3);
    ++cell;
  };
  nfeField("natureza", QStringLiteral("Natureza da operação NF-e 55"));
  nfeField("serie", QStringLiteral("Série NF-e 55 exclusiva"));
  nfeField("numero_inicial", QStringLiteral("Próximo número NF-e 55"));
  col->addLayout(grid);
  auto* lists = new QGridLayout;
  int listCell = 0;
  // The lists fill a two-column grid and are kept in _nfeLists by key. values() reads four of them
  // with at(), so each of these keys must be created here.
  auto nfeList = [&](const char* key, const QString& label, const std::vector<std::pair<QString, QString>>& entries) {
    auto* holder = new QVBoxLayout;
    holder->setSpacing(2);
    auto* caption = new QLabel(label);
    ui::setPdvRole(caption, "muted");
    auto* combo = list(entries, nfe(key));
    combo->setObjectName(QString("nfe55_") + key);
    _busy->addControl(combo);
    holder->addWidget(caption);
    holder->addWidget(combo);
    lists->addLayout(holder, listCell / 2, listCell % 2);
    ++listCell;
    _nfeLists[key] = combo;
  };
  nfeList("ambiente", QStringLiteral("Ambiente NF-e 55"),
          {{QStringLiteral("Homologação"), "homologacao"}, {QStringLiteral("Produção"), "producao"}});
  nfeList("pagamento", QStringLiteral("Pagamento padrão"),
          {{QStringLiteral("Sem pagamento"), "90"},
           {QStringLiteral("Dinheiro"), "01"},
           {QStringLiteral("PIX"), "17"},
           {QStringLiteral("Cartão de crédito"), "03"},
           {QStringLiteral("Cartão de débito"), "04"},
           {QStringLiteral("Outros"), "99"}});
  nfeList("indicador_ie", QStringLiteral("Indicador IE padrão"),
          {{QStringLiteral("Não contribuinte"), "9"},
           {QStringLiteral("Contribuinte"), "1"},
           {QStringLiteral("Isento"), "2"}});
  nfeList("consumidor_final", QStringLiteral("Consumidor final"),
          {{QStringLiteral("Sim"), "sim"}, {QStringLiteral("Não"), "nao"}});
  col->addLayout(lists);
  auto* taxTitle = new QLabel(QStringLiteral("Tributação padrão da NF-e 55"));
  taxTitle->setFont(ui::pdvFont(14, 700));
  col->addWidget(taxTitle);
  col->addWidget(
      wrapped(QStringLiteral("Usada apenas em produtos configurados para seguir o padrão da empresa ou sem "
                             "tributação própria. A NF-e sempre preserva códigos específicos e o NCM de cada "
                             "produto."),
              "muted"));
  // A new grid with the count reset, so the six tax fields fill two rows of three. Together with
  // the first three fields and the four lists they make the thirteen NF-e 55 values.
  grid = new QGridLayout;
  cell = 0;
  nfeField("cfop", QStringLiteral("CFOP padrão NF-e 55"));
  nfeField("origem", QStringLiteral("Origem (0 a 8)"));
  nfeField("csosn", QStringLiteral("CSOSN"));
  nfeField("pis", QStringLiteral("CST PIS"));
  nfeField("cofins", QStringLiteral("CST COFINS"));
  nfeField("unidade", QStringLiteral("Unidade (UN, KG...)"));
  col->addLayout(grid);
  col->addWidget(
      wrapped(QStringLiteral(
                  "Série e numeração precisam ser conferidas com o ERP e outros emissores antes de salvar. Após usar "
                  "a série, o próximo número é controlado pelas NF-e locais e não pode ser reduzido manualmente. Os "
                  "códigos tributários devem seguir orientação contábil."),
              "muted"));
  auto* saveNfe = busyButton(QStringLiteral("Salvar padrões da NF-e 55"), "save_nfe55_fiscal_defaults", "outlined",
                             *_busy, this, [this] { saveNfe55Only(); });
  col->addWidget(saveNfe, 0, Qt::AlignLeft);
  // Shown when the loaded defaults are configured; the NF-e 55 save and the main save update it
  // afterwards.
  _nfeConfigured = wrapped(QStringLiteral("NF-e 55 configurada. Os próximos orçamentos usarão estes padrões fiscais."));
  _nfeConfigured->setVisible(v.nfe55Configured);
  col->addWidget(_nfeConfigured);

  // ---- Padrões tributários ----
  body->addWidget(panel(QStringLiteral("Padrões tributários da empresa"), ui::PdvIconKind::Info, col));
  col->addWidget(
      wrapped(QStringLiteral("Usados somente em produtos com “Usar padrão fiscal da empresa” habilitado."), "muted"));
  grid = new QGridLayout;
  cell = 0;
  // Same three-column placement as nfeField, with each field written to its own page member.
  auto taxField = [&](QLineEdit*& field, const QString& label, const std::string& value, const char* name) {
    auto* holder = new QVBoxLayout;
    field = entry(label, q(value), holder, name);
    grid->addLayout(holder, cell / 3, cell % 3);
    ++cell;
  };
  taxField(_cfop, QStringLiteral("CFOP padrão"), v.cfop, "company_cfop");
  taxField(_csosn, QStringLiteral("CSOSN padrão"), v.csosn, "company_csosn");
  taxField(_pis, QStringLiteral("CST PIS padrão"), v.pis, "company_pis");
  taxField(_cofins, QStringLiteral("CST COFINS padrão"), v.cofins, "company_cofins");
  taxField(_origin, QStringLiteral("Origem fiscal (0 a 8)"), v.origin, "company_origin");
  taxField(_unit, QStringLiteral("Unidade fiscal (ex.: UN, KG)"), v.unit, "company_unit");
  col->addLayout(grid);
  col->addWidget(wrapped(
      QStringLiteral("Os códigos precisam corresponder ao regime e às operações reais. NCM e CEST, quando aplicável, "
                     "permanecem vinculados ao produto. Os seis padrões serão usados em vendas NOVAS."),
      "muted"));

  // ---- Logomarca e cabeçalho ----
  body->addWidget(panel(QStringLiteral("Logomarca e cabeçalho dos orçamentos"), ui::PdvIconKind::Building, col,
                        "quote_logo_settings_panel"));
  col->addWidget(wrapped(QStringLiteral("O orçamento pode ser impresso em A4 ou em bobina de 58/80 mm. Ambos mantêm "
                                        "cliente, itens, transporte, totais e contatos."),
                         "muted"));
  // Fixed 160x90 box; refreshLogo scales the picture to fit 150x80 inside it.
  _logoPreview = new QLabel;
  _logoPreview->setObjectName("quote_logo_preview");
  _logoPreview->setFixedSize(160, 90);
  _logoPreview->setAlignment(Qt::AlignCenter);
  _logoPreview->setStyleSheet(QStringLiteral("background:white;border-radius:6px;"));
  col->addWidget(_logoPreview);
  _logoName = wrapped(QString(), "muted");
  col->addWidget(_logoName);
  auto* logoRow = new QHBoxLayout;
  auto* pick = busyButton(QStringLiteral("Selecionar logomarca PNG/JPEG"), "pick_quote_logo", "outlined", *_busy, this,
                          [this] { pickQuoteLogo(); });
  // Removing clears only _values; the stored logo changes only on a later save.
  _removeLogo = busyButton(QStringLiteral("Remover logomarca"), "remove_quote_logo", "text", *_busy, this, [this] {
    _values.logoBase64.clear();
    _values.logoName.clear();
    refreshLogo();
  });
  logoRow->addWidget(pick);
  logoRow->addWidget(_removeLogo);
  logoRow->addStretch(1);
  col->addLayout(logoRow);
  auto* contacts = new QHBoxLayout;
  auto* phoneHolder = new QVBoxLayout;
  _phone = entry(QStringLiteral("Telefone da empresa"), q(v.phone), phoneHolder, "company_quote_phone");
  auto* emailHolder = new QVBoxLayout;
  _email = entry(QStringLiteral("E-mail da empresa"), q(v.email), emailHolder, "company_quote_email");
  contacts->addLayout(phoneHolder);
  contacts->addLayout(emailHolder);
  col->addLayout(contacts);
  auto* formatCaption = new QLabel(QStringLiteral("Formato padrão do orçamento"));
  ui::setPdvRole(formatCaption, "muted");
  col->addWidget(formatCaption);
  _quoteFormat = list({{QStringLiteral("A4 — orçamento completo"), "a4"},
                       {QStringLiteral("Cupom 80 mm — completo"), "80"},
                       {QStringLiteral("Cupom 58 mm — completo"), "58"}},
                      q(v.quoteFormat));
  _quoteFormat->setObjectName("company_quote_paper_format");
  _busy->addControl(_quoteFormat);
  col->addWidget(_quoteFormat, 0, Qt::AlignLeft);
  col->addWidget(wrapped(QStringLiteral("A escolha vale para imprimir, salvar e compartilhar orçamentos. Não altera a "
                                        "largura do DANFE NFC-e."),
                         "muted"));
  auto* saveQuote = busyButton(QStringLiteral("Salvar logomarca, contatos e formato"), "save_quote_company_logo",
                               "outlined", *_busy, this, [this] { saveQuoteHeader(); });
  col->addWidget(saveQuote, 0, Qt::AlignLeft);
  // Called after _removeLogo exists, because refreshLogo shows or hides it.
  refreshLogo();

  // ---- Estoque negativo ----
  body->addWidget(panel(QString(), ui::PdvIconKind::Info, col));
  _negativeStock = new QCheckBox(QStringLiteral("Permitir estoque negativo"));
  _negativeStock->setObjectName("company_allow_negative_stock");
  _negativeStock->setChecked(v.allowNegativeStock);
  col->addWidget(_negativeStock);
  col->addWidget(wrapped(QStringLiteral("Quando ativo, vendas podem deixar saldo abaixo de zero. A movimentação "
                                        "permanece registrada."),
                         "muted"));

  // ---- Formas de pagamento e impressão ----
  body->addWidget(
      panel(QStringLiteral("Formas de pagamento e impressão"), ui::PdvIconKind::Check, col, "fiscal_payment_panel"));
  col->addWidget(wrapped(QStringLiteral("Selecione quais pagamentos aparecem no caixa."), "muted"));
  auto* add = new QPushButton(QStringLiteral("Nova forma de pagamento"));
  add->setObjectName("add_payment_method");
  ui::setPdvRole(add, "outlined");
  connect(add, &QPushButton::clicked, this, [this] { addPaymentMethod(); });
  col->addWidget(add, 0, Qt::AlignLeft);
  _paymentRows = new QVBoxLayout;
  _paymentRows->setSpacing(4);
  col->addLayout(_paymentRows);
  rebuildPayments();
  auto* paperRow = new QHBoxLayout;
  paperRow->addWidget(new QLabel(QStringLiteral("Bobina térmica: ")));
  _paper = list({{QStringLiteral("58 mm"), "58"}, {QStringLiteral("80 mm"), "80"}}, QString::number(v.paperMm));
  _paper->setObjectName("company_paper_mm");
  paperRow->addWidget(_paper);
  paperRow->addStretch(1);
  col->addLayout(paperRow);

  // ---- Ações ----
  auto* actions = new QHBoxLayout;
  auto* saveButton = busyButton(QStringLiteral("Salvar configurações"), "fiscal_settings_save", "filled", *_busy, this,
                                [this] { save(); });
  auto* readiness = busyButton(QStringLiteral("Verificar prontidão NFC-e de produção"), "fiscal_settings_readiness",
                               "outlined", *_busy, this, [this] { checkProductionReadiness(); });
  actions->addWidget(saveButton);
  actions->addWidget(readiness);
  actions->addStretch(1);
  body->addLayout(actions);
  _status = wrapped(QString());
  _status->setObjectName("fiscal_settings_status");
  _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body->addWidget(_status);
  // A load failure is shown here with its own prefix, on a page otherwise built with defaults.
  setStatus(loaded.error.empty() ? QString()
                                 : QStringLiteral("Não foi possível carregar as configurações: ") + q(loaded.error));
  auto* noticeBox = new QWidget;
  auto* noticeRow = new QHBoxLayout(noticeBox);
  noticeRow->setContentsMargins(0, 0, 0, 0);
  noticeRow->addWidget(ui::pdvIconLabel(ui::PdvIconKind::Shield, ui::pdvColors().brand, 22));
  _notice = wrapped(QString());
  _notice->setObjectName("fiscal_environment_notice");
  noticeRow->addWidget(_notice, 1);
  body->addWidget(new ui::PdvPanel(noticeBox));
  _issuerHolder = new QVBoxLayout;
  body->addLayout(_issuerHolder);
  // The notices and the issuer page come last because they read the environment, the NFC-e switch,
  // the contingency switch and the UF field, which must all exist by then.
  refreshNotice();
  renewIssuer();
  // save() refuses to run until this point.
  _loaded = true;
}

void FiscalSettingsPage::refreshNotice() {
  // Returns when the page has no notice yet, that is, before build() has created the widgets the
  // texts depend on.
  if (!_notice) return;
  // Production is the combo value "1"; homologation has one text, production has two, depending on
  // the NFC-e switch.
  const bool production = comboValue(_environment, "2") == "1";
  const bool enabled = _enabled->isChecked();
  _notice->setText(production
                       ? (enabled ? QStringLiteral("Produção selecionada: confira CSC de produção, certificado, "
                                                   "série e numeração antes de transmitir NFC-e real.")
                                  : QStringLiteral("Produção selecionada, mas emissão ainda desativada."))
                       : QStringLiteral("Homologação selecionada: documentos deste ambiente não têm valor fiscal."));
  _enabledText->setText(production ? QStringLiteral("PRODUÇÃO: vendas fiscais serão enviadas à SEFAZ e poderão gerar "
                                                    "documentos reais.")
                                   : QStringLiteral("HOMOLOGAÇÃO: autorização de notas de teste na SEFAZ."));
  _contingencyText->setText(
      _contingency->isChecked()
          ? QStringLiteral("ATIVADA — novas NFC-e serão assinadas em contingência offline (tpEmis=9).")
          : QStringLiteral("DESATIVADA — emissão normal (tpEmis=1). Toque para ativar quando necessário."));
}

// Removes the old issuer page, deleting it later, and creates a new one for the current UF and
// environment.
void FiscalSettingsPage::renewIssuer() {
  if (_issuer) {
    _issuerHolder->removeWidget(_issuer);
    _issuer->deleteLater();
  }
  _issuer = new FiscalIssuerPage(_services, _operatorId, _uf->text(), comboValue(_environment, "2").toLongLong());
  _issuerHolder->addWidget(_issuer);
}

// The preview and the remove button appear only when the base64 is not empty, decodes and loads as
// an image. The file name is shown on its own whenever one is held.
void FiscalSettingsPage::refreshLogo() {
  auto bytes = contract::base64Decode(_values.logoBase64);
  QPixmap picture;
  const bool shown = !_values.logoBase64.empty() && bytes &&
                     picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), bytes->size());
  _logoPreview->setVisible(shown);
  if (shown) _logoPreview->setPixmap(picture.scaled(150, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  _removeLogo->setVisible(shown);
  _logoName->setText(_values.logoName.empty() ? QString() : QStringLiteral("Arquivo: ") + q(_values.logoName));
  _logoName->setVisible(!_values.logoName.empty());
}

// Deletes all rows and recreates them from the catalogue, each switch checked when its key is in
// the enabled methods; this is also how a switch is put back to the state in _values.
void FiscalSettingsPage::rebuildPayments() {
  while (QLayoutItem* item = _paymentRows->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const std::string& key : _values.catalog) {
    auto* row = new PaymentMethodRow(q(PdvPaymentMethods::label(key)),
                                     QStringLiteral("Tipo fiscal: ") + q(PdvPaymentMethods::nfceCode(key)));
    row->setObjectName(q("payment_row_" + key));
    QCheckBox* box = row->checkBox();
    box->setObjectName(q("payment_method_" + key));
    box->setChecked(std::find(_values.enabledMethods.begin(), _values.enabledMethods.end(), key) !=
                    _values.enabledMethods.end());
    // _busy gets the whole row, not only the switch.
    _busy->addControl(row);  // the whole row, so its texts dim with the switch
    // The key is captured by value, as each row outlives this loop.
    connect(box, &QCheckBox::clicked, this, [this, key](bool on) { togglePaymentMethod(key, on); });
    _paymentRows->addWidget(row);
  }
}

// Before build() the loaded values come back unchanged. Otherwise every widget value is laid over
// _values, while the catalogue, the enabled methods and the logo come from _values alone. The nine
// NF-e 55 text fields and four lists overwrite the map's thirteen keys.
FiscalPageValues FiscalSettingsPage::values() const {
  FiscalPageValues v = _values;
  if (!_body) return v;
  v.uf = s(_uf->text());
  v.serie = s(_serie->text());
  v.nextNumber = s(_next->text());
  v.environment = comboValue(_environment, "2").toLongLong();
  v.enabled = _enabled->isChecked();
  v.cfop = s(_cfop->text());
  v.csosn = s(_csosn->text());
  v.pis = s(_pis->text());
  v.cofins = s(_cofins->text());
  v.origin = s(_origin->text());
  v.unit = s(_unit->text());
  v.allowNegativeStock = _negativeStock->isChecked();
  v.paperMm = comboValue(_paper, "80").toLongLong();
  v.quoteFormat = s(comboValue(_quoteFormat, "a4"));
  v.phone = s(_phone->text());
  v.email = s(_email->text());
  for (const auto& [key, field] : _nfeFields) v.nfe55[key] = s(field->text());
  v.nfe55["ambiente"] = s(comboValue(_nfeLists.at("ambiente"), "homologacao"));
  v.nfe55["pagamento"] = s(comboValue(_nfeLists.at("pagamento"), "90"));
  v.nfe55["indicador_ie"] = s(comboValue(_nfeLists.at("indicador_ie"), "9"));
  v.nfe55["consumidor_final"] = s(comboValue(_nfeLists.at("consumidor_final"), "sim"));
  return v;
}

// ---- main save ----

void FiscalSettingsPage::save() {
  // Ignored before the page is built and while another action holds _busy.
  if (!_loaded || !_busy->begin()) return;
  setStatus(QString());
  QPointer<FiscalSettingsPage> self(this);
  // Shows the refusal with the save prefix and releases _busy; after the page is gone it does
  // nothing.
  auto fail = [self](const std::string& error) {
    if (!self) return;
    self->showProblem(QStringLiteral("Erro ao salvar: ") + q(error));
    self->_busy->end();
  };
  const FiscalPageValues v = values();
  // Both checks run on the UI thread before any background step, with the same texts the action's
  // save uses, so no question is asked for a save that would be refused.
  if (!FiscalSettingsActions::contactsValid(v.phone, v.email)) return fail("Confira telefone e e-mail do orçamento.");
  if (v.enabledMethods.empty()) return fail("Ative pelo menos uma forma de pagamento.");
  auto& services = _services;
  const std::string op = _operatorId;
  // The last part: steps 4 to 8 with the answers collected.
  auto finish = [self, &services, op, v, fail](bool nfeYes) {
    if (!self) return;
    runInBackground(
        self.data(),
        [&services, op, v, nfeYes] {
          FiscalPageQuestions ask{
              [] { return std::optional<bool>(true); },
              [nfeYes](const std::string&, const std::string&) { return std::optional<bool>(nfeYes); }};
          FiscalSettingsActions actions(services);
          const std::string message = actions.save(v, op, ask).value_or("");
          return std::make_pair(message, actions.load(op).values.nfe55Configured);
        },
        [self](const std::pair<std::string, bool>& done) {
          self->_values.nfe55Configured = done.second;
          self->_nfeConfigured->setVisible(done.second);
          self->setStatus(q(done.first));
          self->_busy->end();
        },
        fail);
  };
  // The NF-e 55 question, when its step takes part and needs it.
  auto nfeStep = [self, &services, v, fail, finish] {
    if (!self) return;
    runInBackground(
        self.data(), [&services, v] { return FiscalSettingsActions(services).nfe55NeedsConfirmation(v); },
        [self, v, finish](std::optional<bool> needed) {
          // The dialog shows the trimmed series and next number, as the action compares them.
          if (!needed || !*needed) return finish(true);
          const std::string serie = text::trim(v.nfe55.value("serie", std::string()));
          const std::string next = text::trim(v.nfe55.value("numero_inicial", std::string()));
          // Answer 1 is the second button ("Confirmar série e numeração"); cancelling or closing
          // gives false, and the save then refuses at the NF-e 55 step.
          ui::pdvAsk(
              self, QStringLiteral("Confirmar série exclusiva NF-e 55"),
              join({QStringLiteral("Confirme que a série "), q(serie), QStringLiteral(" e o próximo número "), q(next),
                    QStringLiteral(" estão livres para este CNPJ em TODOS os emissores. NF-e 55 e NFC-e 65 "
                                   "usam numerações independentes. Esta operação não transmite documentos.")}),
              {QStringLiteral("Cancelar"), QStringLiteral("Confirmar série e numeração")},
              [finish](int answer) { finish(answer == 1); });
        },
        fail);
  };
  // The production question is asked only for enabled emission in environment 1. The stored
  // profile is checked in the background first, so a refusal comes before the question; the
  // action's save checks again in its own step.
  if (!(v.enabled && v.environment == 1)) return nfeStep();
  runInBackground(
      this, [&services, uf = v.uf] { FiscalSettingsActions(services).checkProductionActivation(uf); },
      [self, nfeStep, fail] {
        ui::pdvAsk(
            self, QStringLiteral("Ativar emissão fiscal em PRODUÇÃO?"),
            QStringLiteral("Ao concluir uma venda com NFC-e selecionada, o PDV tentará transmitir um documento "
                           "fiscal real à SEFAZ. Confira emitente, certificado A1/A3, tributação, série e "
                           "numeração antes de continuar. A autorização produz efeitos fiscais reais."),
            {QStringLiteral("Cancelar"), QStringLiteral("Ativar emissão real")}, [nfeStep, fail](int answer) {
              // Answer 1 is "Ativar emissão real"; any other answer fails with the text the action
              // would give.
              if (answer == 1)
                nfeStep();
              else
                fail("Ativação de produção cancelada.");
            });
      },
      fail);
}

// _busy->run guards and ends the busy state itself; an empty list of problems is reported as
// verified.
void FiscalSettingsPage::checkProductionReadiness() {
  auto& services = _services;
  const std::string op = _operatorId;
  _busy->run(
      [&services, op] { return FiscalProductionPreflightR14::inspect(services.store(), services.secureStorage(), op); },
      [this](const std::vector<std::string>& problems) {
        if (problems.empty())
          return showProblem(QStringLiteral(
              "Configuração fiscal local verificada para produção. A autorização de cada NFC-e depende da validação "
              "do documento e da resposta da SEFAZ. Esta conferência não transmite notas."));
        QString text = QStringLiteral("Pendências para produção NFC-e:\n\n- ");
        // The header already ends with "- ", so the first problem gets no separator.
        for (size_t i = 0; i < problems.size(); ++i) text += (i ? QStringLiteral("\n- ") : QString()) + q(problems[i]);
        showProblem(text);
      },
      [this](const std::string& error) { showProblem(QStringLiteral("Verificação fiscal falhou: ") + q(error)); });
}

// The click has already flipped the switch. Success records the new state; a failure, or a run
// that cannot start because the page is busy, puts the switch back to _manualContingency.
void FiscalSettingsPage::toggleManualContingency(bool on) {
  auto& services = _services;
  const std::string op = _operatorId;
  const bool started = _busy->run(
      [&services, op, on] { FiscalSettingsActions(services).setManualContingency(on, op); },
      [this, on] {
        _manualContingency = on;
        _contingency->setChecked(on);
        refreshNotice();
        setStatus(on ? QStringLiteral("CONTINGÊNCIA MANUAL ATIVADA. Novas NFC-e usarão tpEmis=9. A utilização fiscal "
                                      "exige problema técnico real. Transmita os XMLs após normalização.")
                     : QStringLiteral("Contingência manual desativada. Novas NFC-e usarão tpEmis=1. Cupons "
                                      "anteriormente emitidos em contingência mantêm sua chave."));
      },
      [this](const std::string& error) {
        _contingency->setChecked(_manualContingency);
        showProblem(QStringLiteral("Falha ao mudar contingência: ") + q(error));
      });
  if (!started) _contingency->setChecked(_manualContingency);
}

// The ERP reservation is made in the background. The page's series is then compared on the UI
// thread, with a question when they differ, and the row is stored in another background step.
// Success writes the ERP series and the next number stored back into the two fields.
void FiscalSettingsPage::syncFiscalTerminal() {
  if (!_busy->begin()) return;
  QPointer<FiscalSettingsPage> self(this);
  auto fail = [self](const std::string& error) {
    if (!self) return;
    self->showProblem(QStringLiteral("Não foi possível sincronizar a reserva fiscal: ") + q(error) +
                      QStringLiteral("\n\nAbra a Central de Caixas no ERP, escolha um terminal existente autorizado "
                                     "para ESTE computador ou cadastre um ID novo não utilizado e defina a série "
                                     "exclusiva. Não exclua terminais com histórico fiscal. Depois volte e sincronize "
                                     "aqui."));
    self->_busy->end();
  };
  auto& services = _services;
  const std::string op = _operatorId;
  runInBackground(
      this,
      [&services] {
        ErpBridgeProduction erp(services);
        return FiscalSettingsActions(services).reserveSeries(erp);
      },
      [self, &services, op, fail](FiscalSettingsActions::SeriesReservation reservation) {
        auto store = [self, &services, op, fail, reservation] {
          if (!self) return;
          // The page's values are read only when storing, so edits made while the dialog was open
          // are included.
          const FiscalPageValues v = self->values();
          runInBackground(
              self.data(),
              [&services, op, v, reservation] {
                return FiscalSettingsActions(services).storeSeries(v, reservation, op);
              },
              [self, reservation](int64_t next) {
                self->_serie->setText(QString::number(reservation.erpSerie));
                self->_next->setText(QString::number(next));
                self->setStatus(QStringLiteral(
                    "Série exclusiva sincronizada e salva automaticamente. Não é necessário cadastrar outra série nem "
                    "clicar em Salvar para concluir esta vinculação. Nenhuma NFC-e foi emitida."));
                self->_busy->end();
              },
              fail);
        };
        const QString local = self->_serie->text().trimmed();
        if (!FiscalSettingsActions::seriesNeedsConfirmation(s(local), reservation)) return store();
        ui::pdvAsk(
            self, QStringLiteral("Aplicar série exclusiva do terminal?"),
            join({QStringLiteral("O ERP autorizou a série "), QString::number(reservation.erpSerie),
                  QStringLiteral(" para este computador. Série local atual: "), local,
                  QStringLiteral(". O primeiro número reservado é "), QString::number(reservation.firstNumber),
                  QStringLiteral(". Confira antes de salvar: a numeração fiscal não pode ser reutilizada "
                                 "entre terminais.")}),
            {QStringLiteral("Cancelar"), QStringLiteral("Usar série autorizada")}, [self, store](int answer) {
              // Cancelling ends the busy state without storing; the page's series and next number
              // stay as typed.
              if (answer == 1)
                store();
              else if (self)
                self->_busy->end();
            });
      },
      fail);
}

// ---- NF-e 55 and quote header ----

void FiscalSettingsPage::saveNfe55Only() {
  // Same question and answer handling as the main save's NF-e 55 step, run on its own. When the
  // step does not take part, nothing is stored and the status asks for the three fields.
  if (!_busy->begin()) return;
  setStatus(QString());
  QPointer<FiscalSettingsPage> self(this);
  auto fail = [self](const std::string& error) {
    if (!self) return;
    self->showProblem(QStringLiteral("Não foi possível salvar os padrões da NF-e 55: ") + q(error));
    self->_busy->end();
  };
  auto& services = _services;
  const std::string op = _operatorId;
  const FiscalPageValues v = values();
  auto store = [self, &services, op, v, fail](bool yes) {
    if (!self) return;
    runInBackground(
        self.data(),
        [&services, op, v, yes] {
          return FiscalSettingsActions(services).persistNfe55(
              v, op, [yes](const std::string&, const std::string&) { return std::optional<bool>(yes); });
        },
        [self](bool configured) {
          self->_values.nfe55Configured = configured;
          self->_nfeConfigured->setVisible(configured);
          self->setStatus(configured ? QStringLiteral("Padrões NF-e 55 salvos. Os orçamentos usarão esses valores nas "
                                                      "próximas notas.")
                                     : QStringLiteral("Preencha a natureza, a série e o próximo número da NF-e 55."));
          self->_busy->end();
        },
        fail);
  };
  runInBackground(
      this, [&services, v] { return FiscalSettingsActions(services).nfe55NeedsConfirmation(v); },
      [self, v, store](std::optional<bool> needed) {
        if (!needed || !*needed) return store(true);
        ui::pdvAsk(
            self, QStringLiteral("Confirmar série exclusiva NF-e 55"),
            join({QStringLiteral("Confirme que a série "), q(text::trim(v.nfe55.value("serie", std::string()))),
                  QStringLiteral(" e o próximo número "), q(text::trim(v.nfe55.value("numero_inicial", std::string()))),
                  QStringLiteral(" estão livres para este CNPJ em TODOS os emissores. NF-e 55 e NFC-e 65 "
                                 "usam numerações independentes. Esta operação não transmite documentos.")}),
            {QStringLiteral("Cancelar"), QStringLiteral("Confirmar série e numeração")},
            [store](int answer) { store(answer == 1); });
      },
      fail);
}

// Stores the contacts, the format and the logo held in _values.
void FiscalSettingsPage::saveQuoteHeader() {
  auto& services = _services;
  const std::string op = _operatorId;
  const FiscalPageValues v = values();
  _busy->run(
      [&services, op, v] { FiscalSettingsActions(services).saveQuoteHeader(v, op); },
      [this] { setStatus(QStringLiteral("Logomarca e dados dos orçamentos salvos.")); },
      [this](const std::string& error) { showProblem(QStringLiteral("Falha ao salvar logomarca: ") + q(error)); });
}

// The file is chosen on the UI thread and read and checked in the background. A good logo only
// updates _values and the preview; nothing is stored until a save.
void FiscalSettingsPage::pickQuoteLogo() {
  if (_busy->busy()) return;
  auto file = _services.fileDialogs().chooseFile(this, QStringLiteral("Logomarca da empresa"),
                                                 QStringLiteral("Logomarca da empresa"), {"png", "jpg", "jpeg"});
  if (!file) return;
  const std::filesystem::path path = *file;
  runInBackground(
      this,
      [path] {
        // An unreadable file gives empty bytes, which checkLogo refuses with the size text.
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return FiscalSettingsActions::checkLogo(bytes);
      },
      [this, path](const std::string& encoded) {
        _values.logoBase64 = encoded;
        _values.logoName = path.filename().string();
        refreshLogo();
      },
      [this](const std::string& error) { showProblem(QStringLiteral("Logomarca: ") + q(error)); });
}

// ---- payment methods ----

void FiscalSettingsPage::addPaymentMethod() {
  // The limit of 12 counts every catalogue entry, built-ins included.
  if (_values.catalog.size() >= 12) return setStatus(QStringLiteral("Limite de 12 formas cadastradas por empresa."));
  auto* dialog = new QDialog(this);
  dialog->setObjectName("payment_method_dialog");
  dialog->setWindowTitle(QStringLiteral("Nova forma de pagamento"));
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(QStringLiteral("Nome")));
  auto* name = new QLineEdit;
  name->setObjectName("payment_method_name");
  // The field limits characters while the action's rule counts bytes, so a 20-character name with
  // accents can still be refused.
  name->setMaxLength(20);
  column->addWidget(name);
  auto* error = wrapped(QString(), "error");
  error->setObjectName("payment_method_error");
  error->hide();
  column->addWidget(error);
  column->addWidget(new QLabel(QStringLiteral("Classificação fiscal")));
  auto* code = new QComboBox;
  code->setObjectName("payment_method_code");
  for (const auto& c : PdvPaymentMethods::classifications()) code->addItem(q(c.label), q(c.code));
  code->setCurrentIndex(code->findData("18"));
  column->addWidget(code);
  column->addWidget(wrapped(
      QStringLiteral("Somente recebimentos efetivos. Para crediário ou boleto em aberto, use o financeiro."), "muted"));
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
  auto* add = buttons->addButton(QStringLiteral("Adicionar"), QDialogButtonBox::AcceptRole);
  add->setObjectName("payment_method_add");
  column->addWidget(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // newPaymentMethod refuses with the dialog's text, which is shown while the dialog stays open.
  // An accepted key joins the catalogue switched off, because enabledMethods does not change.
  connect(add, &QPushButton::clicked, dialog, [this, dialog, name, code, error] {
    try {
      const std::string key =
          FiscalSettingsActions::newPaymentMethod(_values.catalog, s(name->text()), s(code->currentData().toString()));
      _values.catalog.push_back(key);
      rebuildPayments();
      dialog->accept();
    } catch (const std::exception& e) {
      error->setText(QString::fromUtf8(e.what()));
      error->show();
    }
  });
  // The dialog deletes itself when it closes, whether accepted or not.
  connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  name->setFocus();
  dialog->open();
}

void FiscalSettingsPage::togglePaymentMethod(const std::string& key, bool on) {
  // Removing before appending keeps one entry per key; turning a method on again moves it to the
  // end of the list.
  auto setEnabled = [this, key](bool value) {
    auto& list = _values.enabledMethods;
    list.erase(std::remove(list.begin(), list.end(), key), list.end());
    if (value) list.push_back(key);
  };
  // A click during another action does not change anything: rebuilding puts the switches back to
  // _values.
  if (_busy->busy()) return rebuildPayments();
  const auto& builtIns = PdvPaymentMethods::builtIns();
  const bool builtIn = std::find(builtIns.begin(), builtIns.end(), key) != builtIns.end();
  // Switching off, a built-in method, or no ERP mode changes only the list in _values.
  if (!on || builtIn || !_services.integrationModes().erp()) return setEnabled(on);
  // The ERP link path: the method stays off until the ERP confirms an account for it.
  rebuildPayments();
  // begin()'s result is not checked, as the busy state was ruled out just above.
  _busy->begin();
  QPointer<FiscalSettingsPage> self(this);
  auto fail = [self](const std::string& error) {
    if (!self) return;
    self->setStatus(QStringLiteral("Não foi possível ativar: ") + q(error));
    self->rebuildPayments();
    self->_busy->end();
  };
  auto& services = _services;
  const std::string op = _operatorId;
  runInBackground(
      this,
      [&services] {
        ErpBridgeProduction erp(services);
        auto accounts = FiscalSettingsActions::activeAccounts(ErpFinanceRoutes(erp).financeSnapshot());
        // No active account becomes a refusal through fail, which shows it and rebuilds the rows.
        if (accounts.empty()) throwState("Não há conta financeira ativa no ERP.");
        return accounts;
      },
      [self, &services, op, key, fail, setEnabled](const std::vector<Json>& accounts) {
        auto* dialog = new QDialog(self);
        dialog->setObjectName("payment_account_dialog");
        dialog->setWindowTitle(QStringLiteral("Vincular ") + q(PdvPaymentMethods::label(key)));
        auto* column = new QVBoxLayout(dialog);
        column->addWidget(
            wrapped(QStringLiteral("Selecione a conta que recebe estes valores. O vínculo preserva o "
                                   "histórico e não pode ser trocado depois.")));
        column->addWidget(new QLabel(QStringLiteral("Conta financeira do ERP")));
        auto* choice = new QComboBox;
        choice->setObjectName("payment_account_choice");
        // A string id is used as is and any other id as its JSON text (7 becomes "7"). A missing
        // or non-text name shows "Conta", elided to 320 pixels.
        for (const Json& account : accounts) {
          const Json& id = account["id"];
          const std::string name = account.contains("nome") && account["nome"].is_string()
                                       ? account["nome"].get<std::string>()
                                       : std::string("Conta");
          choice->addItem(QFontMetrics(choice->font()).elidedText(q(name), Qt::ElideRight, 320),
                          q(id.is_string() ? id.get<std::string>() : id.dump()));
        }
        // Nothing is chosen at first, so "Vincular e ativar" stays disabled until an account is
        // picked.
        choice->setCurrentIndex(-1);
        column->addWidget(choice);
        auto* buttons = new QDialogButtonBox;
        auto* cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
        auto* link = buttons->addButton(QStringLiteral("Vincular e ativar"), QDialogButtonBox::AcceptRole);
        link->setObjectName("payment_account_link");
        link->setEnabled(false);
        column->addWidget(buttons);
        connect(choice, qOverload<int>(&QComboBox::currentIndexChanged), link,
                [link](int index) { link->setEnabled(index >= 0); });
        connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        connect(link, &QPushButton::clicked, dialog, &QDialog::accept);
        // Cancelling, closing or having no choice only ends the busy state, and the method stays
        // off.
        connect(dialog, &QDialog::finished, dialog, [=, &services](int result) {
          dialog->deleteLater();
          if (!self) return;
          if (result != QDialog::Accepted || choice->currentIndex() < 0) {
            self->_busy->end();
            return;
          }
          const std::string account = s(choice->currentData().toString());
          runInBackground(
              self.data(),
              [&services, account, key, op] {
                ErpBridgeProduction erp(services);
                ErpFinanceRoutes(erp).mapPaymentMethod(account, key, op);
              },
              [self, setEnabled] {
                // Only the local list changes, so the status tells the operator to save the
                // settings to store it.
                setEnabled(true);
                self->rebuildPayments();
                self->setStatus(QStringLiteral("Conta vinculada. Salve as configurações."));
                self->_busy->end();
              },
              fail);
        });
        dialog->open();
      },
      fail);
}

}  // namespace velmora
