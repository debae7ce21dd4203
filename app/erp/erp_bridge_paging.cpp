// ErpBridgeProduction::readPages: the one reader of the ERP's paged routes.
#include <set>

#include "app/common/app_error.h"
#include "app/erp/erp_bridge_production.h"

namespace velmora {

namespace {

// The whole number a JSON integer holds; nothing for any other value (a real, a text).
std::optional<int64_t> pagingWhole(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::vector<Json> ErpBridgeProduction::readPages(const std::string& path,
                                                 const std::map<std::string, std::string>& query,
                                                 const ErpPageRule& rule) {
  std::vector<Json> items;
  std::set<std::string> seen;
  for (int page = 1; page <= rule.maxPages; ++page) {
    RequestOptions options;
    options.query = query;
    (*options.query)["page"] = std::to_string(page);
    const Json answer = _request("GET", path, options);

    const auto perPage = answer.contains("per_page") ? pagingWhole(answer["per_page"]) : std::nullopt;
    const bool pageOk = !rule.pageEchoed || (answer.contains("page") && pagingWhole(answer["page"]) == page);
    if (!perPage || *perPage != rule.perPage || !pageOk || !answer.contains("items") || !answer["items"].is_array() ||
        (rule.echo && !rule.echo(answer)))
      throwState(rule.inconsistent);
    const Json& list = answer["items"];
    if (list.size() > static_cast<size_t>(rule.perPage)) throwState(rule.pageTooLarge);
    for (const Json& item : list) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
          !seen.insert(item["id"].get<std::string>()).second)
        throwState(rule.badItem);
    }
    items.insert(items.end(), list.begin(), list.end());

    if (!answer.contains("next_page") || answer["next_page"].is_null()) return items;
    const auto next = pagingWhole(answer["next_page"]);
    if (!next || *next != page + 1) throwState(rule.badPaging);
  }
  throwState(rule.tooManyPages);
}

}  // namespace velmora
