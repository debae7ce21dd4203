// The review centre's decisions on a request.
#include "app/nfce/fiscal_review_rules.h"

#include "app/common/json_fields.h"
#include "app/store/nfce_queue_record.h"

namespace velmora {

namespace {

// True when the column reads as null through jsonField. The text checks below differ: they treat
// an empty string as absent, while a null check counts any present value.
bool isNull(const Json& row, const char* column) { return jsonField(row, column).is_null(); }

// A whole number of the list's query: a number as it is, a text parsed, 0 otherwise.
int64_t numberOf(const Json& row, const char* key) {
  const Json& value = jsonField(row, key);
  if (value.is_null()) return 0;
  if (value.is_number()) return value.get<int64_t>();
  // Text is read with std::stoll, which stops at the first character that cannot be part of a
  // number. Text with no leading number, or a value outside the int64 range, throws and gives 0.
  try {
    return std::stoll(jsonText(value));
  } catch (...) {
    return 0;
  }
}

// The state a word names, or none for a word of no known state.
std::optional<FiscalState> known(std::string_view word) { return fiscalStateFromWord(word); }

}  // namespace

FiscalDocumentTrace FiscalDocumentTrace::of(const Json& row) {
  FiscalDocumentTrace t;
  // numero, signed_at and issued_at count when they are not null. xml, access_key and protocolo
  // count only when their text is not empty, so an empty string is the same as no value.
  t.numbered = !isNull(row, "numero");
  // attempts is read here through nfce_queue::attempts, while the list row reads the same column
  // with numberOf.
  t.attempts = nfce_queue::attempts(row);
  t.xml = !jsonFieldText(row, "xml").empty();
  t.accessKey = !jsonFieldText(row, "access_key").empty();
  t.protocol = !jsonFieldText(row, "protocolo").empty();
  t.signedOrIssued = !isNull(row, "signed_at") || !isNull(row, "issued_at");
  return t;
}

FiscalReviewRow FiscalReviewRow::from(const Json& r) {
  FiscalReviewRow row;
  row.id = jsonFieldText(r, "id");
  row.saleId = jsonFieldText(r, "sale_id");
  row.saleNumber = numberOf(r, "sale_number");
  row.totalCents = numberOf(r, "total_cents");
  row.state = jsonFieldText(r, "state");
  row.validated = !isNull(r, "validated_at");
  row.validatedAt = jsonFieldText(r, "validated_at");
  row.hasError = !isNull(r, "last_error");
  row.lastError = jsonFieldText(r, "last_error");
  row.attempts = numberOf(r, "attempts");
  row.numbered = !isNull(r, "numero");
  row.hasXml = !jsonFieldText(r, "xml").empty();
  row.hasAccessKey = !jsonFieldText(r, "access_key").empty();
  // Only a value that reads as exactly 1 hides the row; 0, 2 or a missing key leave it shown.
  row.hidden = numberOf(r, "queue_hidden") == 1;
  return row;
}

// protocol and signedOrIssued stay false, so a judgement made from the list row sees less than
// archiveDrafts, which reads the stored trace.
FiscalDocumentTrace FiscalReviewRow::trace() const {
  FiscalDocumentTrace t;
  t.numbered = numbered;
  t.attempts = attempts;
  t.xml = hasXml;
  t.accessKey = hasAccessKey;
  return t;
}

namespace fiscal_review {

bool archivableState(FiscalState state) {
  switch (state) {
    case FiscalState::Autorizada:
    case FiscalState::Cancelada:
    case FiscalState::Transmitindo:
    case FiscalState::PendenteConsulta:
    case FiscalState::DispensadaRecibo:
    case FiscalState::RetiradaFila:
      return false;
    // Every state not listed above is archivable as far as the state goes. The document trace
    // still decides in mayArchive.
    default:
      return true;
  }
}

// Withdrawal is judged on the stored word by nfce_queue::isWithdrawn. archived() applies the same
// test to a row.
bool retryableState(FiscalState state) {
  return state != FiscalState::Autorizada && state != FiscalState::Cancelada &&
         !nfce_queue::isWithdrawn(storedText(state));
}

bool restorableState(FiscalState state) { return state == FiscalState::RetiradaFila; }

bool closableAfter217State(FiscalState state) {
  return state == FiscalState::PendenteConsulta || state == FiscalState::Rejeitada;
}

bool holdsDocument(const FiscalDocumentTrace& t) { return t.numbered || t.attempts > 0 || t.xml || t.accessKey; }

bool mayArchive(std::string_view state, const FiscalDocumentTrace& t) {
  // A word that names no state leaves the trace alone to decide. For example, an unknown word with
  // an empty trace is archivable.
  const auto s = known(state);
  return !t.numbered && t.attempts == 0 && !t.xml && !t.accessKey && !t.protocol && !t.signedOrIssued &&
         (!s || archivableState(*s));
}

bool mayRetry(std::string_view state) {
  const auto s = known(state);
  // An unknown word may be retried, while restoring and closing below both need a known state.
  return !s || retryableState(*s);
}

bool mayRestore(std::string_view state) {
  const auto s = known(state);
  return s && restorableState(*s);
}

bool mayCloseAfter217(std::string_view state) {
  const auto s = known(state);
  return s && closableAfter217State(*s);
}

bool archived(const FiscalReviewRow& row) { return nfce_queue::isWithdrawn(row.state) || row.hidden; }

bool isProtected(const FiscalReviewRow& row) { return holdsDocument(row.trace()); }

// Needs both the queue-management right and mayArchive. The row's trace carries no protocol or
// signing time, so only state, number, attempts, XML and key are judged.
bool canArchive(const FiscalReviewRow& row, bool canManageQueue) {
  return canManageQueue && mayArchive(row.state, row.trace());
}

}  // namespace fiscal_review
}  // namespace velmora
