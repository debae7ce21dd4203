#pragma once
// Test helpers of the fiscal settings area (tests only): a staffed company window with
// fiscal queue rows and voided ranges written directly.
#include <gtest/gtest.h>

#include <string>

#include "app/common/uuid.h"
#include "app/store/store_testing.h"

namespace velmora::fiscal_testing {

class FiscalStoreTest : public store_testing::StaffedStoreTest {
 protected:
  // A fiscal queue row holding `numero` (null when 0), for a sale that need not exist.
  void queue(int64_t numero, int64_t serie, int64_t ambiente, const std::string& modelo = "65") {
    auto& db = store().database();
    db.exec("PRAGMA foreign_keys=OFF");
    db.run(
        "INSERT INTO fiscal_queue(id, sale_id, state, updated_at, modelo, serie, numero, ambiente) "
        "VALUES (?, ?, 'pendente', '2026-01-01T00:00:00Z', ?, ?, ?, ?)",
        {newUuidV4(), newUuidV4(), modelo, serie, numero ? Json(numero) : Json(nullptr), ambiente});
    db.exec("PRAGMA foreign_keys=ON");
  }
  void voided(int64_t first, int64_t last, int64_t serie, int64_t ambiente, const std::string& status) {
    store().database().run(
        "INSERT INTO fiscal_inutilizacoes(id, operador_id, ano, serie, ambiente, numero_inicial, numero_final, "
        "justificativa, status, created_at, updated_at) VALUES (?, ?, 26, ?, ?, ?, ?, 'faixa sem uso', ?, "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        {newUuidV4(), admin, serie, ambiente, first, last, status});
  }
  // The settings row as "UF|ambiente|serie|next_number|enabled", or "(none)".
  std::string settingsRow() {
    auto row = store().database().queryOne(
        "SELECT uf || '|' || ambiente || '|' || serie || '|' || next_number || '|' || enabled AS r "
        "FROM fiscal_settings");
    return row ? (*row)["r"].get<std::string>() : "(none)";
  }
};

}  // namespace velmora::fiscal_testing
