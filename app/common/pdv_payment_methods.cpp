/*
 * Maps payment method keys to labels and NFC-e codes. Built-in keys come from a fixed table.
 * create makes a custom key from a trimmed name and an allowed classification code, writing the
 * name's bytes as lowercase hex. _decode reverses this and accepts a key only if create gives it
 * back unchanged. label, valid, nfceCode and catalog all build on findBuiltIn and _decode.
 */
#include "app/common/pdv_payment_methods.h"

#include <algorithm>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

struct BuiltIn {
  const char* key;
  const char* label;
  const char* code;
};

// Each entry pairs a built-in key with its label and its NFC-e code; lookups search it in this
// order.
const BuiltIn kBuiltIns[] = {
    {"dinheiro", "Dinheiro", "01"},
    {"pix", "PIX", "17"},
    {"cartao_credito", "Cartão de crédito", "03"},
    {"cartao_debito", "Cartão de débito", "04"},
};

const BuiltIn* findBuiltIn(const std::string& key) {
  for (const auto& b : kBuiltIns)
    if (key == b.key) return &b;
  return nullptr;
}

// Looks only in classifications(), which has no "01", so no custom key can carry the cash code.
bool allowedCode(const std::string& code) {
  const auto& all = PdvPaymentMethods::classifications();
  return std::any_of(all.begin(), all.end(), [&](const auto& c) { return c.code == code; });
}

// The compiled pattern of a custom key, built once.
const std::regex& _key() {
  // The name part is 2 to 40 lowercase hex characters, the form create writes. Odd lengths still
  // match here and are refused in _decode.
  static const std::regex pattern("^custom_([0-9]{2})_([0-9a-f]{2,40})$");
  return pattern;
}

}  // namespace

const std::vector<std::string>& PdvPaymentMethods::builtIns() {
  static const std::vector<std::string> keys = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};
  return keys;
}

const std::vector<PdvPaymentMethods::Classification>& PdvPaymentMethods::classifications() {
  static const std::vector<Classification> list = {
      {"03", "Cartão de crédito"},      {"04", "Cartão de débito"},
      {"10", "Vale-alimentação"},       {"11", "Vale-refeição"},
      {"12", "Vale-presente"},          {"13", "Vale-combustível"},
      {"15", "Boleto já recebido"},     {"17", "PIX"},
      {"18", "Transferência bancária"}, {"99", "Outros recebimentos"},
  };
  return list;
}

std::string PdvPaymentMethods::create(const std::string& name, const std::string& code) {
  // Every refusal uses this one message.
  if (!text::isValidUtf8(name)) throwInput("Informe um nome de 2 a 20 bytes e um tipo fiscal válido.");
  const std::string trimmed = text::trim(name);
  // Looks for control bytes. UTF-8 lead and continuation bytes are 128 or more once cast to
  // unsigned, so they are allowed.
  bool control = std::any_of(trimmed.begin(), trimmed.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
  });
  // The minimum counts UTF-16 units and the maximum counts bytes. "Açaí" is 4 units but 6 bytes,
  // and 20 bytes also keeps the hex within the pattern's 40 characters.
  if (!allowedCode(code) || text::utf16Length(trimmed) < 2 || trimmed.size() > 20 || control)
    throwInput("Informe um nome de 2 a 20 bytes e um tipo fiscal válido.");
  static const char* digits = "0123456789abcdef";
  std::string key = "custom_" + code + "_";
  for (char c : trimmed) {
    auto u = static_cast<unsigned char>(c);
    // High nibble first, then low, so each byte becomes two lowercase hex digits in the order the
    // decoder reads them.
    key += digits[u >> 4];
    key += digits[u & 15];
  }
  return key;
}

std::optional<std::pair<std::string, std::string>> PdvPaymentMethods::_decode(const std::string& key) {
  std::smatch m;
  if (!std::regex_match(key, m, _key())) return std::nullopt;
  const std::string code = m[1];
  const std::string hex = m[2];
  // An odd number of hex characters cannot form whole bytes, so the key is refused.
  if (!allowedCode(code) || hex.size() % 2 != 0) return std::nullopt;
  std::string name;
  // Each pair of hex characters becomes one byte of the name.
  for (size_t i = 0; i < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  if (!text::isValidUtf8(name)) return std::nullopt;
  try {
    // Creating the key again refuses anything create would not have made: names with blanks at the
    // ends, control bytes or the wrong length. Any AppError counts as a refusal, so decoding never
    // throws.
    if (create(name, code) != key) return std::nullopt;
  } catch (const AppError&) {
    return std::nullopt;
  }
  return std::make_pair(name, code);
}

std::string PdvPaymentMethods::label(const std::string& key) {
  if (const BuiltIn* b = findBuiltIn(key)) return b->label;
  if (auto decoded = _decode(key)) return decoded->first;
  // An unknown key is shown as the key itself.
  return key;
}

bool PdvPaymentMethods::valid(const std::string& key) {
  return findBuiltIn(key) != nullptr || _decode(key).has_value();
}

std::vector<std::string> PdvPaymentMethods::catalog(const Json& preferences) {
  std::vector<std::string> keys = builtIns();
  // The two preferences are read in this order. Built-ins stay first, repeated keys are kept once,
  // and invalid parts are dropped without an error.
  for (const char* preference : {"company_payment_catalog", "company_payment_methods"}) {
    const Json* value =
        preferences.is_object() && preferences.contains(preference) ? &preferences[preference] : nullptr;
    if (!value || !value->is_string()) continue;
    for (const auto& part : splitList(value->get<std::string>()))
      if (valid(part) && std::find(keys.begin(), keys.end(), part) == keys.end()) keys.push_back(part);
  }
  return keys;
}

std::vector<std::string> PdvPaymentMethods::splitList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // Parts are not trimmed: "" gives one empty part and "a," gives "a" and an empty part.
    parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string PdvPaymentMethods::nfceCode(const std::string& key) {
  if (const BuiltIn* b = findBuiltIn(key)) return b->code;
  if (auto decoded = _decode(key)) return decoded->second;
  // Keys that are neither built-in nor decodable get the code "99".
  return "99";
}

}  // namespace velmora
