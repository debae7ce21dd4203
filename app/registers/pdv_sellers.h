#pragma once
// PdvSellers: the sellers page's and the commission report's use cases over the store's
// seller operations (which check the permission, validate, audit and run the report),
// with the texts both screens and pdvctl share: the commission typed as a percentage,
// the rate as the list shows it and the report copied as CSV.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

// A seller as the edit dialog gives it back: the four texts, trimmed.
struct PdvSellerInput {
  std::string name;
  std::string rate;  // the commission in per cent as typed: "3,50", "3.5", "1.000,00"
  std::string erp;
  bool active = true;
};

class PdvSellers {
 public:
  explicit PdvSellers(LocalStore& store) : _store(store) {}

  // Every seller, active or not, by name (ASCII letter case ignored).
  std::vector<Json> list() const;
  // Whether every sale must name a seller.
  bool required() const;
  // Reads the rate, then creates (no `sellerId`) or updates the seller. The rate's
  // refusals come before any store check; nothing is written on a refusal.
  void save(const std::string& operatorId, const std::optional<std::string>& sellerId,
            const PdvSellerInput& input) const;
  // Creates or updates with the rate already in basis points.
  void saveBps(const std::string& operatorId, const std::optional<std::string>& sellerId, const std::string& name,
               int64_t commissionBps, const std::string& erp, bool active) const;
  void setRequired(const std::string& operatorId, bool required) const;
  // Rows of sales not cancelled per seller id and name, largest total first.
  std::vector<Json> report(const std::string& operatorId) const;
  // The report as the CSV for conference.
  std::string reportCsv(const std::string& operatorId) const;

  // The commission typed in per cent, in basis points: with a comma, every point is a
  // thousands separator and the comma the decimal sign ("1.234,5" is 1234.5); then a
  // decimal number, 0 to 100, rounded to the basis point with halves away from zero
  // ("0,125" gives 13). Refused with an input error: not a number, or out of range
  // ("A comissão deve ser entre 0 e 100%.").
  static int64_t commissionBps(const std::string& typed);
  // The rate of the list line, with a decimal point: 350 -> "3.50".
  static std::string rateText(int64_t bps);
  // The rate the edit dialog starts with, with a decimal comma: 350 -> "3,50".
  static std::string rateFieldText(int64_t bps);
  // The CSV for conference: the header, then one line per report row (the name's ";"
  // turned into ","), every line ended by a line feed.
  static std::string commissionCsv(const std::vector<Json>& rows);

 private:
  LocalStore& _store;
};

}  // namespace velmora
