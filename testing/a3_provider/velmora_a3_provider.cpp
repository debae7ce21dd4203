// velmora_a3_x64 for tests: an A3 provider program that serves the engine's provider
// protocol over the PKCS#11 C API (the module named by the request is loaded at run
// time). One JSON request per line on standard input, one JSON reply per line on
// standard output; it ends when its input closes.
//
//   open  {descriptor}     -> ok, info.certificate, chain (the CAs above it on the token)
//   sign  {digest, hash}   -> ok, signature (CKM_RSA_PKCS over the DigestInfo)
//   list  {module, provider} -> ok, certificates (one entry per certificate with a key)
//
// Set by the test, never by the engine's request:
//   VELMORA_A3_TEST_PIN     the token's user PIN
//   VELMORA_A3_TEST_FAULT   two-lines | long-line | other-key | end-entity-chain |
//                           bad-list-certificate | silence
//   VELMORA_A3_TEST_PIDFILE written with "<pid> <parent pid>" at start
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <p11-kit/pkcs11.h>

namespace {

using Json = nlohmann::json;

// An unset variable reads as the empty string, so every test switch (PIN, fault, pid file) is off
// unless set to something non-empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

// ---- small encodings ----

std::string base64(const std::string& bytes) {
  // Four output characters for every started group of three input bytes: 5 bytes give 4 * ((5 + 2)
  // / 3) = 8 characters. The string is then cut to the length EVP_EncodeBlock reports.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Text whose length is not a multiple of four is refused before decoding.
std::optional<std::string> unbase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the zero bytes that stand for '=' padding in its result, so they are
  // taken off here: "TWE=" decodes to n = 3, one '=' gives padding 1, and 2 bytes remain.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

std::string hex(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Decodes two hex digits per byte, either case: "0a" gives the byte 10. An odd length, or a pair
// that strtol does not read to its end, gives nullopt.
std::optional<std::string> unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return std::nullopt;
    out += static_cast<char>(v);
  }
  return out;
}

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Token serial numbers arrive as fixed-width fields padded with blanks; stripping trailing blanks
// and NULs lets them compare equal to the serial in a request.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// ---- certificates ----

struct Certificate {
  // Raw DER of the certificate as read from the token; thumbprints and base64 replies are made
  // from these bytes.
  std::string der;
  std::string id;  // CKA_ID bytes
  // Owned by the Module that read it and freed there, in readObjects and in the destructor.
  X509* x509 = nullptr;
};

X509* parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Uppercase hex of the SHA-1 of the DER, 40 characters; open compares it against the request's
// thumbprint after upper-casing that too.
std::string thumbprint(const std::string& der) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), out);
  return hex(std::string(reinterpret_cast<char*>(out), sizeof out), true);
}

// The buffer starts zeroed, so a subject with no common name yields an empty string.
std::string commonName(X509* cert) {
  char name[512] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

// timegm reads the broken-down time as UTC, so validity bounds come out as plain Unix seconds.
std::time_t unixOf(const ASN1_TIME* t) {
  std::tm tm{};
  ASN1_TIME_to_tm(t, &tm);
  return timegm(&tm);
}

// Formats Unix seconds as UTC: 0 gives "1970-01-01T00:00:00Z".
std::string rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// ---- the PKCS#11 module ----

class Module {
 public:
  // The session is closed and the module finalized before dlclose, because the function list lives
  // inside the loaded library.
  ~Module() {
    if (_functions != nullptr) {
      if (_session != CK_INVALID_HANDLE) _functions->C_CloseSession(_session);
      _functions->C_Finalize(nullptr);
    }
    if (_library != nullptr) dlclose(_library);
    for (Certificate& c : _certificates) X509_free(c.x509);
  }

  // Loads the module once; later calls must name the same one.
  std::string load(const std::string& path) {
    // Success is the empty string, and loading the same path again is a no-op. A different path is
    // refused rather than swapping modules under an open session.
    if (_functions != nullptr) return path == _path ? "" : "outro módulo PKCS#11 já carregado";
    _library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (_library == nullptr) return "não foi possível carregar o módulo PKCS#11";
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(_library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getList == nullptr || getList(&functions) != CKR_OK) return "módulo PKCS#11 sem C_GetFunctionList";
    // A module already initialized in this process is accepted as ready.
    CK_RV rv = functions->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return "falha ao iniciar o módulo PKCS#11";
    _functions = functions;
    _path = path;
    return "";
  }

  // Opens a session (logged in with the test's PIN) on the token with this serial.
  std::string openToken(const std::string& serial) {
    // Reopening the current token keeps its session, login and object lists. Any other serial
    // closes it first.
    if (_session != CK_INVALID_HANDLE) {
      if (serial == _serial) return "";
      _functions->C_CloseSession(_session);
      _session = CK_INVALID_HANDLE;
    }
    CK_ULONG count = 0;
    // The usual two PKCS#11 calls: the first asks only for the count of slots with a token
    // present, the second fills the sized vector.
    _functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (count == 0 || _functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
      return "nenhum token presente";
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info;
      if (_functions->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      std::string found = trimRight(std::string(reinterpret_cast<char*>(info.serialNumber), sizeof info.serialNumber));
      if (found != serial) continue;
      if (_functions->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &_session) != CKR_OK)
        return "falha ao abrir sessão no token";
      // Login is attempted only when the test supplies a PIN, and a session already logged in
      // counts as success.
      std::string pin = env("VELMORA_A3_TEST_PIN");
      if (!pin.empty()) {
        CK_RV rv = _functions->C_Login(_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return "PIN recusado pelo token";
      }
      _serial = serial;
      // Certificates and keys are reread for each newly opened token, replacing those of the
      // previous one.
      readObjects();
      return "";
    }
    return "token não encontrado: " + serial;
  }

  // Serial numbers of every token present.
  std::vector<std::string> serials() {
    // Slots whose token info cannot be read are skipped. Any listing failure gives an empty
    // result.
    std::vector<std::string> out;
    CK_ULONG count = 0;
    _functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (count == 0 || _functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return out;
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info;
      if (_functions->C_GetTokenInfo(slot, &info) == CKR_OK)
        out.push_back(trimRight(std::string(reinterpret_cast<char*>(info.serialNumber), sizeof info.serialNumber)));
    }
    return out;
  }

  const std::vector<Certificate>& certificates() const { return _certificates; }
  bool hasKey(const std::string& id) const { return keyWith(id) != CK_INVALID_HANDLE; }

  // Returns the first private key whose CKA_ID equals id. Certificates and keys are paired only
  // through this id.
  CK_OBJECT_HANDLE keyWith(const std::string& id) const {
    for (const auto& [keyId, handle] : _keys)
      if (keyId == id) return handle;
    return CK_INVALID_HANDLE;
  }
  // Returns the first key with a different id, or an invalid handle when the token holds no other
  // key; the other-key fault signs with it.
  CK_OBJECT_HANDLE keyOtherThan(const std::string& id) const {
    for (const auto& [keyId, handle] : _keys)
      if (keyId != id) return handle;
    return CK_INVALID_HANDLE;
  }

  // CKM_RSA_PKCS applies PKCS#1 v1.5 padding to the given bytes, so the caller passes a complete
  // DigestInfo, not a bare digest.
  std::optional<std::string> sign(CK_OBJECT_HANDLE key, const std::string& data) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    if (_functions->C_SignInit(_session, &mechanism, key) != CKR_OK) return std::nullopt;
    auto* in = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data()));
    CK_ULONG length = 0;
    // The first C_Sign, with no output buffer, only reports the signature length; the second
    // produces it.
    if (_functions->C_Sign(_session, in, data.size(), nullptr, &length) != CKR_OK) return std::nullopt;
    std::string out(length, '\0');
    if (_functions->C_Sign(_session, in, data.size(), reinterpret_cast<CK_BYTE_PTR>(out.data()), &length) != CKR_OK)
      return std::nullopt;
    out.resize(length);
    return out;
  }

 private:
  // Length query, then read. A failed read and an empty attribute both come back as an empty
  // string.
  std::string attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (_functions->C_GetAttributeValue(_session, object, &a, 1) != CKR_OK) return {};
    std::string value(a.ulValueLen, '\0');
    a.pValue = value.data();
    if (_functions->C_GetAttributeValue(_session, object, &a, 1) != CKR_OK) return {};
    return value;
  }

  std::vector<CK_OBJECT_HANDLE> objectsOf(CK_OBJECT_CLASS kind) {
    CK_ATTRIBUTE query{CKA_CLASS, &kind, sizeof kind};
    std::vector<CK_OBJECT_HANDLE> out;
    if (_functions->C_FindObjectsInit(_session, &query, 1) != CKR_OK) return out;
    CK_OBJECT_HANDLE handles[32];
    CK_ULONG found = 0;
    // Handles are fetched 32 at a time until a call finds none, and the search is always
    // finalized.
    while (_functions->C_FindObjects(_session, handles, 32, &found) == CKR_OK && found > 0)
      out.insert(out.end(), handles, handles + found);
    _functions->C_FindObjectsFinal(_session);
    return out;
  }

  void readObjects() {
    for (Certificate& c : _certificates) X509_free(c.x509);
    _certificates.clear();
    _keys.clear();
    for (CK_OBJECT_HANDLE h : objectsOf(CKO_CERTIFICATE)) {
      // Certificates whose DER OpenSSL cannot parse are dropped here, so every stored entry has a
      // usable x509.
      Certificate c{attribute(h, CKA_VALUE), attribute(h, CKA_ID), nullptr};
      c.x509 = parse(c.der);
      if (c.x509 != nullptr) _certificates.push_back(std::move(c));
    }
    for (CK_OBJECT_HANDLE h : objectsOf(CKO_PRIVATE_KEY)) _keys.emplace_back(attribute(h, CKA_ID), h);
  }

  void* _library = nullptr;
  CK_FUNCTION_LIST_PTR _functions = nullptr;
  std::string _path;
  std::string _serial;
  // Invalid whenever no token is open; _serial names the token this session belongs to.
  CK_SESSION_HANDLE _session = CK_INVALID_HANDLE;
  std::vector<Certificate> _certificates;
  std::vector<std::pair<std::string, CK_OBJECT_HANDLE>> _keys;
};

// DER prefixes of the DigestInfo for each hash name.
std::optional<std::string> digestInfoPrefix(const std::string& hash, size_t& size) {
  // Each row gives the digest length a hash name requires and the DER prefix prepended to the
  // digest. SHA256 expects 32 bytes behind a 19-byte prefix, so 51 bytes are signed.
  static const struct {
    const char* name;
    size_t size;
    std::string prefix;
  } table[] = {
      {"SHA1", 20, std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15)},
      {"SHA256", 32, std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19)},
      {"SHA384", 48, std::string("\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19)},
      {"SHA512", 64, std::string("\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19)},
  };
  for (const auto& row : table) {
    if (hash == row.name) {
      size = row.size;
      return row.prefix;
    }
  }
  return std::nullopt;
}

// Every failure reply has this shape, ok false with a message, whichever action failed.
Json refusal(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Keeps the key chosen by the last successful open, so sign only works after open on the same
// process. Every reply is a single JSON object.
class Provider {
 public:
  Provider(std::string architecture, std::string fault)
      : _architecture(std::move(architecture)), _fault(std::move(fault)) {}

  // A missing or non-string action becomes "" and is refused as unknown.
  Json handle(const Json& request) {
    const std::string action = request.value("action", "");
    if (action == "open") return open(request.value("descriptor", Json::object()));
    if (action == "sign") return sign(request);
    if (action == "list") return list(request.value("module", ""), request.value("provider", ""));
    return refusal("ação desconhecida: " + action);
  }

 private:
  // A missing or non-string member reads as "", which the callers then refuse or match against
  // nothing.
  static std::string text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  Json open(const Json& descriptor) {
    const std::string provider = text(descriptor, "provider");
    if (provider == "windows") return refusal("Repositório de certificados do Windows indisponível neste provedor.");
    if (provider != "pkcs11") return refusal("provedor desconhecido: " + provider);
    if (std::string error = _module.load(text(descriptor, "module")); !error.empty()) return refusal(error);
    if (std::string error = _module.openToken(text(descriptor, "serial")); !error.empty()) return refusal(error);
    // The id arrives as hex, the form list writes it in, and is compared against raw CKA_ID bytes.
    std::optional<std::string> id = unhex(text(descriptor, "id"));
    if (!id) return refusal("identificador de chave inválido");
    const std::string wanted = upperCase(text(descriptor, "thumbprint"));

    // The certificate of the key with this id; of several, the one with the thumbprint.
    // The engine checks the thumbprint itself.
    const Certificate* chosen = nullptr;
    // Among certificates sharing the id, the first is taken unless a later one matches the
    // thumbprint. Of several matches the last wins, and with no match the first stays.
    for (const Certificate& c : _module.certificates()) {
      if (c.id != *id) continue;
      if (chosen == nullptr || thumbprint(c.der) == wanted) chosen = &c;
    }
    if (chosen == nullptr) return refusal("certificado não encontrado no token");
    // Refusals before this line leave the previously opened key in place; from here a missing key
    // clears it.
    _key = _module.keyWith(*id);
    if (_key == CK_INVALID_HANDLE) return refusal("chave privada não encontrada no token");
    _keyId = *id;

    Json chain = Json::array();
    if (_fault == "end-entity-chain") {
      chain.push_back(base64(chosen->der));
    } else {
      // The certifying authorities above it that the token holds, nearest first.
      X509* current = chosen->x509;
      // The walk stops at a self-issued certificate, at a depth of 8, or when the token holds no
      // certificate with the wanted subject. The chosen certificate itself is not in the chain.
      for (int depth = 0;
           depth < 8 && X509_NAME_cmp(X509_get_issuer_name(current), X509_get_subject_name(current)) != 0; ++depth) {
        const Certificate* issuer = nullptr;
        for (const Certificate& c : _module.certificates()) {
          // Issuers are matched by name only, and the last certificate with that subject is used.
          if (X509_NAME_cmp(X509_get_subject_name(c.x509), X509_get_issuer_name(current)) == 0) issuer = &c;
        }
        if (issuer == nullptr) break;
        chain.push_back(base64(issuer->der));
        current = issuer->x509;
      }
    }
    return {{"ok", true},
            {"info", {{"certificate", base64(chosen->der)}, {"subject", commonName(chosen->x509)}}},
            {"chain", chain}};
  }

  Json sign(const Json& request) {
    if (_key == CK_INVALID_HANDLE) return refusal("nenhum certificado aberto");
    size_t size = 0;
    std::optional<std::string> prefix = digestInfoPrefix(text(request, "hash"), size);
    std::optional<std::string> digest = unbase64(text(request, "digest"));
    // The digest must decode and have exactly the length of its hash: SHA256 with a 31-byte digest
    // is refused.
    if (!prefix || !digest || digest->size() != size) return refusal("digest ou hash inválido");
    CK_OBJECT_HANDLE key = _key;
    if (_fault == "other-key") key = _module.keyOtherThan(_keyId);
    std::optional<std::string> signature = _module.sign(key, *prefix + *digest);
    if (!signature) return refusal("o token recusou a assinatura");
    return {{"ok", true}, {"signature", base64(*signature)}};
  }

  Json list(const std::string& module, const std::string& provider) {
    if (provider == "windows") return refusal("Repositório de certificados do Windows indisponível neste provedor.");
    if (provider != "pkcs11") return refusal("provedor desconhecido: " + provider);
    if (std::string error = _module.load(module); !error.empty()) return refusal(error);
    Json entries = Json::array();
    const std::time_t now = std::time(nullptr);
    for (const std::string& serial : _module.serials()) {
      // Each token is opened in turn, so the session ends on the last one that opened. Tokens that
      // fail to open are left out.
      if (!_module.openToken(serial).empty()) continue;
      for (const Certificate& c : _module.certificates()) {
        // Only certificates with a matching private key are listed.
        if (!_module.hasKey(c.id)) continue;
        const std::time_t from = unixOf(X509_get0_notBefore(c.x509));
        const std::time_t until = unixOf(X509_get0_notAfter(c.x509));
        // The descriptor carries everything open later reads back, with the id as lowercase hex.
        entries.push_back({{"descriptor",
                            {{"provider", "pkcs11"},
                             {"thumbprint", thumbprint(c.der)},
                             {"architecture", _architecture},
                             {"module", module},
                             {"serial", serial},
                             {"id", hex(c.id, false)}}},
                           {"subject", commonName(c.x509)},
                           {"valid_until", rfc3339(until)},
                           {"expired", now < from || now > until},
                           {"certificate", base64(c.der)}});
      }
    }
    // Only the last entry is spoiled, and only if there is one.
    if (_fault == "bad-list-certificate" && !entries.empty()) entries.back()["certificate"] = "isto não é base64!";
    return {{"ok", true}, {"certificates", entries}};
  }

  std::string _architecture;
  std::string _fault;
  Module _module;
  CK_OBJECT_HANDLE _key = CK_INVALID_HANDLE;
  std::string _keyId;
};

// Flushing after each line lets the engine read every reply as soon as it is written.
void writeLine(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
}

}  // namespace

int main(int, char** argv) {
  // With the default action, writing to a closed output pipe ends the process.
  signal(SIGPIPE, SIG_DFL);
  // The pid file is written under a temporary name and then renamed, so a reader sees either
  // nothing or the whole line.
  if (std::string pidFile = env("VELMORA_A3_TEST_PIDFILE"); !pidFile.empty()) {
    std::ofstream(pidFile + ".tmp") << getpid() << ' ' << getppid() << '\n';
    std::rename((pidFile + ".tmp").c_str(), pidFile.c_str());
  }
  // velmora_a3_<architecture>
  std::string name = argv[0];
  // With no slash, npos + 1 wraps to 0 and the whole name is kept.
  name = name.substr(name.find_last_of('/') + 1);
  // Eleven is the length of "velmora_a3_": "/bin/velmora_a3_x86" gives "x86". Any other name
  // counts as x64.
  std::string architecture = name.rfind("velmora_a3_", 0) == 0 ? name.substr(11) : "x64";

  const std::string fault = env("VELMORA_A3_TEST_FAULT");
  Provider provider(architecture, fault);
  std::string line;
  while (std::getline(std::cin, line)) {
    // The check comes after a line is read, so the first request is consumed and never answered.
    if (fault == "silence") {
      // Reads no further and never answers: only a kill or the engine's death ends it.
      for (;;) pause();
    }
    // With exceptions off, unparsable text yields a value that is not an object, which is refused
    // as an invalid request.
    Json request = Json::parse(line, nullptr, false);
    Json reply = request.is_object() ? provider.handle(request) : refusal("pedido inválido");
    if (fault == "long-line") {
      std::string padded = R"({"ok":false,"error":")";
      // The 21-character opening plus the closing quote and brace make the line exactly 1,048,576
      // bytes before its line feed.
      padded.append(1'048'576 - padded.size() - 2, 'x');
      padded += "\"}";
      writeLine(padded);  // 1,048,576 bytes and its line feed
      continue;
    }
    // Invalid UTF-8 in reply strings is replaced instead of making dump throw.
    writeLine(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The extra line follows the real reply, so the engine receives two answers to one request.
    if (fault == "two-lines") writeLine(R"({"ok":false,"error":"segunda linha"})");
  }
  return 0;
}
