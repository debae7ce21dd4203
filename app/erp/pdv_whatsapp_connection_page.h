#pragma once
// PdvWhatsappConnectionPage: "WhatsApp do ERP". Shows whether the company's WhatsApp
// instance in the cloud ERP is connected, lets an administrator ask the ERP for a QR code
// to connect it, and opens the message templates. The till keeps no WhatsApp credential
// and stores nothing; each status read or connection owns one ERP client, off the UI
// thread. Without `adminAccess` the page shows one line and calls nothing.
#include <QByteArray>
#include <QWidget>

#include <optional>
#include <string>

#include "app/common/json.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora {

class AppServices;
namespace ui {
class PdvBusy;
}

class PdvWhatsappConnectionPage : public QWidget {
 public:
  PdvWhatsappConnectionPage(AppServices& services, bool adminAccess, QWidget* parent = nullptr);

  // The QR image bytes of a connection answer (conexao.base64, else conexao.qrCode, else
  // conexao.qrcode.base64 when qrcode is an object): a data-URL image prefix removed,
  // 120 to 1,500,000 characters of strict base64 decoding to 80 to 1,048,576 bytes that
  // begin as a PNG or a JPEG. Nothing otherwise.
  static std::optional<std::string> qrImageFrom(const Json& answer);

  // Reads the status route again (nothing while busy or without adminAccess).
  void refresh();
  // Asks for confirmation, then for a connection and its QR image.
  void connectWhatsapp();

  bool adminAccess() const { return _adminAccess; }
  bool busy() const;
  const std::optional<Json>& statusAnswer() const { return _status; }
  QString error() const { return _errorText; }
  const std::optional<std::string>& qrImage() const { return _qr; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void update();

  AppServices& _services;
  bool _adminAccess;
  bool _shownOnce = false;
  std::optional<Json> _status;
  QString _errorText;
  std::optional<std::string> _qr;
  // The till's ERP link as the last status read found it; unknown before the first. The
  // connection needs it: without it "Conectar / gerar QR" is disabled (the read's refusal
  // in the error line says why).
  std::optional<bool> _linked;

  ui::PdvBusy* _busy = nullptr;
  QLabel* _statusIcon = nullptr;
  QLabel* _statusText = nullptr;
  QLabel* _provider = nullptr;
  QLabel* _number = nullptr;
  QLabel* _state = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _connect = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _qrHint = nullptr;
  QLabel* _qrPicture = nullptr;
  QLabel* _noQrHint = nullptr;
};

}  // namespace velmora
