#pragma once
// The records of the engine's two certificate modes, shared by the app (which writes the
// requests and reads the answers) and the engine (which reads and writes them):
//   --sorvane-a3         LocalA3Request (list, info and test of an A3 certificate)
//   --sorvane-cert-info  LocalCertInfoRequest and LocalCertInfoResponse (an A1 file)
// The A3 answer is a free object (its certificates carry whole descriptors), so it has
// no record here.
#include <string>

#include "contract/json_record.h"

namespace velmora::contract {

struct LocalA3Request {
  std::string action;
  std::string provider;
  std::string module;
  std::string architecture;
  std::string path;
  std::string cnpj;
  bool operator==(const LocalA3Request&) const = default;
};
template <class V>
void describe(LocalA3Request& r, V& v) {
  v("action", r.action);
  v("provider", r.provider);
  v("module", r.module);
  v("architecture", r.architecture);
  v("path", r.path);
  v("cnpj", r.cnpj);
}

struct LocalCertInfoRequest {
  std::string path;
  std::string password;
  bool operator==(const LocalCertInfoRequest&) const = default;
};
template <class V>
void describe(LocalCertInfoRequest& r, V& v) {
  v("path", r.path);
  v("password", r.password);
}

// Every key but `ok` omitted when empty or false.
struct LocalCertInfoResponse {
  bool ok = false;
  std::string error;
  std::string subject;
  std::string cnpj;
  std::string valid_from;
  std::string valid_until;
  bool expired = false;
  bool operator==(const LocalCertInfoResponse&) const = default;
};
template <class V>
void describe(LocalCertInfoResponse& r, V& v) {
  v("ok", r.ok);
  v("error", r.error, kOmitEmpty);
  v("subject", r.subject, kOmitEmpty);
  v("cnpj", r.cnpj, kOmitEmpty);
  v("valid_from", r.valid_from, kOmitEmpty);
  v("valid_until", r.valid_until, kOmitEmpty);
  v("expired", r.expired, kOmitEmpty);
}

}  // namespace velmora::contract
