#pragma once
// Opening a web address in the system's browser (the state's NFC-e consultation page),
// behind a small interface so that tests record the address instead of opening it.
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class PdvAddressOpener {
 public:
  virtual ~PdvAddressOpener() = default;
  // Opens `address`; a state error with the reason when the system refuses it.
  virtual void open(const std::string& address) = 0;
};

// The system's browser, through QDesktopServices::openUrl (UI thread).
std::unique_ptr<PdvAddressOpener> pdvSystemAddressOpener();

// Records the addresses instead of opening them (tests); `refusal` makes every open
// fail with that text.
class PdvAddressRecorder : public PdvAddressOpener {
 public:
  void open(const std::string& address) override;
  std::vector<std::string> opened;
  std::string refusal;
};

}  // namespace velmora
