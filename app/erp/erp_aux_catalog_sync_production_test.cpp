/*
 * Tests the auxiliary registers import at two levels. ErpAuxImportTest calls import() directly on
 * a store, writing local rows and outbox entries by hand. It then compares counters, rows, links,
 * and a snapshot of every table the import may touch. ErpAuxSyncTest links to a fake ERP, runs the
 * whole route and checks which URLs were requested, and that any page breaking the rules ends the
 * run with nothing written. Through the pdvctl command, killed at many points, it also checks that
 * each kind is kept whole or not at all.
 */
#include "app/erp/erp_aux_catalog_sync_production.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_testing.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/store/local_store.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
using testkit::failure;

// This tenant matches the id rule, unlike "EMP-01", which is used to show a refused tenant.
constexpr const char* kAuxTenant = "EMPRESA_01";
// This is the refusal an operator without settings.manage receives.
constexpr const char* kAuxDenied = "Acesso negado: Alterar configurações fiscais e gerais.";

Json auxRecord(const std::string& id, const std::string& name, const Json& extra = Json::object()) {
  // Every record carries the same "updated", which the link's remote_updated is checked against.
  // Extra keys are copied over afterwards, so they can also replace it.
  Json r{{"id", id}, {"name", name}, {"updated", "2026-03-01T10:00:00Z"}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

class ErpAuxImportTest : public ErpStoreTest {
 protected:
  void SetUp() override {
    ErpStoreTest::SetUp();
    // The registers database is opened before any test writes to its tables directly.
    PdvAuxCadastrosStore(store())._database();
  }
  using Counters = std::map<std::string, int64_t>;
  Counters import(const std::string& kind, const std::vector<Json>& records, bool updateLinked = true,
                  const std::string& operatorId = "") {
    // An empty operatorId means the admin.
    return ErpAuxCatalogSyncProduction::import(store(), kind, operatorId.empty() ? admin : operatorId, records,
                                               kAuxTenant, updateLinked);
  }
  static Counters counts(std::initializer_list<std::pair<const char*, int64_t>> set) {
    // All five counters start at zero unless given, matching what import() always returns.
    Counters out{{"added", 0}, {"updated", 0}, {"unchanged", 0}, {"conflicts", 0}, {"addresses_imported", 0}};
    for (const auto& [k, v] : set) out[k] = v;
    return out;
  }
  // A local register written straight into the table (no queued change).
  void local(const std::string& id, const std::string& kind, const std::string& name, const std::string& document) {
    store().database().run(
        "INSERT INTO pdv_aux_cadastros (id, kind, name, document, phone, email, notes, active, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, '11 3000-0000', 'loja@x.com', 'nota local', 1, '2025-01-01T00:00:00Z', "
        "'2025-01-01T00:00:00Z')",
        {id, kind, name, document});
  }
  void queue(const std::string& kind, const std::string& id) {
    // Inserts a pending local change for this row, which makes the import leave the row alone.
    store().database().run(
        "INSERT INTO pdv_aux_outbox (queue_id, kind, local_id, local_updated, queued_utc) VALUES (?, ?, ?, "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        {"q-" + id, kind, id});
  }
  std::optional<Json> row(const std::string& id) {
    return store().database().queryOne("SELECT * FROM pdv_aux_cadastros WHERE id = ?", {id});
  }
  std::optional<Json> linkOf(const std::string& erpId) {
    // Looks up the link by ERP id alone, across kinds and tenants.
    return store().database().queryOne("SELECT * FROM erp_aux_catalog_links WHERE erp_id = ?", {erpId});
  }
  // Everything an import may write, to show that a refused one wrote nothing.
  std::string contents() {
    std::string out;
    for (const char* table :
         {"pdv_aux_cadastros", "erp_aux_catalog_links", "pdv_aux_fiscal_data", "pdv_aux_outbox", "audit_log"}) {
      // Tables not made yet are skipped, so the snapshot compares the same way whether or not an
      // import created them.
      if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) continue;
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    }
    return out;
  }
};

TEST_F(ErpAuxImportTest, AnUnlinkedLocalSupplierIsAdoptedOnlyByItsNameAndSameDocumentDigits) {
  struct Case {
    const char* name;
    const char* kind;
    std::string localDocument;
    Json erpDocument;
    Counters result;
  };
  // Each case pairs a local row named "Ótica Sul Ltda" with an ERP record named "ÓTICA SUL LTDA",
  // which meet only through folding by text::toLower. Adoption needs equal document digits, a
  // non-empty ERP document and a kind other than categories.
  const Case cases[] = {
      {"same digits, other case", "suppliers", "12345678000195", "12.345.678/0001-95", counts({{"unchanged", 1}})},
      {"local document punctuated", "carriers", "12.345.678/0001-95", "12345678000195", counts({{"unchanged", 1}})},
      {"other digits", "suppliers", "99345678000195", "12.345.678/0001-95", counts({{"conflicts", 1}})},
      {"empty ERP document", "suppliers", "12345678000195", "", counts({{"conflicts", 1}})},
      {"a category is never adopted", "categories", "12345678000195", "12345678000195", counts({{"conflicts", 1}})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh local id each time means links left by earlier cases point elsewhere.
    const std::string localId = "local-" + std::to_string(++n);
    local(localId, c.kind, "Ótica Sul Ltda", c.localDocument);
    const Json before = *row(localId);
    const std::string erpId = "ERP_OTICA_" + std::to_string(n);
    Json erp = auxRecord(erpId, "ÓTICA SUL LTDA", {{"document", c.erpDocument}});
    EXPECT_EQ(import(c.kind, {erp}), c.result);
    // Adoption writes no texts, so the row is identical whether adopted or not.
    EXPECT_EQ(*row(localId), before);  // the local texts stay in every case
    const auto link = linkOf(erpId);
    // A link exists exactly when the case expects unchanged to be 1.
    EXPECT_EQ(link.has_value(), c.result.at("unchanged") == 1);
    if (link) {
      EXPECT_EQ((*link)["local_id"], localId);
      EXPECT_EQ((*link)["remote_updated"], "2026-03-01T10:00:00Z");
    }
    // Neither adoption nor conflict adds a row.
    EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_cadastros WHERE kind = ?", {c.kind}), 1);
    // Only registers are cleared, so the next case finds one row of that name; earlier links stay
    // but point at removed ids.
    store().database().run("DELETE FROM pdv_aux_cadastros");
  }
  // A queued local change blocks the adoption too.
  local("fila", "suppliers", "Ótica Sul Ltda", "12345678000195");
  queue("suppliers", "fila");
  EXPECT_EQ(import("suppliers", {auxRecord("ERP_OTICA_FILA", "ÓTICA SUL LTDA", {{"document", "12345678000195"}})}),
            counts({{"conflicts", 1}}));
}

TEST_F(ErpAuxImportTest, NewRecordsAreAddedWithTheirFieldsAndBadRecordsAreConflicts) {
  const std::string name250(250, 'a');
  // Of these thirteen records, three are added: FORN_0001, the 250-character name with ativo
  // false, and active 0. Ten are conflicts: a 251-character name, a 15-digit document, active as
  // text and as null, a long phone, email and notes, a short id, a repeated FORN_0001 and an empty
  // name.
  const std::vector<Json> records{
      auxRecord("FORN_0001", "  Fornecedor Um  ",
                {{"cpf_cnpj", "123.456.789-09"},
                 {"telefone", "41 3333-0000"},
                 {"email", "um@f.com"},
                 {"observacoes", "obs"},
                 {"endereco", {{"logradouro", "Rua A"}, {"cep", "80010-000"}, {"cidade", "Curitiba"}}},
                 {"rntrc", "12345"}}),
      auxRecord("FORN_0002", name250, {{"ativo", false}}),
      auxRecord("FORN_0003", "Zero", {{"active", 0}}),
      auxRecord("FORN_0004", std::string(251, 'b')),  // name too long
      auxRecord("FORN_0005", "Quinze", {{"document", std::string(15, '1')}}),
      auxRecord("FORN_0006", "Texto", {{"active", "1"}}),  // a text is not a flag
      auxRecord("FORN_0007", "Nulo", {{"active", nullptr}}),
      auxRecord("FORN_0008", "Fone", {{"phone", std::string(76, '9')}}),
      auxRecord("FORN_0009", "Mail", {{"email", std::string(201, 'm')}}),
      auxRecord("FORN_0010", "Notas", {{"notes", std::string(3001, 'n')}}),
      auxRecord("curto", "Id curto"),
      auxRecord("FORN_0001", "Repetido"),
      auxRecord("FORN_0011", ""),
  };
  // Only FORN_0001 brings address data, so addresses_imported is 1.
  EXPECT_EQ(import("suppliers", records), counts({{"added", 3}, {"conflicts", 10}, {"addresses_imported", 1}}));
  const auto one = store().database().queryOne(
      "SELECT c.* FROM pdv_aux_cadastros c JOIN erp_aux_catalog_links l ON l.local_id = c.id WHERE l.erp_id = "
      "'FORN_0001'");
  ASSERT_TRUE(one);
  // The name is stored trimmed and the CPF reduced to its 11 digits.
  EXPECT_EQ((*one)["name"], "Fornecedor Um");
  EXPECT_EQ((*one)["document"], "12345678909");
  EXPECT_EQ((*one)["phone"], "41 3333-0000");
  EXPECT_EQ((*one)["notes"], "obs");
  EXPECT_EQ((*one)["active"], 1);
  const Json fiscal =
      Json::parse(store()
                      .database()
                      .queryValue("SELECT fiscal_json FROM pdv_aux_fiscal_data WHERE local_id = ?", {(*one)["id"]})
                      .get<std::string>());
  // The fiscal JSON holds the CEP without its hyphen, along with the rntrc from the raw record.
  EXPECT_EQ(fiscal["cep"], "80010000");
  EXPECT_EQ(fiscal["rntrc"], "12345");
  EXPECT_EQ(store().database().queryValue("SELECT active FROM pdv_aux_cadastros WHERE name = 'Zero'"), 0);
  // The 250-character name passed the limit, and ativo false made it inactive.
  EXPECT_EQ(store().database().queryValue("SELECT active FROM pdv_aux_cadastros WHERE length(name) = 250"), 0);
  // Categories never get fiscal data.
  EXPECT_EQ(import("categories", {auxRecord("CAT_00001", "Bebidas", {{"logradouro", "Rua B"}, {"cep", "80010000"}})}),
            counts({{"added", 1}}));
  // The category's address keys are ignored, so the fiscal table still has only the supplier's
  // row.
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_fiscal_data"), 1);
  // One audit row per kind import.
  const auto audits =
      store().database().query("SELECT details FROM audit_log WHERE action = 'erp.aux_catalog_import' ORDER BY rowid");
  ASSERT_EQ(audits.size(), 2u);
  // The second audit row belongs to the categories import.
  EXPECT_EQ(audits[0]["details"], "tenant=EMPRESA_01 kind=suppliers added=3 updated=0 conflicts=10");
}

TEST_F(ErpAuxImportTest, LinkedRecordsFollowTheErpUnlessAChangeIsQueued) {
  ASSERT_EQ(import("carriers", {auxRecord("TRANS_001", "Transportes Rápidos"), auxRecord("TRANS_002", "Outra")}),
            counts({{"added", 2}}));
  const std::string id1 = linkOf("TRANS_001").value()["local_id"].get<std::string>();
  const std::string id2 = linkOf("TRANS_002").value()["local_id"].get<std::string>();

  // Without updateLinked: the texts stay, the fiscal data and remote_updated follow.
  Json renamed =
      auxRecord("TRANS_001", "Rápidos Ltda", {{"updated", "v2"}, {"logradouro", "Rua C"}, {"cep", "01001000"}});
  // Without updateLinked the record counts as unchanged, yet its address is merged and
  // remote_updated becomes "v2".
  EXPECT_EQ(import("carriers", {renamed}, false), counts({{"unchanged", 1}, {"addresses_imported", 1}}));
  EXPECT_EQ((*row(id1))["name"], "Transportes Rápidos");
  EXPECT_EQ((*linkOf("TRANS_001"))["remote_updated"], "v2");

  // With it: the texts and active follow.
  renamed["active"] = 0;
  renamed["updated"] = "v3";
  // With updateLinked, the name and active follow the ERP and the count moves to updated.
  EXPECT_EQ(import("carriers", {renamed}), counts({{"updated", 1}, {"addresses_imported", 1}}));
  EXPECT_EQ((*row(id1))["name"], "Rápidos Ltda");
  EXPECT_EQ((*row(id1))["active"], 0);

  // A queued local change wins; a name held by another local row is a clash; a linked
  // row that is gone is a conflict.
  queue("carriers", id1);
  // TRANS_001 is refused for the queued change on id1. TRANS_002, renamed to "RÁPIDOS LTDA", folds
  // to id1's current name, which is a clash. Neither row changes.
  EXPECT_EQ(import("carriers", {auxRecord("TRANS_001", "Nome Novo"), auxRecord("TRANS_002", "RÁPIDOS LTDA")}),
            counts({{"conflicts", 2}}));
  EXPECT_EQ((*row(id1))["name"], "Rápidos Ltda");
  EXPECT_EQ((*row(id2))["name"], "Outra");
  // The TRANS_002 link remains but its row is gone, which gives a conflict rather than a re-add.
  store().database().run("DELETE FROM pdv_aux_cadastros WHERE id = ?", {id2});
  EXPECT_EQ(import("carriers", {auxRecord("TRANS_002", "Outra")}), counts({{"conflicts", 1}}));
}

TEST_F(ErpAuxImportTest, RefusalsKeepNothingOfTheKind) {
  local("l1", "suppliers", "Local", "");
  // import() makes the link table before opening its transaction, so it is made here first;
  // otherwise a refused import would still change the snapshot.
  ErpAuxCatalogSyncProduction::_ensureLinks(store().database());  // made before the transaction
  const std::string before = contents();
  // Four refusals follow: a cashier, an unknown kind, a tenant with a hyphen and 2001 records.
  // None of them writes anything.
  EXPECT_EQ(failure([&] { import("suppliers", {auxRecord("FORN_0001", "Novo")}, true, cashier); }), kAuxDenied);
  EXPECT_EQ(failure([&] { ErpAuxCatalogSyncProduction::import(store(), "brands", admin, {}, kAuxTenant, true); }),
            "Empresa ou cadastro ERP inválido.");
  EXPECT_EQ(failure([&] { ErpAuxCatalogSyncProduction::import(store(), "suppliers", admin, {}, "EMP-01", true); }),
            "Empresa ou cadastro ERP inválido.");
  EXPECT_EQ(failure([&] { import("suppliers", std::vector<Json>(2001, auxRecord("FORN_0001", "X"))); }),
            "Lote maior que 2000 cadastros.");
  EXPECT_EQ(contents(), before);
}

TEST_F(ErpAuxImportTest, AnOlderLinkTableGetsItsRemoteVersionColumn) {
  auto& db = store().database();
  // The link table is made as it was without remote_updated; the import adds the column and fills
  // it.
  db.exec(
      "CREATE TABLE erp_aux_catalog_links (tenant TEXT NOT NULL, kind TEXT NOT NULL, erp_id TEXT NOT NULL, "
      "local_id TEXT NOT NULL, updated_utc TEXT NOT NULL, PRIMARY KEY (tenant, kind, erp_id), "
      "UNIQUE (tenant, kind, local_id))");
  EXPECT_EQ(import("categories", {auxRecord("CAT_00001", "Bebidas")}), counts({{"added", 1}}));
  EXPECT_EQ((*linkOf("CAT_00001"))["remote_updated"], "2026-03-01T10:00:00Z");
}

// ---- the fetch, against the fake ERP ----

class ErpAuxSyncTest : public erp_testing::ErpPdvctlTest {
 protected:
  static Json scenario(const Json& aux) {
    // Builds the link scenario with an "aux" part that describes the fake's auxiliary pages.
    Json s = linkScenario();
    s["aux"] = aux;
    return s;
  }
  void linkWith(const Json& s) {
    link(s);
    // Requests made while linking are counted here, so requested() lists only the ones made
    // afterwards.
    _linkRequests = fake->journal().size();
  }
  std::vector<std::string> requested() {
    std::vector<std::string> out;
    const auto all = fake->journal();
    for (size_t i = _linkRequests; i < all.size(); ++i) out.push_back(all[i]["target"].get<std::string>());
    return out;
  }
  std::string contents() {
    std::string out;
    // Works like ErpAuxImportTest::contents but without the outbox.
    for (const char* table : {"pdv_aux_cadastros", "erp_aux_catalog_links", "pdv_aux_fiscal_data", "audit_log"}) {
      if (!store().database().queryOne("SELECT 1 FROM sqlite_master WHERE name = ?", {table})) continue;
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump() + "\n";
    }
    return out;
  }
  size_t _linkRequests = 0;
};

TEST_F(ErpAuxSyncTest, AllThreeKindsAreFetchedThenImportedKindByKind) {
  // The same ERP id under suppliers and carriers is fine; an empty page is accepted.
  const Json shared = Json{{"id", "SHARED_01"}, {"name", "Mesma Empresa"}, {"logradouro", ""}, {"cep", ""}};
  Json suppliers = Json::array();
  // 151 suppliers need two pages of 100.
  for (int n = 1; n <= 150; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "FORN_%04d", n);
    suppliers.push_back(
        Json{{"id", id}, {"name", "Fornecedor " + std::to_string(n)}, {"logradouro", "Rua"}, {"cep", "80010000"}});
  }
  suppliers.push_back(shared);
  linkWith(scenario({{"suppliers", suppliers}, {"carriers", Json::array({shared})}, {"categories", Json::array()}}));
  const auto result = ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(admin);
  // 152 are added: 151 suppliers and 1 carrier. There are 150 addresses, since the shared record's
  // are empty. The categories list is empty and still accepted.
  EXPECT_EQ(result, (std::map<std::string, int64_t>{{"added", 152},
                                                    {"updated", 0},
                                                    {"unchanged", 0},
                                                    {"conflicts", 0},
                                                    {"addresses_imported", 150},
                                                    {"suppliers", 151},
                                                    {"carriers", 1},
                                                    {"categories", 0}}));
  const std::string status = "/api/gestao/sorvane/v1/status?empresa=EMPRESA_01&terminal=CX-01";
  auto page = [](const char* kind, int n) {
    return std::string("/api/gestao/sorvane/v1/cadastros-auxiliares/") + kind +
           "?empresa=EMPRESA_01&page=" + std::to_string(n) + "&terminal=CX-01";
  };
  // The status request comes first, then every page of every kind in kinds() order, all before any
  // import.
  EXPECT_EQ(requested(), (std::vector<std::string>{status, page("suppliers", 1), page("suppliers", 2),
                                                   page("carriers", 1), page("categories", 1)}));
  // There are three audit rows, one per kind, including the empty categories list.
  EXPECT_EQ(store().database().queryValue(
                "SELECT COUNT(*) FROM audit_log WHERE action = 'erp.aux_catalog_import' AND operator_id = ?", {admin}),
            3);
  // The second run finds every record linked and adds nothing.
  const auto again = ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(admin, false);
  EXPECT_EQ(again.at("added"), 0);
  EXPECT_EQ(again.at("unchanged"), 152);
  EXPECT_EQ(store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_cadastros"), 152);
}

TEST_F(ErpAuxSyncTest, APageThatBreaksTheRulesEndsTheRunBeforeAnyWrite) {
  const char* contract = "Resposta do cadastro ERP sem contrato válido.";
  const char* paging = "Paginação auxiliar acima do limite seguro.";
  Json noCep = Json::array({Json{{"id", "FORN_0001"}, {"name", "Sem CEP"}, {"logradouro", "Rua"}},
                            Json{{"id", "FORN_0002"}, {"name", "Com"}, {"logradouro", "Rua"}, {"cep", "1"}}});
  Json repeated = Json{{"count", 150}};
  struct Case {
    const char* name;
    Json aux;
    const char* message;
  };
  auto over = [](const char* kind, const char* page, const Json& patch) { return Json{{kind, {{page, patch}}}}; };
  // Each case breaks one page rule, and l1 and every table must stay as before. The contract
  // breaks (per_page, page as text, read_only, contract, type, terminal, missing next_page) share
  // one message; the others hit the first-item, page size, item and paging messages.
  const Case cases[] = {
      {"per_page 50",
       {{"suppliers", {{"count", 3}}}, {"overrides", over("suppliers", "1", {{"per_page", 50}})}},
       contract},
      {"page as text",
       {{"suppliers", {{"count", 3}}}, {"overrides", over("suppliers", "1", {{"page", "1"}})}},
       contract},
      {"read_only missing",
       {{"carriers", {{"count", 3}}}, {"overrides", over("carriers", "1", {{"remove", {"read_only"}}})}},
       contract},
      {"read_only false", {{"overrides", over("categories", "1", {{"read_only", false}})}}, contract},
      {"other contract", {{"overrides", over("categories", "1", {{"contract", "sorvane-erp/v1"}})}}, contract},
      {"other type", {{"overrides", over("carriers", "1", {{"type", "suppliers"}})}}, contract},
      {"other terminal", {{"overrides", over("suppliers", "1", {{"terminal", "CX-02"}})}}, contract},
      {"next_page missing", {{"overrides", over("suppliers", "1", {{"remove", {"next_page"}}})}}, contract},
      {"first supplier without cep",
       {{"suppliers", noCep}},
       "A API de fornecedores/transportadoras ainda não disponibiliza endereços. Atualize a integração do ERP antes de "
       "sincronizar."},
      {"101 items", {{"categories", {{"count", 101}}}, {"page_size", 101}}, "Página auxiliar acima do limite."},
      {"id repeated across pages",
       {{"suppliers", repeated},
        {"overrides",
         over("suppliers", "2",
              {{"items",
                Json::array({Json{{"id", "FORNERP_000001"}, {"name", "X"}, {"logradouro", ""}, {"cep", ""}}})}})}},
       "Cadastro ERP duplicado ou inválido."},
      {"numeric id",
       {{"categories", Json::array({Json{{"id", 12345678}, {"name", "X"}}})}},
       "Cadastro ERP duplicado ou inválido."},
      {"next_page 3 after 1",
       {{"suppliers", {{"count", 250}}}, {"overrides", over("suppliers", "1", {{"next_page", 3}})}},
       paging},
      {"next_page 21 after 20",
       {{"categories", {{"count", 2000}}}, {"overrides", over("categories", "20", {{"next_page", 21}})}},
       paging},
  };
  // The registers database and a local row exist before the snapshot, so a run that wrote anything
  // would show a difference.
  PdvAuxCadastrosStore(store())._database();
  store().database().run(
      "INSERT INTO pdv_aux_cadastros (id, kind, name, created_at, updated_at) VALUES ('l1', 'suppliers', 'Local', "
      "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  const std::string before = contents();
  bool linked = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case links; later ones restart the fake with the new scenario and keep the link.
    if (!linked)
      linkWith(scenario(c.aux));
    else
      startFake(scenario(c.aux));
    linked = true;
    EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(admin); }), c.message);
    // Pages of earlier kinds may already have been read before the failure, yet nothing is
    // imported.
    EXPECT_EQ(contents(), before);
  }
}

TEST_F(ErpAuxSyncTest, FlagsLinkAndPermissionAreChecked) {
  // Without a link, the run stops at once.
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(admin); }),
            "Vínculo ERP necessário.");
  linkWith(scenario({{"suppliers", {{"count", 2}}}}));
  // A cashier: every page is read, then the first kind's transaction refuses it.
  ErpAuxCatalogSyncProduction::_ensureLinks(PdvAuxCadastrosStore(store())._database());
  const std::string before = contents();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(cashier); }), kAuxDenied);
  EXPECT_EQ(contents(), before);
  // With the ERP mode turned off through setFlags, the run is refused without making a new
  // request.
  setFlags(false, true);
  const size_t requests = requested().size();
  EXPECT_EQ(failure([&] { ErpCatalogRoutes(*bridge()).synchronizeAuxiliaryCatalog(admin); }),
            "Integração ERP desabilitada para este terminal.");
  EXPECT_EQ(requested().size(), requests);
}

TEST_F(ErpAuxSyncTest, ThroughPdvctlEachKindIsKeptWholeOrNotAtAllWhenKilled) {
  // Links through pdvctl with 370 records: 300 suppliers, 50 carriers and 20 categories.
  linkThroughPdvctl(
      scenario({{"suppliers", {{"count", 300}}}, {"carriers", {{"count", 50}}}, {"categories", {{"count", 20}}}}));
  // A cashier's run exits with code 1 and the settings.manage refusal.
  EXPECT_EQ(run({"action=registers-import", "actor=" + cashier}, 1)["error"], kAuxDenied);
  // Per kind: registers, links and audit rows.
  auto footprint = [&](const char* kind) {
    // Reopens the store to see what the separate pdvctl process committed, then returns a kind's
    // counts of registers, links and audit rows.
    reopen();
    auto& d = store().database();
    return Json::array({d.queryValue("SELECT COUNT(*) FROM pdv_aux_cadastros WHERE kind = ?", {kind}),
                        d.queryValue("SELECT COUNT(*) FROM erp_aux_catalog_links WHERE kind = ?", {kind}),
                        d.queryValue("SELECT COUNT(*) FROM audit_log WHERE action = 'erp.aux_catalog_import' AND "
                                     "details LIKE ?",
                                     {std::string("% kind=") + kind + " %"})});
  };
  const std::pair<const char*, int> whole[] = {{"suppliers", 300}, {"carriers", 50}, {"categories", 20}};
  auto reset = [&] {
    auto& d = store().database();
    for (const char* table : {"pdv_aux_cadastros", "erp_aux_catalog_links", "pdv_aux_fiscal_data"})
      d.run(std::string("DELETE FROM ") + table);
    d.run("DELETE FROM audit_log WHERE action = 'erp.aux_catalog_import'");
  };
  EXPECT_EQ(footprint("suppliers"), Json::array({0, 0, 0}));
  int64_t events = 0;
  for (int i = 0; i < 2; ++i) {
    // A crash point beyond every event lets the run finish and report how many events it went
    // through. reset() then clears its writes, so the next run starts empty.
    const Json full = run({"action=registers-import", "actor=" + admin, "crash_at=1000000000"});
    ASSERT_EQ(full["counters"]["added"], 370);
    events = full["events"].get<int64_t>();
    reset();
  }
  // More than three events per record means the kill points below fall across every kind.
  ASSERT_GT(events, 370 * 3);
  int killed = 0;
  for (const int64_t at :
       {int64_t{1}, int64_t{7}, events / 5, events / 2, events - 200, events - 3, events - 1, events}) {
    SCOPED_TRACE(at);
    const auto r = ctl({"action=registers-import", "actor=" + admin, "crash_at=" + std::to_string(at)});
    if (r.signal == SIGKILL) ++killed;
    EXPECT_EQ(store().database().queryValue("PRAGMA integrity_check"), "ok");
    for (const auto& [kind, n] : whole) {
      const Json after = footprint(kind);
      // Each kind is all-or-nothing: either no rows, or n registers, n links and one audit row.
      EXPECT_TRUE(after == Json::array({0, 0, 0}) || after == Json::array({n, n, 1})) << kind << after.dump();
    }
    reset();
  }
  EXPECT_EQ(killed, 8);
  // A run after a kill that kept the first kinds, then one more: no duplicates.
  ctl({"action=registers-import", "actor=" + admin, "crash_at=" + std::to_string(events - 1)});
  reopen();
  const int64_t kept = store().database().queryValue("SELECT COUNT(*) FROM pdv_aux_cadastros").get<int64_t>();
  EXPECT_TRUE(kept == 0 || kept == 300 || kept == 350) << kept;
  // The next run adds only the rest. The one after adds none and counts all 370 as updated, so
  // pdvctl's import updates linked rows.
  EXPECT_EQ(run({"action=registers-import", "actor=" + admin})["counters"]["added"], 370 - kept);
  const Json again = run({"action=registers-import", "actor=" + admin})["counters"];
  EXPECT_EQ(again["added"], 0);
  EXPECT_EQ(again["updated"], 370);
  for (const auto& [kind, n] : whole) EXPECT_EQ(footprint(kind)[0], n) << kind;
  // There are still 300 supplier links, so the reruns made no duplicate links.
  EXPECT_EQ(footprint("suppliers")[1], 300);
}

TEST_F(ErpAuxSyncTest, StockAndEmployeeActionsThroughPdvctl) {
  Json s = scenario(Json::object());
  s["employees"] = Json{{"count", 3}};
  linkThroughPdvctl(s);
  // Employees need their own permission, and the admin's run adds three with no conflicts.
  EXPECT_EQ(run({"action=employees", "actor=" + cashier}, 1)["error"],
            "Acesso negado: Cadastrar funcionários e definir autoridades.");
  EXPECT_EQ(run({"action=employees", "actor=" + admin})["counters"],
            (Json{{"added", 3}, {"conflicts", 0}, {"existing", 0}}));
  // A stock preview is refused before the catalog has been synced.
  EXPECT_EQ(run({"action=stock-preview"}, 1)["error"], "Sincronize primeiro os cadastros do ERP.");
  reopen();
  store().database().run("INSERT INTO products(id, sku, name, price_cents, stock) VALUES ('p1', 'p1', 'P', 1, 7.5)");
  // Applying stock is refused for this company with the stated reason, and after reopening the
  // product's stock is still 7.5.
  EXPECT_EQ(run({"action=stock-apply", "actor=" + admin}, 1)["error"],
            "Conciliação de estoque bloqueada nesta empresa: vendas do PDV ainda não são lançadas comercialmente no "
            "ERP. Aplicar agora poderia restaurar estoque vendido e gerar duplicidade.");
  reopen();
  EXPECT_EQ(store().database().queryValue("SELECT stock FROM products WHERE id = 'p1'"), 7.5);
}

}  // namespace
}  // namespace velmora
