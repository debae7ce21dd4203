/*
 * Shared machinery of the engine's modes, plus the --sorvane-preparar mode. Requests are read from
 * a descriptor into one buffer that is reserved up front and wiped afterwards. Error texts are
 * trimmed and cut to 800 bytes. ModeCleanup runs deferred actions newest first, and runGuarded
 * turns an exception into an error text with status 1. In runLocalPrepare the answer is deferred
 * first, so it is written last, after the certificate's release. prepareDocument loads the
 * certificate, checks the document against that certificate and the mode's limits, and builds and
 * validates the signed NFC-e.
 */
#include "sorvane_cli.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <unistd.h>

#include "contract/write_all.h"
#include "endpoints.h"
#include "nfce_qrcode.h"
#include "nfe_format.h"
#include "nfe_prepare.h"
#include "xsd_validation.h"

namespace brantel {

// ---- reading the request ----

RequestInput::~RequestInput() { wipeSecret(bytes); }

namespace {

// Reads until the end of the stream or until `stopAt` bytes are held.
RequestInput readUpTo(int fd, size_t stopAt) {
  RequestInput input;
  // Room for the whole limit at once (pages never written cost nothing): a growing buffer
  // would copy the request over and over, and leave its earlier copies, password included,
  // in freed memory without wiping them.
  input.bytes.reserve(stopAt);
  // The stack buffer holds request bytes, password included, so it is cleansed on each way out.
  char buffer[64 * 1024];
  while (input.bytes.size() < stopAt) {
    // Never asks for more than is still missing, so nothing past `stopAt` is consumed. For
    // example, with stopAt 9 and 10 bytes waiting, one read takes 9 and leaves 1 in the pipe.
    size_t want = std::min(sizeof buffer, stopAt - input.bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      input.error = std::strerror(errno);
      OPENSSL_cleanse(buffer, sizeof buffer);
      return input;
    }
    // At the end of the stream, whatever was read is the request, even when nothing was.
    if (n == 0) break;
    input.bytes.append(buffer, static_cast<size_t>(n));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  input.ok = true;
  return input;
}

}  // namespace

RequestInput readRequest(int fd, size_t limit) {
  // Reading one byte past the limit separates a request of exactly `limit` bytes from a longer
  // one. With limit 8 and "0123456789" waiting, 9 bytes are held, so the request is refused and
  // one byte stays unread.
  RequestInput input = readUpTo(fd, limit + 1);
  if (input.ok && input.bytes.size() > limit) input.ok = false;
  return input;
}

// The request is cut at `limit` and is never refused for its size. Whether the cut text still
// decodes is left to the decoder.
RequestInput readRequestPrefix(int fd, size_t limit) { return readUpTo(fd, limit); }

// ---- error texts and secrets ----

std::string limitLocalError(const std::optional<std::string>& error) {
  if (!error) return "Erro fiscal desconhecido.";
  std::string text = text::trim(*error);
  // The cut counts bytes, so it can split a multi-byte character.
  if (text.size() > kLocalErrorLimit) text.resize(kLocalErrorLimit);
  return text;
}

std::string technicalText(const std::string& technical) {
  return text::trim(technical).empty() ? std::string() : limitLocalError(technical);
}

void wipeSecret(std::string& secret) {
  // clear() only sets the length to zero, so the bytes are overwritten first.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// ---- writing the answer ----

ModeCleanup::~ModeCleanup() {
  // Runs newest first, and a throwing action is swallowed so the older actions still run.
  for (auto it = _actions.rbegin(); it != _actions.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // A clean-up action must not keep the others from running.
    }
  }
}

void ModeCleanup::defer(std::function<void()> action) { _actions.push_back(std::move(action)); }

// The password is wiped whatever the outcome. The release is deferred only for a certificate that
// loaded.
CertificateLoad loadModeCertificate(const std::string& reference, std::string& password, ModeCleanup& cleanup) {
  CertificateLoad load = loadLocalCertificate(reference, password);
  wipeSecret(password);
  if (load.ok()) cleanup.defer(load.release);
  return load;
}

void writeAnswerLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  velmora::contract::writeAll(STDOUT_FILENO, text);  // a failing standard output is not detected
}

void writeAnswer(const Json& answer, std::string_view fallbackLine, KeyOrder order) {
  std::string line;
  try {
    // encodeJson throws AnswerEncodingError when the answer cannot be encoded. The fallback line
    // is then written instead, or nothing when it is empty.
    line = encodeJson(answer, order);
  } catch (const AnswerEncodingError&) {
    if (!fallbackLine.empty()) writeAnswerLine(fallbackLine);
    return;
  }
  writeAnswerLine(line);
}

int runGuarded(std::string& error, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // The exception's text is kept, prefixed, and cut to 800 bytes. A non-standard exception gets
    // a fixed text.
    error = limitLocalError("Falha interna do motor fiscal: " + std::string(e.what()));
  } catch (...) {
    error = "Falha interna do motor fiscal.";
  }
  return 1;
}

// ---- preparation mode ----

namespace {
// Written instead of the preparation answer when that answer cannot be encoded.
constexpr std::string_view kPrepareFallback = R"({"ok":false,"error":"Falha na resposta JSON."})";
}  // namespace

int runLocalPrepare() {
  LocalSignResponse answer;
  ModeCleanup cleanup;
  // Deferred first, so it runs last: after the certificate's release, and after runGuarded has set
  // answer.error on an exception. The answer is therefore written on every way out.
  cleanup.defer([&] { writeAnswer(toJson(encodeRecord(answer)), kPrepareFallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kPrepareRequestLimit);
    if (!input.ok) {
      // readRequest is not ok only for a read failure or more than 4,194,304 bytes, and both get
      // this text.
      answer.error = "Requisição excede o limite de 4 MB.";
      return 1;
    }
    LocalSignRequest request;
    if (!decodeRequest(input.bytes, request)) {
      answer.error = "JSON local inválido.";
      return 1;
    }
    return prepareDocument(request, answer, cleanup);
  });
}

int prepareDocument(LocalSignRequest& request, LocalSignResponse& answer, ModeCleanup& cleanup) {
  // Started first, so that the validator compiles the official schema while the
  // certificate is loaded and the document built; ended with this function on every way
  // out, before the answer is written.
  XsdValidationRun schemaCheck("nfe");
  CertificateLoad load =
      loadModeCertificate(text::trim(request.certificate_path), request.certificate_password, cleanup);
  // The loader's error text is passed through unchanged.
  if (!load.ok()) {
    answer.error = load.error;
    return 1;
  }
  const LoadedCertificate& certificate = load.certificate;
  const PrepareNFeRequest& document = request.document;

  if (document.modelo != "65" || (document.ambiente != kHomologacao && document.ambiente != kProducao)) {
    answer.error = "Motor local prepara somente NFC-e modelo 65 com ambiente explícito.";
    return 1;
  }
  const std::string certificateCnpj = extractCNPJ(certificate.leaf.get());
  // The certificate must yield 14 digits, equal to the emitter's CNPJ with every non-digit
  // removed. For example, "11.222.333/0001-81" becomes "11222333000181".
  if (certificateCnpj.size() != 14 || text::digitsOnly(document.emitente.cnpj) != certificateCnpj) {
    answer.error = "CNPJ do certificado não confere com o CNPJ emitente.";
    return 1;
  }
  // From 1 to 990 items are accepted.
  if (document.itens.empty() || document.itens.size() > kMaxNFCeItems) {
    answer.error = "NFC-e sem itens ou com quantidade acima do limite.";
    return 1;
  }
  if (const std::string crt = text::trim(document.emitente.crt); crt != "1" && crt != "4") {
    answer.error = "Esta versão local suporta inicialmente o perfil Simples Nacional (CRT 1 ou 4).";
    return 1;
  }
  // Both addresses are checked, and the first refusal found is the answer.
  for (const std::string* address : {&document.qrcode_url, &document.consulta_url}) {
    if (std::optional<std::string> refusal = officialNfceAddressError(*address)) {
      answer.error = *refusal;
      return 1;
    }
  }
  // Checked after the document checks and before the build, which needs the schema and the
  // validator.
  if (locateNFESchema("nfe").empty() || locateXsdValidator().empty()) {
    answer.error = "Schemas oficiais ou validador XSD local ausentes: preparação fiscal bloqueada.";
    return 1;
  }

  // The document is moved out of the request, so `request.document` must not be read after this
  // line.
  PreparedNFe prepared = buildPreparedNFe(std::move(request.document), certificate, &schemaCheck);
  if (!prepared.error.empty()) {
    answer.error = limitLocalError(prepared.error);
    return 1;
  }
  const PrepareNFeResponse& result = prepared.answer;
  // Approval needs every flag set and both the access key and the signed XML non-empty.
  const bool approved = result.ok && result.assinatura_ok && result.xsd_validado && result.validacao_estrutural &&
                        !result.chave_acesso.empty() && !result.xml_assinado.empty();
  if (!approved) {
    answer.error = "NFC-e bloqueada: validação XSD local não aprovada.";
    // A warning that mentions XSD replaces the general text. When several do, the last one wins.
    for (const std::string& warning : result.avisos.value_or(std::vector<std::string>{}))
      if (warning.find("XSD") != std::string::npos) answer.error = limitLocalError(warning);
    return 1;
  }
  answer.ok = true;
  // The subject is the common name of the certificate's leaf.
  answer.certificate_subject = subjectCommonName(certificate.leaf.get());
  answer.document = std::move(prepared.answer);
  return 0;
}

}  // namespace brantel
