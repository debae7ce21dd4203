#pragma once
// --sorvane-cert-info: whose A1 certificate a file holds and how long it is valid.
#include <string>

#include "engine_json.h"

namespace brantel {

// Request `localCertInfoRequest`.
struct LocalCertInfoRequest {
  std::string path;
  std::string password;
};
void decodeLocalCertInfoRequest(const RecordReader& r, LocalCertInfoRequest& out);

// Answer `localCertInfoResponse`: every key but `ok` omitted when empty or false.
struct LocalCertInfoResponse {
  bool ok = false;
  std::string error;
  std::string subject;
  std::string cnpj;
  std::string validFrom;   // valid_from
  std::string validUntil;  // valid_until
  bool expired = false;
  Json toJson() const;
};

}  // namespace brantel
