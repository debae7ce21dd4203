// LocalStore: the company row and the company preferences.
#include "app/common/app_error.h"
#include "app/store/local_store.h"

namespace velmora {

Json LocalStore::company() {
  auto row = database().queryOne("SELECT id, name, cnpj, uf FROM company LIMIT 1");
  if (!row) throwState("Empresa não configurada.");
  return *row;
}

}  // namespace velmora
