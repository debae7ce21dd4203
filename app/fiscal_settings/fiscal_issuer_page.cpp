/*
 * Qt page for the fiscal issuer profile and its certificate. The constructor builds the fixed
 * parts, then load creates the field edits and reads the saved profile on a background thread.
 * showForm then lays out the form, marks the page loaded and queues an automatic ERP prefill plus
 * a certificate check. Lookup buttons fill only empty fields, except the CNPJ lookup, whose
 * address values overwrite. The page's PdvBusy is shared by the busy buttons; save and testA3 hold
 * it until certificateStatus calls back. Every outcome is reported through one message label that
 * hides when empty.
 */
#include "app/fiscal_settings/fiscal_issuer_page.h"

#include <QClipboard>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/fiscal_settings/fiscal_issuer_lookups.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/nfce_sefaz_service.h"
#include "app/fiscal_settings/pdv_a3_picker.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/fiscal_settings/pdv_certificate_info_service.h"
#include "app/fiscal_settings/pdv_official_nfce_urls.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/fiscal_settings/fiscal_page_widgets.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

using ui::busyButton;
using fiscal_page::q;
using fiscal_page::s;
using fiscal_page::wrapped;

// Captions keyed like the fields. showForm calls at() for each key it lays out, so every such key
// needs an entry here, or at() throws.
const std::map<std::string, QString>& labels() {
  static const std::map<std::string, QString> all = {{"ie", QStringLiteral("Inscrição Estadual")},
                                                     {"crt", QStringLiteral("Regime CRT (1 ou 4)")},
                                                     {"municipality_code", QStringLiteral("Código IBGE municipal")},
                                                     {"municipality", QStringLiteral("Município")},
                                                     {"address_street", QStringLiteral("Logradouro")},
                                                     {"address_number", QStringLiteral("Número")},
                                                     {"address_district", QStringLiteral("Bairro")},
                                                     {"address_zip", QStringLiteral("CEP (8 dígitos)")},
                                                     {"qr_url", QStringLiteral("URL oficial de QR Code NFC-e")},
                                                     {"consulta_url", QStringLiteral("URL oficial de consulta NFC-e")},
                                                     {"csc_id", QStringLiteral("ID do CSC")}};
  return all;
}

// Reads the company CNPJ as text, or as its JSON dump when stored otherwise, keeping digits only.
// No row or a null CNPJ gives "".
std::string companyCnpjDigits(AppServices& services) {
  auto row = services.store().database().queryOne("SELECT cnpj FROM company LIMIT 1");
  if (!row || (*row)["cnpj"].is_null()) return std::string();
  const Json& cnpj = (*row)["cnpj"];
  return text::digitsOnly(cnpj.is_string() ? cnpj.get<std::string>() : cnpj.dump());
}

// Delegates to the IBGE service's list of states; used to tell a UF without known URLs from an
// invalid one.
bool knownUf(const std::string& uf) { return PdvIbgeMunicipalityService::knownState(uf); }

}  // namespace

// Widgets are created in the order they are used. _ufLine exists before setUf, and _testSefaz
// exists before the busy callback and load touch it.
FiscalIssuerPage::FiscalIssuerPage(AppServices& services, std::string operatorId, const QString& uf,
                                   int64_t environment, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operatorId(std::move(operatorId)),
      _uf(uf),
      _environment(environment),
      _busy(new ui::PdvBusy(this)) {
  setObjectName("fiscalIssuerPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(10);
  auto* divider = new QFrame;
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(ui::pdvColors().border.name()));
  column->addWidget(divider);
  auto* title = new QLabel(QStringLiteral("Emitente e certificado A1 · configuração fiscal"));
  title->setFont(ui::pdvFont(18, 800));
  column->addWidget(title);
  column->addWidget(
      wrapped(QStringLiteral("O certificado e o CSC ficam protegidos neste computador. Inscrição estadual e "
                             "regime tributário devem ser conferidos pelo responsável fiscal."),
              "muted"));
  auto* buttons = new QGridLayout;
  // Two to a row: the screen may be narrow.
  auto place = [buttons](QPushButton* b, int at) { buttons->addWidget(b, at / 2, at % 2); };
  place(busyButton(QStringLiteral("Trazer cadastro fiscal do ERP"), "issuer_erp_prefill", "outlined", *_busy, this,
                   [this] { loadFromLinkedErp(); }),
        0);
  place(busyButton(QStringLiteral("Buscar dados pelo CNPJ"), "issuer_cnpj_lookup", "outlined", *_busy, this,
                   [this] { lookUpCnpj(); }),
        1);
  place(busyButton(QStringLiteral("Trazer IE / CRT de XMLs da empresa"), "issuer_xml_import", "outlined", *_busy, this,
                   [this] { readFiscalFromImportedXml(); }),
        2);
  place(busyButton(QStringLiteral("Preencher URLs oficiais pela UF"), "issuer_suggest_urls", "outlined", *_busy, this,
                   [this] { suggestUrls(); }),
        3);
  // The portal's address stays at hand while a job runs.
  auto* portal = new QPushButton(QStringLiteral("URLs NFC-e — todas as UFs (portal oficial)"));
  // A plain QPushButton, not made by busyButton.
  portal->setObjectName("issuer_portal_urls");
  ui::setPdvRole(portal, "outlined");
  connect(portal, &QPushButton::clicked, this, [this] { copyPortalAddress(); });
  place(portal, 4);
  column->addLayout(buttons);
  _ufLine = wrapped(QString(), "muted");
  column->addWidget(_ufLine);
  // Writes the UF line, which needs _ufLine from just above.
  setUf(uf);
  _loading = new QProgressBar;
  // A 0..0 range shows Qt's indeterminate bar; it stays until showForm hides it.
  _loading->setRange(0, 0);
  _loading->setTextVisible(false);
  column->addWidget(_loading);
  _formHolder = new QWidget;
  _formHolder->hide();
  column->addWidget(_formHolder);
  _status = wrapped(QStringLiteral("Certificado ainda não verificado."), "muted");
  _status->setObjectName("issuer_certificate_status");
  _status->setFont(ui::pdvFont(12));
  column->addWidget(_status);
  auto* actions = new QHBoxLayout;
  auto* saveButton = busyButton(QStringLiteral("Salvar dados fiscais locais"), "issuer_save", "filled", *_busy, this,
                                [this] { save(); });
  // Environment 1 is labelled production; any other value is labelled homologação.
  _testSefaz = new QPushButton(environment == 1 ? QStringLiteral("Testar conexão · produção")
                                                : QStringLiteral("Testar SEFAZ · homologação"));
  _testSefaz->setObjectName("issuer_test_sefaz");
  ui::setPdvRole(_testSefaz, "outlined");
  // Disabled until showForm sets _loaded.
  _testSefaz->setEnabled(false);
  connect(_testSefaz, &QPushButton::clicked, this, [this] { testSefaz(); });
  actions->addWidget(saveButton);
  actions->addWidget(_testSefaz);
  actions->addStretch(1);
  column->addLayout(actions);
  _working = new QProgressBar;
  _working->setRange(0, 0);
  _working->setTextVisible(false);
  _working->hide();
  column->addWidget(_working);
  _message = wrapped(QString());
  _message->setObjectName("issuer_message");
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _message->hide();
  column->addWidget(_message);
  if (environment != 1)
    column->addWidget(wrapped(QStringLiteral("Ambiente de homologação: transmissão apenas por ação autorizada. Este "
                                             "diagnóstico não transmite XML automaticamente."),
                              "muted"));
  // The working bar mirrors busy, and the SEFAZ test stays off while a job runs or before the form
  // loads.
  _busy->onChange([this](bool busy) {
    _working->setVisible(busy);
    _testSefaz->setEnabled(_loaded && !busy);
  });
  // Called last, so every widget its callbacks touch already exists.
  load();
}

bool FiscalIssuerPage::busy() const { return _busy->busy(); }
// Hidden means empty, matching setMessage, which hides the label for empty text.
QString FiscalIssuerPage::message() const { return _message->isVisibleTo(this) ? _message->text() : QString(); }
QString FiscalIssuerPage::certificateStatusLine() const { return _status->text(); }
// Returns nullptr for a key with no edit.
QLineEdit* FiscalIssuerPage::field(const std::string& key) const {
  auto it = _fields.find(key);
  return it == _fields.end() ? nullptr : it->second;
}

void FiscalIssuerPage::setMessage(const QString& text) {
  _message->setText(text);
  _message->setVisible(!text.isEmpty());
}

// Later lookups read _uf when they run, so a change here applies to the next click.
void FiscalIssuerPage::setUf(const QString& uf) {
  _uf = uf;
  _ufLine->setText(QStringLiteral("UF ") + uf.toUpper() + QStringLiteral(" · ") +
                   (_environment == 1 ? QStringLiteral("Produção") : QStringLiteral("Homologação")));
}

// The edits are created before the background read so its callback can fill them; showForm places
// them later. The password and CSC edits are never filled from the saved row.
void FiscalIssuerPage::load() {
  for (const char* key : kKeys) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("issuer_") + key);
    _fields[key] = edit;
  }
  _password = new QLineEdit;
  _password->setObjectName("issuer_a1_password");
  _password->setEchoMode(QLineEdit::Password);
  _csc = new QLineEdit;
  _csc->setObjectName("issuer_csc_token");
  _csc->setEchoMode(QLineEdit::Password);
  auto& services = _services;
  const std::string op = _operatorId;
  // The worker gets services by reference and the operator id by copy. The company name is read
  // only when no profile is saved.
  runInBackground(
      this,
      [&services, op] {
        auto row = FiscalIssuerService(services).read(op);
        std::string name;
        if (!row) {
          auto company = services.store().database().queryOne("SELECT name FROM company LIMIT 1");
          if (company && (*company)["name"].is_string()) name = (*company)["name"].get<std::string>();
        }
        return std::make_pair(row.value_or(Json()), name);
      },
      [this](const std::pair<Json, std::string>& loaded) {
        _companyName = loaded.second;
        if (loaded.first.is_object())
          for (const char* key : kKeys) {
            // A missing key shows as empty. A non-string value is shown as its JSON dump, so 1
            // becomes "1".
            const Json& value = loaded.first.value(key, Json());
            _fields[key]->setText(value.is_null() ? QString()
                                                  : q(value.is_string() ? value.get<std::string>() : value.dump()));
          }
        // When the UF has a known pair, suggestUrls overwrites any saved URLs.
        suggestUrls();
        showForm();
      },
      [this](const std::string& error) {
        setMessage(q(error));
        showForm();
      });
}

void FiscalIssuerPage::showForm() {
  auto* form = new QVBoxLayout(_formHolder);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(8);
  // Each cell stacks a caption over its edit and is recorded in _cells, which layoutFields moves
  // around the grid.
  auto cell = [&](const std::string& key, const QString& label, QLineEdit* edit) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(label);
    ui::setPdvRole(caption, "muted");
    column->addWidget(caption);
    column->addWidget(edit);
    _cells[key] = box;
    return box;
  };
  _grid = new QGridLayout;
  _grid->setHorizontalSpacing(12);
  _grid->setVerticalSpacing(8);
  for (const char* key : kKeys) {
    // certificate_path is shown through the certificate line and buttons; csc_id goes in the CSC
    // row below.
    if (std::string(key) == "certificate_path" || std::string(key) == "csc_id") continue;
    cell(key, labels().at(key), _fields[key]);
  }
  form->addLayout(_grid);
  form->addWidget(new ui::PdvSectionTitle(QStringLiteral("Credenciais de QR Code e CSC"), ui::PdvIconKind::Lock));
  auto* cscRow = new QHBoxLayout;
  cscRow->addWidget(cell("csc_id", labels().at("csc_id"), _fields["csc_id"]));
  cscRow->addWidget(cell("csc_token", QStringLiteral("CSC (deixe em branco para manter)"), _csc));
  form->addLayout(cscRow);
  form->addWidget(
      new ui::PdvSectionTitle(QStringLiteral("Certificado digital A1 / A3"), ui::PdvIconKind::Shield));
  auto* certRow = new QHBoxLayout;
  auto* a1 = busyButton(QStringLiteral("Selecionar A1 · arquivo"), "issuer_choose_a1", "outlined", *_busy, this,
                        [this] { chooseCertificate(); });
  auto* a3 = busyButton(QStringLiteral("Selecionar A3 · token / cartão / provedor"), "issuer_choose_a3", "outlined",
                        *_busy, this, [this] { chooseA3(); });
  _testA3 = busyButton(QStringLiteral("Testar assinatura A3"), "issuer_test_a3", "outlined", *_busy, this,
                       [this] { testA3(); });
  certRow->addWidget(a1);
  certRow->addWidget(a3);
  certRow->addWidget(_testA3);
  certRow->addStretch(1);
  form->addLayout(certRow);
  _certificateLine = wrapped(QString());
  _certificateLine->setObjectName("issuer_certificate_line");
  _certificateLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addWidget(_certificateLine);
  _passwordCaption = new QLabel(QStringLiteral("Senha do certificado A1 (vazio mantém atual)"));
  ui::setPdvRole(_passwordCaption, "muted");
  form->addWidget(_passwordCaption);
  form->addWidget(_password);
  form->addWidget(wrapped(QStringLiteral("A3: instale o driver do fabricante e mantenha o dispositivo conectado. O PIN "
                                         "não é salvo; autorize na janela local quando solicitado."),
                          "muted"));
  // Any path change, typed or chosen, updates the certificate line and the A1/A3 controls.
  connect(_fields["certificate_path"], &QLineEdit::textChanged, this, [this] { refreshCertificate(); });
  refreshCertificate();
  layoutFields();
  _loading->hide();
  _formHolder->show();
  _loaded = true;
  // Enabled now unless a job is running; the busy callback keeps it in step afterwards.
  _testSefaz->setEnabled(!_busy->busy());
  QPointer<FiscalIssuerPage> self(this);
  // Runs on a later event-loop turn, and the QPointer skips it if the page is gone. The automatic
  // prefill suppresses the "link first" message, and the certificate is checked only when a path
  // is set.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->loadFromLinkedErp(true);
    if (!text::trim(self->_fields["certificate_path"]->text().toStdString()).empty()) self->certificateStatus();
  });
}

void FiscalIssuerPage::refreshCertificate() {
  const std::string reference = s(_fields["certificate_path"]->text());
  // An A3 reference shows the signing test and hides the A1 password and its caption.
  const bool a3 = PdvA3Service::isA3(reference);
  _certificateLine->setText(q(PdvA3Service::label(reference)));
  _testA3->setVisible(a3);
  _password->setVisible(!a3);
  _passwordCaption->setVisible(!a3);
}

// Uses two columns above 700 px and one below, and re-places only when the count changes. With two
// columns the sixth cell, at = 5, goes to row 2, column 1; csc_id and keys without a cell are
// skipped.
void FiscalIssuerPage::layoutFields() {
  // A resize can arrive before showForm creates the grid.
  if (!_grid) return;
  const int columns = width() > 700 ? 2 : 1;
  if (columns == _columns) return;
  _columns = columns;
  int at = 0;
  for (const char* key : kKeys) {
    auto it = _cells.find(key);
    if (it == _cells.end() || std::string(key) == "csc_id") continue;
    _grid->removeWidget(it->second);
    _grid->addWidget(it->second, at / columns, at % columns);
    ++at;
  }
}

void FiscalIssuerPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFields();
}

// The UF is trimmed and uppercased. A known pair overwrites both URL fields, a known UF without a
// pair only warns, and an unknown UF asks for a valid one; a thrown error becomes the message.
void FiscalIssuerPage::suggestUrls() {
  const std::string uf = text::toUpper(text::trim(s(_uf)));
  std::optional<OfficialNfceUrls> pair;
  try {
    pair = PdvOfficialNfceUrls::forState(uf, _environment);
  } catch (const std::exception& e) {
    return setMessage(q(e.what()));
  }
  if (pair) {
    _fields["qr_url"]->setText(q(pair->qrCodeUrl));
    _fields["consulta_url"]->setText(q(pair->consultaUrl));
  } else if (knownUf(uf)) {
    setMessage(QStringLiteral("UF ") + q(uf) +
               QStringLiteral(": consulte e valide os endereços QR Code e consulta no Portal Nacional NFC-e/ENCAT "
                              "antes de salvar em produção. Os links não foram preenchidos sem verificação da UF."));
  } else {
    setMessage(QStringLiteral("UF inválida: escolha uma das 27 UFs do Brasil."));
  }
}

// The portal base comes from preferences, with the QR-code path appended, and is copied to the
// clipboard as well as shown.
void FiscalIssuerPage::copyPortalAddress() {
  const QString address =
      q(PdvPublicLookupAddresses::nfcePortal(_services.preferences())) + QStringLiteral("/desenvolvedor/qrcode/");
  QGuiApplication::clipboard()->setText(address);
  setMessage(QStringLiteral("Fonte oficial das 27 UFs copiada. Cole no navegador: ") + address +
             QStringLiteral(". Confira também a consulta por chave no Portal NFC-e e não use links de outra "
                            "UF/ambiente."));
}

// Offers only .pfx and .p12 files; a cancel leaves the path untouched. Setting the text triggers
// refreshCertificate through textChanged.
void FiscalIssuerPage::chooseCertificate() {
  try {
    auto file = _services.fileDialogs().chooseFile(this, QStringLiteral("Certificado A1"),
                                                   QStringLiteral("Certificado A1"), {"pfx", "p12"});
    if (file) _fields["certificate_path"]->setText(q(file->string()));
  } catch (const std::exception& e) {
    setMessage(QStringLiteral("Não foi possível selecionar o certificado: ") + q(e.what()));
  }
}

// The picker answers later, so the QPointer guards the page. A cancel, meaning no reference,
// changes nothing, and choosing an A3 clears any A1 password.
void FiscalIssuerPage::chooseA3() {
  const std::string cnpj = companyCnpjDigits(_services);
  QPointer<FiscalIssuerPage> self(this);
  PdvA3Picker::choose(this, _services, cnpj, [self](const std::optional<std::string>& reference) {
    if (!self || !reference) return;
    self->_fields["certificate_path"]->setText(q(*reference));
    self->_password->clear();
    self->_status->setText(QStringLiteral("A3 selecionado. Teste a assinatura antes de emitir."));
  });
}

// done runs on every path: an empty reference, success or error. Callers end their busy state
// inside it.
void FiscalIssuerPage::certificateStatus(std::function<void()> done) {
  const std::string reference = text::trim(s(_fields["certificate_path"]->text()));
  if (reference.empty()) {
    if (done) done();
    return;
  }
  auto& services = _services;
  runInBackground(
      this,
      [&services, reference] {
        Json answer = PdvCertificateInfoService(services).read(reference);
        const std::string company = companyCnpjDigits(services);
        const Json& cnpj = answer.value("cnpj", Json());
        // A non-string or missing certificate CNPJ passes. A different CNPJ throws, and the error
        // callback shows it in the status line.
        const std::string digits = text::digitsOnly(cnpj.is_string() ? cnpj.get<std::string>() : std::string());
        if (!digits.empty() && digits != company)
          throwState("CNPJ do certificado não corresponde à empresa configurada.");
        return answer;
      },
      [this, done](const Json& answer) {
        const Json& until = answer.value("valid_until", Json());
        // An unreadable or absent date shows as "?/?/?".
        const QDateTime date = readIsoDateTime(until.is_string() ? q(until.get<std::string>()) : QString());
        const QString when =
            date.isValid() ? date.toLocalTime().toString(QStringLiteral("dd/MM/yyyy")) : QStringLiteral("?/?/?");
        const Json& subject = answer.value("subject", Json());
        // Counts as expired only when "expired" is a boolean true.
        const bool expired = answer.value("expired", Json()).is_boolean() && answer["expired"].get<bool>();
        _status->setText((expired ? QStringLiteral("EXPIRADO: ") : QStringLiteral("Válido até: ")) + when +
                         QStringLiteral(" · Titular: ") +
                         (subject.is_string() ? q(subject.get<std::string>()) : QString()));
        if (done) done();
      },
      [this, done](const std::string& error) {
        _status->setText(QStringLiteral("Não foi possível validar a data: ") + q(error));
        if (done) done();
      });
}

void FiscalIssuerPage::save() {
  // Refused before load or while another job holds busy. begin() takes busy, which the callbacks
  // release.
  if (!_loaded || !_busy->begin()) return;
  setMessage(QString());
  Json values = Json::object();
  // Each field is trimmed. The password and CSC are passed as typed, and the captions say empty
  // ones keep the stored values.
  for (const char* key : kKeys) values[key] = text::trim(s(_fields[key]->text()));
  const std::string password = s(_password->text());
  const std::string csc = s(_csc->text());
  auto& services = _services;
  const std::string op = _operatorId;
  // Busy lasts until the certificate's status line is written too.
  runInBackground(
      this, [&services, op, values, password, csc] { FiscalIssuerService(services).save(password, csc, values, op); },
      [this] {
        // The secrets are cleared only after a successful save; on failure they remain for a
        // retry.
        _password->clear();
        _csc->clear();
        certificateStatus([this] {
          setMessage(
              QStringLiteral("Perfil fiscal salvo. Diagnóstico disponível; emissão requer validações "
                             "fiscais e autorização do terminal."));
          _busy->end();
        });
      },
      [this](const std::string& error) {
        setMessage(QStringLiteral("Falha: ") + q(error));
        _busy->end();
      });
}

// Skipped while busy. It runs through runInBackground and does not take busy itself.
void FiscalIssuerPage::loadFromLinkedErp(bool automatic) {
  if (_busy->busy()) return;
  auto& services = _services;
  const std::string uf = s(_uf);
  runInBackground(
      this, [&services, uf] { return FiscalIssuerLookups::erpPrefill(services, uf); },
      [this, automatic](const std::optional<Json>& values) {
        if (!values) {
          if (!automatic) setMessage(QStringLiteral("Vincule a empresa e o terminal ao ERP primeiro."));
          return;
        }
        int filled = 0;
        for (const char* key : FiscalIssuerLookups::kPrefillKeys) {
          const std::string value = values->value(key, std::string());
          // Fills a field only when it is empty and the ERP value is not; with two such keys,
          // filled is 2 and the message says so.
          if (text::trim(s(_fields[key]->text())).empty() && !value.empty()) {
            _fields[key]->setText(q(value));
            ++filled;
          }
        }
        setMessage(filled == 0 ? QStringLiteral("ERP vinculado, mas não há novos campos vazios com dados fiscais "
                                                "disponíveis.")
                               : QStringLiteral("ERP: %1 campo(s) sugerido(s) para o emitente vinculado. Confira IE, "
                                                "CRT, endereço e município antes de salvar. Certificado A1, CSC, série "
                                                "e número não foram modificados.")
                                     .arg(filled));
      },
      [this](const std::string& error) { setMessage(QStringLiteral("Importação do ERP não concluída: ") + q(error)); });
}

// The company's CNPJ comes from the store. A non-string CNPJ becomes "", which the lookup refuses
// as invalid, and the stored company name stands in when the registry gives none.
void FiscalIssuerPage::lookUpCnpj() {
  auto& services = _services;
  const std::string uf = s(_uf);
  _busy->run(
      [&services, uf] {
        auto company = services.store().company();
        const std::string cnpj = company["cnpj"].is_string() ? company["cnpj"].get<std::string>() : std::string();
        const std::string name = company["name"].is_string() ? company["name"].get<std::string>() : std::string();
        auto answer =
            FiscalIssuerLookups::lookUpCnpj(services.http(), PdvPublicLookupAddresses::cnpj(services.preferences()),
                                            PdvPublicLookupAddresses::ibge(services.preferences()), cnpj, uf);
        if (answer.name.empty()) answer.name = name;
        return answer;
      },
      [this](const FiscalIssuerLookups::CnpjAnswer& answer) {
        // Non-empty address values overwrite filled fields, while IE and CRT go only into empty
        // ones.
        for (auto& [key, value] : answer.values.items())
          if (!value.get<std::string>().empty()) _fields[key]->setText(q(value.get<std::string>()));
        if (!answer.ie.empty() && text::trim(s(_fields["ie"]->text())).empty()) _fields["ie"]->setText(q(answer.ie));
        if (!answer.crt.empty() && text::trim(s(_fields["crt"]->text())).empty())
          _fields["crt"]->setText(q(answer.crt));
        // Uses the page's _uf, not the answer's.
        suggestUrls();
        setMessage(
            QStringLiteral("CNPJ consultado: ") + q(answer.name) +
            QStringLiteral(". Código IBGE consultado na fonte oficial quando necessário. A inscrição estadual só "
                           "é sugerida se estiver presente no ERP, na consulta ou nos XMLs do próprio emitente; "
                           "confira-a na SEFAZ."));
      },
      [this](const std::string& error) { setMessage(QStringLiteral("Consulta CNPJ: ") + q(error)); });
}

// Fills IE or CRT only when exactly one value was found and the field is empty. A disagreement
// arrives as the error message.
void FiscalIssuerPage::readFiscalFromImportedXml() {
  auto& services = _services;
  runInBackground(
      this,
      [&services] {
        return FiscalIssuerLookups::readFiscalFromImportedXml(services.store(), companyCnpjDigits(services));
      },
      [this](const FiscalIssuerLookups::XmlFindings& found) {
        if (found.registrations.size() == 1 && text::trim(s(_fields["ie"]->text())).empty())
          _fields["ie"]->setText(q(*found.registrations.begin()));
        if (found.regimes.size() == 1 && text::trim(s(_fields["crt"]->text())).empty())
          _fields["crt"]->setText(q(*found.regimes.begin()));
        setMessage(QStringLiteral("Dados obtidos de XMLs da própria empresa. IE: ") +
                   (found.registrations.empty() ? QStringLiteral("não encontrada") : QStringLiteral("encontrada")) +
                   QStringLiteral(" · CRT: ") +
                   (found.regimes.empty() ? QStringLiteral("não encontrado") : QStringLiteral("encontrado")) +
                   QStringLiteral(". Confira com o cadastro fiscal antes de salvar."));
      },
      [this](const std::string& error) { setMessage(QStringLiteral("Busca IE/CRT em XMLs: ") + q(error)); });
}

void FiscalIssuerPage::testSefaz() {
  if (!_loaded) return;
  auto& services = _services;
  const std::string op = _operatorId;
  const int64_t environment = _environment;
  // The previous message is cleared only when run returns true.
  if (_busy->run([&services, op] { return NfceSefazService(services).status(op); },
                 [this, environment](const Json& answer) {
                   setMessage(q(NfceSefazService::statusMessage(answer, environment)));
                 },
                 [this](const std::string& error) { setMessage(QStringLiteral("Diagnóstico SEFAZ: ") + q(error)); }))
    setMessage(QString());
}

void FiscalIssuerPage::testA3() {
  // Takes busy by hand so the signing test and the follow-up certificate check count as one job.
  if (!_busy->begin()) return;
  setMessage(QStringLiteral("Autorize no driver/token se solicitado."));
  auto& services = _services;
  const std::string reference = s(_fields["certificate_path"]->text());
  runInBackground(
      this, [&services, reference] { PdvA3Service(services.engine()).test(reference, companyCnpjDigits(services)); },
      [this] {
        setMessage(
            QStringLiteral("Assinaturas SHA-1 e SHA-256 verificadas localmente. Nenhuma nota emitida. Use "
                           "também o teste de conexão SEFAZ."));
        // Busy ends only after the status line is rewritten; on failure it ends at once.
        certificateStatus([this] { _busy->end(); });
      },
      [this](const std::string& error) {
        setMessage(QStringLiteral("Teste A3: ") + q(error));
        _busy->end();
      });
}

}  // namespace velmora
