/*
 * Builds the till's device settings dialog and runs each of its actions through one PdvBusy
 * runner, so only one request is in flight at a time. Editing a field only changes widgets and
 * _printer; PdvDeviceIntegration is called only inside the runner's work lambdas. Those lambdas
 * take copies of the field values and a reference to the services. Each result callback holds a
 * QPointer and acts only while the dialog exists and is visible. refresh() derives every widget's
 * visibility and enabled state from the busy flag, the token text and _printer, and runs again
 * whenever the busy state changes.
 */
#include "app/devices/pdv_devices_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/common/background.h"
#include "app/common/text.h"
#include "app/devices/pdv_device_integration.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/common/peer_json.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Returns a word-wrapped label; when role is given, it is set as the style role through
// ui::setPdvRole.
QLabel* wrapped(const QString& text, QWidget* parent, const char* role = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  if (role) ui::setPdvRole(label, role);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLineEdit* secretField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setStyleSheet("lineedit-password-character: 8226;");  // "•"
  return field;
}

// Returns object[key] only when object is an object that holds an object under key, and an empty
// object otherwise, so chained lookups on a malformed answer never throw.
Json objectIn(const Json& object, const char* key) {
  if (!object.is_object()) return Json::object();
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

PdvDevicesDialog::PdvDevicesDialog(AppServices& services, std::string operatorId, const Json& settings, QWidget* parent)
    : QDialog(parent), _services(services), _operatorId(std::move(operatorId)) {
  setWindowTitle("Equipamentos do caixa");
  setMinimumWidth(520);
  _busy = new ui::PdvBusy(this);
  // Reads a string setting; a missing key or a non-string value gives an empty string.
  auto text = [&](const char* key) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // _printer holds the chosen printer apart from the combo box, which stays empty until a search
  // lists printers.
  _printer = text("printer");

  // The settings and tests scroll when the screen is short; the actions stay under them.
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->addWidget(
      wrapped("Gaveta ESC/POS via impressora térmica do sistema. Instale o Velmora Print Bridge no caixa.", this));

  layout->addWidget(new QLabel("Token local do Print Bridge", this));
  _token = secretField(this);
  // The token comes from load, which merges it from secure storage; the PIN field always starts
  // empty.
  _token->setText(q(text("token")));
  layout->addWidget(_token);

  layout->addWidget(new QLabel("PIN da gaveta", this));
  _pin = secretField(this);
  _pin->setPlaceholderText("Vazio mantém o PIN atual");
  // Nine characters is the longest PIN that save accepts (1 to 9 digits).
  _pin->setMaxLength(9);
  layout->addWidget(_pin);

  _search = new QPushButton("Buscar impressoras do sistema", this);
  ui::setPdvRole(_search, "outlined");
  layout->addWidget(_search);

  _printerChoiceLabel = new QLabel("Impressora da gaveta", this);
  layout->addWidget(_printerChoiceLabel);
  _printerChoice = new QComboBox(this);
  _printerChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  _printerChoice->setMinimumContentsLength(24);
  layout->addWidget(_printerChoice);
  _currentPrinter = new QLabel(this);
  _currentPrinter->setWordWrap(true);
  layout->addWidget(_currentPrinter);

  _autoOpen = new QCheckBox("Abrir após venda em dinheiro", this);
  _autoOpen->setChecked(jsonIsTrue(settings, "cashAutoOpen"));
  layout->addWidget(_autoOpen);
  layout->addWidget(wrapped("Desativado por padrão; só depois de gravar a venda.", this, "muted"));

  _drawer = new QPushButton("Testar gaveta", this);
  ui::setPdvRole(_drawer, "outlined");
  layout->addWidget(_drawer);

  layout->addWidget(divider(this));
  layout->addWidget(
      wrapped("Balança: utilize o Velmora Equipamentos Agent com porta serial ou TCP, e faça a leitura apenas com peso "
              "estável.",
              this));
  _weight = new QPushButton("Testar leitura de peso", this);
  ui::setPdvRole(_weight, "outlined");
  layout->addWidget(_weight);

  layout->addWidget(divider(this));
  layout->addWidget(wrapped(
      "TEF PayGo / SiTef: requer credenciais e homologação. Detecção não significa autorização para cobrar.", this));
  _tef = new QPushButton("Verificar instalação TEF", this);
  ui::setPdvRole(_tef, "outlined");
  layout->addWidget(_tef);

  // Mouse selection lets the operator copy an error text.
  _message = wrapped("", this);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(_message);

  layout->addStretch();
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  _cancel = new QPushButton("Cancelar", this);
  ui::setPdvRole(_cancel, "text");
  _save = new QPushButton("Salvar", this);
  ui::setPdvRole(_save, "filled");
  actions->addWidget(_cancel);
  actions->addWidget(_save);
  outer->addLayout(actions);
  // The height is the content plus room for the buttons, capped at 90% of the available height.
  // For example, 700 px of content on a 720 px screen gives min(780, 648) = 648. With no screen,
  // the dialog keeps its default size.
  const int wanted = body->sizeHint().height() + 80;
  if (QScreen* screen = this->screen()) resize(560, std::min(wanted, screen->availableGeometry().height() * 9 / 10));

  // Any token edit reruns refresh, which enables the drawer and TEF buttons only when there is a
  // token.
  connect(_token, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(_search, &QPushButton::clicked, this, [this] { searchPrinters(); });
  // _filling blocks this handler while fillPrinterChoice rebuilds the list, because clear and
  // setCurrentIndex emit index changes. A -1 index, meaning nothing is chosen, is ignored too, so
  // _printer keeps its value.
  connect(_printerChoice, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (_filling || index < 0 || index >= static_cast<int>(_printers.size())) return;
    _printer = _printers[index];
    refresh();
  });
  connect(_drawer, &QPushButton::clicked, this, [this] { testDrawer(); });
  connect(_weight, &QPushButton::clicked, this, [this] { testWeight(); });
  connect(_tef, &QPushButton::clicked, this, [this] { checkTef(); });
  connect(_cancel, &QPushButton::clicked, this, [this] {
    // Cancel does nothing while a request is running.
    if (!busy()) reject();
  });
  connect(_save, &QPushButton::clicked, this, [this] { saveSettings(); });
  _busy->onChange([this](bool) { refresh(); });

  // At this point the list is empty, so the box is only cleared, and refresh shows the saved
  // printer as a label instead.
  fillPrinterChoice();
  refresh();
  _token->setFocus();
}

bool PdvDevicesDialog::busy() const { return _busy->busy(); }

// The label is hidden when the text is empty, so no blank line takes space in the layout.
void PdvDevicesDialog::setMessage(const QString& text) {
  _message->setText(text);
  _message->setVisible(!text.isEmpty());
}

// Each item shows its name elided to 360 px, with the full name kept as data and tooltip. The
// saved printer is selected when listed; otherwise index -1 leaves nothing chosen.
void PdvDevicesDialog::fillPrinterChoice() {
  _filling = true;
  _printerChoice->clear();
  const QFontMetrics metrics(_printerChoice->font());
  int current = -1;
  for (size_t i = 0; i < _printers.size(); ++i) {
    const QString name = q(_printers[i]);
    _printerChoice->addItem(metrics.elidedText(name, Qt::ElideRight, 360), name);
    _printerChoice->setItemData(static_cast<int>(i), name, Qt::ToolTipRole);
    if (_printers[i] == _printer) current = static_cast<int>(i);
  }
  _printerChoice->setCurrentIndex(current);
  _filling = false;
}

void PdvDevicesDialog::refresh() {
  const bool idle = !busy();
  const bool hasToken = !_token->text().isEmpty();
  const bool listed = !_printers.empty();
  // The combo box appears only after a search found printers; before that, a saved printer is
  // shown as text.
  _printerChoiceLabel->setVisible(listed);
  _printerChoice->setVisible(listed);
  _currentPrinter->setVisible(!listed && !_printer.empty());
  _currentPrinter->setText("Impressora atual: " + q(_printer));
  _search->setEnabled(idle);
  // The drawer test needs a non-empty token as typed plus a printer, while TEF needs a token that
  // is non-empty after trimming. A token of spaces therefore enables the drawer test but not TEF.
  _drawer->setEnabled(idle && hasToken && !_printer.empty());
  _weight->setEnabled(idle);
  _tef->setEnabled(idle && !_token->text().trimmed().isEmpty());
  _cancel->setEnabled(idle);
  _save->setEnabled(idle);
  // Applies the current message again so its visibility follows its text.
  setMessage(_message->text());
}

void PdvDevicesDialog::searchPrinters() {
  if (busy()) return;
  setMessage("");
  AppServices& services = _services;
  // Values are copied on the UI thread before the work runs elsewhere. services is captured by
  // reference, so the AppServices must outlive the request.
  const std::string token = _token->text().toStdString();
  QPointer<PdvDevicesDialog> self(this);
  _busy->run([&services, token] { return PdvDeviceIntegration::printers(services, token); },
             [self](std::vector<std::string> names) {
               // The QPointer is null once the dialog is deleted, and a hidden dialog also drops
               // the result.
               if (!self || !self->isVisible()) return;
               self->_printers = std::move(names);
               // A chosen printer missing from the new list is cleared, which keeps the drawer
               // test disabled until a listed printer is picked.
               if (std::find(self->_printers.begin(), self->_printers.end(), self->_printer) == self->_printers.end())
                 self->_printer.clear();
               self->fillPrinterChoice();
               self->refresh();
             },
             [self](const std::string& error) {
               if (self && self->isVisible()) self->setMessage(q(error));
             });
}

void PdvDevicesDialog::testDrawer() {
  if (busy()) return;
  setMessage("");
  AppServices& services = _services;
  // The printer sent is _printer at click time, not the combo box text.
  const std::string token = _token->text().toStdString(), printer = _printer, op = _operatorId;
  QPointer<PdvDevicesDialog> self(this);
  _busy->run([&services, op, token, printer] { PdvDeviceIntegration::testDrawer(services, op, token, printer); },
             [self] {
               if (self && self->isVisible()) self->setMessage("Comando enviado (confira a abertura física).");
             },
             [self](const std::string& error) {
               if (self && self->isVisible()) self->setMessage(q(error));
             });
}

void PdvDevicesDialog::testWeight() {
  if (busy()) return;
  setMessage("");
  AppServices& services = _services;
  QPointer<PdvDevicesDialog> self(this);
  _busy->run([&services] { return PdvDeviceIntegration::readStableWeightKg(services); },
             [self](double kg) {
               if (!self || !self->isVisible()) return;
               // The weight is shown with three decimals through contract::fixedText.
               self->setMessage(QString("Peso estável: ") + QString::fromStdString(contract::fixedText(kg, 3)) + " kg");
             },
             [self](const std::string& error) {
               if (self && self->isVisible()) self->setMessage(q(error));
             });
}

void PdvDevicesDialog::checkTef() {
  if (busy()) return;
  setMessage("");
  AppServices& services = _services;
  const std::string token = _token->text().toStdString();
  QPointer<PdvDevicesDialog> self(this);
  _busy->run([&services, token] { return PdvDeviceIntegration::tefStatus(services, token); },
             [self](Json answer) {
               if (!self || !self->isVisible()) return;
               // A missing or non-object providers entry, or a missing provider, reads as "não"
               // rather than failing.
               const Json providers = objectIn(answer, "providers");
               auto yes = [&](const char* key) {
                 return jsonIsTrue(objectIn(providers, key), "detected") ? "sim" : "não";
               };
               self->setMessage(QString("PayGo instalado: ") + yes("paygo_windows") +
                                "; SiTef instalado: " + yes("clisitef") + ". TEF NÃO homologado.");
             },
             [self](const std::string& error) {
               if (self && self->isVisible()) self->setMessage(q(error));
             });
}

void PdvDevicesDialog::saveSettings() {
  if (busy()) return;
  setMessage("");
  AppServices& services = _services;
  // The PIN may be empty, which the placeholder presents as keeping the current PIN.
  const std::string token = _token->text().toStdString(), pin = _pin->text().toStdString(), printer = _printer,
                    op = _operatorId;
  const bool autoOpen = _autoOpen->isChecked();
  QPointer<PdvDevicesDialog> self(this);
  _busy->run([&services, op, autoOpen, printer, token,
              pin] { PdvDeviceIntegration::save(services, op, autoOpen, printer, token, pin); },
             [self] {
               // The dialog closes only after save succeeded; on failure it stays open and shows
               // the error.
               if (self && self->isVisible()) self->accept();
             },
             [self](const std::string& error) {
               if (self && self->isVisible()) self->setMessage(q(error));
             });
}

void showPdvDevicesDialog(AppServices& services, QWidget* screen, const std::string& operatorId,
                          std::function<void(std::optional<std::string>)> done) {
  // owner tells whether the screen still exists when the background load returns.
  QPointer<QWidget> owner(screen);
  runInBackground(
      screen, [&services] { return PdvDeviceIntegration::load(services); },
      [&services, owner, operatorId, done](Json settings) {
        // If the screen closed or was hidden during the load, no dialog opens and done is never
        // called.
        if (!owner || !owner->isVisible()) return;
        // The dialog is parented to owner, and WA_DeleteOnClose frees it once it closes.
        auto* dialog = new PdvDevicesDialog(services, operatorId, settings, owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        // owner is the connection's context, so done is not called if the screen is destroyed
        // before the dialog finishes.
        QObject::connect(dialog, &QDialog::finished, owner, [done] {
          if (done) done(std::nullopt);
        });
        // open() shows the dialog without blocking; done runs later from finished.
        dialog->open();
      },
      [done](const std::string& error) {
        // When the load fails, no dialog exists and done receives the failure text.
        if (done) done(error);
      });
}

}  // namespace velmora
