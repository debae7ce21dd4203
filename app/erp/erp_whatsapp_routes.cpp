#include "app/erp/erp_whatsapp_routes.h"

#include <regex>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"

namespace velmora {

Json ErpWhatsappRoutes::sendWhatsappDocument(const std::string& caption, const std::string& base64,
                                             const std::string& number, const std::string& fileName,
                                             const std::string& mimetype) {
  const auto link = _erp.linkInfo();
  if (!link) throwState(kUnlinked);
  _erp.status();
  static const std::regex fileNamePattern("^[A-Za-z0-9_.-]{4,120}$");
  if (base64.size() > 12'582'912 || !std::regex_match(fileName, fileNamePattern) ||
      (mimetype != "application/pdf" && mimetype != "application/xml" && mimetype != "text/xml"))
    throwState("Documento não autorizado para WhatsApp.");
  ErpRequestOptions options;
  options.payload = Json{{"empresa", (*link)["tenant"]},
                         {"numero", number},
                         {"fileName", fileName},
                         {"mimetype", mimetype},
                         {"media", base64},
                         {"caption", caption},
                         {"origem", "sorvane_documento_manual"}};
  Json answer = _erp._request("POST", "/api/gestao/whatsapp/enviar-documento", options);
  if (!jsonIsTrue(answer, "ok")) throwState("O provedor WhatsApp não confirmou o aceite.");
  return answer;
}

Json ErpWhatsappRoutes::whatsappConnectionStatus() {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP para consultar WhatsApp.");
  Json answer = _erp._request(
      "GET", "/api/gestao/whatsapp/status/" + ErpBridgeProduction::percentEncode((*link)["tenant"].get<std::string>()));
  if (!jsonIsTrue(answer, "ok") || !answer.contains("status") || !answer["status"].is_object() ||
      !answer.contains("configuracao") || !answer["configuracao"].is_object())
    throwState("Status WhatsApp indisponível no ERP.");
  return answer;
}

Json ErpWhatsappRoutes::connectWhatsappFromErp() {
  const auto link = _erp.linkInfo();
  if (!link) throwState("Vincule o ERP para conectar WhatsApp.");
  ErpRequestOptions options;
  options.payload = Json{{"empresa", (*link)["tenant"]}};
  Json answer = _erp._request("POST", "/api/gestao/whatsapp/conectar", options);
  if (!jsonIsTrue(answer, "ok") || !answer.contains("conexao") || !answer["conexao"].is_object())
    throwState("O ERP não disponibilizou a conexão WhatsApp.");
  return answer;
}

}  // namespace velmora
