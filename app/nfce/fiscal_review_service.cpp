// Review operations on NFC-e requests.
#include "app/nfce/fiscal_review_service.h"

#include <chrono>
#include <set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/clock.h"
#include "app/common/text.h"
#include "app/nfce/fiscal_review_rules.h"
#include "app/store/fiscal_state.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/local_store.h"

namespace velmora {

namespace {

// Validation, applying defaults and item corrections throw this through assertSafeDraft before
// writing, whenever nfce_queue::isDraft refuses the request's row.
const char* kUnsafeDraft =
    "Documento já numerado, assinado ou tentado: revisão bloqueada para evitar duplicidade fiscal.";

void assertSafeDraft(const Json& row) {
  if (!nfce_queue::isDraft(row)) throwState(kUnsafeDraft);
}

// The ids once each, in their first order.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// The company defaults in their fixed order: setting key, mirror column, shown name.
struct CompanyDefault {
  const char* setting;
  const char* column;
  const char* shown;
};
// This order sets the order of names in the missing-defaults message: empty cfop and unit give
// "cfop, unit". The item UPDATE binds by column name and does not depend on it.
const CompanyDefault kDefaults[] = {
    {"company_cfop", "fiscal_cfop", "cfop"},       {"company_origin", "fiscal_origin", "origin"},
    {"company_csosn", "fiscal_csosn", "csosn"},    {"company_pis", "fiscal_pis", "pis"},
    {"company_cofins", "fiscal_cofins", "cofins"}, {"company_unit", "fiscal_unit", "unit"},
};

// Least time allowed between the latest recorded start of transmission and closing a request after
// cStat 217.
constexpr auto kWaitAfterTransmission = std::chrono::minutes(30);

}  // namespace

// Lists the 2000 queue rows with the highest sale numbers. The inner JOIN leaves out a queue row
// whose sale is not found.
std::vector<Json> FiscalReviewService::queue(const std::string& operatorId) const {
  _store.requirePermission(operatorId, "sales.history");
  return _store.database().query(
      "SELECT q.id,q.sale_id,q.state,q.attempts,q.last_error,q.updated_at,q.validated_at,q.validation_json,"
      "q.numero,q.serie,q.modelo,q.xml,q.access_key,q.sefaz_cstat,q.sefaz_xmotivo,q.protocolo,q.queue_hidden,"
      "q.queue_hidden_at,q.queue_hidden_by,q.queue_hidden_reason,s.number AS sale_number,s.total_cents,"
      "s.created_at,s.fiscal_status FROM fiscal_queue q JOIN sales s ON s.id=q.sale_id ORDER BY s.number DESC "
      "LIMIT 2000");
}

// Gathers the 250 newest audit entries across every queue row of the sale, joined through the
// queue's sale_id.
std::vector<Json> FiscalReviewService::auditTrail(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "sales.history");
  return _store.database().query(
      "SELECT a.state,a.detail,a.created_at FROM fiscal_audit a JOIN fiscal_queue q ON q.id=a.queue_id "
      "WHERE q.sale_id=? ORDER BY a.created_at DESC LIMIT 250",
      {saleId});
}

// Returns items in rowid order, with both the fiscal fields stored on the item and the product's
// current name. The inner JOIN leaves out an item whose product row is missing.
std::vector<Json> FiscalReviewService::saleItems(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "sales.history");
  return _store.database().query(
      "SELECT i.id,i.sale_id,i.quantity,i.unit_cents,i.total_cents,i.fiscal_name,i.fiscal_ncm,i.fiscal_cfop,"
      "i.fiscal_cest,i.fiscal_gtin, i.fiscal_origin, i.fiscal_csosn,i.fiscal_pis,i.fiscal_cofins,i.fiscal_unit,"
      "i.snapshot_origin,p.sku AS product_code,p.name AS current_product_name FROM sale_items i "
      "JOIN products p ON p.id=i.product_id WHERE i.sale_id=? ORDER BY i.rowid",
      {saleId});
}

NfcePreflightReport FiscalReviewService::validateSale(const std::string& operatorId, const std::string& saleId) const {
  // The permission check, the read and the write share one transaction. The row starts null, so
  // validate reads it itself.
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.emit", &tx);
  Json row;
  const NfcePreflightReport report = validate(tx, operatorId, saleId, row);
  tx.commit();
  return report;
}

// Unlike the overload above, no permission is checked here. A non-null c.row is taken as the
// caller's earlier read, and afterwards c.row holds the row as written.
NfcePreflightReport FiscalReviewService::validateSale(NfceEmissionContext& c) const {
  sqlite::Transaction tx(_store.database());
  const NfcePreflightReport report = validate(tx, c.operatorId, c.saleId, c.row);
  tx.commit();
  return report;
}

NfcePreflightReport FiscalReviewService::validate(sqlite::Executor& tx, const std::string& operatorId,
                                                  const std::string& saleId, Json& row) const {
  const std::string now = _store._now();
  // A row passed in counts as already read by the caller, so its write is made conditional on it
  // staying unchanged.
  const bool known = !row.is_null();
  auto read = [&] {
    auto stored = nfce_queue::bySale(tx, saleId);
    if (!stored) throwState("Venda sem solicitação de NFC-e.");
    row = *stored;
  };
  if (!known) read();
  // Validation stops here, before the preflight, for a row that isDraft refuses.
  assertSafeDraft(row);
  const NfcePreflightReport report = NfcePreflightService(_store).inspect(operatorId, saleId, &tx);
  // No blockers moves the request to AguardandoMotorFiscal. Any blocker keeps it in PendenteDados,
  // with the first blocker stored as last_error.
  const std::string state =
      report.blockers.empty() ? storedText(FiscalState::AguardandoMotorFiscal) : storedText(FiscalState::PendenteDados);
  const Json validation = {{"blockers", report.blockers},
                           {"warnings", report.warnings},
                           {"sale_number", report.saleNumber},
                           {"checked_at", now}};
  nfce_queue::Write change;
  change.state = state;
  change.columns = {{"validation_json", validation.dump()},
                    {"validated_at", now},
                    {"last_error", report.blockers.empty() ? Json() : Json(report.blockers.front())},
                    {"updated_at", now}};
  change.mirror = state;
  change.auditState = state;
  // For example, sale 15 with 2 blockers and 1 warning gives "Conferência local #15: 2 pendências,
  // 1 avisos. Nenhum XML foi emitido."
  change.auditDetail = "Conferência local #" + std::to_string(report.saleNumber) + ": " +
                       std::to_string(report.blockers.size()) + " pendências, " +
                       std::to_string(report.warnings.size()) + " avisos. Nenhum XML foi emitido.";
  // Only this copy carries the unchanged-row condition. The retry below writes the plain change
  // once the re-read row has passed assertSafeDraft again.
  nfce_queue::Write guarded = change;
  if (known) onlyIfUnchanged(guarded, row);
  // When the row was read here (known false), a count other than 1 is not retried.
  if (nfce_queue::write(tx, row, guarded, now) != 1 && known) {
    // Moved by another process since the caller read it: checked again as it is now.
    read();
    assertSafeDraft(row);
    nfce_queue::write(tx, row, change, now);
  }
  // Leaves the caller's row matching what was written; the context overload hands it back through
  // c.row.
  row = applied(row, change);
  return report;
}

int FiscalReviewService::applyCompanyDefaultsToDraft(const std::string& operatorId, const std::string& saleId) const {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.emit", &tx);
  const std::string now = _store._now();
  auto row = nfce_queue::bySale(tx, saleId);
  if (!row) throwState("Venda não possui solicitação de NFC-e.");
  assertSafeDraft(*row);

  // Every company_ setting is loaded with its value trimmed, so a value of only spaces counts as
  // missing.
  Json settings = Json::object();
  for (const auto& setting : tx.query("SELECT key, value FROM settings WHERE key LIKE 'company_%'"))
    settings[jsonFieldText(setting, "key")] = velmora::text::trim(jsonFieldText(setting, "value"));
  std::string missing;
  // All six defaults must be set. The message lists every empty one before any item is touched.
  for (const auto& d : kDefaults) {
    if (settings.value(d.setting, std::string()).empty())
      missing += (missing.empty() ? "" : ", ") + std::string(d.shown);
  }
  if (!missing.empty()) throwState("Complete os padrões da empresa antes de aplicar: " + missing);

  const auto items = tx.query(
      "SELECT i.id,i.snapshot_origin,i.fiscal_cfop,i.fiscal_origin,i.fiscal_csosn,i.fiscal_pis,i.fiscal_cofins,"
      "i.fiscal_unit,p.use_company_tax_defaults,p.tax_origin,p.tax_csosn,p.tax_pis,p.tax_cofins,p.tax_unit "
      "FROM sale_items i JOIN products p ON p.id=i.product_id WHERE i.sale_id=?",
      {saleId});
  int changed = 0;
  for (const auto& item : items) {
    // An item counts as untaxed when all five product tax columns are blank by nfce_queue::blank;
    // cfop is not among them.
    bool untaxed = true;
    for (const char* column : {"tax_origin", "tax_csosn", "tax_pis", "tax_cofins", "tax_unit"})
      if (!nfce_queue::blank(item, column)) untaxed = false;
    // Only the text "1" marks the product. An item that is neither marked nor untaxed keeps its
    // own values.
    const bool marked = jsonFieldText(item, "use_company_tax_defaults") == "1";
    if (!marked && !untaxed) continue;
    Json previous = Json::object();
    Json updated = Json::object();
    bool same = true;
    // previous and updated hold the six mirror columns. An item whose values already equal the
    // settings is skipped and not counted.
    for (const auto& d : kDefaults) {
      previous[d.column] = jsonFieldText(item, d.column);
      updated[d.column] = settings[d.setting];
      if (previous[d.column] != updated[d.column]) same = false;
    }
    if (same) continue;
    updated["snapshot_origin"] = "manual_reviewed";
    tx.run(
        "UPDATE sale_items SET fiscal_cfop=?, fiscal_origin=?, fiscal_csosn=?, fiscal_pis=?, fiscal_cofins=?, "
        "fiscal_unit=?, snapshot_origin='manual_reviewed' WHERE id=?",
        {updated["fiscal_cfop"], updated["fiscal_origin"], updated["fiscal_csosn"], updated["fiscal_pis"],
         updated["fiscal_cofins"], updated["fiscal_unit"], item["id"]});
    const Json detail = {{"operator_id", operatorId},
                         {"sale_item_id", item["id"]},
                         {"previous", previous},
                         {"updated", updated},
                         {"reason", "Aplicação automática de padrões a item sem tributação própria antes de assinar."}};
    // Adds one audit entry per changed item, with its before and after values, against the
    // request's queue row.
    nfce_queue::audit(tx, jsonFieldText(*row, "id"), "aplicacao_padroes_fiscais", detail.dump(), now);
    ++changed;
  }
  // The throw comes before commit, and the item updates above were made in this same transaction.
  if (changed == 0)
    throwState(
        "Nenhum item marcado para usar padrões exige atualização. Itens sem essa opção devem ser corrigidos "
        "manualmente.");
  // The request goes back to AguardandoPreparacao with its validation cleared, so it must be
  // validated again.
  nfce_queue::Write change;
  change.state = storedText(FiscalState::AguardandoPreparacao);
  change.columns = {{"validation_json", ""}, {"validated_at", nullptr}, {"last_error", nullptr}, {"updated_at", now}};
  change.mirror = storedText(FiscalState::AguardandoPreparacao);
  nfce_queue::write(tx, *row, change, now);
  tx.commit();
  return changed;
}

void FiscalReviewService::correctDraftItem(const ItemCorrection& c) const {
  // Inputs are normalised before the transaction opens. NCM "2202.10.00" keeps only its digits,
  // 22021000, and passes the 8-digit rule.
  const std::string description = velmora::text::trim(c.description);
  const std::string ncm = velmora::text::digitsOnly(c.ncm);
  const std::string cfop = velmora::text::digitsOnly(c.cfop);
  const std::string cest = velmora::text::digitsOnly(c.cest);
  const std::string gtin = velmora::text::digitsOnly(c.gtin);
  const int length = velmora::text::charCount(description);
  // GTIN may be empty or have 8, 12, 13 or 14 digits. The trimmed description must be 2 to 120
  // characters as counted by charCount.
  const bool gtinOk = gtin.empty() || gtin.size() == 8 || gtin.size() == 12 || gtin.size() == 13 || gtin.size() == 14;
  if (length < 2 || length > 120 || ncm.size() != 8 || cfop.size() != 4 || !(cest.empty() || cest.size() == 7) ||
      !gtinOk)
    throwInput("Informe descrição, NCM (8), CFOP (4), CEST (7 se aplicável) e GTIN válido.");

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(c.operatorId, "fiscal.retry", &tx);
  const std::string now = _store._now();
  // The item is found by id alone. Its sale_id then finds the request, which must still be a
  // draft.
  auto item = tx.queryOne("SELECT * FROM sale_items WHERE id=?", {c.saleItemId});
  if (!item) throwState("Item de venda não localizado.");
  auto row = nfce_queue::bySale(tx, jsonFieldText(*item, "sale_id"));
  if (!row) throwState("Item sem pendência fiscal.");
  assertSafeDraft(*row);

  std::string sql =
      "UPDATE sale_items SET fiscal_name=?, fiscal_ncm=?, fiscal_cfop=?, fiscal_cest=?, fiscal_gtin=?, "
      "snapshot_origin='manual_reviewed'";
  sqlite::Params params = {description, ncm, cfop, cest, gtin};
  // Appends a column only when its value is given. A given value is trimmed and written even if it
  // ends up empty, and the unit is upper-cased.
  auto optional = [&](const char* column, const std::optional<std::string>& value, bool upper) {
    if (!value) return;
    sql += std::string(", ") + column + "=?";
    const std::string trimmed = velmora::text::trim(*value);
    params.push_back(upper ? velmora::text::toUpper(trimmed) : trimmed);
  };
  optional("fiscal_origin", c.origin, false);
  optional("fiscal_csosn", c.csosn, false);
  optional("fiscal_pis", c.pis, false);
  optional("fiscal_cofins", c.cofins, false);
  optional("fiscal_unit", c.unit, true);
  sql += " WHERE id=?";
  params.push_back(c.saleItemId);
  // The five fixed columns are always written; origin, csosn, pis, cofins and unit are written
  // only when present.
  tx.run(sql, params);

  // As after applying defaults, the request returns to AguardandoPreparacao and its validation is
  // dropped.
  nfce_queue::Write change;
  change.state = storedText(FiscalState::AguardandoPreparacao);
  change.columns = {{"last_error", nullptr}, {"validation_json", ""}, {"validated_at", nullptr}, {"updated_at", now}};
  change.mirror = storedText(FiscalState::AguardandoPreparacao);
  change.auditState = "item_fiscal_corrigido";
  // The previous values come from the item as read before the UPDATE ran.
  change.auditDetail = Json{{"operator", c.operatorId},
                            {"item_id", c.saleItemId},
                            {"previous_origin", jsonFieldText(*item, "snapshot_origin")},
                            {"previous_ncm", jsonFieldText(*item, "fiscal_ncm")},
                            {"previous_cfop", jsonFieldText(*item, "fiscal_cfop")},
                            {"new_ncm", ncm},
                            {"new_cfop", cfop},
                            {"description", "Revisão manual de dados fiscais. Totais, estoque e pagamentos intactos."}}
                           .dump();
  nfce_queue::write(tx, *row, change, now);
  tx.commit();
}

int FiscalReviewService::archiveDrafts(const std::string& operatorId, const std::vector<std::string>& queueIds,
                                       const std::string& reasonText) const {
  // Emptiness is checked before duplicates are removed and the 200 limit after, so 300 ids naming
  // 200 distinct requests pass.
  if (queueIds.empty()) throwInput("Selecione pelo menos uma venda.");
  const auto ids = distinct(queueIds);
  const std::string reason = velmora::text::trim(reasonText);
  if (velmora::text::charCount(reason) < 8) throwInput("Informe o motivo (minimo 8 caracteres).");
  if (ids.size() > 200) throwInput("Limite de 200 vendas por operacao.");

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.retry", &tx);
  const std::string now = _store._now();
  std::vector<Json> rows;
  // Every request is read and judged before any is written, so one missing or ineligible id
  // refuses the whole batch.
  for (const auto& id : ids) {
    auto row = nfce_queue::byId(tx, id);
    if (!row) throwState("Venda fiscal nao encontrada. Lote nao aplicado.");
    // Uses the stored trace, including the protocol and signing or issue times, which canArchive
    // on a list row does not see.
    const bool eligible = fiscal_review::mayArchive(jsonFieldText(*row, "state"), FiscalDocumentTrace::of(*row));
    if (!eligible)
      throwState(
          "Lote recusado: existe documento ja numerado, assinado, transmitido ou arquivado. Consulte a situacao "
          "pela chave antes de qualquer baixa.");
    rows.push_back(*row);
  }
  for (const auto& row : rows) {
    nfce_queue::Write change;
    // The queue row becomes DispensadaRecibo while the mirror is set to ReciboNaoFiscal, and
    // last_error keeps the reason.
    change.state = storedText(FiscalState::DispensadaRecibo);
    change.columns = {{"last_error", "Optou por recibo nao fiscal (sem XML/numero): " + reason}, {"updated_at", now}};
    change.mirror = storedText(FiscalState::ReciboNaoFiscal);
    change.auditState = storedText(FiscalState::DispensadaRecibo);
    change.auditDetail = "Operador " + operatorId + ": " + reason +
                         ". Nenhum documento fiscal numerado ou enviado. Venda, pagamento e estoque preservados.";
    nfce_queue::write(tx, row, change, now);
  }
  tx.commit();
  // Counts distinct ids, every one of which was written.
  return static_cast<int>(rows.size());
}

void FiscalReviewService::restoreRemovedDraft(const std::string& operatorId, const std::string& queueId) const {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.retry", &tx);
  const std::string now = _store._now();
  // mayRestore accepts only RetiradaFila. The document check that follows is the other half of a
  // restoration.
  const Json row = nfce_queue::require(
      nfce_queue::byId(tx, queueId), [](const Json& r) { return fiscal_review::mayRestore(jsonFieldText(r, "state")); },
      "Apenas vendas retiradas, ainda sem documento fiscal, podem voltar para a fila.");
  // holdsDocument looks at number, attempts, XML and access key; a protocol or signing time alone
  // does not block this.
  if (fiscal_review::holdsDocument(FiscalDocumentTrace::of(row)))
    throwState("Documento fiscal existente; restauracao bloqueada.");
  nfce_queue::Write change;
  change.state = storedText(FiscalState::AguardandoPreparacao);
  change.columns = {{"updated_at", now}, {"last_error", nullptr}};
  change.mirror = storedText(FiscalState::AguardandoPreparacao);
  change.auditState = storedText(FiscalState::AguardandoPreparacao);
  change.auditDetail = "Operador " + operatorId + " restaurou a solicitacao fiscal retirada da fila.";
  nfce_queue::write(tx, row, change, now);
  tx.commit();
}

// Accepts a row in any state. The change sets only queue_hidden and its three companion columns
// and leaves the fiscal state as it is.
int FiscalReviewService::hideAnyQueueDocuments(const std::string& operatorId, const std::vector<std::string>& queueIds,
                                               const std::string& reasonText) const {
  // Here duplicates are removed before the 1-to-200 check, so an empty list and 201 distinct ids
  // are both refused.
  const auto ids = distinct(queueIds);
  if (ids.empty() || ids.size() > 200) throwInput("Selecione de 1 a 200 cupons.");
  const std::string reason = velmora::text::trim(reasonText);
  if (velmora::text::charCount(reason) < 8) throwInput("Motivo obrigatorio com 8 caracteres.");

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.retry", &tx);
  const std::string now = _store._now();
  std::vector<Json> rows;
  for (const auto& id : ids) {
    auto row = nfce_queue::byId(tx, id);
    if (!row) throwState("Cupom nao encontrado; nenhuma alteracao.");
    // Rows already hidden are skipped and not counted, so three ids with one already hidden return
    // 2.
    if (!nfce_queue::hidden(*row)) rows.push_back(*row);
  }
  for (const auto& row : rows) {
    nfce_queue::Write change;
    change.columns = {{"queue_hidden", 1},
                      {"queue_hidden_at", now},
                      {"queue_hidden_by", operatorId},
                      {"queue_hidden_reason", reason}};
    change.auditState = "ocultado_fila_operacional";
    // The audit records the state and attempts as they stood when the row was hidden.
    change.auditDetail = "Operador " + operatorId +
                         " retirou da fila operacional. Status fiscal: " + jsonFieldText(row, "state") +
                         ". Tentativas: " + std::to_string(nfce_queue::attempts(row)) + ". Motivo: " + reason +
                         ". XML, chave, numero, serie, protocolo, venda e estoque preservados. Nenhum envio novo "
                         "iniciado aqui. Se ja transmitindo, a SEFAZ pode finalizar o envio em andamento. Esta "
                         "retirada nao regulariza ou cancela a NFC-e.";
    nfce_queue::write(tx, row, change, now);
  }
  tx.commit();
  return static_cast<int>(rows.size());
}

// Reverses hideAnyQueueDocuments: clears the flag and its three details and sets no state.
void FiscalReviewService::restoreAnyQueueDocument(const std::string& operatorId, const std::string& queueId) const {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.retry", &tx);
  const std::string now = _store._now();
  auto row = nfce_queue::byId(tx, queueId);
  if (!row) throwState("Cupom nao encontrado.");
  // A row that is already visible is refused with an error, where hiding an already hidden row is
  // skipped.
  if (!nfce_queue::hidden(*row)) throwState("Cupom ja esta visivel na fila.");
  nfce_queue::Write change;
  change.columns = {{"queue_hidden", 0},
                    {"queue_hidden_at", nullptr},
                    {"queue_hidden_by", nullptr},
                    {"queue_hidden_reason", nullptr}};
  change.auditState = "retorno_fila_operacional";
  change.auditDetail = "Operador " + operatorId + " reexibiu o cupom sem transmitir. Situacao SEFAZ preservada.";
  nfce_queue::write(tx, *row, change, now);
  tx.commit();
}

std::string FiscalReviewService::closeUnknownToAuthority(const std::string& operatorId, const std::string& queueId,
                                                         const std::string& reasonText, bool confirmed,
                                                         const Consultation& consult) const {
  // Reason and confirmation are checked before any read; the reason needs 15 characters after
  // trimming.
  const std::string reason = velmora::text::trim(reasonText);
  if (velmora::text::charCount(reason) < 15) throwInput("Informe o motivo (mínimo 15 caracteres).");
  if (!confirmed) throwInput("Confirme a retirada do documento da fila antes de continuar.");
  // One clock reading serves both runs of the guard and the written updated_at.
  const TimePoint nowPoint = _store.clock().now();
  const std::string now = isoUtc(nowPoint);

  // The guard, tested before the consultation and again on the row re-read in the
  // transaction that moves it.
  auto check = [&](sqlite::Executor& db, const std::optional<Json>& found) {
    if (!found) throwState("Cupom nao encontrado.");
    const Json& row = *found;
    const std::string state = jsonFieldText(row, "state");
    // Accepts only PendenteConsulta or Rejeitada, with a blank protocolo and an access key of
    // exactly 44 characters.
    if (!fiscal_review::mayCloseAfter217(state) || !nfce_queue::blank(row, "protocolo") ||
        jsonFieldText(row, "access_key").size() != 44)
      throwState(
          "Apenas documentos pendentes de consulta ou rejeitados, sem protocolo, podem ser retirados após "
          "cStat 217.");
    // The latest inicio_transmissao entry decides. No entry, or a time that parseIsoUtc rejects,
    // blocks the close.
    const Json started = db.queryValue(
        "SELECT MAX(created_at) FROM fiscal_audit WHERE queue_id=? AND state='inicio_transmissao'", {row["id"]});
    TimePoint startedAt;
    if (!started.is_string() || !parseIsoUtc(started.get<std::string>(), startedAt))
      throwState("Início da transmissão não registrado; retirada bloqueada.");
    // A transmission started at 10:00 is refused at 10:29. At 10:30 the difference equals 30
    // minutes and passes.
    if (nowPoint - startedAt < kWaitAfterTransmission)
      throwState("Aguarde 30 minutos desde o início da transmissão antes de retirar o documento da fila.");
    return row;
  };

  // The first guard and the consultation run with no transaction open, and the permission is
  // checked again inside the transaction below.
  _store.requirePermission(operatorId, "fiscal.retry");
  auto& db = _store.database();
  const Json before = check(db, nfce_queue::byId(db, queueId));
  const std::string key = jsonFieldText(before, "access_key");
  // The answer must be cStat 217 for this same key. Any other answer throws before anything is
  // written.
  const ConsultationAnswer answer = consult(before);
  if (answer.cstat != "217" || answer.accessKey != key)
    throwState("A consulta da chave não retornou cStat 217. Nada foi alterado.");

  sqlite::Transaction tx(db);
  _store.requirePermission(operatorId, "fiscal.retry", &tx);
  // Re-read in the transaction: the guard runs again, and the state and key must match the row
  // that was consulted.
  const Json row = check(tx, nfce_queue::byId(tx, queueId));
  if (jsonFieldText(row, "access_key") != key || jsonFieldText(row, "state") != jsonFieldText(before, "state"))
    throwState("O documento mudou durante a consulta. Nada foi alterado.");
  // Rejeitada closes as RejeitadaEncerrada. PendenteConsulta, the only other state the guard lets
  // through, becomes RetiradaFilaConsulta217.
  const std::string state = isState(jsonFieldText(row, "state"), FiscalState::Rejeitada)
                                ? storedText(FiscalState::RejeitadaEncerrada)
                                : storedText(FiscalState::RetiradaFilaConsulta217);
  nfce_queue::Write change;
  change.state = state;
  // Stores cStat 217, and puts the authority's message together with the reason in last_error.
  change.columns = {{"sefaz_cstat", "217"},
                    {"last_error", "cStat 217: " + answer.message + ". Retirado da fila: " + reason},
                    {"updated_at", now}};
  change.mirror = state;
  change.auditState = state;
  change.auditDetail = "Operador " + operatorId + ": consulta da chave " + key +
                       " retornou cStat 217 (NF-e não consta na base da SEFAZ). Nenhum envio novo. Motivo: " + reason;
  nfce_queue::write(tx, row, change, now);
  tx.commit();
  // Returns the stored word of the new state.
  return state;
}

}  // namespace velmora
