/*
 * Holds the fixed category list and the rules that turn a document title into a category and a
 * number. It stores one template per company CNPJ and category, and expands placeholders into the
 * final message. get and save check their input, then require a 14-digit CNPJ, then create the
 * table if needed before touching it. render chains get, a set of derived values and expand, then
 * checks the result's length.
 */
#include "app/common/json_fields.h"
#include "app/erp/pdv_whatsapp_templates.h"

#include <cctype>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

// The key (company_cnpj, category) keeps one row per company and category, which lets INSERT OR
// REPLACE in save overwrite an earlier template.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS pdv_whatsapp_templates (company_cnpj TEXT NOT NULL, category TEXT NOT NULL, "
    "template TEXT NOT NULL, updated_utc TEXT NOT NULL, PRIMARY KEY(company_cnpj,category))";


}  // namespace

const std::vector<PdvWhatsappCategory>& PdvWhatsappTemplates::categories() {
  static const std::vector<PdvWhatsappCategory> all{
      {"orcamento", "Orçamento", "Olá! Segue nosso orçamento para sua avaliação.\n{{mensagem}}"},
      {"pedido", "Pedido", "Olá! Segue o pedido para sua conferência.\n{{mensagem}}"},
      {"boleto", "Boleto", "Olá! Segue o boleto para pagamento.\n{{mensagem}}"},
      {"cupom", "Cupom fiscal (DANFE NFC-e)", "Olá! Segue o DANFE NFC-e autorizado.\n{{mensagem}}"},
      {"recibo", "Recibo", "Olá! Segue seu recibo.\n{{mensagem}}"},
      {"nota", "Nota fiscal", "Olá! Segue sua nota fiscal.\n{{mensagem}}"},
      {"xml", "XML fiscal", "Olá! Segue o XML fiscal do documento.\n{{mensagem}}"},
      {"outros", "Outros documentos", "{{mensagem}}"},
  };
  return all;
}

bool PdvWhatsappTemplates::isCategory(const std::string& key) {
  for (const auto& c : categories())
    if (key == c.key) return true;
  return false;
}

std::string PdvWhatsappTemplates::label(const std::string& key) {
  for (const auto& c : categories())
    if (key == c.key) return c.label;
  return {};
}

std::string PdvWhatsappTemplates::defaultText(const std::string& key) {
  for (const auto& c : categories())
    if (key == c.key) return c.defaultText;
  return {};
}

const std::vector<std::string>& PdvWhatsappTemplates::placeholders() {
  static const std::vector<std::string> names{"cliente", "empresa", "numero", "valor", "tipo", "chave", "mensagem"};
  return names;
}

// Rules run in order and the first match wins. "Recibo do cupom" gives cupom because the cupom
// rule comes before recibo, and "DANFE NF-e" gives cupom because "danfe" is tested before "nf-e".
std::string PdvWhatsappTemplates::categoryFor(const std::string& title, bool xml) {
  if (xml) return "xml";
  const std::string t = text::toLower(title);
  if (hasText(t, "orçament") || hasText(t, "orcament")) return "orcamento";
  if (hasText(t, "boleto") || hasText(t, "cobrança")) return "boleto";
  if (hasText(t, "nfce") || hasText(t, "nfc-e") || hasText(t, "cupom") || hasText(t, "danfe")) return "cupom";
  if (hasText(t, "recibo")) return "recibo";
  if (hasText(t, "pedido")) return "pedido";
  if (hasText(t, "nfe") || hasText(t, "nf-e") || hasText(t, "nota fiscal")) return "nota";
  return "outros";
}

std::string PdvWhatsappTemplates::numero(const std::string& title) {
  // Only the first '#' counts; "Recibo #" gives an empty result because the loop stops at the end
  // of the string at once.
  const size_t hash = title.find('#');
  if (hash == std::string::npos) return {};
  // The characters up to the next white space (ASCII blanks; the title is UTF-8).
  size_t end = hash + 1;
  while (end < title.size() && !std::isspace(static_cast<unsigned char>(title[end]))) ++end;
  return title.substr(hash + 1, end - hash - 1);
}

void PdvWhatsappTemplates::_db(LocalStore& store) { store.database().exec(kCreate); }

std::string PdvWhatsappTemplates::_cnpj(LocalStore& store) {
  // Non-digits are dropped before counting, so a formatted CNPJ with 14 digits passes and 13
  // digits throw.
  const std::string digits = text::digitsOnly(jsonFieldText(store.company(), "cnpj"));
  if (digits.size() != 14) throwState("Configure o CNPJ da empresa antes de personalizar o WhatsApp.");
  return digits;
}

std::string PdvWhatsappTemplates::get(LocalStore& store, const std::string& category) {
  // The category is checked before the CNPJ, so an unknown key reports its own error even for a
  // company without a CNPJ.
  if (!isCategory(category)) throwInput("Tipo de mensagem inválido.");
  const std::string cnpj = _cnpj(store);
  _db(store);
  const auto row = store.database().queryOne(
      "SELECT template FROM pdv_whatsapp_templates WHERE company_cnpj = ? AND category = ? LIMIT 1", {cnpj, category});
  // No row means the company never saved this category, so the built-in default is returned.
  if (row) return jsonFieldText(*row, "template");
  return defaultText(category);
}

void PdvWhatsappTemplates::save(LocalStore& store, const std::string& category, const std::string& textValue) {
  const std::string trimmed = text::trim(textValue);
  // Length is measured on the untrimmed text in UTF-16 units, so a blank plus 1800 characters is
  // refused even though it trims to 1800. An unknown category gets this same message.
  if (!isCategory(category) || trimmed.empty() || text::utf16Length(textValue) > kMaxTemplate ||
      textValue.find('\0') != std::string::npos)
    throwInput("Mensagem padrão vazia, inválida ou muito longa.");
  const std::string cnpj = _cnpj(store);
  _db(store);
  store.database().run(
      "INSERT OR REPLACE INTO pdv_whatsapp_templates (company_cnpj, category, template, updated_utc) "
      "VALUES (?, ?, ?, ?)",
      {cnpj, category, trimmed, isoUtc(store.clock().now())});
}

std::string PdvWhatsappTemplates::expand(const std::string& templateText, const Values& values) {
  // Every placeholder starts empty, so one missing from `values` expands to nothing; extra keys
  // are copied but never read.
  Values all;
  for (const auto& name : placeholders()) all[name] = "";
  for (const auto& [k, v] : values) all[k] = v;
  std::string out;
  size_t i = 0;
  while (i < templateText.size()) {
    // Worked case "{{{cliente}}}}". At 0 the name would be "{cliente", which is not known, so one
    // '{' is copied. At 1 the name is "cliente", which is replaced by its value. The last "}}" is
    // then copied, giving "{Ana}}".
    if (templateText.compare(i, 2, "{{") == 0) {
      const size_t close = templateText.find("}}", i + 2);
      if (close != std::string::npos) {
        const std::string name = templateText.substr(i + 2, close - i - 2);
        bool known = false;
        for (const auto& p : placeholders()) known = known || p == name;
        if (known) {
          // The value is appended without being rescanned, so a value containing "{{cliente}}"
          // stays literal.
          out += all[name];
          i = close + 2;
          continue;
        }
      }
    }
    out += templateText[i++];
  }
  // Trims the whole result, so a template made only of unset placeholders and blanks gives an
  // empty string.
  return text::trim(out);
}

std::string PdvWhatsappTemplates::render(LocalStore& store, const std::string& category, const Values& values,
                                         const std::string& summary, const std::string& title) {
  const std::string templateText = get(store, category);
  // Derived values come first and the caller's entries overwrite them; tipo is the lowered label.
  Values all{{"empresa", jsonFieldText(store.company(), "name")},
             {"numero", numero(title)},
             {"tipo", text::toLower(label(category))},
             {"mensagem", summary}};
  for (const auto& [k, v] : values) all[k] = v;
  const std::string message = expand(templateText, all);
  // Measured in UTF-16 units after expansion and trimming; an empty result or one over 2400 is
  // refused.
  const int length = text::utf16Length(message);
  if (length < 1 || length > kMaxMessage)
    throwInput("Mensagem gerada vazia ou muito longa. Ajuste o modelo do WhatsApp.");
  return message;
}

}  // namespace velmora
