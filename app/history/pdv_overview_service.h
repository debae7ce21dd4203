#pragma once
// The overview's figures: today's sales (since local midnight, cancelled ones left out),
// the fiscal queue rows still to settle, the open cash session, the product and client
// counts, the products out of stock and the six newest sales. Seven statements run one
// after the other; nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

class LocalStore;

struct PdvOverviewFigures {
  int64_t sales = 0;
  int64_t totalCents = 0;
  int64_t pending = 0;
  bool cash = false;
  std::optional<std::string> cashId;
  int64_t products = 0;
  int64_t clients = 0;
  int64_t low = 0;
  // {id, number, created_at, total_cents, status, nfce_number, fiscal_state}, newest first.
  std::vector<Json> recent;
};

class PdvOverviewService {
 public:
  PdvOverviewService(LocalStore& store, const Clock& clock) : _store(store), _clock(clock) {}

  PdvOverviewFigures load() const;
  // The rows of `table` ("products" or "clients" only; anything else is refused).
  int64_t count(const std::string& table) const;

 private:
  LocalStore& _store;
  const Clock& _clock;
};

}  // namespace velmora
