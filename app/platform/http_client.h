#pragma once
// The app's one HTTP and HTTPS client (libcurl), for every peer the app reaches itself:
// the partner logo, the update channel, the devices and the ERP link.
//
//   auto client = services.http().make({.connect = 8s, .head = 10s, .bodyGap = 10s, .maxBytes = 3 << 20});
//   HttpResponse answer = client->send({.url = "https://..."});
//
// What every exchange does, with no way to turn it off:
// - no redirect is followed: a 3xx is the answer, like any other status;
// - TLS peers are verified (certificate chain and host name) against the system's
//   authorities; tests trust their own CA through HttpClientFactory::trustOnlyForTesting;
// - three time limits: the connection (TLS handshake included), the response head (from
//   the moment the connection stands to the end of the head) and the gap between two
//   pieces of the body (from the head on); and, when the caller sets them, a limit on the
//   whole exchange and a least rate of the body, so that a peer that sends a byte now and
//   then cannot hold a request open for ever;
// - a size cap on the body: a larger body ends the exchange with an error, whatever
//   arrived is dropped;
// - proxies are taken from the usual environment (https_proxy, no_proxy, ...), but
//   never for the loopback addresses (localhost, 127.0.0.1, ::1).
// - once the window has closed (velmora::processClosing()), an exchange ends within a
//   quarter second as if cancelled.
// Failures throw HttpError (an AppError with a Portuguese message and its reason; libcurl's
// own text follows in parentheses only where it tells support more, as with TLS). A
// client serves one thread at a time and keeps its connections open between requests;
// destroying it closes them. Services, not screens, use it: off the UI thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/app_error.h"

namespace velmora::platform {

struct HttpLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds head{30000};
  std::chrono::milliseconds bodyGap{30000};
  std::size_t maxBytes = 16u << 20;
  // The whole exchange, from the request to the end of the body; zero: none.
  std::chrono::milliseconds total{0};
  // The body ends with TooSlow once fewer than minBytesPerSecond bytes a second arrived
  // over the last minRateWindow (counted from the head on); zero: no least rate.
  std::size_t minBytesPerSecond = 0;
  std::chrono::milliseconds minRateWindow{60000};
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH or DELETE
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When given: set from another thread, it ends the exchange within a quarter second
  // (HttpError Cancelled). It must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpHead {
  int status = 0;
  // As received, in order; names as the peer wrote them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header named `name` (any case); "" when there is none.
  std::string header(std::string_view name) const;
  // The media type of Content-Type in lower case, without parameters ("image/png").
  std::string mediaType() const;
};

struct HttpResponse : HttpHead {
  std::string body;
};

class HttpError : public AppError {
 public:
  enum class Reason {
    Address,      // not an http or https address (an input error)
    Connect,      // name, route or connection refused, or the connection limit
    Tls,          // handshake failed or the peer's certificate is not trusted
    HeadTimeout,  // connected, but no complete response head in time
    BodyStalled,  // the body stopped for longer than the gap limit
    Deadline,     // the whole exchange took longer than its limit
    TooSlow,      // the body came slower than the least rate for a whole window
    TooLarge,     // the body passed the size cap
    Cancelled,    // the request's cancel flag was set
    Transfer,     // anything else that broke the exchange
  };
  HttpError(Reason reason, const std::string& message)
      : AppError(reason == Reason::Address ? Kind::Input : Kind::State, message), _reason(reason) {}
  Reason reason() const noexcept { return _reason; }

 private:
  Reason _reason;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the whole answer (at most maxBytes of body).
  HttpResponse send(const HttpRequest& request);

  // Sends `request` and hands the answer over as it arrives: `onHead` once with the
  // final head (informational 1xx heads are skipped), then `onBody` with each piece of
  // the body. A handler that returns false ends the exchange there, quietly; one that
  // throws ends it and its exception comes out of `stream`. Returns the head.
  HttpHead stream(const HttpRequest& request, const std::function<bool(const HttpHead&)>& onHead,
                  const std::function<bool(std::string_view)>& onBody);

  const HttpLimits& limits() const;

 private:
  friend class HttpClientFactory;
  struct Impl;
  HttpClient(const HttpLimits& limits, const std::filesystem::path& trustedCa);
  std::unique_ptr<Impl> _impl;
};

// The means to make clients; AppServices holds the app's one. Safe from any thread.
class HttpClientFactory {
 public:
  HttpClientFactory();
  std::unique_ptr<HttpClient> make(const HttpLimits& limits = {}) const;

  // Tests only: clients made afterwards trust the CA certificates in `caFile` alone, in
  // place of the system's authorities (verification stays on). Empty restores them.
  void trustOnlyForTesting(const std::filesystem::path& caFile);

 private:
  mutable std::mutex _mutex;
  std::filesystem::path _trustedCa;
};

}  // namespace velmora::platform
