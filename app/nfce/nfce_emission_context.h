#pragma once
// NfceEmissionContext: what one issue, retry or cancellation of an NFC-e reads once at
// its start (the operator's permission, the sale's queue row, the fiscal settings, the
// company and the issuer profile) and hands to each of its steps.
//
// `row` is the queue row as the operation last read or wrote it. A step writes the row
// only while the stored one still equals it column by column (`onlyIfUnchanged`), and
// then keeps what it wrote in `row` (`applied`). When another process moved the row
// meanwhile, the step reads it again inside its own transaction and decides as it would
// have from there.
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/store/nfce_queue_record.h"

namespace velmora {

struct NfceEmissionContext {
  std::string operatorId;
  std::string saleId;
  Json row;
  std::optional<Json> settings;  // fiscal_settings
  std::optional<Json> company;
  std::optional<Json> issuer;  // fiscal_issuer_profile
};

// The context of `saleId` with its settings, company and issuer profile read (no row yet,
// no permission checked).
inline NfceEmissionContext readEmissionContext(sqlite::Executor& db, const std::string& operatorId,
                                               const std::string& saleId) {
  NfceEmissionContext c;
  c.operatorId = operatorId;
  c.saleId = saleId;
  c.settings = db.queryOne("SELECT * FROM fiscal_settings WHERE id=1");
  c.company = db.queryOne("SELECT * FROM company WHERE id=1");
  c.issuer = db.queryOne("SELECT * FROM fiscal_issuer_profile WHERE id=1");
  return c;
}

// Holds `change` back unless the stored row still equals `row` in every column.
inline void onlyIfUnchanged(nfce_queue::Write& change, const Json& row) {
  std::string same;
  for (auto it = row.begin(); it != row.end(); ++it) {
    // The keys are the table's own column names, as read with SELECT *.
    same += (same.empty() ? "\"" : " AND \"") + it.key() + "\" IS ?";
    change.onlyWhereParams.push_back(it.value());
  }
  if (same.empty()) return;
  change.onlyWhere = change.onlyWhere.empty() ? same : "(" + change.onlyWhere + ") AND " + same;
}

// `row` as `change` leaves it.
inline Json applied(Json row, const nfce_queue::Write& change) {
  if (change.state) row["state"] = *change.state;
  for (auto it = change.columns.begin(); it != change.columns.end(); ++it) row[it.key()] = it.value();
  return row;
}

}  // namespace velmora
