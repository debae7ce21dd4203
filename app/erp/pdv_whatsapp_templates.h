#pragma once
// PdvWhatsappTemplates: the message templates of the WhatsApp sends, one per company (its
// CNPJ digits) and document category, in the table pdv_whatsapp_templates of the company
// database. A category never customised uses its built-in default text. Synchronous
// store reads and writes; failures are AppError with the Portuguese message shown.
#include <map>
#include <string>
#include <vector>

namespace velmora {

class LocalStore;

struct PdvWhatsappCategory {
  const char* key;
  const char* label;
  const char* defaultText;
};

class PdvWhatsappTemplates {
 public:
  using Values = std::map<std::string, std::string>;

  // The eight categories in the order of the settings drop-down.
  static const std::vector<PdvWhatsappCategory>& categories();
  static bool isCategory(const std::string& key);
  // The category's label as written ("Orçamento"); empty for an unknown key.
  static std::string label(const std::string& key);
  static std::string defaultText(const std::string& key);
  // The seven placeholder names.
  static const std::vector<std::string>& placeholders();

  static constexpr int kMaxTemplate = 1800;  // UTF-16 units, before trimming
  static constexpr int kMaxMessage = 2400;

  // "xml" when `xml`; otherwise the first rule that matches the lowered title.
  static std::string categoryFor(const std::string& title, bool xml);
  // The non-blank characters right after the first "#" of the title, or empty.
  static std::string numero(const std::string& title);

  // The company's template of `category`, or its default.
  static std::string get(LocalStore& store, const std::string& category);
  // Stores the trimmed text as the company's template of `category`.
  static void save(LocalStore& store, const std::string& category, const std::string& text);
  // One left-to-right pass replacing the seven placeholders (inserted values are not
  // scanned again); the result trimmed.
  static std::string expand(const std::string& templateText, const Values& values);
  // The message of a send: the template expanded with empresa, numero, tipo, mensagem
  // and then `values` laid over them; 1 to 2,400 characters.
  static std::string render(LocalStore& store, const std::string& category, const Values& values,
                            const std::string& summary, const std::string& title);

  // The company's CNPJ digits; a state error unless they are 14.
  static std::string _cnpj(LocalStore& store);
  // Makes sure the table exists.
  static void _db(LocalStore& store);
};

}  // namespace velmora
