#pragma once
// --sorvane-a3: the A3 token choice (list, info, test).
#include <string>

#include "engine_json.h"

namespace brantel {

// Request `localA3Request`.
struct LocalA3Request {
  std::string action;
  std::string provider;
  std::string module;
  std::string architecture;
  std::string path;
  std::string cnpj;
};
void decodeLocalA3Request(const RecordReader& r, LocalA3Request& out);

}  // namespace brantel
