/*
 * Tests for ErpNfe55Routes against a fake ERP started per scenario. Each test links the store,
 * runs a route, and checks the thrown message, the order of paths the fake recorded and the JSON
 * bodies it received. The billing test covers key checks and every echoed field. The sync tests
 * cover the no-save path, the save-then-confirm path and each refusal, including how far each
 * request sequence got.
 */
#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/nfe55/erp_nfe55_routes.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;

class ErpNfe55RoutesTest : public erp_testing::ErpStoreTest {
 protected:
  // The full paths as the fake records them: the two routes under the bridge's API base, and the
  // save path outside it.
  static constexpr const char* kBilling = "/api/gestao/sorvane/v1/nfe55/cobranca";
  static constexpr const char* kSync = "/api/gestao/sorvane/v1/nfe55/sync-status";
  static constexpr const char* kSave = "/api/gestao/nfe/manual/salvar";

  // An access key of the fixture's company, of `model` ("55" or "65").
  static std::string accessKey(const std::string& model = "55") {
    // 20 digits, the two-character model at offset 20, then 22 more, for 44 in total. So
    // accessKey("65") differs from a valid key only where nfe55RouteKey looks.
    return "35251211222333000181" + model + "001000000015112345678" + "9";
  }
  // A valid sync record with an 11-digit recipient. `extra` overrides single fields, which is how
  // each refusal case breaks one thing at a time.
  static Json record(const Json& extra = Json::object()) {
    Json r{{"chave_acesso", accessKey()},
           {"numero", 15},
           {"serie", "1"},
           {"status", "autorizada"},
           {"ambiente", "producao"},
           {"xml", "<nfeProc>...</nfeProc>"},
           {"sobrescrever_duplicidade_xml", false},
           {"destinatario_documento", "12345678909"},
           {"total", 150.5}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
  }
};

TEST_F(ErpNfe55RoutesTest, BillingTitlesTakeOnlyAModel55KeyAndCheckEveryEcho) {
  // The key is checked before the link, and an NFC-e key is never sent.
  for (const std::string& key : {accessKey("65"), accessKey().substr(1), accessKey() + "1", std::string(44, 'a')}) {
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55BillingTitles(key, "integ_0001"); }, &kind),
              "Chave inválida.")
        << key;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // A valid key with no link fails on the missing link instead.
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55BillingTitles(accessKey(), "integ_0001"); }),
            "Vincule o ERP.");
  link();
  startFake(erp_testing::linkScenario());
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55BillingTitles(accessKey("65"), "integ_0001"); }),
            "Chave inválida.");
  // An invalid key sent after linking still reaches nothing, not even the status request.
  EXPECT_TRUE(fake->journal().empty());

  const Json answer = ErpNfe55Routes(*bridge()).nfe55BillingTitles(accessKey(), "integ_0001");
  EXPECT_EQ(answer["titulos"][0]["id"], "tit_nfe_0001");
  EXPECT_EQ(fake->paths(), (std::vector<std::string>{"/api/gestao/sorvane/v1/status", kBilling}));
  // The billing body carries the linked company and terminal from the fake's link scenario, plus
  // the key and integration passed in.
  EXPECT_EQ(
      fake->postedBodies(kBilling)[0],
      (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}, {"chave", accessKey()}, {"integracao", "integ_0001"}}));

  // Each scenario breaks one field of the billing answer, and every one must be refused with the
  // same message.
  for (const Json& broken :
       {Json{{"bank_registered", nullptr}}, Json{{"bank_registered", true}}, Json{{"contract", "pdv-nfe55-billing/v2"}},
        Json{{"company", "OUTRA_EMPRESA"}}, Json{{"terminal", "CX-02"}}, Json{{"chave", accessKey("65")}},
        Json{{"integracao", "integ_0002"}}}) {
    startFake(erp_testing::linkScenario({{"nfe55_billing", broken}}));
    EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55BillingTitles(accessKey(), "integ_0001"); }),
              "Resposta de cobrança do ERP inválida.")
        << broken.dump();
  }
}

TEST_F(ErpNfe55RoutesTest, SyncSavesOnlyWhatTheErpLacksAndConfirmsTheSavedInvoice) {
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(record()); }), "Vincule o ERP.");
  link();

  // The ERP already holds it: one reconciliation, no save.
  startFake(erp_testing::linkScenario({{"nfe55", {{"held", Json::array({accessKey()})}}}}));
  // Where the sync is expected to return normally, failure's text is compared with "(ok)".
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(record()); }), "(ok)");
  EXPECT_EQ(fake->paths(), (std::vector<std::string>{"/api/gestao/sorvane/v1/status", kSync}));

  // It does not: the save over a copy of the record, then a second reconciliation.
  startFake(erp_testing::linkScenario());
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(record()); }), "(ok)");
  // Status, reconciliation, save, and reconciliation again, in that order.
  EXPECT_EQ(fake->paths(), (std::vector<std::string>{"/api/gestao/sorvane/v1/status", kSync, kSave, kSync}));
  const Json expectedQuestion{
      {"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}, {"chave", accessKey()}, {"destinatario", "12345678909"}};
  // Both reconciliations post the same question, so the second asks about the same key and
  // recipient.
  EXPECT_EQ(fake->postedBodies(kSync), (std::vector<Json>{expectedQuestion, expectedQuestion}));
  Json expectedSave = record();
  expectedSave["empresa"] = "EMPRESA_01";
  // The client id comes from the fake's first reconciliation answer and goes into the save.
  expectedSave["cliente"] = "cli_0000000001";
  expectedSave["sobrescrever_duplicidade_xml"] = false;
  EXPECT_EQ(fake->postedBodies(kSave), std::vector<Json>{expectedSave});
  // Asked again, the ERP holds it now: nothing is saved twice.
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(record()); }), "(ok)");
  EXPECT_EQ(fake->postedBodies(kSave).size(), 1u);

  // A save answer's `serie` as the number 1 still matches the record's "1".
  startFake(erp_testing::linkScenario({{"nfe55", {{"save", {{"serie", 1}}}}}}));
  EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(record()); }), "(ok)");
}

TEST_F(ErpNfe55RoutesTest, SyncRefusals) {
  link();
  Json withoutKey = record();
  withoutKey.erase("chave_acesso");
  struct Case {
    Json record;
    Json nfe55;  // the fake's `nfe55` scenario
    std::string expected;
    // Each case lists how far the request sequence got. An empty list means the record was refused
    // before any reconciliation.
    std::vector<std::string> paths;  // what reached the fake after the status request
  };
  // The first four cases fail on the record itself. The rest fail at the first or second
  // reconciliation, on the client id, or on the save's echo.
  const std::vector<Case> cases = {
      {record({{"chave_acesso", accessKey("65")}}), Json::object(), "Documento inválido.", {}},
      {record({{"destinatario_documento", "123456789012"}}), Json::object(), "Documento inválido.", {}},
      {record({{"destinatario_documento", "123.456.789-09"}}), Json::object(), "Documento inválido.", {}},
      {withoutKey, Json::object(), "Documento inválido.", {}},
      {record(), {{"sync", {{"exists", "true"}}}}, "Resposta de conciliação inválida.", {kSync}},
      {record(), {{"sync", {{"chave", accessKey("65")}}}}, "Resposta de conciliação inválida.", {kSync}},
      {record(), {{"sync", {{"contract", nullptr}}}}, "Resposta de conciliação inválida.", {kSync}},
      {record(), {{"cliente", "cli_123"}}, "Cliente ERP não identificado.", {kSync}},
      {record(), {{"cliente", "cli.00000001"}}, "Cliente ERP não identificado.", {kSync}},
      {record(), {{"cliente", nullptr}}, "Cliente ERP não identificado.", {kSync}},
      {record(),
       {{"save", {{"numero", "15"}}}},
       "Importação não confirmada. Confira o ERP antes de repetir.",
       {kSync, kSave}},
      {record(),
       {{"save", {{"serie", "2"}}}},
       "Importação não confirmada. Confira o ERP antes de repetir.",
       {kSync, kSave}},
      {record(),
       {{"save", {{"status", "rejeitada"}}}},
       "Importação não confirmada. Confira o ERP antes de repetir.",
       {kSync, kSave}},
      {record(), {{"sync", {{"nota", "nfe_outra_0001"}}}}, "Conciliação fiscal não confirmada.", {kSync, kSave, kSync}},
      // A save that names no invoice cannot be the one the ERP names afterwards.
      {record(),
       {{"save", {{"id", nullptr}}}, {"sync", {{"nota", nullptr}}}},
       "Conciliação fiscal não confirmada.",
       {kSync, kSave, kSync}},
  };
  // Each case gets a fresh fake, so its journal holds only that case's requests.
  for (const auto& c : cases) {
    startFake(erp_testing::linkScenario({{"nfe55", c.nfe55}}));
    EXPECT_EQ(failure([&] { ErpNfe55Routes(*bridge()).nfe55SyncLocalXml(c.record); }), c.expected)
        << c.nfe55.dump() << c.record.dump();
    std::vector<std::string> expected{"/api/gestao/sorvane/v1/status"};
    expected.insert(expected.end(), c.paths.begin(), c.paths.end());
    EXPECT_EQ(fake->paths(), expected) << c.nfe55.dump();
  }
}

}  // namespace
}  // namespace velmora
