#include "app/nfe55/pdv_nfe55_document_rows.h"

#include <charconv>
#include <cmath>

#include "app/common/json_fields.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/nfe55_ledger_record.h"
#include "contract/text.h"

namespace velmora::nfe55_documents {

namespace text = contract::text;

std::string statusLabel(const std::string& state) {
  const std::optional<Nfe55LedgerState> known = nfe55LedgerStateFromWord(state);
  return known ? operatorLabel(*known) : "Situacao: " + state;
}

Nfe55Answer answerOf(const Json& answer) {
  const std::string word = jsonFieldText(answer, "state");
  return {nfe55LedgerStateFromWord(word), statusLabel(word), jsonFieldText(answer, "cstat"),
          jsonFieldText(answer, "message"), jsonFieldText(answer, "access_key")};
}

std::string valueLine(const Json& request) {
  if (!request.is_object() || !request.contains("valores") || !request["valores"].is_object()) return {};
  const Json& values = request["valores"];
  if (!values.contains("total") || values["total"].is_null()) return {};
  const Json& total = values["total"];
  if (!total.is_number()) return "Valor: R$ " + jsonText(total);
  const double v = total.get<double>();
  char buffer[64];
  const auto r = std::isfinite(v) ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2)
                                  : std::to_chars_result{buffer, std::errc::value_too_large};
  if (r.ec != std::errc()) return "Valor: R$ " + jsonText(total);
  return "Valor: R$ " + std::string(buffer, r.ptr);
}

bool resumable(const Json& row, TimePoint now) {
  const std::optional<Nfe55LedgerState> state = nfe55_ledger::stateOf(row);
  if (!state) return false;
  switch (*state) {
    case Nfe55LedgerState::AssinadaSemEnvio:
      return true;
    // Signed and perhaps never received: consulted again, and sent once more on a 217.
    case Nfe55LedgerState::PendenteConsulta:
      return jsonFieldText(row, "access_key").size() == 44;
    case Nfe55LedgerState::Transmitindo:
      return jsonFieldText(row, "access_key").size() == 44 && PdvNfe55IssueService::transmissionLost(row, now);
    case Nfe55LedgerState::ErroPreparacao:
      return jsonFieldText(row, "access_key").empty();
    case Nfe55LedgerState::Reservada:
      break;
    default:
      return false;
  }
  TimePoint changed;
  return !parseIsoUtc(jsonFieldText(row, "updated_at"), changed) ||
         now - changed >= std::chrono::seconds(PdvNfe55IssueService::kStaleReservationSeconds);
}

namespace {

// What a card reads of a request: the recipient, the values and the payment with its
// instalments. The rest (the items above all, most of a request's text) is passed over
// by the parser without being built.
bool keepCardParts(int depth, Json::parse_event_t event, Json& parsed) {
  if (event != Json::parse_event_t::key || depth != 1) return true;
  const std::string& key = parsed.get_ref<const std::string&>();
  return key == "destinatario" || key == "valores" || key == "pagamentos" || key == "duplicatas";
}

}  // namespace

Nfe55DocumentRows pack(const std::vector<Json>& list, TimePoint now) {
  Nfe55DocumentRows out;
  out.cards.reserve(list.size());
  out.searchStart.reserve(list.size() + 1);
  out.searchText.reserve(list.size() * 96);
  std::string searched;
  for (const Json& row : list) {
    Nfe55DocumentCard c;
    c.companyCnpj = jsonFieldText(row, "company_cnpj");
    c.origin = jsonFieldText(row, "origin");
    c.quoteId = jsonFieldText(row, "quote_id");
    c.stateWord = jsonFieldText(row, "state");
    c.state = nfe55LedgerStateFromWord(c.stateWord);
    c.numero = jsonFieldText(row, "numero");
    c.serie = jsonFieldText(row, "serie");
    c.accessKey = jsonFieldText(row, "access_key");
    c.protocolo = jsonFieldText(row, "protocolo");
    c.lastError = jsonFieldText(row, "last_error");
    c.cancelProtocol = jsonFieldText(row, "cancel_protocol");
    // The one decoding of the row's request in this load.
    const bool cut = row.contains("card_request");  // already the card's parts alone
    const char* const column = cut ? "card_request" : "request_json";
    const std::string stored =
        row.contains(column) && row[column].is_string() ? row[column].get<std::string>() : std::string("{}");
    Json request = cut ? Json::parse(stored, nullptr, false) : Json::parse(stored, keepCardParts, false);
    if (request.is_discarded() || !request.is_object()) request = Json::object();
    static const Json kNoRecipient = Json::object();
    const Json& recipient =
        request.contains("destinatario") && request["destinatario"].is_object() ? request["destinatario"] : kNoRecipient;
    c.recipient = jsonFieldText(recipient, "nome");
    c.value = valueLine(request);
    c.billable = !PdvNfe55Billing::installments(row, request).empty();
    c.resumable = resumable(row, now);

    searched.clear();
    for (const std::string* part : {&c.numero, &c.serie, &c.accessKey, &c.stateWord}) {
      searched += *part;
      searched += ' ';
    }
    searched += c.recipient + ' ' + jsonFieldText(recipient, "cnpj") + ' ' + jsonFieldText(recipient, "cpf");
    out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
    out.searchText += text::toLower(searched);
    out.searchText += '\0';
    out.cards.push_back(std::move(c));
  }
  out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
  return out;
}

std::vector<uint32_t> filter(const Nfe55DocumentRows& rows, const std::string& state, std::string_view search) {
  const std::string needle = text::toLower(text::trim(search));
  const bool all = state == "todas";
  const std::optional<Nfe55LedgerState> wanted = nfe55LedgerStateFromWord(state);
  std::vector<uint32_t> out;
  out.reserve(rows.size());
  const std::string_view haystack(rows.searchText);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    if (!all && (!wanted || rows.cards[i].state != wanted)) continue;
    if (!needle.empty()) {
      const uint32_t begin = rows.searchStart[i], end = rows.searchStart[i + 1] - 1;
      if (haystack.substr(begin, end - begin).find(needle) == std::string_view::npos) continue;
    }
    out.push_back(i);
  }
  return out;
}

}  // namespace velmora::nfe55_documents
