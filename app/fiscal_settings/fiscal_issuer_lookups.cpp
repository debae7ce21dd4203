/*
 * Gathers values for the issuer screen from three sources and writes nothing. erpPrefill maps the
 * linked ERP's company record and looks up the IBGE municipality code by name when the ERP gives
 * none. lookUpCnpj asks the public CNPJ registry, refuses an answer whose UF differs from the
 * screen's, and keeps an IE only when exactly one exists for that UF and a CRT only when it is "1"
 * or "4". readFiscalFromImportedXml passes up to 200 stored XML rows through readDocument, which
 * collects IE and CRT from emit elements carrying the company's CNPJ, and refuses when the rows
 * disagree.
 */
#include "app/fiscal_settings/fiscal_issuer_lookups.h"

#include <QXmlStreamReader>

#include <vector>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/pdv_erp_fiscal_prefill.h"
#include "app/platform/http_client.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

// The name after the first colon, when there is one.
QStringView localName(QStringView name) {
  // Strips a namespace prefix so "nfe:emit" and "emit" compare alike; a name with no colon is
  // returned whole.
  const auto colon = name.indexOf(u':');
  return colon < 0 ? name : name.mid(colon + 1);
}

}  // namespace

// Returns nothing when linkInfo() is falsy. The bridge is disposed once the company record is
// mapped, before the IBGE request is made.
std::optional<Json> FiscalIssuerLookups::erpPrefill(AppServices& services, const std::string& uf) {
  ErpBridgeProduction erp(services);
  if (!erp.linkInfo()) return std::nullopt;
  Json values = PdvErpFiscalPrefill::fromCompany(ErpCatalogRoutes(erp).linkedCompanyFiscalData());
  erp.dispose();
  // The IBGE service is asked only when the code is empty and a name exists. A failed find leaves
  // the code empty rather than failing the prefill.
  if (jsonFieldText(values, "municipality_code").empty() && !jsonFieldText(values, "municipality").empty()) {
    if (auto code =
            PdvIbgeMunicipalityService::find(services.http(), PdvPublicLookupAddresses::ibge(services.preferences()),
                                             uf, jsonFieldText(values, "municipality")))
      values["municipality_code"] = *code;
  }
  return values;
}

FiscalIssuerLookups::CnpjAnswer FiscalIssuerLookups::lookUpCnpj(const platform::HttpClientFactory& http,
                                                                const std::string& cnpjBase,
                                                                const std::string& ibgeBase, const std::string& cnpj,
                                                                const std::string& uf) {
  // Punctuation is dropped, so "11.222.333/0001-81" gives 14 digits. Any other count is refused
  // before a request is sent.
  const std::string digits = text::digitsOnly(cnpj);
  if (digits.size() != 14) throwInput("CNPJ inválido.");
  // The same 12 s limit is used for each of the three timing fields. The reply is capped at 4u <<
  // 20 = 4,194,304 bytes.
  const std::chrono::milliseconds limit{12'000};
  const PublicLookupReply reply =
      publicLookupGet(http, {.connect = limit, .head = limit, .bodyGap = limit, .maxBytes = 4u << 20},
                      cnpjBase + "/api/cnpj/v1/" + digits);
  // Every non-200 status gives the same message, which asks the user to fill the fields by hand.
  if (reply.status != 200) throwState("Consulta de CNPJ indisponível. Preencha manualmente.");
  const Json& answer = reply.json;
  if (!answer.is_object()) throwState("Resposta CNPJ inesperada.");
  // Both sides are uppercased, so an answer of "sp" matches a screen UF of "SP". The refusal shows
  // the answer's UF uppercased and the screen's UF as given.
  const std::string wantedUf = text::toUpper(uf);
  const std::string answerUf = text::toUpper(jsonFieldText(answer, "uf"));
  if (answerUf != wantedUf)
    throwState("UF consultada (" + answerUf + ") não corresponde à UF do cadastro (" + uf +
               "). Revise no ERP antes de salvar.");

  CnpjAnswer out;
  // Only a 7-digit all-digit code is kept. A 6-digit "355030" is looked up again by municipio
  // name, and no match leaves "".
  std::string code = jsonFieldText(answer, "codigo_municipio_ibge");
  if (code.size() != 7 || !text::isAllDigits(code))
    code = PdvIbgeMunicipalityService::find(http, ibgeBase, uf, jsonFieldText(answer, "municipio")).value_or("");
  // All six keys are always set, possibly to "". The CEP keeps only digits, so "01310-100" becomes
  // "01310100".
  out.values = Json{{"municipality_code", code},
                    {"municipality", jsonFieldText(answer, "municipio")},
                    {"address_street", jsonFieldText(answer, "logradouro")},
                    {"address_number", jsonFieldText(answer, "numero")},
                    {"address_district", jsonFieldText(answer, "bairro")},
                    {"address_zip", text::digitsOnly(jsonFieldText(answer, "cep"))}};
  // An entry's state comes from "estado" when that key exists, else from "uf". Entries for other
  // states and empty IEs are dropped. One survivor fills ie; zero or several leave it "".
  auto registrations = answer.find("inscricoes_estaduais");
  if (registrations != answer.end() && registrations->is_array()) {
    std::vector<std::string> found;
    for (const Json& entry : *registrations) {
      if (!entry.is_object()) continue;
      const std::string state =
          text::toUpper(entry.contains("estado") ? jsonFieldText(entry, "estado") : jsonFieldText(entry, "uf"));
      const std::string ie = jsonFieldText(entry, "inscricao_estadual");
      if (state == wantedUf && !ie.empty()) found.push_back(ie);
    }
    if (found.size() == 1) out.ie = found[0];
  }
  // "crt" is preferred over "regime_tributario". Values other than "1" or "4", such as "3", leave
  // crt empty.
  const std::string crt =
      answer.contains("crt") ? jsonFieldText(answer, "crt") : jsonFieldText(answer, "regime_tributario");
  if (crt == "1" || crt == "4") out.crt = crt;
  out.name = jsonFieldText(answer, "razao_social");
  return out;
}

// Tracks element depth by hand. For example, <NFe> is depth 1, <infNFe> 2, <emit> 3 and its <CNPJ>
// 4. Results go into a local set first and are merged into `into` only when the whole document
// parsed.
void FiscalIssuerLookups::readDocument(const std::string& xml, const std::string& cnpjDigits, XmlFindings& into) {
  // QXmlStreamReader reads no DTD and resolves no external entity: an undeclared
  // entity is an error, and the document is skipped.
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  // Holds one open emit element: the depth it opened at and the first CNPJ, IE and CRT read
  // directly under it.
  struct Emit {
    int depth = 0;
    std::string cnpj, ie, crt;
    bool haveCnpj = false, haveIe = false, haveCrt = false;
  };
  std::vector<Emit> emits;  // open emit elements
  std::vector<XmlFindings> pending;
  XmlFindings found;
  int depth = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      ++depth;
      const QStringView name = localName(reader.qualifiedName());
      // Only direct children of the innermost open emit are read, because their depth minus one
      // equals the emit's depth. Deeper descendants and non-emit elements fall through to the emit
      // check below.
      if (!emits.empty() && emits.back().depth == depth - 1) {
        Emit& e = emits.back();
        // readElementText consumes through the child's end tag, so no end-element event comes for
        // it; depth is lowered here to stay balanced. Text is trimmed and only the first
        // occurrence of each tag counts.
        auto take = [&](bool& have, std::string& value) {
          const std::string content =
              text::trim(reader.readElementText(QXmlStreamReader::IncludeChildElements).toStdString());
          --depth;
          if (!have) {
            have = true;
            value = content;
          }
        };
        if (name == u"CNPJ")
          take(e.haveCnpj, e.cnpj);
        else if (name == u"IE")
          take(e.haveIe, e.ie);
        else if (name == u"CRT")
          take(e.haveCrt, e.crt);
        else if (name == u"emit")
          emits.push_back(Emit{depth});
        continue;
      }
      if (name == u"emit") emits.push_back(Emit{depth});
    } else if (reader.isEndElement()) {
      // This is the end tag of the innermost emit. A sibling such as dest also carries a CNPJ, but
      // it never reaches this check.
      if (!emits.empty() && emits.back().depth == depth) {
        const Emit e = emits.back();
        emits.pop_back();
        // An empty cnpjDigits matches nothing. The emit's CNPJ is compared as digits, so
        // punctuation in the XML does not matter.
        if (text::digitsOnly(e.cnpj) == cnpjDigits && !cnpjDigits.empty()) {
          if (!e.ie.empty()) found.registrations.insert(e.ie);
          if (e.crt == "1" || e.crt == "4") found.regimes.insert(e.crt);
        }
      }
      --depth;
    }
  }
  // An emit closed before a later parse error still contributes nothing, because found is
  // discarded here.
  if (reader.hasError()) return;  // a document that does not parse counts for nothing
  into.registrations.insert(found.registrations.begin(), found.registrations.end());
  into.regimes.insert(found.regimes.begin(), found.regimes.end());
}

// The SQL filter uses the row's issuer_document. The CNPJ inside each XML is still checked, so a
// row filed under the company that holds another issuer's emit adds nothing.
FiscalIssuerLookups::XmlFindings FiscalIssuerLookups::readFiscalFromImportedXml(LocalStore& store,
                                                                                const std::string& cnpjDigits) {
  XmlFindings findings;
  for (const Json& row :
       store.database().query("SELECT xml FROM imported_receipts WHERE issuer_document=? LIMIT 200", {cnpjDigits})) {
    const std::string xml = jsonFieldText(row, "xml");
    if (!xml.empty()) readDocument(xml, cnpjDigits, findings);
  }
  // Sets across all rows collapse repeats, so the same IE in many rows is one value. Two distinct
  // IEs or two distinct CRTs cause the refusal; empty sets are returned without one.
  if (findings.registrations.size() > 1 || findings.regimes.size() > 1)
    throwState("Há divergência de IE/CRT entre os XMLs da empresa. Confira no ERP e na SEFAZ.");
  return findings;
}

}  // namespace velmora
