/*
 * Parses and validates the ERP host setting: an optional ":port" is split off at the last colon,
 * and the rest must be a plain lower-cased host name of letters, digits, dots and hyphens.
 * erpServiceAddress reads the text from the preferences and hands it to the same parser. origin
 * then turns the result into an https origin.
 */
#include "app/platform/erp_service_address.h"

#include <cctype>

#include "app/common/text.h"
#include "app/platform/preferences.h"

namespace velmora::platform {

std::string ErpServiceAddress::origin() const {
  std::string out = "https://" + host;
  if (port != 443) out += ":" + std::to_string(port);
  return out;
}

std::optional<ErpServiceAddress> parseErpServiceAddress(const std::string& text) {
  const std::string value = text::trim(text);
  // 253 is the longest host allowed below, and 6 leaves room for a colon and a five-digit port.
  if (value.empty() || value.size() > 253 + 6) return std::nullopt;
  ErpServiceAddress out;
  std::string host = value;
  if (const auto colon = value.rfind(':'); colon != std::string::npos) {
    const std::string port = value.substr(colon + 1);
    // The limit of five digits keeps stol from overflowing, and an empty port such as in "host:"
    // is refused.
    if (port.empty() || port.size() > 5 || !text::isAllDigits(port)) return std::nullopt;
    const long number = std::stol(port);
    if (number < 1 || number > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(number);
    host = value.substr(0, colon);
  }
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return std::nullopt;
  for (const char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
  out.host = text::toLower(host);
  return out;
}

// Any exception from the preferences is taken as having no address, the same as a missing or
// invalid value.
std::optional<ErpServiceAddress> erpServiceAddress(const Preferences& preferences) {
  try {
    const auto value = preferences.getString(kErpServiceHostKey);
    if (!value) return std::nullopt;
    return parseErpServiceAddress(*value);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::platform
