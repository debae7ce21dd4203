#pragma once
// --sorvane-a3: the A3 token choice (list, info, test). Its request record is shared
// with the app (contract/cert_records.h).
#include <string>

#include "contract/cert_records.h"
#include "engine_contract.h"

namespace brantel {

using velmora::contract::LocalA3Request;

}  // namespace brantel
