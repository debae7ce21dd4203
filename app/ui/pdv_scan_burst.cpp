#include "app/ui/pdv_scan_burst.h"

#include <utility>

namespace velmora::ui {

bool PdvScanBurst::continues(Ms at) const {
  // A clock that went back (a wrapped key time) starts afresh too.
  return _last && at >= *_last && at - *_last <= kScannerGap;
}

void PdvScanBurst::typed(const std::string& text, Ms at) {
  if (!continues(at)) {
    _run.clear();
    _keys = 0;
  }
  _run += text;
  ++_keys;
  _last = at;
}

void PdvScanBurst::interrupted() {
  _run.clear();
  _keys = 0;
  _last.reset();
}

std::string PdvScanBurst::entered(Ms at) {
  std::string read;
  if (continues(at) && _keys >= kShortestCode) read = std::move(_run);
  interrupted();
  return read;
}

}  // namespace velmora::ui
