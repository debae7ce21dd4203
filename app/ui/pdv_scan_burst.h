#pragma once
// The timing that tells a barcode scanner's keys from a person's. A scanner types its code
// and Enter far faster than a person: a run of keys each at most `kScannerGap` after the
// one before, ended by Enter at the same pace, is a read code, even when other text was
// typed before it (a name typed earlier, a code that matched nothing). The sale screen's
// search field and the rule of where a read goes (pdv_scan_reads) time their keys by it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace velmora::ui {

class PdvScanBurst {
 public:
  using Ms = std::chrono::milliseconds;
  static constexpr Ms kScannerGap{40};
  // Shorter runs are taken for a person's keys pressed together.
  static constexpr size_t kShortestCode = 3;

  // A key that types `text`, at `at` (any monotonic milliseconds).
  void typed(const std::string& text, Ms at);
  // A key that edits otherwise (erasing, moving the cursor): the run ends.
  void interrupted();
  // Enter at `at`: the run's text when it came at a scanner's pace, else empty. The run
  // ends either way.
  std::string entered(Ms at);
  // A key at `at` would continue the run (there is one, and `at` is within the gap).
  bool continues(Ms at) const;

 private:
  std::string _run;
  size_t _keys = 0;
  std::optional<Ms> _last;
};

}  // namespace velmora::ui
