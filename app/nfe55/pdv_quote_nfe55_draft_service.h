#pragma once
// PdvQuoteNfe55DraftService: the NF-e model 55 draft of a quote, an open local quote of
// the till or an approved quote of the linked ERP (its offline copy). The draft gathers
// the quote's values, the recipient and its address, each item's taxation (the
// product's own codes, or the company's NF-e 55 defaults) and the open points the
// operator still has to complete (`pendencias`). Preparing never reserves a number,
// never reaches the engine and never changes the quote: it stores the draft in
// `pdv_quote_nfe55_drafts` (one row per quote, replaced by a new preparation, its first
// `created_at` kept) and returns it.
//
// A constant object without state of its own: everything is read at the call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class LocalStore;

class PdvQuoteNfe55DraftService {
 public:
  static constexpr const char* kDraftTable =
      "CREATE TABLE IF NOT EXISTS pdv_quote_nfe55_drafts (company_cnpj TEXT NOT NULL, origin TEXT NOT NULL, "
      "quote_id TEXT NOT NULL, quote_revision TEXT NOT NULL, draft_json TEXT NOT NULL, status TEXT NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY(company_cnpj, origin, quote_id))";
  static constexpr const char* kDraftStatus = "rascunho_pendente_revisao";

  explicit PdvQuoteNfe55DraftService(LocalStore& store) : _local(store) {}

  // The draft of the open local quote `quoteId` of the window's company.
  Json prepareLocal(const std::string& operatorId, const std::string& quoteId);
  // The draft of an ERP quote record (freshly synchronised), which must be approved, of
  // a confirmed revision and of the linked `tenant`.
  Json prepareErp(const std::string& operatorId, const Json& quote, const std::string& tenant);

  // The draft record of the inputs, without input or output: the company's CNPJ digits,
  // the issuer profile row (or none), the NF-e 55 defaults, the origin ("local" or
  // "erp"), the quote (a local quote row with its `details`, or the ERP record), the
  // client's fiscal record and the product rows in the quote's item order (an empty map
  // where no single product has the item's code). Refusals are input errors.
  static Json preview(const std::string& companyCnpj, const std::optional<Json>& profile, const Json& defaults,
                      const std::string& origin, const Json& quote, const Json& client,
                      const std::vector<Json>& products);

  // Gathers the inputs of `quote`, makes its draft and stores it (one transaction).
  Json _store(const std::string& origin, const Json& quote, const std::optional<std::string>& originalCnpj);
  // Whole cents of a money value: a finite number not below zero, rounded; otherwise
  // "Valor inválido: <label>".
  static int64_t _money(const Json& value, const std::string& label);

 private:
  LocalStore& _local;
};

}  // namespace velmora
