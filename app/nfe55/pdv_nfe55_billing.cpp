// The pure checks of the billing of an authorised NF-e 55 and the saving of its XML.
#include "app/nfe55/pdv_nfe55_billing.h"

#include <cmath>
#include <set>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/xml_reader.h"
#include "app/store/nfe55_ledger_record.h"
#include "contract/atomic_file.h"
#include "contract/text.h"

namespace velmora {

namespace text = contract::text;

namespace {

// The most duplicates an invoice may carry and still be billed; one more makes installments() give
// an empty list.
constexpr size_t kMaxDuplicates = 120;

// Whole cents of an amount in reais held as a JSON number; none for anything else or an
// amount no till could bill.
std::optional<int64_t> centsOf(const Json& value) {
  // Only a JSON number is read, so amounts held as text are refused. The 1e13-reais bound keeps
  // the cents (at most 1e15) far inside int64_t before conversion.
  if (!value.is_number()) return std::nullopt;
  const double reais = value.get<double>();
  if (!std::isfinite(reais) || std::fabs(reais) > 1e13) return std::nullopt;
  return Money::fromReais(reais).cents();
}

// Left-pads with zeros to three characters: 7 gives "007", and 120 gives "120".
std::string threeDigits(int i) {
  std::string s = std::to_string(i);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

// The row's document request as an object (stored as its JSON text); none when it is
// neither.
std::optional<Json> requestOf(const Json& row) {
  // A request stored as an object is returned as it is. One stored as text is parsed, and text
  // that fails to parse or is not an object gives none.
  if (!row.is_object() || !row.contains("request_json")) return std::nullopt;
  const Json& stored = row["request_json"];
  if (stored.is_object()) return stored;
  if (!stored.is_string()) return std::nullopt;
  Json parsed = parsePeerJson(stored.get<std::string>());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

bool isProductionAuthorised(const Json& row) {
  // Both conditions are needed, so a homologation row, or a production row in any other state,
  // gets no instalments and no XML.
  return nfe55_ledger::stateOf(row) == Nfe55LedgerState::Autorizada && jsonFieldText(row, "ambiente") == "producao";
}

}  // namespace

// Every failure, including an exception while reading or parsing the row, collapses to an empty
// list, which callers read as "cannot be billed".
std::vector<Nfe55BillingInstallment> PdvNfe55Billing::installments(const Json& row) {
  try {
    if (!row.is_object() || !isProductionAuthorised(row)) return {};
    if (!nfe55_ledger::isAccessKey(jsonFieldString(row, "access_key"))) return {};
    const std::optional<Json> request = requestOf(row);
    if (!request) return {};
    return installments(row, *request);
  } catch (...) {
    return {};
  }
}

std::vector<Nfe55BillingInstallment> PdvNfe55Billing::installments(const Json& row, const Json& decoded) {
  try {
    if (!row.is_object() || !decoded.is_object() || !isProductionAuthorised(row)) return {};
    if (!nfe55_ledger::isAccessKey(jsonFieldString(row, "access_key"))) return {};
    const Json* request = &decoded;
    // A missing key yields a null Json, which fails the is_array test below just as a wrong type
    // does.
    const Json& payments = request->contains("pagamentos") ? (*request)["pagamentos"] : Json();
    if (!payments.is_array() || payments.size() != 1 || !payments[0].is_object()) return {};
    const std::string kind = jsonFieldString(payments[0], "tipo");
    // Exactly one payment entry is allowed, and it must be deferred (tipo 14 or 15) with indicador
    // "1".
    if ((kind != "14" && kind != "15") || jsonFieldString(payments[0], "indicador") != "1") return {};
    const Json& duplicates = request->contains("duplicatas") ? (*request)["duplicatas"] : Json();
    if (!duplicates.is_array() || duplicates.empty() || duplicates.size() > kMaxDuplicates) return {};
    std::vector<Installment> out;
    int64_t sum = 0;
    for (size_t i = 0; i < duplicates.size(); ++i) {
      const Json& d = duplicates[i];
      if (!d.is_object()) return {};
      const auto cents = centsOf(d.contains("valor") ? d["valor"] : Json());
      const std::string due = jsonFieldString(d, "vencimento");
      const int position = static_cast<int>(i) + 1;
      // Each duplicate needs at least one cent, a valid ISO day and the number of its position.
      // The second must be "002", so a gap or a reordering refuses the whole list.
      if (!cents || *cents < 1 || !parseIsoDay(due) || jsonFieldString(d, "numero") != threeDigits(position)) return {};
      out.push_back({position, *cents, due});
      // With at most 120 duplicates of at most 1e15 cents each, the sum stays far below int64_t's
      // limit.
      sum += *cents;
    }
    const Json& values = request->contains("valores") ? (*request)["valores"] : Json();
    const auto total = values.is_object() && values.contains("total") ? centsOf(values["total"]) : std::nullopt;
    // The duplicates must add up exactly to the request's total: 50.50 + 50.50 against a total of
    // 101.00 passes, while against 100.00 it gives an empty list.
    if (!total || *total != sum) return {};
    return out;
  } catch (...) {
    return {};
  }
}

std::string PdvNfe55Billing::authorizedXml(const Json& row) {
  if (!isProductionAuthorised(row)) throwState("NF-e de produção autorizada obrigatória.");
  const std::string xmlText = jsonFieldString(row, "protocol_xml");
  // Oversized text and any DOCTYPE or ENTITY declaration are refused by a plain text search before
  // the parser sees them.
  if (xmlText.empty() || xmlText.size() > kMaxProtocolXml || xmlText.find("<!DOCTYPE") != std::string::npos ||
      xmlText.find("<!ENTITY") != std::string::npos)
    throwState("XML protocolado original indisponível.");
  // The reader loads no DTD and no external entity (and none is declared: refused above).
  const xml::Document doc = xml::Document::parse(xmlText);
  // Gives the trimmed text of the first descendant called name under element under. A missing
  // element gives empty text, which fails each comparison below.
  auto value = [&](int under, const char* name) {
    const int at = doc.firstDescendant(under, name);
    return at < 0 ? std::string() : text::trim(doc.textContent(at));
  };
  const std::string key = jsonFieldString(row, "access_key");
  const int infNFe = doc.firstDescendant(-1, "infNFe");
  const int infProt = doc.firstDescendant(-1, "infProt");
  const std::string protocol = infProt < 0 ? std::string() : value(infProt, "nProt");
  // The XML must be an nfeProc whose infNFe Id is "NFe" plus the row's 44-character key. Its
  // protocol must repeat that key, the production environment (tpAmb 1), status 100 or 150, and
  // the row's protocol number.
  const bool matches = doc.elements().front().localName == "nfeProc" && key.size() == 44 && infNFe >= 0 &&
                       doc.attribute(infNFe, "Id").value_or("") == "NFe" + key && infProt >= 0 &&
                       value(infProt, "chNFe") == key && value(infProt, "tpAmb") == "1" &&
                       (value(infProt, "cStat") == "100" || value(infProt, "cStat") == "150") && !protocol.empty() &&
                       protocol == jsonFieldText(row, "protocolo");
  if (!matches) throwState("XML/protocolo não corresponde à NF-e autorizada.");
  // The original text is returned rather than a re-serialised document, so the saved file keeps
  // the protocolled bytes.
  return xmlText;
}

std::vector<Json> PdvNfe55Billing::validatedTitles(const std::vector<Installment>& installments, const Json& answer) {
  const Json titles = answer.is_object() && answer.contains("titulos") ? answer["titulos"] : Json();
  if (!titles.is_array() || titles.size() != installments.size()) throwState("Quantidade de títulos divergente.");
  std::set<std::string> seen;
  std::vector<Json> out;
  for (size_t i = 0; i < titles.size(); ++i) {
    const Json& t = titles[i];
    const Installment& expected = installments[i];
    // Accepts an integer, or a floating number of exactly that value: 5000.0 matches 5000, but
    // 5000.5 does not.
    auto integerIs = [&](const char* key, int64_t wanted) {
      if (!t.contains(key) || !t[key].is_number()) return false;
      const double v = t[key].get<double>();
      return t[key].is_number_integer() ? t[key].get<int64_t>() == wanted : v == static_cast<double>(wanted);
    };
    // The object test comes first so later lookups read an object, and seen.insert fails on a
    // repeated id. The final is_string check rejects a vencimento that only reads as the expected
    // text.
    const bool good = t.is_object() && t.contains("id") && t["id"].is_string() &&
                      seen.insert(t["id"].get<std::string>()).second && integerIs("parcela", expected.parcela) &&
                      integerIs("valor_centavos", expected.valorCentavos) &&
                      jsonFieldString(t, "vencimento") == expected.vencimento &&
                      t["vencimento"].is_string();
    if (!good) throwState("Parcela ERP diverge da NF-e. Nenhum boleto novo será preparado.");
    out.push_back(t);
  }
  return out;
}

bool PdvNfe55Billing::saveXml(const Json& row, const SaveFileChooser& choose) {
  // The XML is checked before the chooser opens, so a refused row never asks for a path.
  const std::string xmlText = authorizedXml(row);
  SaveFileRequest request;
  request.title = "Salvar XML autorizado";
  request.suggestedName = jsonFieldString(row, "access_key") + "-nfe.xml";
  request.typeLabel = "XML autorizado";
  request.extension = "xml";
  // A missing chooser is treated like a cancelled one: nothing is written and false is returned.
  const std::optional<std::filesystem::path> path = choose ? choose(request) : std::nullopt;
  if (!path) return false;
  // writeFileAtomically reports a failure as non-empty text, which is raised unchanged.
  if (const std::string failure = contract::writeFileAtomically(*path, xmlText, 0644); !failure.empty())
    throwPlain(failure);
  return true;
}

}  // namespace velmora
