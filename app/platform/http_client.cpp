/*
 * Implements the HTTP client on one libcurl easy handle driven through a multi handle, which keeps
 * connections open between requests. run checks the address, then sets every option afresh and
 * wires Exchange's static callbacks to a per-call Exchange. It then loops over curl_multi_perform
 * and checks the app's own limits and cancellation between short polls. Callbacks record the head,
 * the body count and any handler exception in the Exchange. After the loop, run turns what was
 * recorded into a return value or an HttpError. send and stream are thin wrappers over run, and
 * the factory, which initializes libcurl once, copies its trusted CA path into each client it
 * makes.
 */
#include "app/platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>

#include "app/common/background.h"
#include "app/common/text.h"
#include "contract/curl_failure.h"

namespace velmora::platform {

namespace {

using Steady = std::chrono::steady_clock;

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init must run once per process before any handle is made; the factory's
  // constructor calls this.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lower-cases ASCII letters only, whatever the locale, which is enough for header names and URL
// schemes.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// The proxy exceptions: the environment's, plus the loopback names.
std::string noProxyList() {
  // The loopback names always come first, and only the first non-empty variable is appended (lower
  // case checked before upper case), so a proxy configured in the environment can never capture a
  // loopback request.
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

// Rounds up to whole seconds for the messages: 500 ms and 700 ms both give 1, and 1001 ms gives 2.
long seconds(std::chrono::milliseconds ms) { return static_cast<long>((ms.count() + 999) / 1000); }

// The body's recent progress, for the least rate: samples of the count received so far,
// about sixteen a window, the oldest kept no less than a window old.
class RateWatch {
 public:
  // True when fewer than `rate` bytes a second arrived over the last `window` or more.
  bool tooSlow(Steady::time_point now, size_t received, size_t rate, std::chrono::milliseconds window) {
    // A sample is added at most every window/16, so a 700 ms window is sampled about every 44 ms;
    // this bounds the deque to roughly seventeen entries.
    if (_samples.empty() || now - _samples.back().first >= window / 16) _samples.emplace_back(now, received);
    while (_samples.size() >= 2 && now - _samples[1].first >= window) _samples.pop_front();
    const auto [since, then] = _samples.front();
    // Until a whole window has passed since the first sample, the rate is not judged at all.
    if (now - since < window) return false;
    const double elapsed = std::chrono::duration<double>(now - since).count();
    // Example: rate 1024 over 0.7 s needs 716.8 bytes. A peer sending one byte every 50 ms
    // delivers about 14, so the body is too slow.
    return static_cast<double>(received - then) < static_cast<double>(rate) * elapsed;
  }

 private:
  std::deque<std::pair<Steady::time_point, size_t>> _samples;
};

// The operator's sentence for a failure libcurl reported, with its reason.
HttpError curlError(CURLcode result, CURL* easy, const std::string& where, const std::string& detail, bool connected) {
  using R = HttpError::Reason;
  // The classification and the Portuguese text come from contract::curlFailure. connected tells it
  // whether the connection had already stood when the failure came.
  const contract::CurlFailure failure = contract::curlFailure(easy, result, where, detail, connected);
  switch (failure.fault) {
    case contract::CurlFault::Address:
      return HttpError(R::Address, failure.message);
    case contract::CurlFault::Connect:
      return HttpError(R::Connect, failure.message);
    case contract::CurlFault::Tls:
      return HttpError(R::Tls, failure.message);
    case contract::CurlFault::Transfer:
      // Every fault that is not named above is reported as Transfer.
      break;
  }
  return HttpError(R::Transfer, failure.message);
}

}  // namespace

std::string HttpHead::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted) return value;
  return "";
}

std::string HttpHead::mediaType() const {
  std::string type = header("Content-Type");
  // Example: "Image/PNG; charset=binary" is cut at the semicolon, then trimmed and lower-cased to
  // "image/png".
  if (auto semi = type.find(';'); semi != std::string::npos) type.erase(semi);
  return lower(trimmed(type));
}

// One exchange's progress, shared with libcurl's callbacks.
struct Exchange {
  const HttpLimits* limits = nullptr;
  // Pointers to the caller's handlers, which outlive the exchange. They may hold empty functions,
  // which is why each call site tests them first.
  const std::function<bool(const HttpHead&)>* onHead = nullptr;
  const std::function<bool(std::string_view)>* onBody = nullptr;
  CURL* easy = nullptr;
  HttpHead head;
  bool headDone = false;
  // Set by prereq once the connection, TLS included, stands and the request is about to go out;
  // the head time limit counts from here, not from the start.
  std::optional<Steady::time_point> connectedAt;
  // Refreshed at the end of the head and at every body piece, for the body-gap limit.
  Steady::time_point lastPieceAt;
  size_t received = 0;
  bool stoppedByCaller = false;
  bool tooLarge = false;
  // An exception cannot travel through libcurl's C callbacks, so it is kept here and rethrown by
  // run once the handle is removed.
  std::exception_ptr handlerError;

  static int prereq(void* self, char*, char*, int, int) {
    auto* x = static_cast<Exchange*>(self);
    // Only the first call counts, so a later resend of the request does not restart the head
    // clock.
    if (!x->connectedAt) x->connectedAt = Steady::now();
    return CURL_PREREQFUNC_OK;
  }

  static size_t headerLine(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t total = size * n;
    std::string_view line(data, total);
    // Once the head is done, later lines are trailers of a chunked body, and they are ignored.
    if (x->headDone) return total;  // trailers of a chunked body
    // A status line starts a new head, which drops the headers of any earlier one.
    if (line.rfind("HTTP/", 0) == 0) {
      x->head.headers.clear();
      return total;
    }
    const std::string text = trimmed(line);
    if (text.empty()) {  // the end of a head
      long code = 0;
      curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &code);
      // A 1xx head is thrown away, and parsing goes on with the final head that follows.
      if (code >= 100 && code < 200) {  // informational: the real head follows
        x->head.headers.clear();
        return total;
      }
      x->head.status = static_cast<int>(code);
      x->headDone = true;
      x->lastPieceAt = Steady::now();
      // Returning a count different from total makes libcurl abort the transfer; run then sees
      // stoppedByCaller or handlerError and reports accordingly.
      if (*x->onHead && !x->call([&] { return (*x->onHead)(x->head); })) return 0;
      return total;
    }
    // A line starting with whitespace continues the previous header, and its text is joined to it
    // with one space.
    if ((line[0] == ' ' || line[0] == '\t') && !x->head.headers.empty()) {  // folded line
      x->head.headers.back().second += " " + text;
      return total;
    }
    // Lines without a colon are dropped.
    if (auto colon = text.find(':'); colon != std::string::npos)
      x->head.headers.emplace_back(trimmed(std::string_view(text).substr(0, colon)),
                                   trimmed(std::string_view(text).substr(colon + 1)));
    return total;
  }

  static size_t bodyPiece(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    const size_t total = size * n;
    x->lastPieceAt = Steady::now();
    // Compares the piece with the room left, without the subtraction wrapping around. With a cap
    // of 65536 and 65536 bytes received, the room is 0, so one more byte sets tooLarge. A body of
    // exactly the cap is accepted.
    if (total > x->limits->maxBytes - std::min(x->received, x->limits->maxBytes)) {
      x->tooLarge = true;
      return 0;
    }
    x->received += total;
    if (*x->onBody && !x->call([&] { return (*x->onBody)(std::string_view(data, total)); })) return 0;
    return total;
  }

  // Runs a caller's handler; false stops the exchange (also when it threw).
  template <typename F>
  bool call(F f) {
    try {
      // A handler returning false counts as a quiet stop; a throwing one leaves stoppedByCaller
      // false, so its exception is what run reports.
      if (f()) return true;
      stoppedByCaller = true;
    } catch (...) {
      handlerError = std::current_exception();
    }
    return false;
  }
};

struct HttpClient::Impl {
  HttpLimits limits;
  std::filesystem::path trustedCa;
  // The easy handle is removed from the multi handle after each run, while its connection stays
  // open for the next one.
  CURLM* multi = nullptr;  // holds the open connections between requests
  CURL* easy = nullptr;

  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  HttpHead run(const HttpRequest& request, const std::function<bool(const HttpHead&)>& onHead,
               const std::function<bool(std::string_view)>& onBody);
};

HttpHead HttpClient::Impl::run(const HttpRequest& request, const std::function<bool(const HttpHead&)>& onHead,
                               const std::function<bool(std::string_view)>& onBody) {
  const std::string host = contract::urlHost(request.url);
  const std::string lowerUrl = lower(request.url.substr(0, 8));
  // An empty host or any other scheme is refused before anything is sent. This is the only Address
  // error that run throws itself.
  if (host.empty() || !(lowerUrl.rfind("https://", 0) == 0 || lowerUrl.rfind("http://", 0) == 0))
    throw HttpError(HttpError::Reason::Address, "Endereço inválido: use http:// ou https://.");

  Exchange x;
  x.limits = &limits;
  x.onHead = &onHead;
  x.onBody = &onBody;
  x.easy = easy;
  // libcurl writes its own error text here; it is read only before run returns.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // An empty "Expect:" stops libcurl from adding Expect: 100-continue and waiting on it before it
  // sends a body.
  headers = curl_slist_append(headers, "Expect:");
  const std::string noProxy = noProxyList();

  // The reset clears the previous request's options while keeping open connections, so every
  // option below must be set again on each call.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // No signals are used for libcurl's timeouts, since clients run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  // Responses to a proxy's CONNECT are kept out of headerLine, which therefore sees only the
  // peer's heads.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trustedCa.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, trustedCa.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // libcurl refuses a body whose announced length passes the cap; a body sent without a length is
  // caught by bodyPiece instead.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Exchange::prereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &x);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::headerLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::bodyPiece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  const std::string method = text::toUpper(request.method);
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // Our own limits are watched here, between waits on the sockets (to the millisecond,
  // each with its own reason); libcurl watches the connection's.
  std::optional<HttpError::Reason> ours;
  CURLcode result = CURLE_OK;
  const auto started = Steady::now();
  RateWatch rate;
  curl_multi_add_handle(multi, easy);
  for (;;) {
    int running = 0;
    // One step of the transfer; running becomes 0 when the handle has finished, whether it
    // succeeded or failed.
    curl_multi_perform(multi, &running);
    const auto now = Steady::now();
    // The window closing ends every exchange: the process does not wait on a peer.
    if ((request.cancel && request.cancel->load()) || processClosing()) {
      ours = HttpError::Reason::Cancelled;
      break;
    }
    if (running && limits.total.count() > 0 && now - started > limits.total) {
      ours = HttpError::Reason::Deadline;
      break;
    }
    // The head limit counts from connectedAt, so the time spent connecting is charged only to the
    // connect limit.
    if (!x.headDone && x.connectedAt && now - *x.connectedAt > limits.head) {
      ours = HttpError::Reason::HeadTimeout;
      break;
    }
    if (x.headDone && running && now - x.lastPieceAt > limits.bodyGap) {
      ours = HttpError::Reason::BodyStalled;
      break;
    }
    if (x.headDone && running && limits.minBytesPerSecond > 0 &&
        rate.tooSlow(now, x.received, limits.minBytesPerSecond, limits.minRateWindow)) {
      ours = HttpError::Reason::TooSlow;
      break;
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
      break;
    }
    // Wake up no later than the next of our deadlines (libcurl shortens the wait for its own).
    std::chrono::milliseconds wait(250);
    std::optional<Steady::time_point> deadline;
    // Example: head limit 500 ms with the connection 100 ms old gives a deadline 400 ms away, so
    // the wait is clamped to 250 ms. With 30 ms left, the wait is 31 ms, since the checks above
    // use a strict greater-than.
    if (x.connectedAt) deadline = x.headDone ? x.lastPieceAt + limits.bodyGap : *x.connectedAt + limits.head;
    if (limits.total.count() > 0 && (!deadline || started + limits.total < *deadline))
      deadline = started + limits.total;
    if (deadline)
      wait = std::clamp(
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) + std::chrono::milliseconds(1),
          std::chrono::milliseconds(1), std::chrono::milliseconds(250));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // The handle must leave the multi handle before x and headers go out of scope, since the
  // callbacks point to them.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);

  // A handler's exception comes first, above every other outcome.
  if (x.handlerError) std::rethrow_exception(x.handlerError);
  const std::string where = host;
  if (ours == HttpError::Reason::HeadTimeout)
    throw HttpError(*ours, "O servidor " + where + " não respondeu em " + std::to_string(seconds(limits.head)) + " s.");
  if (ours == HttpError::Reason::BodyStalled)
    throw HttpError(*ours, "O servidor " + where + " parou de enviar a resposta por mais de " +
                               std::to_string(seconds(limits.bodyGap)) + " s.");
  if (ours == HttpError::Reason::Deadline)
    throw HttpError(*ours, "O servidor " + where + " não concluiu a resposta em " + std::to_string(seconds(limits.total)) +
                               " s.");
  if (ours == HttpError::Reason::TooSlow)
    throw HttpError(*ours, "O servidor " + where + " enviou a resposta a menos de " +
                               std::to_string(limits.minBytesPerSecond) + " bytes por segundo durante " +
                               std::to_string(seconds(limits.minRateWindow)) + " s.");
  if (ours == HttpError::Reason::Cancelled) throw HttpError(*ours, "Comunicação com " + where + " interrompida.");
  // A stop asked for by the caller returns the head as it stands, even though libcurl reports a
  // write error.
  if (x.stoppedByCaller) return x.head;
  // Both routes to an oversized body give the same message: the cap checked by libcurl, or the one
  // checked in bodyPiece.
  if (x.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    throw HttpError(HttpError::Reason::TooLarge,
                    "A resposta de " + where + " passou de " + std::to_string(limits.maxBytes) + " bytes.");
  if (result == CURLE_OK) return x.head;

  // Everything else, such as a refused connection, a TLS failure or a short body, is classified
  // from the libcurl result.
  throw curlError(result, easy, where, contract::curlDetail(result, errorBuffer), x.connectedAt.has_value());
}

HttpClient::HttpClient(const HttpLimits& limits, const std::filesystem::path& trustedCa)
    : _impl(std::make_unique<Impl>()) {
  _impl->limits = limits;
  _impl->trustedCa = trustedCa;
  _impl->multi = curl_multi_init();
  _impl->easy = curl_easy_init();
  // Either handle failing to be created leaves the client unusable, so construction throws
  // instead.
  if (!_impl->multi || !_impl->easy)
    throw HttpError(HttpError::Reason::Transfer, "Não foi possível preparar a conexão HTTP.");
}

HttpClient::~HttpClient() = default;

const HttpLimits& HttpClient::limits() const { return _impl->limits; }

HttpResponse HttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  std::function<bool(const HttpHead&)> noHead;
  // The body is accumulated in full; the size cap in bodyPiece keeps it at most maxBytes.
  std::function<bool(std::string_view)> collect = [&](std::string_view piece) {
    response.body.append(piece);
    return true;
  };
  // Only the head part of response is assigned, which leaves the collected body in place.
  static_cast<HttpHead&>(response) = _impl->run(request, noHead, collect);
  return response;
}

HttpHead HttpClient::stream(const HttpRequest& request, const std::function<bool(const HttpHead&)>& onHead,
                            const std::function<bool(std::string_view)>& onBody) {
  return _impl->run(request, onHead, onBody);
}

HttpClientFactory::HttpClientFactory() { initCurlOnce(); }

std::unique_ptr<HttpClient> HttpClientFactory::make(const HttpLimits& limits) const {
  std::filesystem::path ca;
  {
    std::lock_guard lock(_mutex);
    // The path is copied under the lock, so a later trustOnlyForTesting changes only clients made
    // after it.
    ca = _trustedCa;
  }
  // new instead of make_unique, because the constructor is private and only this friend class may
  // call it.
  return std::unique_ptr<HttpClient>(new HttpClient(limits, ca));
}

void HttpClientFactory::trustOnlyForTesting(const std::filesystem::path& caFile) {
  std::lock_guard lock(_mutex);
  _trustedCa = caFile;
}

}  // namespace velmora::platform
