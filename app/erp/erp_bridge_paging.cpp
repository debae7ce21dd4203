// ErpBridgeProduction::readPages: the one reader of the ERP's paged routes.
#include <set>

#include "app/common/app_error.h"
#include "app/common/peer_json.h"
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
  std::size_t held = 0;  // by the items kept and their ids in `seen`
  for (int page = 1; page <= rule.maxPages; ++page) {
    RequestOptions options;
    options.query = query;
    (*options.query)["page"] = std::to_string(page);
    Json answer = _request("GET", path, options);

    const auto perPage = answer.contains("per_page") ? pagingWhole(answer["per_page"]) : std::nullopt;
    const bool pageOk = !rule.pageEchoed || (answer.contains("page") && pagingWhole(answer["page"]) == page);
    if (!perPage || *perPage != rule.perPage || !pageOk || !answer.contains("items") || !answer["items"].is_array() ||
        (rule.echo && !rule.echo(answer)))
      throwState(rule.inconsistent);
    Json& list = answer["items"];
    if (list.size() > static_cast<size_t>(rule.perPage)) throwState(rule.pageTooLarge);
    if (rule.firstItem && !list.empty() && !rule.firstItem(list[0])) throwState(rule.badFirstItem);
    for (const Json& item : list) {
      if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
          !seen.insert(item["id"].get<std::string>()).second)
        throwState(rule.badItem);
      // The item, and its id again in `seen`: a tree node holding a text.
      held += jsonHeldBytes(item) + 96 + item["id"].get_ref<const std::string&>().capacity();
    }
    if (held > rule.maxBytes) throwState(rule.tooManyPages);
    // Moved, not copied: the page's answer is dropped right after.
    for (Json& item : list) items.push_back(std::move(item));

    if (!answer.contains("next_page") || answer["next_page"].is_null()) return items;
    const auto next = pagingWhole(answer["next_page"]);
    if (!next || *next != page + 1) throwState(rule.badPaging);
  }
  throwState(rule.tooManyPages);
}

}  // namespace velmora
