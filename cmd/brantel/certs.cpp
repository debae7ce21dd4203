/*
 * Turns a certificate reference into a ready signer: an "a3:" reference goes to the token code,
 * and any other must be an absolute path to a PKCS#12 file. That file is read with a size cap,
 * decrypted with the password, wiped from memory and kept as a DER chain plus an RSA signer.
 * Read-only helpers then work on a parsed certificate: the validity dates, a subject string in a
 * fixed attribute order, and the CNPJ. The CNPJ is looked up first in the subjectAltName otherName
 * through a small DER reader and then in the subject text. A separate function builds the
 * trusted-root store from the system paths and an optional PEM bundle named by an environment
 * variable.
 */
#include "certs.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>

#include "a3_signer.h"
#include "nfe_format.h"

namespace brantel {
namespace {

// ---- OpenSSL plumbing ----

struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// A1 files issued years ago use RC2-40 and 3DES, which OpenSSL 3 keeps in its
// "legacy" provider; loading it means loading "default" by name as well.
void loadProviders() {
  // The lambda runs once per process, on the first call, even with concurrent callers, because a
  // function-local static is initialised once. Provider load results are not checked, and their
  // error entries are cleared so they do not surface in later error-queue reads.
  static const bool loaded = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();
    return true;
  }();
  (void)loaded;
}

// With a null output pointer, i2d_X509 allocates the buffer itself; it is copied into the string
// and freed. An encoding failure yields an empty string, which callers still push into the chain.
std::string derOf(X509* certificate) {
  unsigned char* der = nullptr;
  int len = i2d_X509(certificate, &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// timegm reads the broken-down time as UTC. A null or unreadable time gives 0, the epoch.
std::int64_t unixOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

// The RSA key of an A1 file.
class RsaKeySigner : public CertificateSigner {
 public:
  // Both accessors below return this one owned key, since an RSA private key object also carries
  // the public half.
  explicit RsaKeySigner(EvpPkeyPtr key) : _key(std::move(key)) {}

  // Signs in two passes. The first EVP_PKEY_sign call, with a null buffer, only reports the
  // maximum size; the second writes the signature and may lower len, hence the second resize.
  // Setting the signature digest makes PKCS#1 padding wrap `digest` in that algorithm's
  // DigestInfo, so `digest` is expected to be a hash already computed with `hash`. Any failed step
  // clears the signature, sets the message and empties the error queue.
  SignatureResult sign(std::string_view digest, HashAlgorithm hash) override {
    SignatureResult result;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(_key.get(), nullptr);
    size_t len = 0;
    bool ok =
        ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_CTX_set_signature_md(ctx, digestOf(hash)) > 0 &&
        EVP_PKEY_sign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) > 0;
    if (ok) {
      result.signature.resize(len);
      ok = EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(result.signature.data()), &len,
                         reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) > 0;
      result.signature.resize(len);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
      result.signature.clear();
      result.error = "falha ao assinar com a chave RSA do certificado";
      result.failed = true;
      ERR_clear_error();
    }
    return result;
  }
  EVP_PKEY* publicKey() const override { return _key.get(); }
  EVP_PKEY* privateKey() const override { return _key.get(); }

 private:
  EvpPkeyPtr _key;
};

// Absolute on this platform ("/...") or in the Windows forms (drive letter,
// colon and separator, or two separators for a network path).
bool isAbsolutePath(std::string_view p) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!p.empty() && p[0] == '/') return true;
  // "C:/x" passes here; "C:x" and "C:" do not, since index 2 is not a separator.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && separator(p[2])) return true;
  // Covers network forms such as "//host/share" or two backslashes. A single leading backslash is
  // not absolute.
  return p.size() >= 2 && separator(p[0]) && separator(p[1]);
}

CertificateLoad refusal(std::string text) {
  CertificateLoad load;
  load.error = std::move(text);
  load.failed = true;
  return load;
}

// ---- DER walking for the SAN otherName ----

struct Der {
  // Class bits from the identifier byte: 0 is universal and 2 is context-specific, as sanCNPJ
  // tests.
  unsigned cls = 0;
  bool constructed = false;
  unsigned tag = 0;
  // Points into the caller's buffer and is valid only while that buffer lives.
  std::string_view content;
};

// Reads one DER element from the front of `in` and leaves the rest in `in`.
bool readDer(std::string_view& in, Der& out) {
  size_t i = 0;
  if (in.size() < 2) return false;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  unsigned char first = byte(i++);
  out.cls = first >> 6;
  out.constructed = (first & 0x20) != 0;
  out.tag = first & 0x1F;
  // High tag form: base-128 digits follow, with bit 7 set on all but the last. The 1<<24 cap keeps
  // the 7-bit shift within 32 bits.
  if (out.tag == 0x1F) {
    out.tag = 0;
    for (;;) {
      if (i >= in.size() || out.tag > (1u << 24)) return false;
      unsigned char b = byte(i++);
      out.tag = (out.tag << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
  }
  if (i >= in.size()) return false;
  size_t length = byte(i++);
  // Long form: the low 7 bits count the length bytes. For example, 0x82 0x01 0x2C gives count 2
  // and length 300.
  if (length & 0x80) {
    size_t count = length & 0x7F;
    if (count == 0 || count > 4 || i + count > in.size() || byte(i) == 0) return false;  // indefinite or padded
    length = 0;
    for (size_t k = 0; k < count; ++k) length = (length << 8) | byte(i++);
    if (length < 0x80) return false;  // not the shortest form
  }
  // Compared with the remaining size rather than with i + length, so a huge length cannot wrap
  // around.
  if (length > in.size() - i) return false;
  out.content = in.substr(i, length);
  in = in.substr(i + length);
  return true;
}

// 2.16.76.1.3.3, the ICP-Brasil otherName that carries a company's CNPJ.
constexpr std::string_view kCnpjOid = "\x60\x4c\x01\x03\x03";

// The leftmost run of exactly 14 ASCII digits, or the text's digits when they
// are exactly 14 and not all zeros.
std::string cnpjIn(std::string_view text) {
  // "12.345.678/0001-95" has digit runs of 2, 3, 3, 4 and 2, none of them 14, so the fallback
  // joins them into 12345678000195. A run of 15 digits is skipped whole, not cut.
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j - i == 14) return std::string(text.substr(i, 14));
    i = j;
  }
  std::string digits = text::digitsOnly(text);
  // All zeros is refused only in this fallback; the loop above returns a run of fourteen zeros as
  // it is.
  if (digits.size() == 14 && digits != std::string(14, '0')) return digits;
  return {};
}

// ---- subject text ----

std::string utf8Of(const ASN1_STRING* value) {
  // Converts any ASN.1 string type to UTF-8 in a buffer that OpenSSL allocates. A failed
  // conversion gives an empty string, the same as an empty value.
  unsigned char* out = nullptr;
  int len = ASN1_STRING_to_UTF8(&out, value);
  if (len < 0) return {};
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  return s;
}

std::string escapeValue(std::string_view v) {
  std::string out;
  for (size_t k = 0; k < v.size(); ++k) {
    char c = v[k];
    bool escape = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                  (c == ' ' && (k == 0 || k == v.size() - 1)) || (c == '#' && k == 0);
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

// Lowercase, two digits per byte: byte 0xA7 gives "a7".
std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// DER of an attribute value written again as a string: PrintableString when
// every character allows it, else UTF8String.
std::string derOfText(const std::string& text) {
  bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(" '()+,-./:=?*", c) != nullptr;
  });
  // 0x13 is the PrintableString tag and 0x0C is UTF8String. The value is rebuilt from its UTF-8
  // text, so the entry's original string type is not kept.
  std::string out(1, static_cast<char>(printable ? 0x13 : 0x0C));
  size_t n = text.size();
  // Short form below 128; otherwise the big-endian length bytes follow 0x80|count, so 200 gives
  // 0x81 0xC8 and 300 gives 0x82 0x01 0x2C.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    for (; n > 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + text;
}

}  // namespace

// A value outside the four enumerators falls out of the switch and returns null, which makes the
// RSA signer's set_signature_md step fail.
const EVP_MD* digestOf(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA1:
      return EVP_sha1();
    case HashAlgorithm::SHA256:
      return EVP_sha256();
    case HashAlgorithm::SHA384:
      return EVP_sha384();
    case HashAlgorithm::SHA512:
      return EVP_sha512();
  }
  return nullptr;
}

// ---- loading ----

std::shared_ptr<CertificateSigner> makeA1Signer(EVP_PKEY* key) {
  // The unique_ptr takes the key at once, so the caller must not free it afterwards.
  return std::make_shared<RsaKeySigner>(EvpPkeyPtr(key));
}

// Descriptor syntax errors become refusals here; opening the token is left to openA3.
CertificateLoad loadA3Certificate(const std::string& reference) {
  A3DescriptorParse parsed = parseA3(reference);
  if (!parsed.ok()) return refusal(parsed.error);
  return openA3(parsed.descriptor);
}

CertificateLoad loadLocalCertificate(const std::string& reference, const std::string& password) {
  // The "a3:" prefix is tested first, so such a reference needs neither a password nor an absolute
  // path.
  if (reference.size() >= 3 && reference.compare(0, 3, "a3:") == 0) return loadA3Certificate(reference);
  if (!isAbsolutePath(reference) || password.empty())
    return refusal("Selecione o arquivo A1 e cadastre sua senha, ou selecione um certificado A3.");

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status status = fs::status(reference, ec);
  // Only regular files: a pipe or device would keep the engine reading forever.
  const std::uintmax_t size = ec ? 0 : fs::file_size(reference, ec);
  // An empty file passes this test and is refused later, when d2i_PKCS12 fails.
  if (ec || !fs::is_regular_file(status) || size > kMaxA1FileSize)
    return refusal("Arquivo A1 não encontrado ou inválido.");

  // Read in pieces into a buffer of the file's size: zeroing a buffer of the largest
  // size allowed costs more than the whole certificate loading.
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size) + 1);
  {
    std::ifstream file(reference, std::ios::binary);
    if (!file) return refusal("Falha ao abrir o arquivo A1.");
    char piece[16 * 1024];
    // The loop stops once more than kMaxA1FileSize bytes are held, so at most the cap plus one
    // piece is read even if the file grew after the stat. The check after the block then refuses
    // such a file.
    while (bytes.size() <= kMaxA1FileSize) {
      file.read(piece, sizeof piece);
      bytes.append(piece, static_cast<size_t>(file.gcount()));
      if (!file) break;
    }
    // Wipes the stack copy of the encrypted key material before it goes out of scope.
    OPENSSL_cleanse(piece, sizeof piece);
    // Only bad() counts as an error: reaching end of file sets failbit and eofbit, which is the
    // normal way out of the loop.
    if (file.bad()) return refusal("Falha ao abrir o arquivo A1.");
  }
  if (bytes.size() > kMaxA1FileSize) return refusal("Arquivo A1 não encontrado ou inválido.");

  loadProviders();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  // A wrong password and a corrupt file both make this false and end in the same refusal.
  bool parsed = p12 != nullptr && PKCS12_parse(p12, password.c_str(), &pkey, &cert, &others) == 1;
  PKCS12_free(p12);
  // The file bytes are wiped as soon as parsing ends, whether it succeeded or not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  ERR_clear_error();
  // Every output is wrapped before any check, so each early return below frees it.
  EvpPkeyPtr key(pkey);
  X509Ptr leaf(cert);
  std::vector<X509Ptr> chainRest;
  if (others != nullptr) {
    // Each certificate moves into an X509Ptr; sk_X509_free then releases only the stack, not its
    // elements.
    for (int i = 0; i < sk_X509_num(others); ++i) chainRest.emplace_back(sk_X509_value(others, i));
    sk_X509_free(others);
  }
  if (!parsed || !leaf || !key) return refusal("Não foi possível abrir o certificado A1; confira arquivo e senha.");
  // Only RSA keys are accepted because RsaKeySigner always pads with PKCS#1 v1.5.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return refusal("Certificado sem chave RSA suportada.");
  if (!validateCertificateDates(leaf.get()).empty()) return refusal("Certificado fora da validade.");

  CertificateLoad load;
  // The leaf goes first, then the extra certificates in the order PKCS12_parse returned them.
  load.certificate.chain.push_back(derOf(leaf.get()));
  for (const auto& c : chainRest) load.certificate.chain.push_back(derOf(c.get()));
  load.certificate.key = std::make_shared<RsaKeySigner>(std::move(key));
  load.certificate.leaf = std::move(leaf);
  return load;
}

// ---- checks and helpers ----

std::string validateCertificateDates(const X509* certificate, std::time_t now) {
  // Both bounds are inclusive: a now equal to from or until passes. An unreadable notAfter reads
  // as 0, so any present time counts as expired.
  std::int64_t from = validFrom(certificate);
  std::int64_t until = validUntil(certificate);
  if (now < from) return "certificado ainda não é válido; início: " + rfc3339Utc(from);
  if (now > until) return "certificado expirado em " + rfc3339Utc(until);
  return {};
}

std::int64_t validFrom(const X509* certificate) { return unixOf(X509_get0_notBefore(certificate)); }
std::int64_t validUntil(const X509* certificate) { return unixOf(X509_get0_notAfter(certificate)); }

std::string rfc3339Utc(std::int64_t unixSeconds) {
  EmissionTime t;
  t.unixSeconds = unixSeconds;
  return formatRfc3339(t, true);
}

// Walks each subjectAltName extension as a SEQUENCE of names. For an otherName whose type-id
// matches, it unwraps the explicit value and returns the content of the inner item when that
// content is exactly 14 ASCII digits; the inner item's string tag is not checked.
std::string sanCNPJ(const X509* certificate) {
  if (certificate == nullptr) return {};
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    X509_EXTENSION* ext = X509_get_ext(certificate, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) continue;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    std::string_view value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                           static_cast<size_t>(ASN1_STRING_length(data)));
    Der names;
    if (!readDer(value, names)) continue;
    std::string_view rest = names.content;
    Der name;
    // readDer has already moved rest past the element, so each continue below moves on to the next
    // name. A malformed element ends this extension's walk.
    while (!rest.empty() && readDer(rest, name)) {
      if (name.cls != 2 || name.tag != 0) continue;  // otherName is [0]
      std::string_view inner = name.content;
      Der oid, wrapper, item;
      // The otherName must start with a universal OBJECT IDENTIFIER (tag 6) whose content bytes
      // equal kCnpjOid.
      if (!readDer(inner, oid) || oid.cls != 0 || oid.tag != 6 || oid.content != kCnpjOid) continue;
      if (!readDer(inner, wrapper)) continue;
      std::string_view wrapped = wrapper.content;
      if (!readDer(wrapped, item)) continue;
      if (item.content.size() == 14 && text::isAllDigits(item.content)) return std::string(item.content);
    }
  }
  return {};
}

// Every entry is scanned and overwrites name, which is why the last common name wins.
std::string subjectCommonName(const X509* certificate) {
  if (certificate == nullptr) return {};
  const X509_NAME* subject = X509_get_subject_name(certificate);
  std::string name;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName)
      name = utf8Of(X509_NAME_ENTRY_get_data(entry));
  }
  return name;
}

std::string subjectText(const X509* certificate) {
  if (certificate == nullptr) return {};
  // The table order fixes the output order. Single kinds keep only their last value; the other
  // kinds join all their values with '+' into one part.
  struct Kind {
    int nid;
    const char* label;
    bool single;  // only the last value counts
  };
  const Kind kinds[] = {
      {NID_serialNumber, "SERIALNUMBER", true},
      {NID_commonName, "CN", true},
      {NID_organizationalUnitName, "OU", false},
      {NID_organizationName, "O", false},
      {NID_postalCode, "POSTALCODE", false},
      {NID_streetAddress, "STREET", false},
      {NID_localityName, "L", false},
      {NID_stateOrProvinceName, "ST", false},
      {NID_countryName, "C", false},
  };
  const X509_NAME* subject = X509_get_subject_name(certificate);
  std::vector<std::string> parts;
  for (const Kind& kind : kinds) {
    std::vector<std::string> values;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
      if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != kind.nid) continue;
      std::string value = utf8Of(X509_NAME_ENTRY_get_data(entry));
      if (kind.single)
        values.assign(1, value);
      else
        values.push_back(value);
    }
    // A single kind whose last value is empty is left out rather than written as "LABEL=".
    if (kind.single && !values.empty() && values[0].empty()) values.clear();
    std::string part;
    // Two OU values A and B give "OU=A+OU=B".
    for (const auto& value : values) {
      if (!part.empty()) part += '+';
      part += std::string(kind.label) + "=" + escapeValue(value);
    }
    if (!part.empty()) parts.push_back(part);
  }
  // Other attributes last, the later ones first, as OID=#hex of their DER.
  for (int i = X509_NAME_entry_count(subject) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    int nid = OBJ_obj2nid(object);
    // Attributes in the table were already written above, so skipping them here keeps each entry
    // once.
    if (std::any_of(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return k.nid == nid; })) continue;
    char oid[128];
    if (OBJ_obj2txt(oid, sizeof oid, object, 1) <= 0) continue;
    // The hex encodes the string rebuilt by derOfText from the UTF-8 value, not the entry's stored
    // DER.
    parts.push_back(std::string(oid) + "=#" + hexOf(derOfText(utf8Of(X509_NAME_ENTRY_get_data(entry)))));
  }
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ',';
    text += part;
  }
  return text;
}

// The SAN wins. Otherwise cnpjIn tries the whole subject text, then the common name, then the last
// serialNumber value, so a 14-digit run anywhere in the subject text is found before the common
// name is examined.
std::string extractCNPJ(const X509* certificate) {
  if (certificate == nullptr) return {};
  std::string san = sanCNPJ(certificate);
  if (!san.empty()) return san;
  std::string serial;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_serialNumber)
      serial = utf8Of(X509_NAME_ENTRY_get_data(entry));
  }
  for (const std::string& text : {subjectText(certificate), subjectCommonName(certificate), serial}) {
    std::string cnpj = cnpjIn(text);
    if (!cnpj.empty()) return cnpj;
  }
  return {};
}

// ---- trusted roots ----

RootPool loadServerRootPool() {
  RootPool pool;
  pool.store.reset(X509_STORE_new());
  if (!pool.store) {
    pool.error = "não foi possível criar a cadeia de confiança fiscal";
    return pool;
  }
  // A failure to find system roots is ignored and its errors are cleared; the store remains
  // usable.
  X509_STORE_set_default_paths(pool.store.get());  // the system's roots, when it has them
  ERR_clear_error();

  // The variable is read again on each call, so a change applies to the next pool that is built.
  const char* env = std::getenv("FISCAL_CA_BUNDLE");
  std::string path = text::trim(env == nullptr ? "" : env);
  if (path.empty()) return pool;
  // The path is quoted with a backslash before each '"' and '\', and is used only in the error
  // messages below.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';

  std::string pem;
  FILE* file = std::fopen(path.c_str(), "rb");
  // errno is captured right after fopen, before later calls can change it.
  int readError = file == nullptr ? errno : 0;
  if (file != nullptr) {
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) pem.append(buffer, n);
    // A read error with errno unset is reported as EIO so the message still gives a reason.
    if (std::ferror(file)) readError = errno != 0 ? errno : EIO;
    std::fclose(file);
  }
  if (readError != 0) {
    // On any failure the store is dropped, so callers get a null store together with the error,
    // not a pool holding only the system roots.
    pool.store.reset();
    pool.error = "não foi possível abrir a cadeia de confiança fiscal " + quoted + ": " + std::strerror(readError);
    return pool;
  }

  int added = 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Reads PEM blocks until none remain or one is malformed. On success PEM_read_bio allocates
    // name, header and data, which are freed at the end of each pass.
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    // Only CERTIFICATE blocks with an empty header count; a block with headers, or of another type
    // such as a key, is skipped.
    if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
      const unsigned char* p = data;
      X509Ptr cert(d2i_X509(nullptr, &p, len));
      if (cert && X509_STORE_add_cert(pool.store.get(), cert.get()) == 1) ++added;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  // A file that adds no certificate, including one with no PEM at all, is an error even though the
  // system roots were loaded.
  if (added == 0) {
    pool.store.reset();
    pool.error = "a cadeia de confiança fiscal " + quoted + " não contém certificados PEM válidos";
  }
  return pool;
}

// The leaf is checked first. If the leaf is absent or has another name, the first DER in the chain
// is decoded and checked, so a load that fills only the chain is still recognised. DER that cannot
// be decoded gives false.
bool isA3DryRunCert(const LoadedCertificate& certificate) {
  if (certificate.leaf && subjectCommonName(certificate.leaf.get()) == kA3DryRunCommonName) return true;
  if (certificate.chain.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(certificate.chain.front().data());
  X509Ptr first(d2i_X509(nullptr, &p, static_cast<long>(certificate.chain.front().size())));
  return first && subjectCommonName(first.get()) == kA3DryRunCommonName;
}

}  // namespace brantel
