// The parts of the WhatsApp send without widgets: the checks of number, file and file
// name, the store reads, the caption and the confirmed send; and the finished sale's
// document (pdv_whatsapp_service.h).
#include <regex>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_whatsapp_routes.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/erp/pdv_whatsapp_templates.h"
#include "app/store/nfce_queue_record.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/store/fiscal_state.h"
#include "app/store/cash_store.h"
#include "contract/base64.h"

namespace velmora {

namespace {

// substr clamps to the string's end, so a shorter s just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An access key here is exactly 44 characters, all digits.
bool accessKey(const std::string& key) { return key.size() == 44 && text::isAllDigits(key); }

}  // namespace

// Empty input, or input over kMaxFileBytes, is refused for any type; the tests put that bound at
// 8,388,608 bytes. A PDF must be longer than the five bytes of "%PDF-" and start with them. XML is
// judged on its first 120 bytes only. Any other mimetype is refused.
bool PdvWhatsappService::validFile(const std::string& bytes, const std::string& mimetype) {
  if (bytes.empty() || bytes.size() > kMaxFileBytes) return false;
  if (mimetype == "application/pdf") return bytes.size() > 5 && startsWith(bytes, "%PDF-");
  if (mimetype == "application/xml" || mimetype == "text/xml") {
    // Only the head is read: 119 spaces before "<?xml" push it out of the window and the file is
    // refused, while 114 newlines leave "<?xml?" inside the 120 bytes and it passes.
    std::string head = text::replaceInvalidUtf8(std::string_view(bytes).substr(0, 120));
    // Leading white space and byte-order marks.
    for (;;) {
      const std::string before = head;
      head = text::trim(head);
      while (startsWith(head, "\xEF\xBB\xBF")) head.erase(0, 3);
      if (head == before) break;
    }
    return startsWith(head, "<?xml") || startsWith(head, "<nfeProc") || startsWith(head, "<NFe");
  }
  return false;
}

// Keeps only the digits and drops a leading 55 only from 12 or 13 digits. It then accepts 10 or 11
// digits whose area code does not start with 0, and prefixes 55. "55987654321" has 11 digits, so
// its 55 stays as the area code and gives 5555987654321. "55 (0) 1198765432" loses its 55 but
// leaves 01198765432, which is refused.
std::string PdvWhatsappService::normalizeBrazilPhone(const std::string& typed) {
  std::string digits = text::digitsOnly(typed);
  if ((digits.size() == 12 || digits.size() == 13) && startsWith(digits, "55")) digits.erase(0, 2);
  if ((digits.size() == 10 || digits.size() == 11) && digits[0] != '0') return "55" + digits;
  throwInput("Informe telefone com DDD brasileiro.");
}

// Wrapping clientId in an object lets jsonFieldText read it as a field; an id that reads empty,
// such as null in the tests, returns empty without a query, and so does an unknown client.
std::string PdvWhatsappService::phoneForClient(LocalStore& store, const Json& clientId) {
  const std::string id = jsonFieldText(Json{{"id", clientId}}, "id");
  if (id.empty()) return {};
  const auto row = store.database().queryOne("SELECT phone FROM clients WHERE id = ?", {id});
  return row ? jsonFieldText(*row, "phone") : std::string();
}

// Empty when there is no id, no such sale, or no phone for its client; the phone comes back as
// stored, not normalised.
std::string PdvWhatsappService::phoneForSale(LocalStore& store, const std::string& saleId) {
  if (saleId.empty()) return {};
  const auto row = store.database().queryOne("SELECT client_id FROM sales WHERE id = ?", {saleId});
  if (!row) return {};
  return phoneForClient(store, (*row)["client_id"]);
}

// All must hold. ambiente, when present, is the number 1, and the string "1" fails. The
// lower-cased status is the authorised state or "autorizado". The sale is not cancelled. The
// access key has 44 digits. The protocol is a non-empty string.
bool PdvWhatsappService::authorizedCoupon(const Json& row) {
  if (!row.is_object()) return false;
  if (row.contains("ambiente")) {
    const Json& a = row["ambiente"];
    if (!a.is_number() || a.get<double>() != 1) return false;
  }
  const std::string status = text::toLower(jsonFieldText(row, "status"));
  if (!isState(status, FiscalState::Autorizada) && status != "autorizado") return false;
  if (jsonFieldText(row, "sale_status") == status_words::kSaleCancelled) return false;
  if (!accessKey(jsonFieldText(row, "access_key"))) return false;
  // "protocol" wins whenever present and not null, even when empty, so protocolo is read only in
  // its absence.
  const Json protocol = row.contains("protocol") && !row["protocol"].is_null() ? row["protocol"]
                        : row.contains("protocolo")                            ? row["protocolo"]
                                                                               : Json();
  return protocol.is_string() && !protocol.get<std::string>().empty();
}

std::string PdvWhatsappService::valor(const std::string& summary) {
  // The first "R$" that, after any blanks, has digits, points and commas: up to their end.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto figure = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; };
  // Each miss resumes one character after the last "R$". So "R$R$ ," skips the first match, which
  // is followed by R, and returns "R$ ,". A period counts as a figure, so "R$ 150,00." keeps its
  // final period.
  for (size_t at = summary.find("R$"); at != std::string::npos; at = summary.find("R$", at + 1)) {
    size_t end = at + 2;
    while (end < summary.size() && blank(summary[end])) ++end;
    // Blanks that reach the end, or that are followed by anything but a figure, reject this "R$".
    if (end == summary.size() || !figure(summary[end])) continue;
    while (end < summary.size() && figure(summary[end])) ++end;
    return summary.substr(at, end - at);
  }
  return {};
}

// The name is an ASCII letter or digit followed by 3 to 119 letters, digits, dots, underscores or
// hyphens. That makes 4 to 120 characters, with no slash or space. The pattern is built once.
bool PdvWhatsappService::validFileName(const std::string& fileName) {
  static const std::regex pattern("^[A-Za-z0-9][A-Za-z0-9._-]{3,119}$");
  return std::regex_match(fileName, pattern);
}

std::string PdvWhatsappService::message(LocalStore& store, const std::string& summary, const std::string& mimetype,
                                        const Values& templateFields, const std::string& title) {
  const bool xml = mimetype == "application/xml" || mimetype == "text/xml";
  const std::string category = PdvWhatsappTemplates::categoryFor(title, xml);
  // The amount found in the summary is only a default; a "valor" in templateFields replaces it.
  Values values{{"valor", valor(summary)}};
  for (const auto& [k, v] : templateFields) values[k] = v;
  std::string rendered = PdvWhatsappTemplates::render(store, category, values, summary, title);
  // Counted in UTF-16 units, not bytes: the tests pass 900 characters and refuse 901.
  if (text::utf16Length(rendered) > kMaxCaption)
    throwInput("Mensagem padrão maior que o limite deste envio. Ajuste em WhatsApp ERP > Mensagens padrão.");
  return rendered;
}

Json PdvWhatsappService::deliver(ErpBridgeProduction& erp, const Producer& producer, const std::string& caption,
                                 const std::string& number, const std::string& fileName, const std::string& mimetype) {
  // The name is checked before producer runs, so a bad name builds no document; the checked bytes
  // then go to the ERP as base64, and the route's answer is returned.
  if (!validFileName(fileName)) throwInput("Nome de arquivo inválido.");
  const std::string bytes = producer();
  if (!validFile(bytes, mimetype)) throwInput("Documento PDF/XML inválido ou muito grande.");
  return ErpWhatsappRoutes(erp).sendWhatsappDocument(caption, contract::base64Encode(bytes), number, fileName,
                                                     mimetype);
}

// ---- the finished sale ----

PdvAfterSaleWhatsapp::Verified PdvAfterSaleWhatsapp::verify(LocalStore& store, bool fiscal, int64_t number) {
  // Needs exactly one sale with this number, and that sale must be completed; a cancelled or
  // absent one is refused.
  const auto sales = CashStore(store).salesByNumber(number);
  if (sales.size() != 1 || jsonFieldText(sales[0], "status") != status_words::kSaleCompleted)
    throwState("Venda não concluída ou inexistente.");
  Verified out{false, jsonFieldText(sales[0], "id")};
  if (!fiscal) return out;
  // sale_id is unique in the queue: at most one row.
  const auto row = nfce_queue::bySale(store.database(), out.saleId);
  if (!row) throwState("Documento fiscal não encontrado.");
  const std::string key = jsonFieldText(*row, "access_key");
  const Json& ambiente = (*row)["ambiente"];
  const bool production = ambiente.is_number() && ambiente.get<double>() == 1;
  const std::string xml = jsonFieldText(*row, "xml_protocolado");
  // The proof is an authorised state, a production ambiente, a 44-digit key and a non-empty
  // protocolo. The protocolled XML must also contain both the key and "nfeProc".
  if (!isState(jsonFieldText(*row, "state"), FiscalState::Autorizada) || !production || !accessKey(key) ||
      jsonFieldText(*row, "protocolo").empty() || xml.find(key) == std::string::npos ||
      xml.find("nfeProc") == std::string::npos)
    throwState("NFC-e sem autorização fiscal válida em produção.");
  out.fiscal = true;
  return out;
}

std::string PdvAfterSaleWhatsapp::title(bool fiscal, int64_t number) {
  return (fiscal ? "DANFE NFC-e autorizada #" : "RECIBO NÃO FISCAL #") + std::to_string(number);
}

std::string PdvAfterSaleWhatsapp::fileName(bool fiscal, int64_t number) {
  // Both names fit validFileName's pattern for any int64 number, the longest being well under 120
  // characters.
  return (fiscal ? "danfe_nfce_" : "recibo_nao_fiscal_") + std::to_string(number) + ".pdf";
}

std::string PdvAfterSaleWhatsapp::summary(bool fiscal, int64_t number) {
  return title(fiscal, number) +
         (fiscal ? ". Confira a autenticidade na SEFAZ." : ". Não substitui DANFE, NFC-e nem autorização da SEFAZ.");
}

// verify runs first, so a refused sale throws before anything is built. A fiscal sale gets the
// NFC-e PDF; any other sale gets the receipt at the width _paper() gives.
std::string PdvAfterSaleWhatsapp::document(LocalStore& store, bool fiscal, int64_t number) {
  const Verified sale = verify(store, fiscal, number);
  PdvPrintSink noPrinter(std::nullopt);  // the documents are only built, never printed
  if (sale.fiscal) return PdvPrintActions(store, noPrinter).nfcePdf(sale.saleId);
  return PdvThermalService(store, noPrinter).buildReceipt(sale.saleId, PdvPrintActions(store, noPrinter)._paper());
}

}  // namespace velmora
