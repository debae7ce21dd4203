#pragma once
// The review centre's decisions on a request of the fiscal queue: which may be turned
// into a non-fiscal receipt (archived), issued or consulted again (retried), restored
// to the queue after being withdrawn, or closed after a consultation that answered
// cStat 217. The page offers only what these allow and FiscalReviewService refuses
// what they refuse; neither keeps a rule of its own.
//
// A state's word that names no known state is judged by the document alone: it may be
// archived and retried, never restored or closed.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/json.h"
#include "app/store/fiscal_state.h"

namespace velmora {

// What a request already holds of a fiscal document.
struct FiscalDocumentTrace {
  bool numbered = false;        // `numero` not null
  int64_t attempts = 0;         // transmissions tried
  bool xml = false;             // a signed XML
  bool accessKey = false;       // an access key
  bool protocol = false;        // an authorisation protocol
  bool signedOrIssued = false;  // `signed_at` or `issued_at` recorded

  // The trace of a fiscal_queue row as stored.
  static FiscalDocumentTrace of(const Json& queueRow);
};

// One loaded request, as the review list shows it.
struct FiscalReviewRow {
  std::string id;
  std::string saleId;
  int64_t saleNumber = 0;
  int64_t totalCents = 0;
  std::string state;
  std::string validatedAt;  // empty when null
  bool validated = false;
  std::string lastError;
  bool hasError = false;
  int64_t attempts = 0;
  bool numbered = false;
  bool hasXml = false;
  bool hasAccessKey = false;
  bool hidden = false;

  static FiscalReviewRow from(const Json& row);
  // What the list knows of the document (no protocol nor signing time: the list does
  // not read them).
  FiscalDocumentTrace trace() const;
};

namespace fiscal_review {

// ---- per state ----
// Not authorised, cancelled, in transmission, pending a consultation, already a receipt
// or withdrawn before any document.
bool archivableState(FiscalState state);
// Neither authorised, cancelled nor withdrawn.
bool retryableState(FiscalState state);
// Only withdrawn before any document (`retirada_fila`).
bool restorableState(FiscalState state);
// Pending a consultation or rejected.
bool closableAfter217State(FiscalState state);

// ---- per request ----
// A number, a transmission tried, an XML or an access key: the request is never
// archived, restored or edited.
bool holdsDocument(const FiscalDocumentTrace& trace);
// Archivable: state and document (no protocol, no signing or issue time either).
bool mayArchive(std::string_view state, const FiscalDocumentTrace& trace);
bool mayRetry(std::string_view state);
// The state's part of a restoration; a request that holds a document is refused too.
bool mayRestore(std::string_view state);
bool mayCloseAfter217(std::string_view state);

// Withdrawn from the queue or hidden from the operational list.
bool archived(const FiscalReviewRow& row);
bool isProtected(const FiscalReviewRow& row);
bool canArchive(const FiscalReviewRow& row, bool canManageQueue);

}  // namespace fiscal_review
}  // namespace velmora
