#pragma once
// For tests of app services: the operator's message of the AppError that `f` raises
// (and its kind), or "(ok)" when it raises none.
#include <functional>
#include <string>

#include "app/common/app_error.h"

namespace velmora::testkit {

inline std::string failure(const std::function<void()>& f, AppError::Kind* kind = nullptr) {
  try {
    f();
  } catch (const AppError& e) {
    if (kind) *kind = e.kind();
    return e.message();
  }
  return "(ok)";
}

}  // namespace velmora::testkit
