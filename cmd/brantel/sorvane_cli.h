#pragma once
// The engine's five command modes and the contract they share: each reads one
// JSON request on standard input (bounded by the mode's limit), writes exactly
// one JSON answer line on standard output on every way out, and returns the
// exit status (0 or 1).
#include <cstddef>
#include <functional>

#include <unistd.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs.h"
#include "engine_json.h"
#include "engine_contract.h"

namespace brantel {

int runLocalNFe55();
int runLocalA3();
int runLocalPrepare();
int runLocalSEFAZ();
int runLocalCertInfo();

// Request limits in bytes.
inline constexpr size_t kPrepareRequestLimit = 4'194'304;
inline constexpr size_t kNFe55RequestLimit = 4'194'304;
inline constexpr size_t kSEFAZRequestLimit = 3'145'728;
inline constexpr size_t kA3RequestLimit = 1'048'576;
inline constexpr size_t kCertInfoRequestLimit = 1'048'576;

// Most items of one NFC-e the preparation mode accepts.
inline constexpr size_t kMaxNFCeItems = 990;

// Longest error text of the fiscal modes, in bytes.
inline constexpr size_t kLocalErrorLimit = 800;

// The request as read from standard input. Its bytes are wiped when it ends.
struct RequestInput {
  bool ok = false;
  std::string bytes;
  std::string error;  // the system's text when reading failed

  RequestInput() = default;
  RequestInput(const RequestInput&) = delete;
  RequestInput& operator=(const RequestInput&) = delete;
  RequestInput(RequestInput&&) = default;
  ~RequestInput();
};

// Reads `fd` to its end through a reader that stops after limit + 1 bytes. Not
// ok when reading failed or more than `limit` bytes arrived.
RequestInput readRequest(int fd, size_t limit);
// Reads `fd` up to exactly `limit` bytes and leaves the rest unread; not ok
// only when reading failed.
RequestInput readRequestPrefix(int fd, size_t limit);

// Overwrites a secret in memory and empties it.
void wipeSecret(std::string& secret);

// Decodes the request text into a record R (described in contract/json_record.h). False
// when the text is not one JSON value or a value has the wrong type. Keys that fill
// no field of R are not kept while reading (decodeRecord would ignore them), so a
// request of many unknown keys costs little more than reading its text. The request
// text and the parsed tree are wiped afterwards: they may hold a certificate
// password.
template <class R>
bool decodeRequest(std::string& bytes, R& out) {
  bool decoded = true;
  try {
    Json tree = parseRequestJson(bytes, &recordKeys<R>());
    try {
      out = decodeRecord<R>(tree);
    } catch (const RecordDecodeError&) {
      decoded = false;
    }
    wipeJson(tree);
  } catch (const RecordDecodeError&) {
    decoded = false;
  }
  wipeSecret(bytes);
  return decoded;
}

// The error text of the fiscal modes: "Erro fiscal desconhecido." for no error,
// else the text without surrounding white space, cut to its first 800 bytes.
// The cut may fall inside a character; the answer then shows U+FFFD for each
// byte left of it.
std::string limitLocalError(const std::optional<std::string>& error);
// The answer's `erro_tecnico` of a failed exchange: libcurl's own text cut as an error
// text; "" (the key left out) when there is none.
std::string technicalText(const std::string& technical);

// Clean-up actions of one mode, run in the reverse order of registration when
// the mode ends: the answer is registered first, the certificate's release
// after it, so the certificate is released before the answer is written.
class ModeCleanup {
 public:
  ModeCleanup() = default;
  ModeCleanup(const ModeCleanup&) = delete;
  ModeCleanup& operator=(const ModeCleanup&) = delete;
  ~ModeCleanup();
  void defer(std::function<void()> action);

 private:
  std::vector<std::function<void()>> _actions;
};

// Loads the run's certificate (A1 file or A3 reference) and empties `password`
// right after, whatever the outcome. A loaded certificate's release joins
// `cleanup`, so it runs before the answer is written.
CertificateLoad loadModeCertificate(const std::string& reference, std::string& password, ModeCleanup& cleanup);

// Writes `line` and a line feed on standard output.
void writeAnswerLine(std::string_view line);
// Encodes and writes an answer; when it cannot be encoded, writes
// `fallbackLine` instead, or nothing when that is empty.
void writeAnswer(const Json& answer, std::string_view fallbackLine, KeyOrder order = KeyOrder::AsStored);

// Runs a mode's body. An unexpected failure inside it becomes `error` and exit
// status 1, so the mode still answers.
int runGuarded(std::string& error, const std::function<int()>& body);

// ---- preparation mode (--sorvane-preparar) ----

// Its request and answer records, LocalSignRequest and LocalSignResponse, are the
// shared contract (contract/nfe_records.h).

// The preparation itself, once the request is decoded: certificate, checks,
// document pipeline. Registers the certificate's release on `cleanup`.
int prepareDocument(LocalSignRequest& request, LocalSignResponse& answer, ModeCleanup& cleanup);

}  // namespace brantel
