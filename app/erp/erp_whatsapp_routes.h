#pragma once
// ErpWhatsappRoutes: WhatsApp through the ERP (the send of PdvWhatsappService and the
// connection page). Synchronous; failures are AppError in Portuguese.
#include <string>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

class ErpWhatsappRoutes {
 public:
  explicit ErpWhatsappRoutes(ErpBridgeProduction& erp) : _erp(erp) {}

  // The refusal of a send from a till without the ERP link.
  static constexpr const char* kUnlinked = "Vincule o PDV ao ERP para WhatsApp.";

  // Posts one document (base64, at most 12,582,912 characters) with its caption to a
  // normalised number; the link and the gateway status first. The answer's `ok` must be
  // the boolean true. Nothing is stored.
  Json sendWhatsappDocument(const std::string& caption, const std::string& base64, const std::string& number,
                            const std::string& fileName, const std::string& mimetype);
  // The state of the company's WhatsApp instance in the ERP ({ok, status, configuracao}).
  Json whatsappConnectionStatus();
  // Asks the ERP to connect the instance; the answer's `conexao` may carry a QR image.
  Json connectWhatsappFromErp();

 private:
  ErpBridgeProduction& _erp;
};

}  // namespace velmora
