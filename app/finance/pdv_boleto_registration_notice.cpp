/*
 * Picks the slip that a reload has just seen become registered by comparing each slip's status in
 * the previous and the fresh ERP snapshots, keyed by id text.
 */
#include "app/finance/pdv_boleto_registration_notice.h"

#include <map>

#include "app/common/json_fields.h"
#include "app/finance/pdv_cnab_cycle.h"

namespace velmora {

std::vector<Json> PdvBoletoRegistrationNotice::newlyRegistered(const std::set<std::string>& notified,
                                                               const Json& fresh, const Json* previous) {
  if (!previous || !jsonField(*previous, "boletos").is_array() || !jsonField(fresh, "boletos").is_array()) return {};
  std::map<std::string, std::string> before;
  // If the previous snapshot repeats an id, the status of its last entry wins.
  for (const Json& slip : (*previous)["boletos"]) {
    if (!slip.is_object()) continue;
    const std::string id = cnab::val(jsonField(slip, "id"));
    if (!id.empty()) before[id] = cnab::val(jsonField(slip, "status"));
  }
  std::set<std::string> seen;
  for (const Json& slip : fresh["boletos"]) {
    if (!slip.is_object()) continue;
    const std::string id = cnab::val(jsonField(slip, "id"));
    // Only the first fresh entry of an id is considered, and ids already in `notified` are
    // skipped.
    if (id.empty() || !seen.insert(id).second || notified.count(id)) continue;
    const auto known = before.find(id);
    // Slips unknown before, or already registered before, are not news.
    if (known == before.end() || known->second == "registrado") continue;
    if (cnab::val(jsonField(slip, "status")) == "registrado") return {slip};
  }
  return {};
}

}  // namespace velmora
