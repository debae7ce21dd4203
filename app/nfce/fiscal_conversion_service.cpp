// Same-day conversion of a non-fiscal sale into an NFC-e request.
#include "app/nfce/fiscal_conversion_service.h"

#include <chrono>

#include "app/common/app_error.h"
#include "app/common/uuid.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"
#include "app/common/json_fields.h"

namespace velmora {

// The permission check comes before the transaction opens, and commit runs only after
// convertInTransaction returns without throwing.
void SorvaneFiscalConversionService::requestToday(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.emit");
  sqlite::Transaction tx(_store.database());
  // The clock is read once, so the Brasília-day check and every timestamp written use the same
  // instant.
  convertInTransaction(tx, _store.clock().now(), saleId);
  tx.commit();
}

void SorvaneFiscalConversionService::convertInTransaction(sqlite::Executor& tx, TimePoint nowPoint,
                                                          const std::string& saleId) {
  const std::string now = isoUtc(nowPoint);
  auto sale = tx.queryOne("SELECT id, status, fiscal_status, created_at FROM sales WHERE id=?", {saleId});
  if (!sale) throwState("Venda nao encontrada.");
  // Only a completed sale still marked as a non-fiscal receipt qualifies. A sale already converted
  // no longer carries that status, so a second request for it is refused here.
  if (jsonFieldText(*sale, "status") != status_words::kSaleCompleted ||
      !isState(jsonFieldText(*sale, "fiscal_status"), FiscalState::ReciboNaoFiscal))
    throwState("Venda cancelada ou com solicitacao fiscal anterior. Nao foi criada uma nova NFC-e.");
  TimePoint createdAt;
  // An unparsable created_at is refused like a sale from another day. Example: created 02:30Z is
  // accepted at 02:59:59Z but refused at 03:00Z, when Brasília starts a new day.
  if (!parseIsoUtc(jsonFieldText(*sale, "created_at"), createdAt) || !sameBrasiliaDay(createdAt, nowPoint))
    throwState("Venda fora do dia fiscal atual de Brasilia. Consulte a situacao fiscal antes de emitir.");
  const Json count = tx.queryValue("SELECT COUNT(*) AS qty FROM sale_items WHERE sale_id=?", {saleId});
  // A sale with zero items is refused before any queue row is read or written.
  if (!count.is_number() || count.get<int64_t>() < 1) throwState("Venda sem itens fiscais.");

  Json row;
  // An existing queue row is reused only if it is archived as dispensada_recibo, visible, never
  // attempted, and has no numero, access key or xml. Any other existing row blocks the conversion.
  if (auto existing = nfce_queue::bySale(tx, saleId)) {
    const Json& r = *existing;
    auto numero = r.find("numero");
    const bool reusable = isState(jsonFieldText(r, "state"), FiscalState::DispensadaRecibo) && !nfce_queue::hidden(r) &&
                          nfce_queue::attempts(r) == 0 && (numero == r.end() || numero->is_null()) &&
                          jsonFieldText(r, "access_key").empty() && jsonFieldText(r, "xml").empty();
    if (!reusable)
      throwState("Documento fiscal ja registrado ou com tentativa anterior. A conversao automatica foi bloqueada.");
    row = r;
    nfce_queue::Write change;
    change.state = storedText(FiscalState::AguardandoPreparacao);
    change.columns = {{"queue_hidden", 0}, {"updated_at", now}};
    nfce_queue::write(tx, row, change, now);
  } else {
    // With no queue row yet, one is created under a fresh UUID, and row carries only id and
    // sale_id into the write below.
    const std::string queueId = newUuidV4();
    nfce_queue::create(tx, queueId, saleId, now);
    row = Json{{"id", queueId}, {"sale_id", saleId}};
  }
  // This write runs on both paths and sets the mirror and audit state with the
  // operator-confirmation detail. The test then sees the sale's fiscal_status as
  // aguardando_preparacao and exactly one audit entry.
  nfce_queue::Write mirror;
  mirror.mirror = storedText(FiscalState::AguardandoPreparacao);
  mirror.auditState = storedText(FiscalState::AguardandoPreparacao);
  mirror.auditDetail =
      "Venda do dia convertida mediante confirmacao expressa do operador. Dados comerciais originais preservados.";
  nfce_queue::write(tx, row, mirror, now);
}

}  // namespace velmora
