/*
 * Checks, builds and displays "a3:" certificate references, and runs the engine's A3 mode.
 * decode() is the gate: encode, label, info and test all pass a reference through it first, so a
 * malformed reference fails before any engine process starts. list, info and test fill a shared
 * LocalA3Request record and keep only their action's keys through a3Request. They then hand it to
 * call, which sends one JSON line to the engine. call returns the answer object, or throws a state
 * error carrying the engine's own message or a fixed fallback.
 */
#include "app/fiscal_settings/pdv_a3_service.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/engine_answer.h"
#include "app/platform/pdv_engine_runner.h"
#include "contract/cert_records.h"

namespace velmora {

namespace {

// The only keys a descriptor may hold. Any other key, such as "label", is refused as an invalid
// identification.
constexpr std::array<std::string_view, 7> kDescriptorKeys = {
    "provider", "thumbprint", "architecture", "store", "module", "serial", "id"};
constexpr const char* kInvalidSelection = "Seleção A3 inválida.";
constexpr const char* kInvalidIdentification = "Identificação A3 inválida.";
constexpr const char* kNoAnswer =
    "Provedor A3 encerrou sem resposta. Confira o driver e o runtime do programa provedor A3.";
constexpr const char* kNoAccess = "Não foi possível acessar o certificado A3.";
constexpr const char* kTimeout = "Tempo de autorização A3 esgotado. Confira a janela do driver.";

// A value's text form: a text as it is, anything else as its JSON text ("null" for null).
std::string textForm(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// An optional key's text: empty when absent.
std::string optionalText(const Json& descriptor, const char* key) {
  // Absent gives an empty text, which the pkcs11 checks treat as missing.
  auto it = descriptor.find(key);
  return it == descriptor.end() ? std::string() : textForm(*it);
}
// A required key's text: "null" when absent.
std::string requiredText(const Json& descriptor, const char* key) {
  auto it = descriptor.find(key);
  // Absent gives "null", which then fails each equality or format check below; a JSON null ends up
  // the same way.
  return it == descriptor.end() ? std::string("null") : textForm(*it);
}

bool isThumbprint(const std::string& s) {
  // Exactly 40 hexadecimal digits in either case. A length of 39 or a 'g' fails.
  return s.size() == 40 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A PKCS#11 module on this platform, as the engine reads it: an absolute path ending in
// ".so" (any letter case).
bool isModulePath(const std::string& module) {
  const std::string lower = text::toLower(module);
  // For example, "/opt/token/LIBTOKEN.SO" passes, while "lib/x.so" (relative) and "/usr/lib/x.dll"
  // fail.
  return !module.empty() && module.front() == '/' && lower.size() >= 3 && lower.ends_with(".so");
}

// The request of one action, written from the shared record with exactly `keys`.
Json a3Request(const contract::LocalA3Request& record, std::initializer_list<const char*> keys) {
  // The record is encoded whole and then filtered; at() throws if a requested key is missing from
  // the encoding.
  const Json all = contract::toJson(contract::encodeRecord(record));
  Json request = Json::object();
  for (const char* key : keys) request[key] = all.at(key);
  return request;
}

}  // namespace

bool PdvA3Service::isA3(const std::optional<std::string>& reference) {
  return reference && reference->starts_with("a3:");
}

Json PdvA3Service::decode(const std::string& reference) {
  // The length counts UTF-16 units of the whole text, prefix included. The first check that fails
  // decides the message, in this order: prefix and length, JSON object, allowed keys,
  // architecture, thumbprint, then provider-specific keys.
  if (!isA3(reference) || static_cast<std::size_t>(text::utf16Length(reference)) > kMaxReference)
    throwInput(kInvalidSelection);
  // substr(3) skips "a3:". Malformed JSON also ends in the selection message, as the tests expect.
  const Json descriptor = parsePeerJson(std::string_view(reference).substr(3));
  if (!descriptor.is_object()) throwInput(kInvalidSelection);
  for (auto it = descriptor.begin(); it != descriptor.end(); ++it)
    if (std::find(kDescriptorKeys.begin(), kDescriptorKeys.end(), it.key()) == kDescriptorKeys.end())
      throwInput(kInvalidIdentification);
  const std::string architecture = requiredText(descriptor, "architecture");
  if (architecture != "x64" && architecture != "x86") throwInput(kInvalidIdentification);
  if (!isThumbprint(requiredText(descriptor, "thumbprint"))) throwInput(kInvalidIdentification);
  const std::string provider = requiredText(descriptor, "provider");
  // Windows descriptors return here and need only a valid store. The pkcs11 keys are not examined
  // for them.
  if (provider == "windows") {
    const std::string store = requiredText(descriptor, "store");
    if (store != "CurrentUser" && store != "LocalMachine") throwInput("Repositório Windows inválido.");
    return descriptor;
  }
  if (provider != "pkcs11") throwInput("Provedor A3 inválido.");
  // Only pkcs11 checks module, serial and id. Another allowed key, such as store, passes
  // unchecked.
  if (!isModulePath(optionalText(descriptor, "module")) || optionalText(descriptor, "serial").empty() ||
      optionalText(descriptor, "id").empty())
    throwInput("Seleção PKCS#11 incompleta.");
  return descriptor;
}

std::string PdvA3Service::encode(const Json& descriptor) {
  // dump() writes the keys in the descriptor's own order; nothing is rearranged.
  std::string reference = "a3:" + descriptor.dump();
  // The decoded value is discarded. The call exists so that an invalid descriptor throws before
  // any text is returned.
  decode(reference);
  return reference;
}

std::string PdvA3Service::label(const std::string& reference) {
  // A1 file paths come back unchanged.
  if (!isA3(reference)) return reference;
  try {
    const Json d = decode(reference);
    const std::string kind = requiredText(d, "provider") == "windows" ? "Windows CSP/CNG" : "PKCS#11";
    return "A3 · " + kind + " · " + requiredText(d, "architecture") + " · " + requiredText(d, "thumbprint");
  } catch (const std::exception&) {
    // Any decode failure becomes this fixed text, so label never throws.
    return "Seleção A3 inválida; selecione novamente.";
  }
}

std::vector<Json> PdvA3Service::list(const std::string& architecture, const std::string& module,
                                     const std::string& provider) const {
  contract::LocalA3Request record;
  record.action = "list";
  record.provider = provider;
  record.architecture = architecture;
  record.module = module;
  // The module is sent even when empty, as for the system repository.
  const Json answer = call(a3Request(record, {"action", "provider", "architecture", "module"}));
  auto it = answer.find("certificates");
  // A missing or non-array "certificates", or any non-object entry, counts as invalid engine
  // output.
  if (it == answer.end() || !it->is_array()) throwState(PdvEngineRunner::kInvalidOutput);
  std::vector<Json> certificates;
  for (const Json& entry : *it) {
    if (!entry.is_object()) throwState(PdvEngineRunner::kInvalidOutput);
    certificates.push_back(entry);
  }
  return certificates;
}

Json PdvA3Service::info(const std::string& reference) const {
  // Checked first, so an invalid reference starts no process.
  decode(reference);
  contract::LocalA3Request record;
  record.action = "info";
  // The whole reference, prefix included, travels as "path".
  record.path = reference;
  return call(a3Request(record, {"action", "path"}));
}

Json PdvA3Service::test(const std::string& reference, const std::string& cnpj) const {
  decode(reference);
  contract::LocalA3Request record;
  record.action = "test";
  record.path = reference;
  record.cnpj = cnpj;
  return call(a3Request(record, {"action", "path", "cnpj"}));
}

Json PdvA3Service::call(const Json& request) const {
  // The mode runs with the --sorvane-a3 argument under the a3 time limit, and supplies the
  // time-out and not-installed messages.
  const EngineRunMode mode{"--sorvane-a3", _engine.limits().a3, kTimeout, PdvEngineRunner::kNotInstalled, false};
  // The request goes on standard input as a single line ending in a newline.
  const EngineRunResult run = _engine.run(mode, request.dump() + "\n");
  // Output that is only whitespace means the engine answered nothing.
  if (text::trim(run.output).empty()) throwState(kNoAnswer);
  const Json answer = engineAnswerObject(run);
  if (engineSucceeded(run, answer)) return answer;
  auto error = answer.find("error");
  // Without a usable "error" the message is kNoAccess; otherwise its text is used, and a
  // non-string is shown as JSON.
  if (error == answer.end() || error->is_null()) throwState(kNoAccess);
  throwState(textForm(*error));
}

}  // namespace velmora
