#pragma once
// The ERP service address: the host name of the cloud ERP, reached over HTTPS on the
// standard port. It is a setting of the installation, kept in the preferences under
// kErpServiceHostKey ("erp.exemplo.com.br"); a test may add a port to its loopback
// fake ("127.0.0.1:8443"). No value is built in: until it is set, the ERP link has no
// peer and the connectivity probe skips it.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform {

class Preferences;

struct ErpServiceAddress {
  std::string host;
  std::uint16_t port = 443;
  // "https://host" (":port" when not 443).
  std::string origin() const;
};

inline constexpr const char* kErpServiceHostKey = "pdv.erp.service_host";

// The address kept in `preferences`, or nothing when it is missing, empty or not a
// plain host name (letters, digits, dots, hyphens) or IP address with an optional port.
std::optional<ErpServiceAddress> erpServiceAddress(const Preferences& preferences);
// The same check on a text.
std::optional<ErpServiceAddress> parseErpServiceAddress(const std::string& text);

}  // namespace velmora::platform
