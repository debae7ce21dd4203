/*
 * Opens web addresses in two ways. The system opener parses the address in strict mode, accepts
 * only http and https, and hands it to QDesktopServices; it raises a state error when the address
 * is refused or nothing opens it. The recorder keeps each address, or throws its set refusal.
 */
#include "app/history/pdv_address_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/common/app_error.h"

namespace velmora {

namespace {
class SystemAddressOpener final : public PdvAddressOpener {
 public:
  void open(const std::string& address) override {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http"))
      throwState("Endereço inválido: " + address);
    if (!QDesktopServices::openUrl(url)) throwState("O sistema não abriu o navegador.");
  }
};
}  // namespace

std::unique_ptr<PdvAddressOpener> pdvSystemAddressOpener() { return std::make_unique<SystemAddressOpener>(); }

void PdvAddressRecorder::open(const std::string& address) {
  if (!refusal.empty()) throwState(refusal);
  opened.push_back(address);
}

}  // namespace velmora
