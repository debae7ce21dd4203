#pragma once
// The operator's Portuguese sentence for an HTTP exchange that libcurl ended with an
// error, shared by the app's HTTP client and the engine's tax-authority client, so the
// same fault reads the same in both. libcurl's own text is English and technical: the
// caller keeps it for support (the app in parentheses where it helps, the engine in its
// log).
#include <curl/curl.h>

#include <string>

namespace velmora::contract {

// What failed: the address itself, reaching the peer (name, route, connection, its time
// limit), the secure connection, or the exchange once it stood.
enum class CurlFault { Address, Connect, Tls, Transfer };

struct CurlFailure {
  CurlFault fault = CurlFault::Transfer;
  std::string message;  // one sentence, ending in a period
};

// The host of `url`, for messages that must not show the path or query (they may carry
// tokens); empty when `url` cannot be read.
std::string urlHost(const std::string& url);

// Why the peer's certificate was refused, from OpenSSL's verification result; "" when
// the result names nothing an operator could act on.
std::string certificateFault(long verifyResult);

// libcurl's own text of a failure: the error buffer when it holds one, else the code's
// text; without a final line break or period.
std::string curlDetail(CURLcode code, const char* errorBuffer);

// The sentence for `code`, which libcurl gave for the transfer `easy` (its certificate
// verification result is read there), naming the peer as `where`. `connected`: the
// connection stood when libcurl gave up, so a time-out is the exchange's, not the
// connection's. `detail` (curlDetail) follows in parentheses after a TLS refusal, a reply
// that is not HTTP and an unclassified failure; empty, nothing follows.
CurlFailure curlFailure(CURL* easy, CURLcode code, const std::string& where, const std::string& detail,
                        bool connected);

}  // namespace velmora::contract
