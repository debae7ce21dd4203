#pragma once
// --sorvane-cert-info: whose A1 certificate a file holds and how long it is valid. Its
// records are shared with the app (contract/cert_records.h).
#include <string>

#include "contract/cert_records.h"
#include "engine_contract.h"

namespace brantel {

using velmora::contract::LocalCertInfoRequest;
using velmora::contract::LocalCertInfoResponse;

}  // namespace brantel
