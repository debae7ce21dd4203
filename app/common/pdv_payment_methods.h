#pragma once
// Payment method keys: the four built-in methods and the company's custom methods
// `custom_<NN>_<hex of the name in UTF-8>`, where NN is the method's NFC-e payment code.
// Static operations only; nothing here fails except `create`.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class PdvPaymentMethods {
 public:
  struct Classification {
    std::string code;
    std::string label;
  };

  // dinheiro, pix, cartao_credito, cartao_debito.
  static const std::vector<std::string>& builtIns();
  // The fiscal classifications a custom method may have, in their display order.
  static const std::vector<Classification>& classifications();

  // The display label: built-in label, the decoded name of a custom key, else the key.
  static std::string label(const std::string& key);
  // The custom key for a name and a classification code; input error when refused.
  static std::string create(const std::string& name, const std::string& code);
  // A built-in key or a custom key that decodes.
  static bool valid(const std::string& key);
  // Built-ins, then the valid keys of company_payment_catalog, then of
  // company_payment_methods, each once. `preferences` is the company preferences map.
  static std::vector<std::string> catalog(const Json& preferences);
  // A preference list split at every comma, parts untrimmed ("" gives one empty part).
  static std::vector<std::string> splitList(const std::string& list);
  // The NFC-e payment code: the built-in's, NN of a valid custom key, else "99".
  static std::string nfceCode(const std::string& key);

  // (name, code) of a valid custom key.
  static std::optional<std::pair<std::string, std::string>> _decode(const std::string& key);
};

}  // namespace velmora
