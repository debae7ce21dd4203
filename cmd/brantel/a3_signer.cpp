/*
 * Parses "a3:" certificate references into descriptors, starts the provider program and wraps it
 * in an A3Signer that exchanges one JSON line per request with it. openA3 and openA3With both go
 * through openStarted. It starts the process, sends an "open" request and checks the returned
 * certificate against the descriptor's thumbprint, key size, key usage, dates and chain, then
 * stores its public key in the signer. sign sends a "sign" request under a mutex and verifies the
 * returned bytes under that stored key, so signing only succeeds after a successful open. Every
 * failure after the start closes the provider; on success the load's release closes it.
 */
#include "a3_signer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "a3_provider_process.h"
#include "nfe_format.h"
#include "xml_signature.h"

namespace brantel {
namespace {

// User-facing error texts shared by several paths; the tests compare results against these exact
// strings.
constexpr const char* kInvalidSelection = "Seleção A3 inválida.";
constexpr const char* kInvalidArchitecture = "Arquitetura A3 inválida.";
constexpr const char* kProviderGone = "O provedor A3 encerrou ou excedeu o tempo limite.";
constexpr const char* kChannelDown = "Canal A3 indisponível.";
constexpr const char* kInvalidReply = "Resposta inválida do provedor A3.";

// Every key parseA3 accepts, matched in any letter case; any other key makes the whole reference
// invalid.
constexpr const char* kDescriptorKeys[] = {"provider", "thumbprint", "store", "architecture", "module", "serial", "id"};

// Case-sensitive: "X64" is rejected.
bool isArchitecture(const std::string& a) { return a == "x64" || a == "x86"; }

// ASCII-only upper-casing: bytes outside a to z, including UTF-8 sequences, pass through
// unchanged, which suffices for hexadecimal digits and file extensions.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Two digits per byte, high nibble first: byte 0xA5 becomes "A5", so a 20-byte SHA-1 gives the 40
// digits of a thumbprint.
std::string hexUpper(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A PKCS#11 module on this platform: an absolute path whose extension (from the last
// full stop after the last separator) is ".so" in any letter case.
bool isModulePath(std::string_view path) {
  // A relative path fails here; an absolute path holds at least one '/', so separator below is
  // never npos.
  if (path.empty() || path.front() != '/') return false;
  const std::size_t separator = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder name: "/opt/token.so/libtoken" has no
  // extension and fails, while "/opt/token/libtoken.so.2" has the extension ".2" and fails too.
  if (dot == std::string_view::npos || dot < separator) return false;
  return upper(std::string(path.substr(dot))) == ".SO";
}

// An X.509 certificate from its DER bytes, with nothing after it.
X509Ptr parseDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 advances p past what it consumed; a certificate ending before the buffer's end means
  // trailing bytes, and the result is dropped.
  if (certificate && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) certificate.reset();
  // Parse failures leave entries on OpenSSL's per-thread error queue; clearing it keeps them out
  // of later, unrelated error reports.
  ERR_clear_error();
  return certificate;
}

// The hash name written into the "sign" request; the empty fallback is reached only for a value
// outside the four enumerators.
const char* hashName(HashAlgorithm hash) {
  switch (hash) {
    case HashAlgorithm::SHA1:
      return "SHA1";
    case HashAlgorithm::SHA256:
      return "SHA256";
    case HashAlgorithm::SHA384:
      return "SHA384";
    case HashAlgorithm::SHA512:
      return "SHA512";
  }
  return "";
}

// A failed result carrying only the text; every other field keeps its default.
SignatureResult signingFailure(std::string text) {
  SignatureResult result;
  result.failed = true;
  result.error = std::move(text);
  return result;
}

// Same shape as signingFailure, for certificate loads.
CertificateLoad loadFailure(std::string text) {
  CertificateLoad load;
  load.failed = true;
  load.error = std::move(text);
  return load;
}

// The typed keys of a provider reply; `info` and `certificates` are read apart.
struct ReplyFields {
  std::vector<std::string> chain;
  bool ok = false;
  std::string error;
  std::string signature;
};
// Lists each typed reply key with the field it fills; the visitor passed in decides what is done
// with each pair.
template <class V>
void describe(ReplyFields& r, V& v) {
  v("chain", r.chain);
  v("ok", r.ok);
  v("error", r.error);
  v("signature", r.signature);
}

// The value under `name` (exact key first, then in any letter case), or null.
const Json* member(const Json& object, const char* name) {
  // Exact matches beat case-folded ones whatever their order: the loop returns on the first exact
  // key but only remembers the first folded one. For {"Info":a,"info":b}, looking up "info" yields
  // b.
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (folded == nullptr && velmora::contract::record_detail::foldEqual(it.key(), name)) folded = &it.value();
  }
  return folded;
}

// Decodes one reply line; false when it is not a reply.
bool decodeReply(const std::string& line, A3Reply& reply) {
  try {
    Json value = parseRequestJson(line);
    if (value.is_null()) return true;  // no keys: a refusal without a text
    if (!value.is_object()) return false;
    // A mistyped key such as "ok":"sim" throws RecordDecodeError, which the catch below turns into
    // an invalid reply.
    ReplyFields fields = decodeRecord<ReplyFields>(value);
    reply.ok = fields.ok;
    reply.error = std::move(fields.error);
    reply.chain = std::move(fields.chain);
    reply.signature = std::move(fields.signature);
    // info and certificates are checked only for shape: a non-object info, or a list holding
    // anything besides objects and nulls, rejects the whole reply.
    if (const Json* info = member(value, "info"); info != nullptr && !info->is_null()) {
      if (!info->is_object()) return false;
      reply.info = *info;
    }
    if (const Json* list = member(value, "certificates"); list != nullptr && !list->is_null()) {
      if (!list->is_array()) return false;
      for (const Json& entry : *list) {
        if (!entry.is_object() && !entry.is_null()) return false;
      }
      reply.certificates = *list;
    }
    return true;
  } catch (const RecordDecodeError&) {
    return false;
  }
}

}  // namespace

// ---- the descriptor ----

A3DescriptorParse parseA3(std::string_view reference) {
  A3DescriptorParse parsed;
  // The prefix is case-sensitive ("A3:" fails) and the length limit includes it: 16,384 bytes
  // pass, 16,385 fail.
  if (reference.size() < 3 || reference.substr(0, 3) != "a3:" || reference.size() > kMaxA3Reference) {
    parsed.error = kInvalidSelection;
    return parsed;
  }
  // The first JSON value only; whatever follows it is not looked at.
  Json value;
  try {
    std::istringstream stream(text::replaceInvalidUtf8(reference.substr(3)));
    // Extraction reads a single JSON value; a syntax error throws and becomes the selection error.
    stream >> value;
  } catch (const Json::exception&) {
    parsed.error = kInvalidSelection;
    return parsed;
  }
  if (!value.is_object()) {
    parsed.error = kInvalidSelection;
    return parsed;
  }
  // Unknown keys are rejected before decoding, so an extra "label" key fails the reference even
  // though no field would receive it.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const bool known = std::any_of(std::begin(kDescriptorKeys), std::end(kDescriptorKeys), [&](const char* name) {
      return velmora::contract::record_detail::foldEqual(it.key(), name);
    });
    if (!known) {
      parsed.error = kInvalidSelection;
      return parsed;
    }
  }
  try {
    // A non-text value, as in "provider":1, throws and becomes the same selection error.
    parsed.descriptor = decodeRecord<A3Descriptor>(value);
  } catch (const RecordDecodeError&) {
    parsed.error = kInvalidSelection;
    return parsed;
  }
  const A3Descriptor& d = parsed.descriptor;
  // Checks run in a fixed order and only the first failure is reported: architecture, then
  // thumbprint length, then the provider's own fields. A reference with architecture "arm" and no
  // thumbprint reports the architecture.
  if (!isArchitecture(d.architecture)) {
    parsed.error = kInvalidArchitecture;
  } else if (d.thumbprint.size() != 40) {
    parsed.error = "Identificação A3 inválida.";
  } else if (d.provider == "windows") {
    if (d.store != "CurrentUser" && d.store != "LocalMachine") parsed.error = "Repositório A3 inválido.";
  } else if (d.provider == "pkcs11") {
    if (!isModulePath(d.module) || d.serial.empty() || d.id.empty()) parsed.error = "Identificação PKCS#11 incompleta.";
  } else {
    parsed.error = "Provedor A3 inválido.";
  }
  return parsed;
}

Json a3DescriptorJson(const A3Descriptor& descriptor) { return toJson(encodeRecord(descriptor)); }

// ---- the provider process ----

std::string engineFolder() {
  // Resolves the running program through /proc/self/exe; on failure the folder is empty and
  // startA3 looks for "/velmora_a3_<architecture>" at the root, which the existence check then
  // normally rejects.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

A3Start startA3(const std::string& architecture) {
  // Checked here too because the architecture becomes part of a file name.
  if (!isArchitecture(architecture)) return {nullptr, kInvalidArchitecture};
  return startA3Program(engineFolder() + "/velmora_a3_" + architecture);
}

A3Start startA3Program(const std::string& program, std::chrono::steady_clock::duration deadline) {
  // The deadline is counted from before the file check and the launch, so their time is part of
  // the provider's life.
  const auto startedAt = std::chrono::steady_clock::now();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(program, ec);
  // A missing path or a folder gives the installation text; a file that exists but cannot run gets
  // the start text below.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
    return {nullptr, "Componente A3 não instalado. Reextraia o pacote completo do PDV."};
  A3ProviderProcess::Started started = A3ProviderProcess::start(program, startedAt + deadline);
  // A pipe failure reports the process layer's own text instead of the generic start text.
  if (started.failure == A3ProviderProcess::StartFailure::Pipe) return {nullptr, started.error};
  if (!started.process)
    return {nullptr, "Não foi possível iniciar o provedor A3. Verifique o runtime do programa provedor e o driver."};
  return {std::make_shared<A3Signer>(std::move(started.process)), {}};
}

// ---- the signer ----

A3Signer::A3Signer(std::unique_ptr<A3ProviderProcess> process) : _process(std::move(process)) {}

A3Signer::~A3Signer() {
  // The load's release action also calls close; the destructor calls it again regardless before
  // freeing the key.
  close();
  EVP_PKEY_free(_public);
}

void A3Signer::close() { _process->end(); }

void A3Signer::keepPublicKey(EVP_PKEY* key) {
  // Takes the new reference before dropping the old one, so passing the key already held never
  // frees it first; null just drops the held key.
  if (key != nullptr) EVP_PKEY_up_ref(key);
  EVP_PKEY_free(_public);
  _public = key;
}

EVP_PKEY* A3Signer::publicKey() const { return _public; }

// Strictly one request then one reply: a line the provider sends unasked is read as the answer to
// the next request, so concurrent callers must serialise, as sign does with _signing.
A3Exchange A3Signer::exchange(const Json& request) {
  A3Exchange out;
  // Once the provider has expired, each call fails here without writing anything.
  if (_process->expired()) {
    out.error = kProviderGone;
    return out;
  }
  std::string line;
  try {
    // Ascending key order makes identical requests produce identical lines.
    line = encodeJson(request, KeyOrder::Ascending);
  } catch (const AnswerEncodingError&) {
    out.error = kChannelDown;
    return out;
  }
  line += '\n';
  if (!_process->writeLine(line)) {
    out.error = kChannelDown;
    return out;
  }
  std::optional<std::string> reply = _process->readLine();
  // No line means the provider ended, closed its output, overran its deadline or sent a line too
  // long to read (1,048,576 bytes is).
  if (!reply) {
    out.error = kProviderGone;
    return out;
  }
  if (!decodeReply(*reply, out.reply)) {
    out.error = kInvalidReply;
    return out;
  }
  // A well-formed refusal passes the provider's own text through, which may be empty.
  if (!out.reply.ok) {
    out.error = out.reply.error;
    return out;
  }
  out.ok = true;
  return out;
}

SignatureResult A3Signer::sign(std::string_view digest, HashAlgorithm hash) {
  return sign(digest, hash, SignaturePadding::Pkcs1);
}

SignatureResult A3Signer::sign(std::string_view digest, HashAlgorithm hash, SignaturePadding padding) {
  // The lock spans the whole request and reply, so concurrent signatures cannot read each other's
  // replies.
  std::lock_guard<std::mutex> lock(_signing);
  // Refused before any request, leaving the channel in step for the next call.
  if (padding == SignaturePadding::Pss) return signingFailure("A3 local aceita RSA PKCS#1; TLS 1.2 obrigatório.");
  const EVP_MD* md = digestOf(hash);
  // The digest length must match the hash: SHA-1 20 bytes, SHA-256 32, SHA-384 48, SHA-512 64.
  if (md == nullptr || digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
    return signingFailure("Digest A3 inválido.");

  A3Exchange answer = exchange(Json{{"action", "sign"}, {"digest", base64Encode(digest)}, {"hash", hashName(hash)}});
  if (!answer.ok) return signingFailure(answer.error);
  std::optional<std::string> signature = base64Decode(answer.reply.signature);
  if (!signature) return signingFailure("Assinatura A3 inválida.");

  // The provider's bytes are handed out only after verifying under the opened certificate's key
  // with PKCS#1 padding and the same hash; before keepPublicKey, _public is null and every
  // signature is refused.
  EVP_PKEY_CTX* ctx = _public == nullptr ? nullptr : EVP_PKEY_CTX_new(_public, nullptr);
  const bool verified =
      ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
      EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
      EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  if (!verified) return signingFailure("Assinatura A3 não corresponde ao certificado.");
  SignatureResult result;
  result.signature = std::move(*signature);
  return result;
}

// ---- opening the certificate ----

namespace {

// Takes over a started provider; the fail lambda closes it before returning, so no failure path
// leaves the process running.
CertificateLoad openStarted(const A3Descriptor& descriptor, A3Start started) {
  if (!started.ok()) return loadFailure(started.error);
  std::shared_ptr<A3Signer> signer = started.signer;
  auto fail = [&](std::string text) {
    signer->close();
    return loadFailure(std::move(text));
  };

  A3Exchange opened = signer->exchange(Json{{"action", "open"}, {"descriptor", a3DescriptorJson(descriptor)}});
  if (!opened.ok) return fail(opened.error);

  std::string encoded;
  // A missing or non-object info, or a non-text certificate, leaves encoded empty, and the open
  // then fails as an invalid public certificate.
  if (const Json& info = opened.reply.info; info.is_object()) {
    auto it = info.find("certificate");
    if (it != info.end() && it->is_string()) encoded = it->get<std::string>();
  }
  std::optional<std::string> der = base64Decode(encoded);
  X509Ptr leaf = der ? parseDer(*der) : nullptr;
  if (!leaf) return fail("Certificado público A3 inválido.");

  // Both sides are upper-cased, so a thumbprint written in lower case still matches.
  if (hexUpper(sha1(*der)) != upper(descriptor.thumbprint)) return fail("Certificado A3 diferente do selecionado.");

  // The key is borrowed from leaf; keepPublicKey takes its own reference, so the key outlives leaf
  // once it is moved into the load.
  EVP_PKEY* key = X509_get0_pubkey(leaf.get());
  // A 2047-bit key fails here.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < 2048) {
    ERR_clear_error();
    return fail("Certificado A3 deve possuir chave RSA de ao menos 2048 bits.");
  }
  // X509_get_key_usage yields UINT32_MAX when the certificate has no key usage extension; that and
  // an empty usage are accepted, any other must include digitalSignature.
  const std::uint32_t usage = X509_get_key_usage(leaf.get());
  if (usage != UINT32_MAX && usage != 0 && (usage & KU_DIGITAL_SIGNATURE) == 0)
    return fail("Certificado não permite assinatura digital.");
  // A non-empty text from the date check is reported as it stands.
  if (std::string dates = validateCertificateDates(leaf.get()); !dates.empty()) return fail(dates);
  // Stored after all leaf checks; a chain failure below still closes the provider.
  signer->keepPublicKey(key);

  CertificateLoad load;
  // The leaf's DER comes first, then the provider's chain entries in the order received.
  load.certificate.chain.push_back(std::move(*der));
  for (const std::string& entry : opened.reply.chain) {
    std::optional<std::string> entryDer = base64Decode(entry);
    X509Ptr authority = entryDer ? parseDer(*entryDer) : nullptr;
    // Each entry must be a whole DER certificate with the CA flag; one bad entry fails the entire
    // open.
    if (!authority || (X509_get_extension_flags(authority.get()) & EXFLAG_CA) == 0) {
      ERR_clear_error();
      return fail("Cadeia pública A3 inválida.");
    }
    load.certificate.chain.push_back(std::move(*entryDer));
  }
  load.certificate.key = signer;
  load.certificate.signatureSchemes = a3SignatureSchemes();
  load.certificate.leaf = std::move(leaf);
  // release holds its own reference to the signer, so it can end the provider even after
  // load.certificate.key is dropped.
  load.release = [signer] { signer->close(); };
  return load;
}

}  // namespace

CertificateLoad openA3(const A3Descriptor& descriptor) {
  return openStarted(descriptor, startA3(descriptor.architecture));
}

CertificateLoad openA3With(const A3Descriptor& descriptor, const std::string& program,
                           std::chrono::steady_clock::duration deadline) {
  return openStarted(descriptor, startA3Program(program, deadline));
}

}  // namespace brantel
