/*
 * Builds sale receipt jobs on the company's roll width and prints them through the port. The width
 * is read from the company preferences again on every call, and the layout is delegated to
 * PdvThermalService.
 */
#include "app/printing/pdv_print_actions.h"

#include <charconv>

#include "app/common/text.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/store/local_store.h"

namespace velmora {

int PdvPrintActions::_paper() {
  const Json preferences = _store.companyPreferences();
  std::string value = "80";
  if (auto it = preferences.find("company_paper_mm"); it != preferences.end() && it->is_string())
    value = it->get<std::string>();
  int mm = 80;
  const std::string trimmed = text::trim(value);
  auto [ptr, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), mm);
  // The width falls back to 80 when the trimmed text is not wholly an integer; "58mm", for
  // example, stops early. The return then maps every value other than 58 to 80, so "100" also
  // prints on 80.
  if (ec != std::errc() || ptr != trimmed.data() + trimmed.size()) mm = 80;
  return mm == 58 ? 58 : 80;
}

bool PdvPrintActions::receipt(const std::string& saleId) { return _port.print(receiptJob(saleId)); }

PdfPrintJob PdvPrintActions::receiptJob(const std::string& saleId) {
  return PdvThermalService(_store, _port).receiptJob(saleId, _paper());
}

}  // namespace velmora
