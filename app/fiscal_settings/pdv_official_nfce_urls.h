#pragma once
// PdvOfficialNfceUrls: the official addresses of the NFC-e consultation page and of the
// QR-code page for the states whose addresses the app knows (São Paulo in production and
// homologation, Rio de Janeiro with one pair for both). The settings screens suggest
// them, the production readiness check compares the stored ones with them, and the
// coupon history opens the consultation page.
#include <optional>
#include <string>

namespace velmora {

struct OfficialNfceUrls {
  std::string consultaUrl;  // the public consultation page
  std::string qrCodeUrl;    // the base address of the NFC-e QR code
  bool operator==(const OfficialNfceUrls&) const = default;
};

class PdvOfficialNfceUrls {
 public:
  // The pair of `state` (trimmed, upper-cased) in `environment` (1 production, 2
  // homologation), or nothing for a state outside the table. An argument error
  // "Ambiente inválido." for another environment.
  static std::optional<OfficialNfceUrls> forState(const std::string& state, int64_t environment);
};

}  // namespace velmora
