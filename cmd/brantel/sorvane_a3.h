#pragma once
// --sorvane-a3: the A3 token choice (list, info, test).
#include <string>

#include "engine_contract.h"

namespace brantel {

struct LocalA3Request {
  std::string action;
  std::string provider;
  std::string module;
  std::string architecture;
  std::string path;
  std::string cnpj;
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

}  // namespace brantel
