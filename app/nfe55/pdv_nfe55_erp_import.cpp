// The ERP record of a local NF-e 55.
#include "app/nfe55/pdv_nfe55_erp_import.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/common/xml_reader.h"
#include "app/store/nfe55_ledger_record.h"

namespace velmora {

namespace {

// These are the operator's refusal texts; the tests compare them word for word.
constexpr const char* kNotLocal =
    "Importação automática disponível apenas para NF-e local autorizada. Concilie pedidos ERP na origem.";
constexpr const char* kIdentity = "XML fiscal, destinatário ou protocolo divergente. Importe o XML original pelo ERP.";
constexpr const char* kPayment = "NF-e não possui cobrança a prazo única.";
constexpr const char* kTotals = "Duplicatas ou total do XML incompatíveis.";
constexpr const char* kOperation = "Operação fiscal exige conciliação manual.";
constexpr const char* kItems = "Itens fiscais incompletos.";
constexpr const char* kNature = "Natureza não comercial; conciliação manual necessária.";
constexpr const char* kNumber = "Número/série do XML incompatível.";
// The most duplicates one invoice may carry for the ERP.
constexpr size_t kMaxDuplicates = 120;

// Returns true only for exactly `count` ASCII digits.
bool allDigits(const std::string& s, size_t count) {
  if (s.size() != count) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reading by local name: the first element named `name` below `parent` (none when the
// parent itself is missing), its trimmed text, its numbers.
struct Reader {
  // The document is borrowed, not owned: it must outlive the Reader, as `doc` does in payload.
  const xml::Document& doc;

  // A parent of -1 passes straight through, so a missing part makes every read below it empty
  // instead of failing. Unlike payload's own firstDescendant(-1, ...) calls, this never searches
  // the whole document.
  int in(int parent, const char* name) const { return parent < 0 ? -1 : doc.firstDescendant(parent, name); }
  std::string text(int parent, const char* name) const {
    const int at = in(parent, name);
    return at < 0 ? std::string() : text::trim(doc.textContent(at));
  }
  // A decimal number, finite and not negative; empty text is 0 unless `required`.
  double number(int parent, const char* name, bool required = false) const {
    const std::string value = text(parent, name);
    if (value.empty()) {
      if (required) throwInput(std::string("Campo fiscal inválido: ") + name);
      return 0;
    }
    double result = 0;
    const char* end = value.data() + value.size();
    // chars_format::fixed takes digits with an optional point, and the whole text must be
    // consumed. So "2.0000" gives 2, while "1e2" stops at the "e" and "2,00" stops at the comma,
    // and both are refused. A leading minus fails `result < 0`, and inf or nan fail isfinite.
    auto [ptr, ec] = std::from_chars(value.data(), end, result, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || !std::isfinite(result) || result < 0)
      throwInput(std::string("Campo fiscal inválido: ") + name);
    return result;
  }
  // Unlike number, empty text is refused here, and the whole text must be an integer.
  int64_t whole(int parent, const char* name) const {
    const std::string value = text(parent, name);
    int64_t result = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, result);
    if (value.empty() || ec != std::errc() || ptr != end) throwInput(std::string("Campo fiscal inválido: ") + name);
    return result;
  }
  // Only direct children are matched, unlike `in`. This lets `det` under infNFe, `dup` under cobr
  // and `detPag` under pag be counted without deeper namesakes.
  std::vector<int> children(int parent, const char* name) const {
    std::vector<int> found;
    if (parent < 0) return found;
    for (int child : doc.children(parent))
      if (doc.at(child).localName == name) found.push_back(child);
    return found;
  }
};

// Reads a run of key digits as a number. It is only called after the key passed allDigits(key,
// 44), so the -1 never comes back. With the test key, offset 22 for 3 gives 001, which is 1, and
// offset 25 for 9 gives 000000005, which is 5.
int64_t keyPart(const std::string& key, size_t from, size_t count) {
  int64_t value = -1;
  std::from_chars(key.data() + from, key.data() + from + count, value);
  return value;
}

}  // namespace

// The steps run in order and throw at the first failure, so a row of another origin is refused
// before its XML is parsed.
Json PdvNfe55ErpImport::payload(const Json& row, const std::string& protocolXml) {
  // 1. Only a local production invoice that is authorised.
  if (jsonFieldText(row, "origin") != "local" || nfe55_ledger::stateOf(row) != Nfe55LedgerState::Autorizada ||
      jsonFieldText(row, "ambiente") != "producao")
    throwInput(kNotLocal);
  // 2. The document and its parts.
  const xml::Document doc = xml::Document::parse(protocolXml);
  const Reader r{doc};
  // infNFe, infProt and Signature are searched in the whole document. The other parts are searched
  // only under infNFe, so without infNFe they are all -1 and the identity check fails.
  const int infNFe = doc.firstDescendant(-1, "infNFe");
  const int ide = r.in(infNFe, "ide");
  const int emit = r.in(infNFe, "emit");
  const int dest = r.in(infNFe, "dest");
  const int totals = r.in(infNFe, "ICMSTot");
  const int cobr = r.in(infNFe, "cobr");
  const int pag = r.in(infNFe, "pag");
  const int transp = r.in(infNFe, "transp");
  const int infAdic = r.in(infNFe, "infAdic");
  const int infProt = doc.firstDescendant(-1, "infProt");
  const int signature = doc.firstDescendant(-1, "Signature");

  // 3. The identity of the invoice, its parties and its protocol.
  const std::string key = jsonFieldText(row, "access_key");
  const std::string issuer = r.text(emit, "CNPJ");
  std::string recipient = r.text(dest, "CNPJ");
  if (recipient.empty()) recipient = r.text(dest, "CPF");
  const std::string cstat = r.text(infProt, "cStat");
  const std::string digest = r.text(signature, "DigestValue");
  // Without infNFe the optional stays empty, which fails the identity check.
  const std::optional<std::string> id = infNFe < 0 ? std::nullopt : doc.attribute(infNFe, "Id");
  // allDigits comes first, so the substr calls never run on a short key. The key must hold "55" at
  // offset 20 and the issuer's CNPJ at offset 6; with the test key that is 11222333000181, also
  // the row's company_cnpj. The Id must be "NFe" plus the key, chNFe and digVal must repeat the
  // key and the signature digest, and the recipient must be an 11- or 14-character document with a
  // name.
  const bool identity =
      allDigits(key, 44) && key.substr(20, 2) == "55" && issuer == key.substr(6, 14) &&
      issuer == jsonFieldText(row, "company_cnpj") && id && *id == "NFe" + key && r.text(ide, "mod") == "55" &&
      r.text(ide, "tpAmb") == "1" && r.text(ide, "tpNF") == "1" && r.text(ide, "finNFe") == "1" &&
      r.text(infProt, "chNFe") == key && r.text(infProt, "tpAmb") == "1" && (cstat == "100" || cstat == "150") &&
      r.text(infProt, "nProt") == jsonFieldText(row, "protocolo") && !digest.empty() &&
      digest == r.text(infProt, "digVal") && !r.text(signature, "SignatureValue").empty() &&
      (recipient.size() == 11 || recipient.size() == 14) && !r.text(dest, "xNome").empty();
  if (!identity) throwInput(kIdentity);

  // 4. One deferred payment.
  const std::vector<int> payments = r.children(pag, "detPag");
  // tPag is read only with exactly one detPag, so payments[0] is never read from an empty list.
  // Later steps use payments[0] only because this check passed.
  const std::string paymentType = payments.size() == 1 ? r.text(payments[0], "tPag") : std::string();
  if (payments.size() != 1 || (paymentType != "14" && paymentType != "15") ||
      r.text(payments[0], "indPag") != "1")
    throwInput(kPayment);

  // 5, 6. The total and the duplicates.
  const double total = r.number(totals, "vNF", true);
  Json duplicates = Json::array();
  int64_t duplicateCents = 0;
  bool duplicatesSound = true;
  for (int dup : r.children(cobr, "dup")) {
    const double value = r.number(dup, "vDup", true);
    const std::string due = r.text(dup, "dVenc");
    // Sums are kept in Money cents, so the comparison below is on whole cents rather than doubles.
    // In the test fixture, two 52.50 duplicates must come to vNF 105.00.
    duplicateCents += Money::fromReais(value).cents();
    // A zero value or a date parseIsoDay rejects only marks the list as unsound here. Every
    // duplicate is still read, so a non-numeric vDup throws its field error first.
    if (value <= 0 || !parseIsoDay(due)) duplicatesSound = false;
    duplicates.push_back(Json{{"numero", r.text(dup, "nDup")}, {"vencimento", due}, {"valor", value}});
  }
  // All of these share one refusal: a positive total, 1 to 120 duplicates, their cents equal to
  // vNF, the single vPag equal to vNF, and every duplicate sound.
  if (total <= 0 || duplicates.empty() || duplicates.size() > kMaxDuplicates || duplicateCents != Money::fromReais(total).cents() ||
      Money::fromReais(r.number(payments[0], "vPag", true)).cents() != Money::fromReais(total).cents() || !duplicatesSound)
    throwInput(kTotals);

  // 7, 8. The items: outgoing commercial operations, each complete.
  Json items = Json::array();
  for (int det : r.children(infNFe, "det")) {
    const int prod = r.in(det, "prod");
    const int taxes = r.in(det, "imposto");
    const std::string cfop = r.text(prod, "CFOP");
    const std::string ncm = r.text(prod, "NCM");
    // Besides requiring four digits starting with 5 or 6 and an eight-digit NCM, these listed
    // codes are refused outright. For example, 5910 is refused by this list and 1102 by its first
    // digit.
    static const char* const kManual[] = {"5901", "5902", "5905", "5910", "6901", "6902", "6905", "6910"};
    // allDigits runs before cfop[0], so an empty CFOP is never indexed.
    bool manual = !allDigits(cfop, 4) || (cfop[0] != '5' && cfop[0] != '6') || !allDigits(ncm, 8);
    for (const char* code : kManual)
      if (cfop == code) manual = true;
    if (manual) throwInput(kOperation);
    // ICMS fields are found as descendants, so orig and CSOSN inside whichever group ICMS wraps
    // (ICMSSN102 in the test) are read without naming it.
    const int icms = r.in(taxes, "ICMS");
    const int pis = r.in(taxes, "PIS");
    const int cofins = r.in(taxes, "COFINS");
    const int ipi = r.in(taxes, "IPI");
    // Both codigo and codigo_produto carry cProd. Required numbers throw their field error while
    // the item is built. Optional rates and ST values default to 0.
    items.push_back(Json{{"codigo", r.text(prod, "cProd")},
                         {"codigo_produto", r.text(prod, "cProd")},
                         {"descricao", r.text(prod, "xProd")},
                         {"gtin", r.text(prod, "cEAN")},
                         {"unidade", r.text(prod, "uCom")},
                         {"quantidade", r.number(prod, "qCom", true)},
                         {"valor_unitario", r.number(prod, "vUnCom", true)},
                         {"total", r.number(prod, "vProd", true)},
                         {"desconto", r.number(prod, "vDesc")},
                         {"ncm", ncm},
                         {"cest", r.text(prod, "CEST")},
                         {"cfop", cfop},
                         {"origem_mercadoria", r.text(icms, "orig")},
                         {"cst_icms", r.text(icms, "CST")},
                         {"csosn", r.text(icms, "CSOSN")},
                         {"cst_pis", r.text(pis, "CST")},
                         {"cst_cofins", r.text(cofins, "CST")},
                         {"cst_ipi", r.text(ipi, "CST")},
                         {"aliquota_icms", r.number(icms, "pICMS")},
                         {"aliquota_pis", r.number(pis, "pPIS")},
                         {"aliquota_cofins", r.number(cofins, "pCOFINS")},
                         {"aliquota_ipi", r.number(ipi, "pIPI")},
                         {"base_icms_st", r.number(icms, "vBCST")},
                         {"valor_icms_st", r.number(icms, "vICMSST")},
                         {"aliquota_icms_st", r.number(icms, "pICMSST")},
                         {"mva_st", r.number(icms, "pMVAST")}});
  }
  // The quantity and description checks run only after every item is built. qCom "abc" therefore
  // throws its field error earlier, while qCom "0" parses as 0 and is refused here with kItems.
  if (items.empty()) throwInput(kItems);
  for (const Json& item : items)
    if (item["quantidade"].get<double>() <= 0 || item["descricao"].get<std::string>().empty()) throwInput(kItems);

  // 9. A commercial nature of operation.
  const std::string nature = r.text(ide, "natOp");
  // The words match anywhere in the lowercased text, so "Devolução de venda" is caught by "devolu"
  // and "REMESSA para conserto" by "remessa".
  const std::string folded = text::toLower(nature);
  for (const char* word : {"bonifica", "doac", "doaç", "brinde", "remessa", "devolu", "retorno"})
    if (folded.find(word) != std::string::npos) throwInput(kNature);

  // 10. Number and series as the row and the key hold them.
  const int64_t number = r.whole(ide, "nNF");
  const int64_t series = r.whole(ide, "serie");
  if (number != jsonFieldInteger(row, "numero") || number != keyPart(key, 25, 9) ||
      series != jsonFieldInteger(row, "serie") || series != keyPart(key, 22, 3))
    throwInput(kNumber);

  // 11. The record.
  return Json{{"chave_acesso", key},
              {"numero", number},
              {"serie", std::to_string(series)},
              {"status", storedText(Nfe55LedgerState::Autorizada)},
              {"ambiente", "producao"},
              {"origem_importacao", "xml"},
              {"sobrescrever_duplicidade_xml", false},
              {"finalidade_nfe", "normal"},
              {"tipo_documento", "saida"},
              {"data_emissao", r.text(ide, "dhEmi")},
              {"data_saida", r.text(ide, "dhSaiEnt")},
              {"natureza_operacao", nature},
              {"emitente_documento", issuer},
              {"emitente_nome", r.text(emit, "xNome")},
              {"emitente_ie", r.text(emit, "IE")},
              {"destinatario_documento", recipient},
              {"destinatario_nome", r.text(dest, "xNome")},
              {"destinatario_email", r.text(dest, "email")},
              {"protocolo", r.text(infProt, "nProt")},
              {"cstat", cstat},
              {"xmotivo", r.text(infProt, "xMotivo")},
              {"xml_conteudo", protocolXml},
              {"total", total},
              {"duplicatas", std::move(duplicates)},
              {"itens", std::move(items)},
              {"base_icms", r.number(totals, "vBC")},
              {"valor_icms", r.number(totals, "vICMS")},
              {"base_icms_st", r.number(totals, "vBCST")},
              {"valor_icms_st", r.number(totals, "vST")},
              {"valor_frete", r.number(totals, "vFrete")},
              {"valor_seguro", r.number(totals, "vSeg")},
              {"valor_desconto", r.number(totals, "vDesc")},
              {"valor_importacao", r.number(totals, "vII")},
              {"valor_ipi", r.number(totals, "vIPI")},
              {"valor_pis", r.number(totals, "vPIS")},
              {"valor_cofins", r.number(totals, "vCOFINS")},
              {"valor_outros", r.number(totals, "vOutro")},
              {"pagamento_indicador", "1"},
              {"pagamento_tipo_nfe", paymentType},
              {"pagamento_descricao", paymentType == "14" ? "Duplicata mercantil" : "Boleto bancário"},
              {"modalidade_frete", r.text(transp, "modFrete")},
              {"info_complementar", r.text(infAdic, "infCpl")}};
}

}  // namespace velmora
