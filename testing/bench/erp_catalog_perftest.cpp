// erp_catalog_perftest: times ErpCatalogSyncProduction::importCatalog on the app's own
// database file, which holds the store's one handle (and so the till's sales) for the
// whole transaction: 20,000 new products and 20,000 new clients (goal: under 5 s), then
// the same records again with everything linked (goal: under 3 s). Each repetition
// starts from a new company folder. Afterwards it prints the query plan of the client
// document lookup, which must search the document index rather than scan the clients.
//
//   build/bin/erp_catalog_perftest [repetitions]
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/erp/erp_catalog_sync_production.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kTenant = "EMPRESA_01";
constexpr int kRecords = 20'000;

std::vector<Json> products() {
  std::vector<Json> out;
  for (int i = 1; i <= kRecords; ++i) {
    char id[32], code[32], barcode[16];
    std::snprintf(id, sizeof id, "PRODERP_%06d", i);
    std::snprintf(code, sizeof code, "ERP-%06d", i);
    std::snprintf(barcode, sizeof barcode, "789%010d", i);
    out.push_back(Json{{"id", id}, {"code", code}, {"name", std::string("Produto ") + code},
                       {"price", (i % 1000) + 0.99}, {"barcode", barcode}, {"ncm", "21069090"}});
  }
  return out;
}

std::vector<Json> clients() {
  std::vector<Json> out;
  for (int i = 1; i <= kRecords; ++i) {
    char id[32], cpf[16];
    std::snprintf(id, sizeof id, "CLIERP_%06d", i);
    std::snprintf(cpf, sizeof cpf, "%011lld", 40000000000LL + i);
    out.push_back(Json{{"id", id}, {"name", std::string("Cliente ") + id}, {"document", cpf},
                       {"phone", "11987654321"}, {"logradouro", "Rua das Flores"}, {"numero", std::to_string(i)},
                       {"bairro", "Centro"}, {"cidade", "São Paulo"}, {"uf", "SP"}, {"cep", "01001000"},
                       {"codigo_municipio_ibge", "3550308"}});
  }
  return out;
}

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto productList = products();
  const auto clientList = clients();
  SystemClock clock;
  for (int r = 1; r <= repetitions; ++r) {
    testkit::TempDir dir;
    testkit::EnvGuard appData("APPDATA", dir.path().string());
    PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
    auto store = std::make_unique<LocalStore>(clock);
    auto& db = store->database();
    db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
    // Local clients the document lookup has to search among.
    {
      sqlite::Transaction tx(db);
      for (int i = 1; i <= kRecords; ++i)
        tx.run("INSERT INTO clients (id, name, document) VALUES (?, ?, ?)",
               {"local-" + std::to_string(i), "Local " + std::to_string(i), "123.456." + std::to_string(100000 + i)});
      tx.commit();
    }

    auto start = std::chrono::steady_clock::now();
    const Json first = ErpCatalogSyncProduction::importCatalog(*store, clientList, productList, kTenant, false);
    const double firstMs = millisSince(start);
    start = std::chrono::steady_clock::now();
    const Json second = ErpCatalogSyncProduction::importCatalog(*store, clientList, productList, kTenant, false);
    const double secondMs = millisSince(start);
    std::printf("run %d: new %.0f ms (goal < 5000) %s; linked %.0f ms (goal < 3000) %s\n", r, firstMs,
                first.dump().c_str(), secondMs, second.dump().c_str());
    if (r == repetitions) {
      std::printf("EXPLAIN QUERY PLAN (client document lookup):\n");
      for (const Json& row : db.query(
               "EXPLAIN QUERY PLAN SELECT id, document FROM clients WHERE replace(replace(replace(replace(replace("
               "trim(document),'.',''),'-',''),'/',''),' ',''),char(9),'') = '40000000001' LIMIT 2"))
        std::printf("  %s\n", row["detail"].get<std::string>().c_str());
    }
    store.reset();
    PdvCompanyProfile::initialize({});
  }
  return 0;
}
