// The voiding of unused NFC-e numbers.
#include "app/nfce/pdv_inutilizacao_service.h"

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_engine_client.h"
#include "app/store/nfce_queue_record.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/sqlite_db.h"
#include "app/store/status_words.h"
#include "app/common/json_fields.h"
#include "contract/sefaz_records.h"

namespace velmora {

namespace {

// Reads `column` as an integer. A JSON integer is returned as is, and a string goes through
// std::stoll, which reads leading digits ("12x" gives 12). Null, a missing column, a float, a
// bool, or a string std::stoll rejects or cannot hold all give `fallback`.
int64_t integer(const Json& row, const char* column, int64_t fallback) {
  const Json v = row.value(column, Json());
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

}  // namespace

// Keeps references to the store, the secure storage and the runner, so all three must outlive the
// service.
PdvInutilizacaoService::PdvInutilizacaoService(LocalStore& store, platform::SecureStorage& secrets,
                                               const PdvEngineRunner& engine, NfceEngineLimits limits)
    : _store(store), _secrets(secrets), _runner(engine), _limits(limits) {}

std::map<std::string, std::string> PdvInutilizacaoService::request(int64_t first, int64_t last,
                                                                   const std::string& operatorId,
                                                                   const std::string& justificationText,
                                                                   int64_t year) const {
  // 1. Limits, before any read.
  const std::string justification = text::trim(justificationText);
  // Counted after trimming and in characters, not bytes. "ç" plus 14 letters is 15 characters,
  // although it is 16 bytes.
  const int length = text::charCount(justification);
  // `last - first > 999` caps the range at 1,000 numbers: 1..1000 passes, 40..1040 (1,001 numbers)
  // does not. The year must fit two digits (0..99).
  if (year < 0 || year > 99 || first < 1 || last < first || last > 999'999'999 || last - first > 999 || length < 15 ||
      length > 255)
    throwInput("Ano, faixa ou justificativa inválidos (15 a 255 caracteres).");

  // 2. to 5. Permission, settings, the next number, the certificate's password.
  _store.requirePermission(operatorId, "fiscal.invalidate");
  // `company` is read with no ORDER BY. The settings and the profile are the rows with the lowest
  // id.
  auto& db = _store.database();
  const auto company = db.queryOne("SELECT * FROM company LIMIT 1");
  const auto settings = db.queryOne("SELECT * FROM fiscal_settings ORDER BY id LIMIT 1");
  const auto profile = db.queryOne("SELECT * FROM fiscal_issuer_profile ORDER BY id LIMIT 1");
  if (!company || !settings || !profile) throwState("Configure a empresa e certificado fiscal primeiro.");
  // A missing or unreadable column falls back to series 1 and environment 2; environment 2 is sent
  // as "homologacao" below.
  const int64_t serie = integer(*settings, "serie", 1);
  const int64_t ambiente = integer(*settings, "ambiente", 2);
  // Only a gap strictly below the next number passes. With next_number 50, 40..49 passes and
  // 40..50 is refused. A missing next_number falls back to 1, which refuses every range because
  // `last` is at least 1.
  if (last >= integer(*settings, "next_number", 1)) throwState("Somente lacunas abaixo do próximo número fiscal.");
  contract::LocalSEFAZRequest request;
  request.certificate_path = jsonFieldText(*profile, "certificate_path");
  // An A3 path sends no password. Any other path needs the stored A1 password, and an empty one is
  // refused here, before anything is written.
  if (!PdvA3Service::isA3(request.certificate_path)) {
    request.certificate_password = FiscalIssuerService::certificatePassword(_secrets).value_or("");
    if (request.certificate_password.empty()) throwState("Senha A1 não configurada.");
  }

  // 6. and 7. The row, recorded together with the checks.
  std::string id = newUuidV4();
  const std::string now = _store._now();
  const std::string cnpj = jsonFieldText(*company, "cnpj");
  // Any failure inside the transaction wipes the password before the original exception is
  // rethrown, so the secret does not outlive a refused request.
  try {
    sqlite::Transaction tx(db);
    // Checked again with `tx`, so the permission and the checks below are read within the same
    // transaction as the write.
    _store.requirePermission(operatorId, "fiscal.invalidate", &tx);
    // A number the authority never received (closed after cStat 217) or that it
    // rejected and the operator closed is a gap too.
    const nfce_queue::StateList closed =
        nfce_queue::stateList({FiscalState::RetiradaFilaConsulta217, FiscalState::RejeitadaEncerrada});
    // The order matches the placeholders: environment, series, the two bounds, then the closed
    // states' parameters for the NOT IN list.
    sqlite::Params params = {ambiente, serie, first, last};
    params.insert(params.end(), closed.params.begin(), closed.params.end());
    // Any model-65 row of this environment and series in the range blocks, whatever its state
    // (cancelled included), unless it is in one of the two closed states. The lowest such number
    // is reported.
    const Json used = tx.queryValue(
        "SELECT numero FROM fiscal_queue WHERE modelo='65' AND ambiente=? AND serie=? AND numero BETWEEN ? AND ? "
        "AND state NOT IN " +
            closed.sql + " ORDER BY numero LIMIT 1",
        params);
    // The number may come back as text or as a number; dump() prints a number such as 45 without
    // quotes.
    if (!used.is_null())
      throwState("Faixa contém número já emitido ou reservado: " +
                 (used.is_string() ? used.get<std::string>() : used.dump()));
    // The series is compared as text and the issuer as the company's CNPJ. Environment and year
    // are not filtered.
    if (tx.queryOne("SELECT 1 FROM imported_receipts WHERE model='65' AND series=? AND issuer_document=? AND "
                    "number BETWEEN ? AND ? LIMIT 1",
                    {std::to_string(serie), cnpj, first, last}))
      throwState("Faixa possui documento importado do emitente.");
    // Two ranges overlap when the stored start ≤ `last` and the stored end ≥ `first`. Stored
    // 40..49 against a new 45..60 gives 40 ≤ 60 and 49 ≥ 45, so it is blocked. Only the same
    // environment, series and year count, and local-failure rows never block.
    if (tx.queryOne("SELECT 1 FROM fiscal_inutilizacoes WHERE ambiente=? AND serie=? AND ano=? AND "
                    "numero_inicial<=? AND numero_final>=? AND status<>? LIMIT 1",
                    {ambiente, serie, year, last, first, std::string(status_words::kVoidingLocalFailure)}))
      throwState("Faixa já solicitada; consultar antes de nova tentativa.");
    // The newest local-failure row with exactly the same year, series, environment and bounds. A
    // failure row that only overlaps is not reused, and a new row is inserted.
    const Json repeat = tx.queryValue(
        "SELECT id FROM fiscal_inutilizacoes WHERE ambiente=? AND serie=? AND ano=? AND numero_inicial=? AND "
        "numero_final=? AND status=? ORDER BY created_at DESC LIMIT 1",
        {ambiente, serie, year, first, last, std::string(status_words::kVoidingLocalFailure)});
    if (repeat.is_string()) {
      id = repeat.get<std::string>();
      // Clears every answer field so nothing from the failed attempt survives into the new one.
      // `created_at` is kept.
      tx.run(
          "UPDATE fiscal_inutilizacoes SET operador_id=?, justificativa=?, status=?, "
          "protocolo='', cstat='', xml_pedido='', xml_retorno='', retorno='', updated_at=? WHERE id=?",
          {operatorId, justification, std::string(status_words::kVoidingAwaitingAnswer), now, id});
    } else {
      tx.run(
          "INSERT INTO fiscal_inutilizacoes(id, operador_id, ano, serie, ambiente, numero_inicial, numero_final, "
          "justificativa, status, protocolo, cstat, xml_pedido, xml_retorno, retorno, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', '', '', '', '', ?, ?)",
          {id, operatorId, year, serie, ambiente, first, last, justification,
           std::string(status_words::kVoidingAwaitingAnswer), now, now});
    }
    // Committed before the engine runs. If the process stops during the run, the row stays
    // awaiting an answer, and since only local failures are excluded above, it keeps blocking the
    // range.
    tx.commit();
  } catch (...) {
    wipeSecret(request.certificate_password);
    throw;
  }

  // 8. The engine, outside the transaction.
  request.acao = "inutilizar";
  request.emitente_cnpj = cnpj;
  request.uf = jsonFieldText(*company, "uf");
  // Only environment 1 is production; any other value is sent as homologation.
  request.ambiente = ambiente == 1 ? "producao" : "homologacao";
  request.ano = year;
  request.serie = serie;
  request.numero_inicial = first;
  request.numero_final = last;
  request.justificativa = justification;
  contract::LocalSEFAZResponse answer;
  bool engineMissing = false;
  try {
    // The request, password included, is moved into the client. Any exception becomes an answer
    // with only `error` set, so the row below is still updated and no engine error escapes.
    answer = NfceEngineClient(_runner, _limits).sefaz(std::move(request));
  } catch (const std::exception& failure) {
    engineMissing = std::string(failure.what()) == NfceEngineClient::kEngineMissing;
    answer = contract::LocalSEFAZResponse{};
    answer.error = failure.what();
  }

  // 9. to 11. The answer.
  const std::string& cstat = answer.cstat;
  const std::string& protocol = answer.protocolo;
  const std::string& sent = answer.xml_pedido;
  const std::string& returned = answer.xml_retorno;
  // The authority's reason is preferred. Without it, the engine's error text is stored and shown.
  const std::string why = answer.xmotivo.empty() ? answer.error : answer.xmotivo;
  // All five conditions must hold. The fixture's confirmed answer with only `xml_retorno` emptied
  // is not confirmed.
  const bool confirmed = answer.ok && answer.inutilizada && cstat == "102" && text::charCount(protocol) >= 10 &&
                         !returned.empty();
  // Nothing reached the authority: the engine did not run, or it refused before it had
  // signed a request (it answered without the request and without a status code).
  const bool notSent = !confirmed && sent.empty() && cstat.empty() && answer.http_status == 0 &&
                       (engineMissing || !answer.acao.empty());
  // A timeout answer that carries `xml_pedido` is not "not sent" and becomes pending. So does
  // unreadable output with an empty `acao` when the engine exists. A missing engine, or an answer
  // with `acao` but no request, status code or HTTP status, is a local failure.
  const std::string status(confirmed ? status_words::kVoidingDone
                           : notSent ? status_words::kVoidingLocalFailure
                                     : status_words::kVoidingPendingConsultation);
  // Written outside any transaction. If this write throws, the row keeps its awaiting status and
  // blocks the range.
  db.run(
      "UPDATE fiscal_inutilizacoes SET status=?, cstat=?, protocolo=?, xml_pedido=?, xml_retorno=?, retorno=?, "
      "updated_at=? WHERE id=?",
      {status, cstat, protocol, sent, returned, why, _store._now(), id});
  std::string message;
  if (confirmed)
    message = "Numeração inutilizada. Protocolo SEFAZ: " + protocol;
  else if (notSent)
    message = "Inutilização não enviada à SEFAZ: " + why + " Corrija e solicite a mesma faixa novamente.";
  else
    message = "Inutilização NÃO confirmada (cStat " + cstat + "). Não reenviar sem consulta à SEFAZ. " + why;
  return {{"status", status}, {"protocolo", protocol}, {"message", message}};
}

// A repeated local-failure row keeps its first `created_at`, so it sorts by the first attempt, not
// the last.
std::vector<Json> PdvInutilizacaoService::history(const std::string& operatorId) const {
  _store.requirePermission(operatorId, "receipts.view");
  return _store.database().query("SELECT * FROM fiscal_inutilizacoes ORDER BY created_at DESC LIMIT 250");
}

}  // namespace velmora
