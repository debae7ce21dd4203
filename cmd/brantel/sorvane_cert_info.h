#pragma once
// --sorvane-cert-info: whose A1 certificate a file holds and how long it is valid.
#include <string>

#include "engine_contract.h"

namespace brantel {

struct LocalCertInfoRequest {
  std::string path;
  std::string password;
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

}  // namespace brantel
