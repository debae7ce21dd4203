// The document request of PdvNfe55IssueService: the checks an invoice must pass before a
// number is consumed, the request written in the engine protocol's order, the operator's
// corrections to a draft, the CPF/CNPJ check and the emission time.
#include <algorithm>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/common/text.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/fiscal_issuer_party.h"
#include "contract/cnpj_cpf.h"
#include "contract/nfe_records.h"

namespace velmora {

namespace {

using contract::PrepareNFeRequest;

// The accepted payment codes of an NF-e 55 (cash, credit card, debit card, trade bill,
// bank slip, instant payment, no payment, other).
const char* const kPaymentCodes[] = {"01", "03", "04", "14", "15", "17", "90", "99"};

// Trims the form field's text, so a value of only spaces counts as empty in the required-field
// checks below.
std::string formText(const Json& form, const char* key) { return text::trim(jsonFieldText(form, key)); }

// Never returns. It reports a draft that has the wrong shape, naming the offending key, as opposed
// to the operator-facing messages passed to throwInput directly.
[[noreturn]] void wrongKind(const std::string& key) { throwInput("Rascunho da NF-e 55 inválido: " + key + "."); }

// A whole number of cents from the draft: absent or null is 0; an integer, or a real
// without a fraction, is its value; nothing when the value is of another kind.
std::optional<int64_t> draftCents(const Json& draft, const char* key) {
  // Absent or null counts as 0, so an optional amount such as the surcharge or the freight passes
  // when the draft leaves it out.
  const Json& value = jsonField(draft, key);
  if (value.is_null()) return 0;
  if (jsonIsInteger(value)) return jsonFieldInteger(draft, key);
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // The ±1e15 bound keeps the cast to int64_t in range before the round-trip comparison. For
    // example, 1250.0 gives 1250, while 1250.5 or NaN falls through to nullopt.
    if (v >= -1e15 && v <= 1e15 && v == static_cast<double>(static_cast<int64_t>(v))) return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

// A present amount must be whole and non-negative, so -5 or 12.5 throws through wrongKind. An
// absent or null amount still passes as 0.
int64_t requiredCents(const Json& draft, const char* key) {
  const auto cents = draftCents(draft, key);
  if (!cents || *cents < 0) wrongKind(key);
  return *cents;
}

// Matches the placeholder name in any letter case. Both callers trim first, so padding around it
// does not help it pass.
bool isConsumidorFinal(const std::string& trimmedName) { return text::toUpper(trimmedName) == "CONSUMIDOR FINAL"; }

// regex_match requires the whole string to match, not a substring. The pattern is compiled again
// on every call.
bool matches(const std::string& value, const char* pattern) { return std::regex_match(value, std::regex(pattern)); }

}  // namespace

// A null value gives an empty string, which validDocument then rejects. Any other value is reduced
// to the digits of its text, so a formatted CPF/CNPJ and a number-valued one both work.
std::string PdvNfe55IssueService::digits(const Json& value) {
  if (value.is_null()) return std::string();
  return text::digitsOnly(jsonText(value));
}

// The digit count alone picks the check: 11 digits go to the CPF check, 14 to the CNPJ check, and
// any other count is invalid. Punctuation is stripped first, so a CPF typed with dots and a dash
// is checked as 11 digits.
bool PdvNfe55IssueService::validDocument(const std::string& value) {
  const std::string d = text::digitsOnly(value);
  if (d.size() == 11) return contract::isValidCpf(d);
  if (d.size() == 14) return contract::isValidCnpj(d);
  return false;
}

// Reads the injected clock rather than the system time and renders its current moment as local ISO
// time with its offset.
std::string PdvNfe55IssueService::timestamp(const Clock& clock) { return isoLocalWithOffset(clock.now()); }

// Steps 1 to 10 validate everything the request needs before any field of it is filled. Each
// failure throws an input error, so a caller receives either a complete request or an exception.
PrepareNFeRequest PdvNfe55IssueService::fiscalRecord(const std::string& ambiente, const Json& company,
                                                     const Json& draft, const Json& form,
                                                     const std::string& emittedAt, const Json& profile,
                                                     int64_t numero, int64_t serie) {
  // The draft must be an object before any of its fields is looked up.
  if (!draft.is_object()) wrongKind("rascunho");
  // 1. The recipient and the address the authority needs.
  const std::string document = digits(jsonField(draft, "destinatario_documento"));
  const std::string name = text::trim(jsonFieldText(draft, "destinatario_nome"));
  // The checks are: a valid CPF/CNPJ, a real name, a CEP of 8 digits and an IBGE code of 7 digits
  // after punctuation is stripped, and a UF of exactly two characters. A CEP typed with a dash
  // still counts 8 digits.
  if (!validDocument(document) || name.empty() || isConsumidorFinal(name) ||
      text::digitsOnly(formText(form, "cep")).size() != 8 || text::digitsOnly(formText(form, "ibge")).size() != 7 ||
      text::charCount(formText(form, "uf")) != 2)
    throwInput("Destinatário precisa de CPF/CNPJ, CEP, UF e IBGE.");
  // 2. The fields every invoice carries.
  for (const char* key : {"rua", "numero", "bairro", "cidade", "natureza", "indicador_ie"})
    if (formText(form, key).empty()) throwInput(std::string("Complete o campo obrigatório: ") + key);
  // 3, 4. The recipient's IE indicator and, for a taxpayer, the IE itself.
  const std::string indicator = formText(form, "indicador_ie");
  // Only the three listed indicator words are accepted. Emptiness was already refused in step 2.
  if (indicator != "1" && indicator != "2" && indicator != "9") throwInput("Indicador IE inválido.");
  const std::string ie = text::digitsOnly(formText(form, "inscricao_estadual"));
  // The IE is required only for indicator "1". For the other indicators, an IE that was typed is
  // still sent as given.
  if (indicator == "1" && ie.empty()) throwInput("Contribuinte deve informar inscrição estadual.");
  // 5. The payment.
  const std::string payment = formText(form, "pagamento");
  // The code must equal one of the list's entries after trimming, so an unselected (empty) payment
  // is refused.
  if (std::find(std::begin(kPaymentCodes), std::end(kPaymentCodes), payment) == std::end(kPaymentCodes))
    throwInput("Selecione a forma de pagamento da NF-e.");
  // 6. A surcharge would need its share on every item.
  const auto surcharge = draftCents(draft, "acrescimo_centavos");
  // Only a surcharge of exactly 0 passes (absent and null count as 0). A fractional or non-numeric
  // surcharge is refused by the same message.
  if (!surcharge || *surcharge != 0) throwInput("Acréscimos exigem rateio fiscal por item.");
  // 7, 8. The freight and who carries it.
  const auto freight = draftCents(draft, "frete_centavos");
  // The freight must be a whole number of cents from 0 to 999,999,999.
  if (!freight || *freight < 0 || *freight > 999'999'999) throwInput("Frete inválido no rascunho.");
  const std::string freightMode = formText(form, "modalidade_frete");
  if (*freight > 0 && freightMode != "0" && freightMode != "3")
    throwInput("Informe se o transporte é contratado pelo remetente ou próprio.");
  // 9. Every item's taxation.
  const Json& items = jsonField(draft, "itens");
  // An invoice needs at least one item, and each item must be an object.
  if (!items.is_array() || items.empty()) wrongKind("itens");
  for (const Json& item : items) {
    if (!item.is_object()) wrongKind("itens");
    // NCM and CFOP are counted by their digits only. The other five tax fields need only be
    // non-blank here. The message names the item's sku so the operator can find it.
    bool complete = text::digitsOnly(jsonFieldText(item, "ncm")).size() == 8 &&
                    text::digitsOnly(jsonFieldText(item, "cfop")).size() == 4;
    for (const char* key : {"csosn", "pis", "cofins", "origem", "unidade"})
      complete = complete && !text::trim(jsonFieldText(item, key)).empty();
    if (!complete)
      throwInput("Tributação incompleta no produto " + jsonFieldText(item, "sku") + ". Revise o cadastro fiscal.");
  }
  // Total and discount are read only after the items pass. Either may be absent (0), but a
  // negative or fractional value throws.
  const int64_t total = requiredCents(draft, "total_centavos");
  const int64_t discount = requiredCents(draft, "desconto_centavos");
  // 10. A deferred payment's instalments.
  const bool deferred = PdvNfe55Installments::isDeferred(payment);
  std::vector<PdvNfe55Installment> plan;
  // An instalment plan exists only for a deferred payment. It is built from the whole total, the
  // form's day list and the emission time.
  if (deferred) plan = PdvNfe55Installments::build(total, formText(form, "parcelas_dias"), emittedAt);

  PrepareNFeRequest r;
  const std::string cnpj = digits(jsonField(company, "cnpj"));
  r.empresa_id = cnpj;
  // The reference ties the request to its quote, e.g. "PDV55-" followed by the draft's
  // orcamento_id.
  r.referencia = "PDV55-" + jsonFieldText(draft, "orcamento_id");
  r.ambiente = ambiente;
  r.modelo = "55";
  // The series is sent as text, while the number stays an integer.
  r.serie = std::to_string(serie);
  r.numero = numero;
  r.tipo_emissao = "1";
  r.tipo_documento = "saida";
  r.data_emissao = emittedAt;
  r.natureza_operacao = formText(form, "natureza");
  r.finalidade = "1";
  r.indicador_presenca = "1";
  // True only when the trimmed form value is exactly "sim". Any other text, including "Sim", gives
  // false.
  r.consumidor_final = formText(form, "consumidor_final") == "sim";

  r.emitente = fiscalIssuerParty(cnpj, company, profile);

  // The name is taken from the draft as stored. Validation trimmed only a copy, though
  // withFiscalCorrections stores it already trimmed.
  r.destinatario.nome = jsonFieldText(draft, "destinatario_nome");
  (document.size() == 14 ? r.destinatario.cnpj : r.destinatario.cpf) = document;
  r.destinatario.inscricao_estadual = ie;
  r.destinatario.indicador_ie = indicator;
  r.destinatario.endereco.cep = text::digitsOnly(formText(form, "cep"));
  r.destinatario.endereco.logradouro = formText(form, "rua");
  r.destinatario.endereco.numero = formText(form, "numero");
  r.destinatario.endereco.complemento = formText(form, "complemento");
  r.destinatario.endereco.bairro = formText(form, "bairro");
  r.destinatario.endereco.cidade = formText(form, "cidade");
  // The UF is upper-cased here, while CEP and IBGE keep only their digits, matching the lengths
  // checked in step 1.
  r.destinatario.endereco.uf = text::toUpper(formText(form, "uf"));
  r.destinatario.endereco.codigo_ibge = text::digitsOnly(formText(form, "ibge"));

  r.valores.total = Money::fromCents(total).reais();
  r.valores.desconto = Money::fromCents(discount).reais();
  r.valores.frete = Money::fromCents(*freight).reais();
  // When there is no freight, the mode is forced to "9" regardless of the form's choice.
  r.modalidade_frete = *freight > 0 ? freightMode : "9";

  // This second pass over the items checks the quantity and the per-item amounts, which step 9 did
  // not. A bad item still throws before anything is returned.
  for (const Json& item : items) {
    contract::NFeItemPrepare out;
    out.codigo = jsonFieldText(item, "sku");
    out.descricao = jsonFieldText(item, "descricao");
    out.ncm = jsonFieldText(item, "ncm");
    out.cfop = jsonFieldText(item, "cfop");
    out.origem = jsonFieldText(item, "origem");
    out.csosn = jsonFieldText(item, "csosn");
    out.cst_pis = jsonFieldText(item, "pis");
    out.cst_cofins = jsonFieldText(item, "cofins");
    out.unidade = jsonFieldText(item, "unidade");
    const Json& quantity = jsonField(item, "quantidade");
    // Unlike the amounts, the quantity may be fractional. Any JSON number is accepted, and any
    // other kind throws.
    if (!quantity.is_number()) wrongKind("quantidade");
    out.quantidade = quantity.get<double>();
    const auto unit = draftCents(item, "valor_unitario_centavos");
    const auto itemTotal = draftCents(item, "valor_total_centavos");
    if (!unit || *unit < 0) wrongKind("valor_unitario_centavos");
    if (!itemTotal || *itemTotal < 0) wrongKind("valor_total_centavos");
    out.valor_unitario = Money::fromCents(*unit).reais();
    out.total = Money::fromCents(*itemTotal).reais();
    r.itens.push_back(std::move(out));
  }
  // Duplicates follow the plan's order, each carrying its number, due date and amount converted
  // from cents.
  for (const PdvNfe55Installment& part : plan) r.duplicatas.push_back({part.numero, part.vencimento, Money::fromCents(part.cents).reais()});
  contract::NFePayment pay;
  pay.tipo = payment;
  // The single payment carries the whole total, except code "90", which per the list's comment
  // means no payment and is sent as 0.
  pay.valor = payment == "90" ? 0.0 : Money::fromCents(total).reais();
  // The indicator is set only for a deferred payment. Otherwise it stays empty and requestJson
  // leaves it out.
  if (deferred) pay.indicador = "1";
  r.pagamentos.push_back(std::move(pay));
  r.informacoes_adicionais = "Orcamento Velmora " + jsonFieldText(draft, "orcamento_numero");
  return r;
}

// Writes every field of the record, leaving out only the optional ones: an empty recipient cnpj or
// cpf, zero freight, no duplicates, and an empty payment indicator.
Json PdvNfe55IssueService::requestJson(const PrepareNFeRequest& r) {
  // The quantity keeps the draft's own form: a whole quantity stays an integer.
  auto quantity = [](double q) -> Json {
    // The bound keeps the cast in range. For example, 3.0 is written as 3, while 2.5 stays 2.5.
    if (q >= -1e15 && q <= 1e15 && q == static_cast<double>(static_cast<int64_t>(q))) return static_cast<int64_t>(q);
    return q;
  };
  Json issuer = {{"cnpj", r.emitente.cnpj},
                 {"nome", r.emitente.nome},
                 {"inscricao_estadual", r.emitente.inscricao_estadual},
                 {"crt", r.emitente.crt},
                 {"endereco",
                  {{"uf", r.emitente.endereco.uf},
                   {"codigo_ibge", r.emitente.endereco.codigo_ibge},
                   {"cidade", r.emitente.endereco.cidade},
                   {"logradouro", r.emitente.endereco.logradouro},
                   {"numero", r.emitente.endereco.numero},
                   {"bairro", r.emitente.endereco.bairro},
                   {"cep", r.emitente.endereco.cep}}}};
  Json recipient = {{"nome", r.destinatario.nome}};
  // fiscalRecord fills only one of the two documents, so exactly one of these keys appears.
  if (!r.destinatario.cnpj.empty()) recipient["cnpj"] = r.destinatario.cnpj;
  if (!r.destinatario.cpf.empty()) recipient["cpf"] = r.destinatario.cpf;
  recipient["inscricao_estadual"] = r.destinatario.inscricao_estadual;
  recipient["indicador_ie"] = r.destinatario.indicador_ie;
  const contract::NFeAddress& a = r.destinatario.endereco;
  recipient["endereco"] = {{"cep", a.cep},           {"logradouro", a.logradouro}, {"numero", a.numero},
                           {"complemento", a.complemento}, {"bairro", a.bairro},   {"cidade", a.cidade},
                           {"uf", a.uf},             {"codigo_ibge", a.codigo_ibge}};
  Json values = {{"total", r.valores.total}, {"desconto", r.valores.desconto}};
  // Freight appears only when positive. modalidade_frete is still always written, as "9" when
  // there is no freight.
  if (r.valores.frete > 0) values["frete"] = r.valores.frete;
  Json items = Json::array();
  for (const contract::NFeItemPrepare& i : r.itens)
    items.push_back({{"codigo", i.codigo},
                     {"descricao", i.descricao},
                     {"ncm", i.ncm},
                     {"cfop", i.cfop},
                     {"origem", i.origem},
                     {"csosn", i.csosn},
                     {"cst_pis", i.cst_pis},
                     {"cst_cofins", i.cst_cofins},
                     {"unidade", i.unidade},
                     {"quantidade", quantity(i.quantidade)},
                     {"valor_unitario", i.valor_unitario},
                     {"total", i.total}});

  Json j = Json::object();
  j["empresa_id"] = r.empresa_id;
  j["referencia"] = r.referencia;
  j["ambiente"] = r.ambiente;
  j["modelo"] = r.modelo;
  j["serie"] = r.serie;
  j["numero"] = r.numero;
  j["tipo_emissao"] = r.tipo_emissao;
  j["tipo_documento"] = r.tipo_documento;
  j["data_emissao"] = r.data_emissao;
  j["natureza_operacao"] = r.natureza_operacao;
  j["finalidade"] = r.finalidade;
  j["indicador_presenca"] = r.indicador_presenca;
  j["consumidor_final"] = r.consumidor_final;
  j["emitente"] = std::move(issuer);
  j["destinatario"] = std::move(recipient);
  j["valores"] = std::move(values);
  j["modalidade_frete"] = r.modalidade_frete;
  j["itens"] = std::move(items);
  // The key is present only for a deferred payment whose plan produced instalments.
  if (!r.duplicatas.empty()) {
    Json duplicates = Json::array();
    for (const contract::NFeDuplicate& d : r.duplicatas)
      duplicates.push_back({{"numero", d.numero}, {"vencimento", d.vencimento}, {"valor", d.valor}});
    j["duplicatas"] = std::move(duplicates);
  }
  Json payments = Json::array();
  for (const contract::NFePayment& p : r.pagamentos) {
    Json pay = {{"tipo", p.tipo}, {"valor", p.valor}};
    if (!p.indicador.empty()) pay["indicador"] = p.indicador;
    payments.push_back(std::move(pay));
  }
  j["pagamentos"] = std::move(payments);
  j["informacoes_adicionais"] = r.informacoes_adicionais;
  return j;
}

Json PdvNfe55IssueService::fiscalDocument(const std::string& ambiente, const Json& company, const Json& draft,
                                          const Json& form, const std::string& emittedAt, const Json& profile,
                                          int64_t numero, int64_t serie) {
  // Every check happens inside fiscalRecord, so this throws before any JSON is built.
  return requestJson(fiscalRecord(ambiente, company, draft, form, emittedAt, profile, numero, serie));
}

// Returns a copy of the draft with the recipient's trimmed name, its document reduced to digits,
// and the items carrying the operator's tax fields. The draft itself is left unchanged.
Json PdvNfe55IssueService::withFiscalCorrections(const std::string& document, const Json& draft,
                                                 const std::string& name, const Json& corrections) {
  const std::string trimmedName = text::trim(name);
  if (trimmedName.empty() || isConsumidorFinal(trimmedName))
    throwInput("Informe o nome ou razão social do destinatário.");
  if (!validDocument(document)) throwInput("Informe um CPF/CNPJ válido para a NF-e 55.");
  const Json& items = jsonField(draft, "itens");
  // Corrections are paired with items by position, so the counts must match. For example, three
  // items against two corrections is refused.
  if (!items.is_array() || !corrections.is_array() || items.empty() || items.size() != corrections.size())
    throwInput("Itens do orçamento não conferem com a revisão fiscal.");

  Json corrected = Json::array();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) throwInput("Itens do orçamento não conferem com a revisão fiscal.");
    // The item number in messages is 1-based, so the first item reads as "Item 1".
    const std::string number = std::to_string(i + 1);
    Json item = items[i];
    // Each of the seven keys is overwritten with the correction's trimmed, upper-cased text. A key
    // the correction lacks becomes blank and fails the checks below.
    for (const char* key : {"ncm", "cfop", "csosn", "pis", "cofins", "origem", "unidade"})
      item[key] = text::toUpper(text::trim(jsonFieldText(corrections[i], key)));
    // Only the digits are checked, but the item keeps the text as typed. For example, "5.102"
    // passes as 5102, while a CFOP starting with 1 is refused.
    const std::string cfop = text::digitsOnly(item["cfop"].get<std::string>());
    if (text::digitsOnly(item["ncm"].get<std::string>()).size() != 8 || !matches(cfop, "^[567][0-9]{3}$"))
      throwInput("Item " + number + ": informe NCM (8 dígitos) e CFOP de saída.");
    // These fields are matched without stripping punctuation: origem must be one digit 0 to 8,
    // CSOSN three digits, and PIS/COFINS two digits each. For example, "0-1" fails.
    if (!matches(item["origem"].get<std::string>(), "^[0-8]$") ||
        !matches(item["csosn"].get<std::string>(), "^[0-9]{3}$") ||
        !matches(item["pis"].get<std::string>(), "^[0-9]{2}$") ||
        !matches(item["cofins"].get<std::string>(), "^[0-9]{2}$") || item["unidade"].get<std::string>().empty())
      throwInput("Item " + number + ": confira origem, CSOSN, CST PIS/COFINS e unidade.");
    corrected.push_back(std::move(item));
  }
  // All other draft fields, such as the totals, freight and quote ids, are carried over unchanged.
  Json copy = draft;
  copy["destinatario_nome"] = trimmedName;
  copy["destinatario_documento"] = text::digitsOnly(document);
  copy["itens"] = std::move(corrected);
  return copy;
}

}  // namespace velmora
