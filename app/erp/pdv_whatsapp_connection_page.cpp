/*
 * Shows an ERP administrator the state of the WhatsApp connection held by the ERP and lets them
 * start a connection that yields a QR image. refresh() and the confirmed branch of
 * connectWhatsapp() each run a fresh ErpBridgeProduction through the PdvBusy helper in the
 * background. Their results go into _linked, _status, _qr or _errorText on the UI thread. update()
 * then rebuilds every label, the connect button, the progress bar and the QR picture from those
 * fields alone. The first show starts one refresh. qrImageFrom extracts the base64 image from the
 * connect answer and keeps it only when its size and leading bytes pass its checks.
 */
#include "app/erp/pdv_whatsapp_connection_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>
#include <string_view>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_whatsapp_routes.h"
#include "app/erp/pdv_whatsapp_template_settings.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "contract/base64.h"

namespace velmora {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

namespace {

// Every line that may carry ERP text is a plain-text label, so that text is never read as markup.
QLabel* wrappedConnectionLabel(const QString& text = {}) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The value's text ("—"-like fallback when missing or null).
QString shownText(const Json& object, const char* key, const QString& fallback) {
  // A value that is not a string is shown as JSON text. For example, 5 shows as "5" and true as
  // "true".
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return fallback;
  const Json& v = object[key];
  return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
}

// Returns the object under key, or an empty object when the answer is missing, is not an object,
// or holds something else there. This lets update() read fields without checks.
Json objectAt(const std::optional<Json>& answer, const char* key) {
  if (!answer || !answer->is_object() || !answer->contains(key) || !(*answer)[key].is_object()) return Json::object();
  return (*answer)[key];
}

}  // namespace

std::optional<std::string> PdvWhatsappConnectionPage::qrImageFrom(const Json& answer) {
  if (!answer.is_object() || !answer.contains("conexao") || !answer["conexao"].is_object()) return std::nullopt;
  const Json& c = answer["conexao"];
  // A missing key gives a null Json, which lets the fallbacks below chain.
  const auto valueOf = [&c](const char* key) { return c.contains(key) ? c[key] : Json(); };
  // Order of preference: conexao.base64, then conexao.qrCode, then conexao.qrcode.base64. The
  // first value that is not null is kept, even if it turns out not to be a string.
  Json candidate = valueOf("base64");
  if (candidate.is_null()) candidate = valueOf("qrCode");
  if (candidate.is_null() && c.contains("qrcode") && c["qrcode"].is_object())
    candidate = c["qrcode"].contains("base64") ? c["qrcode"]["base64"] : Json();
  if (!candidate.is_string()) return std::nullopt;
  std::string text = candidate.get<std::string>();
  // A data URL's head ("data:image/png;base64,") goes: its type runs to the first ';'.
  constexpr std::string_view head = "data:image/", encoding = ";base64,";
  // Example: "data:image/png;base64,AAAA" has head size 11 and its ';' at index 14. The 8 bytes
  // from there match ";base64,", so the first 22 characters are erased, leaving "AAAA".
  // "data:image/;base64," fails the semicolon > 11 test and is left whole.
  if (text.starts_with(head)) {
    const size_t semicolon = text.find(';', head.size());
    if (semicolon != std::string::npos && semicolon > head.size() &&
        text.compare(semicolon, encoding.size(), encoding) == 0)
      text.erase(0, semicolon + encoding.size());
  }
  // Text under 120 or over 1,500,000 characters is refused before any decoding work.
  if (text.size() < 120 || text.size() > 1'500'000) return std::nullopt;
  auto bytes = contract::base64Decode(text);
  // The 80-byte minimum also keeps the reads of bytes 0 to 2 below in range.
  if (!bytes || bytes->size() < 80 || bytes->size() > 1'048'576) return std::nullopt;
  const auto b = [&bytes](size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  const bool png = b(0) == 0x89 && b(1) == 0x50 && b(2) == 0x4E;
  const bool jpeg = b(0) == 0xFF && b(1) == 0xD8;
  if (!png && !jpeg) return std::nullopt;
  // The decoded bytes are returned, not the base64 text, ready for QPixmap::loadFromData.
  return bytes;
}

PdvWhatsappConnectionPage::PdvWhatsappConnectionPage(AppServices& services, bool adminAccess, QWidget* parent)
    : QWidget(parent), _services(services), _adminAccess(adminAccess), _busy(new ui::PdvBusy(this)) {
  setObjectName("pdvWhatsappConnectionPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // Without admin access, only this notice is built. refresh, connectWhatsapp and update each
  // return first in that case, so the other widgets are never touched.
  if (!_adminAccess) {
    auto* only = wrappedConnectionLabel(QStringLiteral("A conexão WhatsApp requer administrador do ERP."));
    only->setObjectName("whatsapp_admin_only");
    column->addWidget(only);
    column->addStretch(1);
    return;
  }
  auto* heading = new QLabel(QStringLiteral("WhatsApp do ERP"));
  heading->setFont(pdvFont(24, 600));
  column->addWidget(heading);
  column->addWidget(wrappedConnectionLabel(QStringLiteral(
      "A conexão é compartilhada com o ERP. Não requer outro token no PDV e não realiza envios automáticos.")));

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  _statusIcon = new QLabel;
  _statusText = new QLabel;
  _statusText->setObjectName("whatsapp_status_line");
  _statusText->setFont(pdvFont(16, 600));
  statusRow->addWidget(_statusIcon);
  statusRow->addWidget(_statusText, 1);
  column->addLayout(statusRow);
  _provider = wrappedConnectionLabel();
  _provider->setObjectName("whatsapp_provider");
  _number = wrappedConnectionLabel();
  _number->setObjectName("whatsapp_number_line");
  _state = wrappedConnectionLabel();
  _state->setObjectName("whatsapp_state_line");
  for (QLabel* l : {_provider, _number, _state}) column->addWidget(l);
  _error = wrappedConnectionLabel();
  _error->setObjectName("whatsapp_error");
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _error->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().errorText.name()));
  column->addWidget(_error);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* refreshButton = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), "Atualizar estado");
  setPdvRole(refreshButton, "outlined");
  auto* connectButton = new QPushButton(style()->standardIcon(QStyle::SP_DesktopIcon), "Conectar / gerar QR");
  connectButton->setObjectName("whatsapp_connect");
  setPdvRole(connectButton, "filled");
  // Kept so update() can enable or disable the connect button from the busy and link state.
  _connect = connectButton;
  auto* templatesButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), "Mensagens padrão");
  templatesButton->setObjectName("whatsapp_default_templates");
  setPdvRole(templatesButton, "outlined");
  // All three buttons are registered as controls of the busy helper.
  for (QPushButton* b : {refreshButton, connectButton, templatesButton}) {
    buttons->addWidget(b);
    _busy->addControl(b);
  }
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
  connect(connectButton, &QPushButton::clicked, this, [this] { connectWhatsapp(); });
  // The message settings open directly, with no background run and no busy check.
  connect(templatesButton, &QPushButton::clicked, this, [this] { PdvWhatsappTemplateSettings::open(this, _services); });

  _progress = new QProgressBar;
  _progress->setRange(0, 0);
  _progress->setMaximumHeight(6);
  _progress->setTextVisible(false);
  column->addWidget(_progress);
  _qrHint = wrappedConnectionLabel(QStringLiteral("Escaneie com o WhatsApp do telefone autorizado."));
  column->addWidget(_qrHint);
  _qrPicture = new QLabel;
  _qrPicture->setObjectName("whatsapp_qr");
  // The fixed 270 by 270 size matches the scaling applied to the QR picture in update().
  _qrPicture->setFixedSize(270, 270);
  _qrPicture->setAlignment(Qt::AlignCenter);
  column->addWidget(_qrPicture);
  _noQrHint = wrappedConnectionLabel(QStringLiteral(
      "Se o provedor não entregar uma imagem QR, abra a Central WhatsApp no ERP para confirmar a instância."));
  _noQrHint->setObjectName("whatsapp_no_qr_hint");
  column->addWidget(_noQrHint);
  auto* fiscal = wrappedConnectionLabel(
      QStringLiteral("A autorização fiscal é independente do WhatsApp. Somente NFC-e autorizada em produção pode "
                     "ser enviada como DANFE fiscal."));
  fiscal->setFont(pdvFont(12));
  setPdvRole(fiscal, "muted");
  column->addWidget(fiscal);
  column->addStretch(1);
  // Any change of busy state repaints, so the progress bar and connect button follow it. The
  // update() call after it sets the empty initial state.
  _busy->onChange([this](bool) { update(); });
  update();
}

bool PdvWhatsappConnectionPage::busy() const { return _busy->busy(); }

void PdvWhatsappConnectionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show reads the state. Later shows keep what is on screen until "Atualizar
  // estado" is pressed.
  if (_shownOnce) return;
  _shownOnce = true;
  if (_adminAccess) refresh();
}

void PdvWhatsappConnectionPage::refresh() {
  if (!_adminAccess || _busy->busy()) return;
  // Clears an earlier error so it disappears as soon as a new read starts.
  _errorText.clear();
  AppServices* app = &_services;
  // Written by the read before it ends, read on the UI thread once it has.
  auto linked = std::make_shared<std::optional<bool>>();
  _busy->run(
      [app, linked] {
        ErpBridgeProduction erp(*app);
        *linked = erp.linkInfo().has_value();
        Json answer = ErpWhatsappRoutes(erp).whatsappConnectionStatus();
        erp.dispose();
        return answer;
      },
      [this, linked](Json answer) {
        _linked = *linked;
        _status = std::move(answer);
        update();
      },
      [this, linked](const std::string& error) {
        if (*linked) _linked = *linked;
        _errorText = QString::fromStdString(error);
        update();
      });
  // Repaints at once so the cleared error line is hidden while the read runs.
  update();
}

void PdvWhatsappConnectionPage::connectWhatsapp() {
  // _linked == false holds only once a read has found no link. While the value is still unknown,
  // connecting is allowed.
  if (!_adminAccess || _busy->busy() || _linked == false) return;
  ui::pdvAsk(this, QStringLiteral("Conectar WhatsApp oficial do ERP?"),
                QStringLiteral("Usaremos a instância configurada no ERP. Nenhuma conta será criada no PDV. Confira o "
                               "QR Code no WhatsApp do telefone autorizado. O envio de documentos sempre exigirá "
                               "confirmação."),
                {QStringLiteral("Cancelar"), QStringLiteral("Gerar QR Code")}, [this](int answer) {
                  // Answer 1 is "Gerar QR Code". The checks run again because the page may have
                  // been hidden, or a read started, while the question was open.
                  if (answer != 1 || !isVisible() || _busy->busy()) return;
                  _errorText.clear();
                  // The old QR is dropped first, so a failed attempt never leaves a stale code on
                  // screen.
                  _qr.reset();
                  AppServices* app = &_services;
                  _busy->run(
                      [app] {
                        ErpBridgeProduction erp(*app);
                        Json answer = ErpWhatsappRoutes(erp).connectWhatsappFromErp();
                        erp.dispose();
                        // The image is extracted in the background. The UI thread receives only
                        // the bytes or nullopt.
                        return qrImageFrom(answer);
                      },
                      [this](std::optional<std::string> image) {
                        _qr = std::move(image);
                        update();
                      },
                      [this](const std::string& error) {
                        _errorText = QString::fromStdString(error);
                        update();
                      });
                  update();
                });
}

void PdvWhatsappConnectionPage::update() {
  if (!_adminAccess) return;
  const Json status = objectAt(_status, "status");
  const Json config = objectAt(_status, "configuracao");
  // Connected only when conectado is the boolean true. The string "true" or a missing field count
  // as not confirmed.
  const bool connected =
      status.contains("conectado") && status["conectado"].is_boolean() && status["conectado"].get<bool>();
  const auto& colors = pdvColors();
  _statusIcon->setPixmap(
      style()->standardIcon(connected ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning).pixmap(22, 22));
  _statusText->setText(connected ? QStringLiteral("Conectado") : QStringLiteral("Não confirmado como conectado"));
  _statusText->setStyleSheet(
      QStringLiteral("color:%1;").arg(connected ? colors.positive.name() : QColor(0xB4, 0x6A, 0x00).name()));
  _provider->setText(QStringLiteral("Provedor: ") + shownText(config, "provedor", QStringLiteral("—")) +
                     QStringLiteral(" • Instância: ") + shownText(config, "instancia", QStringLiteral("—")));
  _number->setText(QStringLiteral("Número: ") + shownText(status, "numero_conectado", QStringLiteral("não informado")));
  _state->setText(QStringLiteral("Estado: ") + shownText(status, "state", QStringLiteral("não consultado")));
  _error->setText(_errorText);
  _error->setVisible(!_errorText.isEmpty());
  // Enabled only when idle and when the link is not known to be missing.
  _connect->setEnabled(!_busy->busy() && _linked != false);
  _progress->setVisible(_busy->busy());
  // Bytes that Qt cannot decode keep the picture hidden and change the hint to ask for a new QR.
  if (_qr) {
    QPixmap picture;
    const bool decoded =
        picture.loadFromData(reinterpret_cast<const uchar*>(_qr->data()), static_cast<uint>(_qr->size()));
    _qrHint->setText(decoded ? QStringLiteral("Escaneie com o WhatsApp do telefone autorizado.")
                             : QStringLiteral("QR inválido, gere novamente."));
    _qrHint->show();
    _qrPicture->setVisible(decoded);
    if (decoded) _qrPicture->setPixmap(picture.scaled(270, 270, Qt::KeepAspectRatio, Qt::FastTransformation));
  } else {
    _qrHint->hide();
    _qrPicture->hide();
  }
  // The hint to open the ERP's WhatsApp centre appears only when there is no image and the status
  // is not connected.
  _noQrHint->setVisible(!_qr && !connected);
}

}  // namespace velmora
