/*
 * Checks a signed NF-e or an enviNFe batch as text and reports FiscalDiagnostic findings instead
 * of throwing. Well-formedness is checked first with XmlTokenizer, and a malformed text yields
 * only that single finding. The remaining checks are substring and tag searches over the raw text:
 * required elements, element order, verProc length, per-item IPI rules and per-payment card and
 * xPag rules, driven by the model read from `mod`. xmlBlocks and xmlText slice elements by name,
 * and diagnosticsSummary joins the findings into one sentence-style text.
 */
#include "nfe_validation.h"

#include "nfe_format.h"
#include "xml_tokenizer.h"

namespace brantel {
namespace {

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// True when `first` occurs and its first occurrence stands before the first `second`.
bool before(std::string_view text, std::string_view first, std::string_view second) {
  std::size_t a = text.find(first);
  std::size_t b = text.find(second);
  return a != std::string_view::npos && b != std::string_view::npos && a < b;
}

// esperado and encontrado default to empty, and diagnosticsSummary leaves empty ones out.
FiscalDiagnostic finding(std::string codigo, std::string campo, std::string caminho, std::string mensagem,
                         std::string esperado = {}, std::string encontrado = {}) {
  return {std::move(codigo),   std::move(campo),    std::move(caminho),
          std::move(mensagem), std::move(esperado), std::move(encontrado)};
}

// Builds 1-based element paths, such as det[1] for the first item.
std::string indexed(const char* prefix, std::size_t index, const char* suffix) {
  return prefix + std::to_string(index) + suffix;
}

// Items are numbered from 1 in document order. Only the first `imposto` block of each item is
// examined, and items without `<IPI>` skip both IPI checks.
void checkItems(std::string_view document, const std::string& model, std::vector<FiscalDiagnostic>& out) {
  std::size_t index = 0;
  for (std::string_view det : xmlBlocks(document, "det")) {
    ++index;
    std::vector<std::string_view> taxes = xmlBlocks(det, "imposto");
    if (taxes.empty()) {
      out.push_back(finding("IMPOSTO_AUSENTE", "imposto", indexed("/NFe/infNFe/det[", index, "]/imposto"),
                            "Grupo de impostos do item não encontrado."));
      continue;
    }
    std::string_view tax = taxes.front();
    if (!contains(tax, "<IPI>")) continue;
    std::string ipiPath = indexed("/NFe/infNFe/det[", index, "]/imposto/IPI");
    if (model == "65") {
      out.push_back(finding("NFCE_IPI_PROIBIDO", "IPI", ipiPath,
                            "A NFC-e modelo 65 não pode conter o grupo de tributação pelo IPI.",
                            "grupo IPI ausente na NFC-e", "grupo IPI informado (regra O01-10 / cStat 742)"));
    }
    // Both the model-65 finding and this order finding can be raised for the same item.
    if (before(tax, "<PIS>", "<IPI>") || before(tax, "<COFINS>", "<IPI>")) {
      out.push_back(finding("ORDEM_IMPOSTO_IPI", "IPI", ipiPath,
                            "O grupo IPI está fora da sequência definida pelo leiaute da NF-e.",
                            "ICMS ... IPI ... PIS ... COFINS", "IPI após PIS/COFINS"));
    }
  }
}

// Flagging more than 100 groups does not stop the checks below, which still run for every group.
void checkPayments(std::string_view document, const std::string& model, std::vector<FiscalDiagnostic>& out) {
  std::vector<std::string_view> payments = xmlBlocks(document, "detPag");
  if (payments.size() > 100) {
    out.push_back(finding("DETPAG_EXCESSO", "detPag", "/NFe/infNFe/pag/detPag",
                          "Quantidade de grupos de pagamento excede o permitido pelo leiaute.", "1 a 100",
                          std::to_string(payments.size())));
  }
  std::size_t index = 0;
  for (std::string_view payment : payments) {
    ++index;
    std::string tPag = xmlText(payment, "tPag");
    std::string xPag = xmlText(payment, "xPag");
    // Only these three tPag codes in a model 65 document require the card group.
    if (model == "65" && (tPag == "03" || tPag == "04" || tPag == "17")) {
      std::string cardPath = indexed("/NFe/infNFe/pag/detPag[", index, "]/card");
      std::vector<std::string_view> cards = xmlBlocks(payment, "card");
      if (cards.empty()) {
        out.push_back(finding("NFCE_CARD_OBRIGATORIO", "card", cardPath,
                              "NFC-e com cartão de crédito/débito ou PIX deve informar o grupo de dados do "
                              "pagamento.",
                              "grupo card com tpIntegra", "grupo card ausente (regra YA04-10 / cStat 391)"));
      } else {
        // Only the first `card` in a payment is checked.
        std::string_view card = cards.front();
        std::string tpIntegra = xmlText(card, "tpIntegra");
        // An absent tpIntegra reads as empty here, so the finding's encontrado is empty and is
        // omitted from the summary.
        if (tpIntegra != "1" && tpIntegra != "2") {
          out.push_back(finding("TPINTEGRA_INVALIDO", "tpIntegra", cardPath + "/tpIntegra",
                                "Tipo de integração do pagamento não informado ou inválido.", "1 ou 2", tpIntegra));
        }
        if (tpIntegra == "1" && (xmlText(card, "CNPJ").empty() || xmlText(card, "cAut").empty())) {
          out.push_back(finding("CARD_INTEGRADO_DADOS_AUSENTES", "card", cardPath,
                                "Pagamento integrado exige CNPJ da credenciadora e código de autorização.",
                                "CNPJ e cAut preenchidos (regra YA05-10 / cStat 392)"));
        }
      }
    }
    std::string xPagPath = indexed("/NFe/infNFe/pag/detPag[", index, "]/xPag");
    // xmlText trims, so an xPag holding only whitespace counts as missing.
    if (tPag == "99" && xPag.empty()) {
      out.push_back(finding("XPAG_OBRIGATORIO", "xPag", xPagPath,
                            "A descrição da forma de pagamento é obrigatória quando tPag=99 (Outros).",
                            "xPag preenchido"));
    }
    // When xPag is absent, `before` is false, so no order finding is raised.
    if (before(payment, "<vPag>", "<xPag>")) {
      out.push_back(finding("ORDEM_DETPAG_XPAG", "xPag", xPagPath, "xPag está fora da sequência do grupo de pagamento.",
                            "indPag, tPag, xPag, vPag", "xPag após vPag"));
    }
  }
}

}  // namespace

// Matches `<name` only when the next character is whitespace or '>', so "det" does not match
// `<detPag`. A self-closing `<name/>` or a match at the very end of the text is skipped. Returns
// -1 when there is no match.
long findElementStart(std::string_view text, std::string_view name, std::size_t from) {
  std::string needle = "<" + std::string(name);
  std::size_t pos = from;
  // Searching resumes just past each rejected match.
  while (pos <= text.size()) {
    std::size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) return -1;
    std::size_t after = hit + needle.size();
    if (after < text.size()) {
      char c = text[after];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>') return static_cast<long>(hit);
    }
    pos = after;
  }
  return -1;
}

// Each block runs from a start tag to the next closing tag of the same name, and the search
// continues after it, so blocks never overlap. The scan stops at the first start tag that has no
// closing tag.
std::vector<std::string_view> xmlBlocks(std::string_view text, std::string_view name) {
  std::vector<std::string_view> blocks;
  std::string endTag = "</" + std::string(name) + ">";
  std::size_t pos = 0;
  while (true) {
    long start = findElementStart(text, name, pos);
    if (start < 0) break;
    std::size_t end = text.find(endTag, static_cast<std::size_t>(start));
    if (end == std::string_view::npos) break;
    end += endTag.size();
    blocks.push_back(text.substr(static_cast<std::size_t>(start), end - static_cast<std::size_t>(start)));
    pos = end;
  }
  return blocks;
}

// Only the bare start tag `<name>` is found, so an element with attributes reads as empty. The
// first occurrence anywhere in the text is used, and its content is trimmed.
std::string xmlText(std::string_view text, std::string_view name) {
  std::string startTag = "<" + std::string(name) + ">";
  std::string endTag = "</" + std::string(name) + ">";
  std::size_t start = text.find(startTag);
  if (start == std::string_view::npos) return {};
  start += startTag.size();
  std::size_t end = text.find(endTag, start);
  if (end == std::string_view::npos) return {};
  return text::trim(text.substr(start, end - start));
}

// The tokenizer is drained, and any error text it is left with marks the document as malformed.
std::vector<FiscalDiagnostic> validateXMLWellFormed(std::string_view text) {
  XmlTokenizer tokenizer(text);
  XmlToken token;
  while (tokenizer.next(token)) {
  }
  if (tokenizer.error().empty()) return {};
  return {finding("XML_MALFORMADO", "", "/", "O XML não está bem-formado e não pode ser transmitido.", "",
                  tokenizer.error())};
}

// A malformed document returns its single finding alone, because the substring checks below would
// be meaningless on it.
std::vector<FiscalDiagnostic> validateNFeStructure(std::string_view document) {
  std::vector<FiscalDiagnostic> out = validateXMLWellFormed(document);
  if (!out.empty()) return out;
  if (!contains(document, "<NFe")) {
    out.push_back(finding("NFE_RAIZ_AUSENTE", "NFe", "/NFe", "Elemento raiz NFe não encontrado."));
  }
  if (!contains(document, "<infNFe")) {
    out.push_back(finding("INFNFE_AUSENTE", "infNFe", "/NFe/infNFe", "Grupo infNFe não encontrado."));
  }
  if (!contains(document, "<Signature")) {
    out.push_back(
        finding("ASSINATURA_AUSENTE", "Signature", "/NFe/Signature", "Assinatura XML da NF-e não encontrada."));
  }
  // This needs both elements present, with Signature appearing first.
  if (contains(document, "<infNFeSupl>") && before(document, "<Signature", "<infNFeSupl>")) {
    out.push_back(finding("ORDEM_INFNFE_SUPL_SIGNATURE", "infNFeSupl", "/NFe/infNFeSupl",
                          "As informações suplementares da NFC-e estão depois da assinatura XML.",
                          "infNFe, infNFeSupl, Signature", "infNFe, Signature, infNFeSupl"));
  }
  std::string verProc = xmlText(document, "verProc");
  // The length is counted in bytes of the trimmed text, not in characters.
  if (verProc.size() > 20) {
    out.push_back(finding("VERPROC_TAMANHO_INVALIDO", "verProc", "/NFe/infNFe/ide/verProc",
                          "A versão do processo fiscal está fora do tamanho permitido pelo leiaute NF-e/NFC-e "
                          "4.00.",
                          "1 a 20 caracteres", std::to_string(verProc.size()) + " caracteres"));
  }
  // The model comes from the first `<mod>` in the document, and an empty model skips the model 65
  // rules.
  std::string model = xmlText(document, "mod");
  checkItems(document, model, out);
  checkPayments(document, model, out);
  return out;
}

std::vector<FiscalDiagnostic> validateEnviNFeStructure(std::string_view batch) {
  std::vector<FiscalDiagnostic> out = validateXMLWellFormed(batch);
  if (!out.empty()) return out;
  if (!contains(batch, "<enviNFe")) {
    out.push_back(finding("ENVINFE_RAIZ_AUSENTE", "enviNFe", "/enviNFe", "O lote não possui o elemento raiz enviNFe."));
  }
  // A missing idLote, indSinc or NFe also counts as out of order and yields the same finding.
  std::size_t idLote = batch.find("<idLote>");
  std::size_t indSinc = batch.find("<indSinc>");
  std::size_t nfe = batch.find("<NFe");
  bool ordered = idLote != std::string_view::npos && indSinc != std::string_view::npos &&
                 nfe != std::string_view::npos && idLote < indSinc && indSinc < nfe;
  if (!ordered) {
    out.push_back(finding("ORDEM_LOTE_NFE", "", "/enviNFe",
                          "A estrutura do lote de autorização está fora da sequência esperada.",
                          "idLote, indSinc, NFe"));
  }
  return out;
}

// Messages are joined with single spaces, each followed by its non-empty path, expected and found
// parts; an empty list gives an empty text.
std::string diagnosticsSummary(const std::vector<FiscalDiagnostic>& diagnostics) {
  std::string summary;
  for (const FiscalDiagnostic& d : diagnostics) {
    if (!summary.empty()) summary += ' ';
    summary += d.mensagem;
    if (!d.caminho.empty()) summary += " Caminho: " + d.caminho + ".";
    if (!d.esperado.empty()) summary += " Esperado: " + d.esperado + ".";
    if (!d.encontrado.empty()) summary += " Encontrado: " + d.encontrado + ".";
  }
  return summary;
}

}  // namespace brantel
