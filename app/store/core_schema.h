#pragma once
// The core schema of sorvane.db: the statements that create a new database (schema
// version 1) and the upgrade steps V2 to V19. LocalStore runs them inside its open
// transaction; a failing statement fails its step and the whole open.
#include <string>
#include <vector>

#include "app/store/sqlite_db.h"

namespace velmora::core_schema {

constexpr int kVersion = 19;

// The fiscal queue's final states, as the overview's count of pending requests names them:
// the partial index of the open requests (V18) is built on exactly this list, so that a
// statement that states it word for word is answered from the index.
inline constexpr const char* kFinalQueueStates =
    "('autorizada','cancelada','dispensada_recibo','retirada_fila','rejeitada_encerrada',"
    "'retirada_fila_numerada','retirada_fila_consulta_217','retirada_fila_operador_sem_envio',"
    "'retirada_fila_operador_pendencia_fiscal')";
// The audit actions of a sale's cancellation, as the shift report's read of cancellations
// after a closing names them; the partial index of those audit rows (V18) is built on
// exactly this list.
inline constexpr const char* kCancellationAuditActions =
    "('sale.cancel_non_fiscal','sale.cancel_after_sefaz','sale.cancel_only_coupon_still_authorized')";
// The cash session a cancellation audit row names (null for details that are not JSON), as
// the index of those rows by session (V19) is built on it: a statement that states it word
// for word finds a session's rows through the index.
inline constexpr const char* kCancellationCashId =
    "(CASE WHEN json_valid(details) THEN json_extract(details,'$.cash_id') END)";

// The schema-1 statements, in their order.
const std::vector<std::string>& schemaStatements();
// The statements of upgrade step `step` (2 to 19), in their order.
const std::vector<std::string>& upgradeStatements(int step);

// Runs upgrade step `step` on the open transaction. Step 7 runs each ALTER TABLE only
// when its table exists; every other statement runs unconditionally.
void runUpgrade(sqlite::Executor& tx, int step);
// A new database: the schema statements, then V2 to V19.
void create(sqlite::Executor& tx);
// An existing database at `version` (1 to 18): every step above it, ascending.
void upgradeFrom(sqlite::Executor& tx, int version);

}  // namespace velmora::core_schema
