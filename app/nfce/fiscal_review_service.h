#pragma once
// Review operations on a sale's NFC-e request that never touch a fiscal document: the
// local check, the company tax defaults, the manual correction of an item's fiscal
// mirror, the decision to issue no NFC-e, restoring a withdrawn request, hiding and
// showing requests in the operational queue, the closing of a request the authority
// never received (cStat 217), and the review centre's read queries.
//
// A request that has a number, a signed XML, an access key or a transmission attempt is
// never edited, archived or restored here: that could give the sale a second document.
// Each writing operation is one transaction with its permission check first inside it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/nfce_emission_context.h"
#include "app/nfce/nfce_preflight.h"

namespace velmora {

class LocalStore;

class FiscalReviewService {
 public:
  explicit FiscalReviewService(LocalStore& store) : _store(store) {}

  // ---- read queries (sales.history) ----
  std::vector<Json> queue(const std::string& operatorId) const;
  std::vector<Json> auditTrail(const std::string& operatorId, const std::string& saleId) const;
  std::vector<Json> saleItems(const std::string& operatorId, const std::string& saleId) const;

  // ---- drafts ----
  // The local check recorded in the request (fiscal.emit and sales.history).
  NfcePreflightReport validateSale(const std::string& operatorId, const std::string& saleId) const;
  // The same within an emission that already checked fiscal.emit and holds the row;
  // `c.row` ends as the checked row.
  NfcePreflightReport validateSale(NfceEmissionContext& c) const;
  // The six company tax defaults written into the items that take them; the count.
  int applyCompanyDefaultsToDraft(const std::string& operatorId, const std::string& saleId) const;

  // A manual correction of one item's fiscal mirror; absent optional fields stay.
  struct ItemCorrection {
    std::string operatorId;
    std::string saleItemId;
    std::string description;
    std::string ncm;
    std::string cfop;
    std::string cest;
    std::string gtin;
    std::optional<std::string> origin, csosn, pis, cofins, unit;
  };
  void correctDraftItem(const ItemCorrection& correction) const;

  // ---- operator decisions (fiscal.retry) ----
  // Unnumbered requests turned into non-fiscal receipts; the count.
  int archiveDrafts(const std::string& operatorId, const std::vector<std::string>& queueIds,
                    const std::string& reason) const;
  void restoreRemovedDraft(const std::string& operatorId, const std::string& queueId) const;
  // Requests of any state taken out of the operational queue; the count newly hidden.
  int hideAnyQueueDocuments(const std::string& operatorId, const std::vector<std::string>& queueIds,
                            const std::string& reason) const;
  void restoreAnyQueueDocument(const std::string& operatorId, const std::string& queueId) const;

  // ---- a document the authority never received ----
  // The answer of a consultation by access key.
  struct ConsultationAnswer {
    std::string cstat;
    std::string accessKey;
    std::string message;
  };
  // Consults the request's key (given the queue row); never transmits.
  using Consultation = std::function<ConsultationAnswer(const Json& queueRow)>;
  // A `pendente_consulta` or `rejeitada` request without protocol, 30 minutes after its
  // transmission started, whose key the consultation answers with cStat 217, moves to
  // `retirada_fila_consulta_217` (or `rejeitada_encerrada`), so that the sale may be
  // cancelled and its number voided. Returns the new state.
  std::string closeUnknownToAuthority(const std::string& operatorId, const std::string& queueId,
                                      const std::string& reason, bool confirmed, const Consultation& consult) const;

 private:
  // The check of `row` (read here when null), written in `tx`.
  NfcePreflightReport validate(sqlite::Executor& tx, const std::string& operatorId, const std::string& saleId,
                               Json& row) const;
  LocalStore& _store;
};

}  // namespace velmora
