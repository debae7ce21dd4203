/*
 * Looks up the NFC-e consultation and QR-code addresses in a fixed table keyed by state and
 * environment, where a row with environment 0 matches both 1 and 2. The environment is checked
 * first, so 3 throws even for an unknown state. The state is trimmed and upper-cased: " sp " with
 * 2 picks the SP homologation row, and "rj" matches the single RJ row for 1 or 2.
 */
#include "app/fiscal_settings/pdv_official_nfce_urls.h"

#include <array>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// The states' published addresses. Environment 0 stands for both.
struct Row {
  const char* state;
  int environment;
  const char* consultaUrl;
  const char* qrCodeUrl;
};
constexpr std::array<Row, 3> kTable = {{
    {"SP", 1, "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica", "https://www.nfce.fazenda.sp.gov.br/qrcode"},
    {"SP", 2, "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica",
     "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode"},
    {"RJ", 0, "https://www.fazenda.rj.gov.br/nfce/consulta",
     "https://consultadfe.fazenda.rj.gov.br/consultaNFCe/QRCode"},
}};

}  // namespace

std::optional<OfficialNfceUrls> PdvOfficialNfceUrls::forState(const std::string& state, int64_t environment) {
  if (environment != 1 && environment != 2) throwArgument("Ambiente inválido.");
  const std::string uf = text::toUpper(text::trim(state));
  // The first matching row wins.
  for (const Row& row : kTable)
    if (uf == row.state && (row.environment == 0 || row.environment == environment))
      return OfficialNfceUrls{row.consultaUrl, row.qrCodeUrl};
  return std::nullopt;
}

}  // namespace velmora
