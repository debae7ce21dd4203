// LocalStore: the company row and the company preferences.
#include <algorithm>
#include <map>
#include <set>

#include "app/common/app_error.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// The only keys saveCompanyPreferences accepts; one key outside this set refuses the whole map
// before anything is written. Other company_ rows written by other areas can still exist in
// settings, and companyPreferences returns them too.
const std::set<std::string> kPreferenceKeys = {"company_require_item_removal_reason",
                                               "company_cfop",
                                               "company_csosn",
                                               "company_pis",
                                               "company_cofins",
                                               "company_origin",
                                               "company_unit",
                                               "company_allow_negative_stock",
                                               "company_payment_methods",
                                               "company_payment_catalog",
                                               "company_paper_mm",
                                               "company_contingency_manual",
                                               "company_banner_enabled",
                                               "company_banner_name",
                                               "company_banner_logo",
                                               "company_banner_phone",
                                               "company_banner_whatsapp",
                                               "company_banner_site",
                                               "company_banner_message",
                                               "company_quote_logo_base64",
                                               "company_quote_logo_name",
                                               "company_quote_phone",
                                               "company_quote_email",
                                               "company_quote_paper_format"};

// How the preference form names each key.
const char* preferenceName(const std::string& key) {
  // Keyed like kPreferenceKeys; saveCompanyPreferences passes the name to requireUtf8Text, so a
  // bad value is reported under the form's own name for the field, such as "CFOP".
  static const std::map<std::string, const char*> names = {
      {"company_require_item_removal_reason", "exigir motivo de retirada"},
      {"company_cfop", "CFOP"},
      {"company_csosn", "CSOSN"},
      {"company_pis", "CST do PIS"},
      {"company_cofins", "CST do COFINS"},
      {"company_origin", "origem fiscal"},
      {"company_unit", "unidade fiscal"},
      {"company_allow_negative_stock", "estoque negativo"},
      {"company_payment_methods", "formas de pagamento"},
      {"company_payment_catalog", "cadastro de formas de pagamento"},
      {"company_paper_mm", "largura do papel"},
      {"company_contingency_manual", "contingência manual"},
      {"company_banner_enabled", "anúncio"},
      {"company_banner_name", "nome do anúncio"},
      {"company_banner_logo", "logotipo do anúncio"},
      {"company_banner_phone", "telefone do anúncio"},
      {"company_banner_whatsapp", "WhatsApp do anúncio"},
      {"company_banner_site", "site do anúncio"},
      {"company_banner_message", "mensagem do anúncio"},
      {"company_quote_logo_base64", "logotipo do orçamento"},
      {"company_quote_logo_name", "nome do logotipo do orçamento"},
      {"company_quote_phone", "telefone do orçamento"},
      {"company_quote_email", "e-mail do orçamento"},
      {"company_quote_paper_format", "formato do orçamento"}};
  auto it = names.find(key);
  return it == names.end() ? "configuração" : it->second;
}

// Exact length and digits only: for n=4, "5102" passes, while "510" (too short) and "51O2" (a
// letter O) fail.
bool digitsOfLength(const std::string& s, size_t n) { return s.size() == n && text::isAllDigits(s); }

// A list of at most 12 methods, each accepted by PdvPaymentMethods::valid; how the text is split
// is left to splitList. The tests show a 13-entry list, an empty value and "dinheiro, pix" all
// refused.
bool validMethodList(const std::string& value) {
  const auto parts = PdvPaymentMethods::splitList(value);
  return parts.size() <= 12 &&
         std::all_of(parts.begin(), parts.end(), [](const std::string& p) { return PdvPaymentMethods::valid(p); });
}

}  // namespace

// The first company row; with none stored, as before first setup, this is a state error rather
// than an empty result.
Json LocalStore::company() {
  auto row = database().queryOne("SELECT id, name, cnpj, uf FROM company LIMIT 1");
  if (!row) throwState("Empresa não configurada.");
  return *row;
}

Json LocalStore::companyPreferences() {
  Json map = Json::object();
  for (auto& row : database().query("SELECT key, value FROM settings WHERE key LIKE 'company_%'")) {
    const Json& value = row["value"];
    // A value stored as something other than text is returned as its JSON text, so every value in
    // the map is a string.
    map[row["key"].get<std::string>()] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  return map;
}

// Every check runs before the transaction and before requirePermission, so an invalid map gets its
// own message whichever operator sends it, and a refused map writes nothing.
void LocalStore::saveCompanyPreferences(const std::string& actingOperatorId, const Json& values) {
  if (!values.is_object()) throwInput("Configuração desconhecida.");
  // Every value is text; anything else is not a setting this form knows.
  std::vector<std::pair<std::string, std::string>> entries;
  // A Json object's keys are unique, so each key appears once in entries and `given` finds at most
  // one value for it.
  for (auto& [key, value] : values.items()) {
    if (!value.is_string()) throwInput("Configuração desconhecida.");
    entries.emplace_back(key, value.get<std::string>());
  }
  auto given = [&](const std::string& key) -> const std::string* {
    for (auto& e : entries)
      if (e.first == key) return &e.second;
    return nullptr;
  };
  auto trimmed = [&](const std::string& key) -> std::optional<std::string> {
    const std::string* v = given(key);
    if (!v) return std::nullopt;
    return text::trim(*v);
  };

  // Compared untrimmed and case-sensitive: only "true" or "false" pass, while "TRUE" and " true"
  // fail. This check runs before the unknown-key scan, so a map with both faults gets this
  // message.
  if (auto v = given("company_require_item_removal_reason"); v && *v != "true" && *v != "false")
    throwInput("Configuração de retirada inválida.");
  for (auto& e : entries)
    if (!kPreferenceKeys.count(e.first)) throwInput("Configuração desconhecida.");
  for (auto& e : entries) requireUtf8Text(e.second, preferenceName(e.first));
  for (const char* key : {"company_payment_methods", "company_payment_catalog"})
    if (auto v = given(key); v && !validMethodList(*v)) throwInput("Cadastro de formas de pagamento inválido.");
  // Exact and lowercase: "a4", "58" or "80"; "A4" fails.
  if (auto v = given("company_quote_paper_format"); v && *v != "a4" && *v != "58" && *v != "80")
    throwInput("Formato do orçamento inválido.");
  // Trimmed before the check, and an empty value passes, so "" is stored and clears the setting; "
  // 5102 " passes and is stored as "5102".
  if (auto v = trimmed("company_cfop"); v && !v->empty() && !digitsOfLength(*v, 4))
    throwInput("CFOP deve ter 4 dígitos.");
  if (auto v = trimmed("company_csosn"); v && !v->empty() && !digitsOfLength(*v, 3))
    throwInput("CSOSN deve ter 3 dígitos.");
  for (const char* key : {"company_pis", "company_cofins"})
    if (auto v = trimmed(key); v && !v->empty() && !digitsOfLength(*v, 2)) throwInput("CST deve ter 2 dígitos.");
  // One character, a digit from 0 to 8: "0" passes, while "9" and "10" fail.
  if (auto v = trimmed("company_origin"); v && !v->empty() && !(v->size() == 1 && (*v)[0] >= '0' && (*v)[0] <= '8'))
    throwInput("Origem fiscal deve ser um código de 0 a 8.");
  // Uppercased only for the check, so "kg" passes as "KG" but is stored as "kg"; "LITROS1" (seven
  // characters) and "m²" (not A–Z or 0–9) fail.
  if (auto v = trimmed("company_unit"); v && !v->empty()) {
    const std::string unit = text::toUpper(*v);
    bool ok = unit.size() <= 6 && std::all_of(unit.begin(), unit.end(),
                                              [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    if (!ok) throwInput("Unidade fiscal inválida (ex.: UN ou KG).");
  }

  sqlite::Transaction tx(database());
  // Passing &tx runs the check inside this transaction, as requirePermission's header asks of
  // multi-step writes.
  requirePermission(actingOperatorId, "settings.manage", &tx);
  for (auto& [key, value] : entries)
    tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, text::trim(value)});
  tx.commit();
}

}  // namespace velmora
