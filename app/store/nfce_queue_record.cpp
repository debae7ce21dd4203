// The fiscal queue record: state words and the write step of every transition.
#include "app/store/nfce_queue_record.h"

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/store/fiscal_state.h"
#include "app/common/json_fields.h"

namespace velmora::nfce_queue {

// Built once, on the first call, and shared by `isWithdrawn`, which `isDraft` and `settled` use;
// the seven entries are the seven words the header names.
const std::vector<std::string>& withdrawnStates() {
  static const std::vector<std::string> words = {storedText(FiscalState::RetiradaFila),
                                                 storedText(FiscalState::DispensadaRecibo),
                                                 storedText(FiscalState::RejeitadaEncerrada),
                                                 storedText(FiscalState::RetiradaFilaNumerada),
                                                 storedText(FiscalState::RetiradaFilaConsulta217),
                                                 storedText(FiscalState::RetiradaFilaOperadorSemEnvio),
                                                 storedText(FiscalState::RetiradaFilaOperadorPendenciaFiscal)};
  return words;
}

// Exact comparison with the stored words, so a word that differs in case or has a trailing blank
// does not count as withdrawn.
bool isWithdrawn(const std::string& state) {
  const auto& words = withdrawnStates();
  return std::find(words.begin(), words.end(), state) != words.end();
}

bool blank(const Json& row, const char* column) { return velmora::text::trim(jsonFieldText(row, column)).empty(); }

// Integers are returned as they are. Any other number collapses to 0 or 1, and only a string that
// trims to "0" reads as 0. For example, 2.5 gives 1, " 0 " gives 0 and "2" gives 1. Absent or null
// gives 0.
int64_t attempts(const Json& row) {
  auto it = row.find("attempts");
  if (it == row.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number()) return it->get<double>() == 0 ? 0 : 1;
  if (it->is_string() && velmora::text::trim(it->get<std::string>()) == "0") return 0;
  return 1;  // anything unreadable counts as a try
}

// Only a JSON number equal to 1 hides a row; the string "1", a boolean true or a 2 leave it
// visible.
bool hidden(const Json& row) {
  auto it = row.find("queue_hidden");
  return it != row.end() && it->is_number() && it->get<double>() == 1;
}

// The state test comes first, so a settled row is never a draft even without a number. A `numero`
// column holding any non-null value ends the test before the XML, key and attempts are read.
bool isDraft(const Json& row) {
  const std::string state = jsonFieldText(row, "state");
  if (isState(state, FiscalState::Autorizada) || isState(state, FiscalState::Cancelada) || isWithdrawn(state))
    return false;
  auto numero = row.find("numero");
  if (numero != row.end() && !numero->is_null()) return false;
  return jsonFieldText(row, "xml").empty() && jsonFieldText(row, "access_key").empty() && attempts(row) < 1;
}

// The protocol test comes before everything else, so even the cStat 217 path needs both protocols
// blank. That path is tested before `attempts`, so a transmitted row closed after a 217
// consultation still passes. For example, `retirada_fila_consulta217` with `attempts` 1 and
// `sefaz_cstat` "217" gives true.
bool mayWithdrawForSaleCancellation(const Json& row) {
  if (!blank(row, "protocolo") || !blank(row, "protocolo_cancelamento")) return false;
  const std::string state = jsonFieldText(row, "state");
  if ((isState(state, FiscalState::RetiradaFilaConsulta217) || isState(state, FiscalState::RejeitadaEncerrada)) &&
      jsonFieldText(row, "sefaz_cstat") == "217")
    return true;
  if (attempts(row) != 0) return false;
  auto numero = row.find("numero");
  // A numbered row passes on its state alone; its XML and key are not looked at here.
  if (numero != row.end() && !numero->is_null())
    return isStateOneOf(state, {FiscalState::AssinadaSemEnvio, FiscalState::AguardandoConexao,
                                FiscalState::RetiradaFilaNumerada, FiscalState::ErroPreparacao});
  if (!isStateOneOf(state,
                    {FiscalState::DispensadaRecibo, FiscalState::AguardandoPreparacao, FiscalState::PendenteDados,
                     FiscalState::AguardandoMotorFiscal, FiscalState::ErroPreparacao, FiscalState::RetiradaFila}))
    return false;
  if (!jsonFieldText(row, "xml").empty() || !jsonFieldText(row, "access_key").empty()) return false;
  // Unlike `blank`, only null and absence count as missing, so an empty string in `signed_at`
  // counts as present and refuses the withdrawal.
  auto present = [&](const char* column) {
    auto it = row.find(column);
    return it != row.end() && !it->is_null();
  };
  return !present("signed_at") && !present("issued_at");
}

bool mayPrepare(const Json& row) {
  const std::string state = jsonFieldText(row, "state");
  // A prefix test: any state whose text begins with the RetiradaFila word is refused, including
  // the longer words that share that prefix. A state word listed nowhere here passes.
  if (hidden(row) || state.rfind(storedWord(FiscalState::RetiradaFila), 0) == 0) return false;
  for (FiscalState refused :
       {FiscalState::DispensadaRecibo, FiscalState::RejeitadaEncerrada, FiscalState::Autorizada, FiscalState::Cancelada,
        FiscalState::CancelamentoPendenteConsulta, FiscalState::PendenteConsulta, FiscalState::Transmitindo})
    if (isState(state, refused)) return false;
  return true;
}

// The same set that `isDraft` excludes first.
bool settled(const Json& row) {
  const std::string state = jsonFieldText(row, "state");
  return isState(state, FiscalState::Autorizada) || isState(state, FiscalState::Cancelada) || isWithdrawn(state);
}

// The key must equal `accessKey` exactly. Because `transmissionStart` sets `attempts` to 1, a
// second start on the same row fails this test.
bool mayStartTransmission(const Json& row, const std::string& accessKey) {
  const std::string state = jsonFieldText(row, "state");
  return !hidden(row) &&
         (isState(state, FiscalState::AssinadaSemEnvio) || isState(state, FiscalState::AguardandoConexao) ||
          isState(state, FiscalState::ContingenciaPendente)) &&
         attempts(row) == 0 && jsonFieldText(row, "access_key") == accessKey;
}

namespace {
constexpr std::string_view kCancellationNotCarriedOut = "CANCELAMENTO_NAO_EFETIVADO: ";
}

// The marker goes first so that `cancellationNotCarriedOut` can find it with a prefix test
// whatever the message says.
std::string cancellationNotCarriedOutError(const std::string& answerMessage) {
  return std::string(kCancellationNotCarriedOut) + answerMessage;
}

bool receiptOnly(const std::string& fiscalStatus) {
  return fiscalStatus == storedWord(FiscalState::ReciboNaoFiscal) ||
         fiscalStatus == storedWord(FiscalState::NaoSolicitada) ||
         fiscalStatus == storedWord(FiscalState::DispensadaRecibo);
}

bool cancellationNotCarriedOut(const Json& row) {
  return jsonFieldText(row, "last_error").starts_with(kCancellationNotCarriedOut);
}

std::string sefazAuditDetail(const std::optional<std::string>& code, const std::string& message) {
  return "SEFAZ: " + (code ? *code : std::string("sem cStat")) + " · " + velmora::text::leftUtf16(message, 350);
}

// There is no `onlyWhere`, so the caller's `mayStartTransmission` guard must run on a row read in
// the same transaction.
Write transmissionStart(const std::string& accessKey, const std::string& now) {
  Write change;
  change.state = storedText(FiscalState::Transmitindo);
  change.columns = {{"attempts", 1}, {"updated_at", now}};
  change.mirror = storedText(FiscalState::Transmitindo);
  change.auditState = "inicio_transmissao";
  change.auditDetail = "Tentativa única para chave " + accessKey;
  return change;
}

// `sefaz_cstat` is written as null when there is no code, which clears an earlier code. The
// protocol and the protocolled XML are written only when given, so earlier values stay otherwise.
Write sefazResult(const std::string& state, const std::string& message, const std::optional<std::string>& code,
                  const std::optional<std::string>& protocol, const std::string& protocolledXml,
                  const std::string& now) {
  Write change;
  change.state = state;
  change.columns = {{"last_error", message}, {"sefaz_cstat", code ? Json(*code) : Json()}};
  if (protocol) change.columns["protocolo"] = *protocol;
  if (!protocolledXml.empty()) change.columns["xml_protocolado"] = protocolledXml;
  change.columns["updated_at"] = now;
  change.mirror = state;
  change.auditState = state;
  change.auditDetail = sefazAuditDetail(code, message);
  return change;
}

// `numero` is not among the columns, so the reserved number stays on the row.
Write preparationFailure(const std::string& failure, const std::string& now) {
  Write change;
  change.state = storedText(FiscalState::ErroPreparacao);
  change.columns = {{"last_error", velmora::text::leftUtf16(failure, 700)}, {"updated_at", now}};
  change.mirror = storedText(FiscalState::ErroPreparacao);
  change.auditState = storedText(FiscalState::ErroPreparacao);
  change.auditDetail = "Falha na preparação local; número reservado para repetição segura.";
  return change;
}

std::optional<Json> bySale(sqlite::Executor& db, const std::string& saleId) {
  return db.queryOne("SELECT * FROM fiscal_queue WHERE sale_id=?", {saleId});
}

std::optional<Json> byId(sqlite::Executor& db, const std::string& queueId) {
  return db.queryOne("SELECT * FROM fiscal_queue WHERE id=?", {queueId});
}

// A missing row and a row that fails the guard give the same state error.
Json require(const std::optional<Json>& row, const std::function<bool(const Json&)>& guard,
             const std::string& message) {
  if (!row || !guard(*row)) throwState(message);
  return *row;
}

// The parameters are pushed in placeholder order: state, columns, queue id, then the `onlyWhere`
// parameters. For example, a state with {attempts, updated_at} gives "UPDATE fiscal_queue SET
// state=?, attempts=?, updated_at=? WHERE id=?".
int64_t write(sqlite::Executor& tx, const Json& row, const Write& change, const std::string& now) {
  const std::string queueId = jsonFieldText(row, "id");
  std::string sql = "UPDATE fiscal_queue SET ";
  sqlite::Params params;
  bool first = true;
  auto set = [&](const std::string& column, const Json& value) {
    if (!first) sql += ", ";
    first = false;
    sql += column + "=?";
    params.push_back(value);
  };
  if (change.state) set("state", *change.state);
  for (const auto& [column, value] : change.columns.items()) set(column, value);
  int64_t updated = 0;
  // With no state and no columns, no UPDATE runs and 0 is returned, yet the mirror and the audit
  // row are still written.
  if (!first) {
    sql += " WHERE id=?";
    if (!change.onlyWhere.empty()) sql += " AND (" + change.onlyWhere + ")";
    params.push_back(queueId);
    params.insert(params.end(), change.onlyWhereParams.begin(), change.onlyWhereParams.end());
    updated = tx.run(sql, params);
    // Only an `onlyWhere` refusal skips the mirror and the audit. Without `onlyWhere`, an update
    // that touched no row still writes both.
    if (updated == 0 && !change.onlyWhere.empty()) return 0;
  }
  // `row.at` throws when the row has no `sale_id`, before the audit is written.
  if (change.mirror) tx.run("UPDATE sales SET fiscal_status=? WHERE id=?", {*change.mirror, row.at("sale_id")});
  if (change.auditState) audit(tx, queueId, *change.auditState, change.auditDetail, now);
  return updated;
}

void audit(sqlite::Executor& tx, const std::string& queueId, const std::string& state, const std::string& detail,
           const std::string& now) {
  // Each call inserts a row with a new id, so a repeated call adds a second audit row.
  tx.run("INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, ?, ?, ?)",
         {newUuidV4(), queueId, state, detail, now});
}

void create(sqlite::Executor& tx, const std::string& queueId, const std::string& saleId, const std::string& now) {
  tx.run(
      "INSERT INTO fiscal_queue(id, sale_id, state, xml, access_key, emission_mode, attempts, updated_at) "
      "VALUES (?, ?, ?, NULL, NULL, NULL, 0, ?)",
      {queueId, saleId, storedText(FiscalState::AguardandoPreparacao), now});
}

}  // namespace velmora::nfce_queue
