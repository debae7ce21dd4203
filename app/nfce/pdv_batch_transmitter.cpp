// The batch transmission of pending NFC-e.
#include "app/nfce/pdv_batch_transmitter.h"

#include <thread>

#include "app/common/app_error.h"
#include "app/store/nfce_queue_record.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/fiscal_state.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

// The lane's batch mark, held for one run.
struct BatchClaim {
  // Throws when the lane refuses the batch mark. The destructor gives the mark back on every exit
  // from sendAll, exceptions included.
  explicit BatchClaim(PdvFiscalPriorityLane& lane) : lane(lane) {
    if (!lane.claimBatch()) throwState("Transmissao em lote em andamento.");
  }
  ~BatchClaim() { lane.endBatch(); }
  BatchClaim(const BatchClaim&) = delete;
  BatchClaim& operator=(const BatchClaim&) = delete;
  PdvFiscalPriorityLane& lane;
};

// The states a batch takes up while nothing was transmitted; after a transmission only
// `pendente_consulta` (a consultation).
constexpr FiscalState kUnsentStates[] = {
    FiscalState::AguardandoPreparacao, FiscalState::PendenteDados,    FiscalState::AguardandoMotorFiscal,
    FiscalState::ErroPreparacao,       FiscalState::AssinadaSemEnvio, FiscalState::AguardandoConexao,
    FiscalState::ContingenciaPendente,
};

// The rule of isSafeCandidate on the two values.
bool safeCandidate(const std::string& state, int64_t attempts) {
  // With zero attempts, any state of the unsent list qualifies. With one or more, only
  // `pendente_consulta` qualifies, e.g. `transmitindo` with attempts 1 is skipped. Negative
  // attempts are never taken.
  if (attempts == 0) return isStateOneOf(state, kUnsentStates);
  return attempts >= 1 && isState(state, FiscalState::PendenteConsulta);
}

}  // namespace

PdvBatchTransmitter::PdvBatchTransmitter(LocalStore& store, NfceEmissionService emission, PdvFiscalPriorityLane& lane,
                                         Connectivity online)
    : _store(store), _emission(std::move(emission)), _lane(lane), _online(std::move(online)) {}

PdvBatchTransmitter::PdvBatchTransmitter(AppServices& services)
    : PdvBatchTransmitter(
          services.store(), NfceEmissionService(services), services.fiscalLane(),
          [&connectivity = services.connectivity()] { return connectivity.hasExternalConnection().result(); }) {}

bool PdvBatchTransmitter::isSafeCandidate(const Json& row) {
  // A missing or null `attempts` counts as zero.
  const Json attemptsValue = row.value("attempts", Json());
  return safeCandidate(jsonFieldText(row, "state"), attemptsValue.is_null() ? 0 : nfce_queue::attempts(row));
}

PdvBatchResult PdvBatchTransmitter::sendAll(const std::function<void(const PdvBatchProgress&)>& onProgress,
                                            const std::string& operatorId, const std::function<bool()>& cancelled,
                                            const std::optional<std::set<std::string>>& saleIds) const {
  // The claim is taken before the permission check, so a concurrent batch is refused with
  // "Transmissao em lote em andamento." first.
  const BatchClaim claim(_lane);
  PdvBatchProgress counters;
  auto report = [&](const std::string& text) {
    PdvBatchProgress progress = counters;
    progress.message = text;
    onProgress(progress);
  };
  // A null `cancelled` means the run is never stopped.
  auto stopRequested = [&] { return cancelled && cancelled(); };

  // The permission and contingency checks throw before any row is read or any progress reported.
  _store.requirePermission(operatorId, "fiscal.emit");
  if (_store.companyPreferences().value("company_contingency_manual", Json()) == Json("true"))
    throwState("Contingência manual ativa. Desative o modo manual antes de transmitir cupons pendentes à SEFAZ.");

  // The queue may hold hundreds of thousands of settled rows: the state index picks the
  // open ones first (CROSS JOIN keeps the queue as the outer loop), and only the rows the
  // rule keeps are held. The state list is the rule's, so the result is the same.
  std::vector<Json> candidates;
  {
    // The query takes the union of the rule's states, and `safeCandidate` still filters each row
    // below.
    std::vector<FiscalState> states(std::begin(kUnsentStates), std::end(kUnsentStates));
    states.push_back(FiscalState::PendenteConsulta);
    const nfce_queue::StateList taken = nfce_queue::stateList(states);
    sqlite::Statement rows(
        _store.database(),
        "SELECT q.sale_id,q.state,q.attempts,s.number FROM fiscal_queue q CROSS JOIN sales s ON s.id=q.sale_id "
        "WHERE q.state IN " +
            taken.sql + " AND q.queue_hidden=0 AND s.status='concluida' ORDER BY s.number ASC");
    rows.bindAll(taken.params);
    while (rows.step()) {
      const auto type = rows.columnType(2);
      // The `attempts` column may be an integer, NULL (taken as 0) or another type, which goes
      // through `nfce_queue::attempts`.
      const int64_t attempts = type == sqlite::Statement::Type::Integer ? rows.columnInt64(2)
                               : type == sqlite::Statement::Type::Null
                                   ? 0
                                   : nfce_queue::attempts(Json{{"attempts", rows.column(2)}});
      if (!safeCandidate(rows.columnText(1), attempts)) continue;
      const std::string saleId = rows.columnText(0);
      // With `saleIds` present, only those sales are kept, and an empty set leaves no candidate.
      // Without it, every candidate is kept.
      if (saleIds && !saleIds->count(saleId)) continue;
      candidates.push_back(Json{{"sale_id", saleId}, {"attempts", attempts}, {"number", rows.column(3)}});
    }
  }
  // The total counts the filtered candidates; "Fila pronta." goes out with zero processed.
  counters.total = static_cast<int>(candidates.size());
  report("Fila pronta.");

  for (const Json& row : candidates) {
    // Stop and connection are checked before each document, so a row never reached keeps its
    // state.
    if (stopRequested()) {
      counters.message = "Interrompido. Fila restante preservada.";
      return counters;
    }
    if (!_online()) {
      counters.message = "Sem conexao externa. Fila restante preservada.";
      return counters;
    }
    const std::string saleId = jsonFieldText(row, "sale_id");
    const std::string number = jsonFieldText(row, "number");
    // A row with attempts goes through `recover` (a consultation of the same key), never through a
    // new `issue`.
    const bool consult = row["attempts"].get<int64_t>() > 0;
    report("Venda #" + number + (consult ? ": consultando..." : ": emitindo..."));
    std::optional<NfceEmissionOutcome> outcome;
    std::string failure;
    try {
      outcome = _lane.bulk([&] {
        // Checked again inside the lane, so a stop asked while the job waited behind the cashier
        // takes effect before the document is touched.
        if (stopRequested()) throwState("Lote interrompido pelo operador.");
        return consult ? _emission.recover(operatorId, saleId) : _emission.issue(operatorId, saleId);
      });
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // A thrown document counts as failed and processed, and the batch goes on to the next one.
    if (!outcome) {
      ++counters.failed;
      report("Venda #" + number + ": " + failure);
    } else if (outcome->fiscalStatus == FiscalState::Autorizada) {
      ++counters.authorized;
    } else if (!consult && outcome->fiscalStatus == FiscalState::AguardandoConexao) {
      ++counters.processed;
      counters.message = "Venda #" + number + ": conexao SEFAZ indisponivel. Fila restante preservada.";
      report(counters.message);
      return counters;
    } else if (consult || outcome->fiscalStatus == FiscalState::PendenteConsulta) {
      ++counters.inconclusive;
      ++counters.processed;
      counters.message =
          "Venda #" + number + ": retorno inconclusivo. Reenvio automatico bloqueado; consultar a mesma chave.";
      report(counters.message);
      return counters;
    } else {
      ++counters.failed;
      report("Venda #" + number + ": " + outcome->message);
    }
    // Each document that did not end the run adds to processed, whether it was authorised or
    // failed.
    ++counters.processed;
    report("Processados " + std::to_string(counters.processed) + " de " + std::to_string(counters.total));
    std::this_thread::yield();  // a turn for the others between two documents
  }
  return counters;
}

}  // namespace velmora
