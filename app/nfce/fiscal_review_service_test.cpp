/*
 * Tests FiscalReviewService against a store seeded by the NfceStoreTest fixture. Each case creates
 * sales with their queue rows in a chosen state, calls one review operation and reads the tables
 * back. Refusals are checked twice: by the exact message captured through failure(), and by
 * comparing fiscalContents() before and after, so a refused call must leave the fiscal tables as
 * they were. The closing after cStat 217 is driven by a consultation lambda whose answer the test
 * switches, and by moving the fixture's manual clock. A second group kills the command-line
 * conversion and closing at each statement event and requires the old or the finished footprint,
 * with a rerun finishing the work once.
 */
#include "app/nfce/fiscal_review_service.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

#include "app/nfce/nfce_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora::nfce_testing {
namespace {

using testkit::failure;

// Each test gets its own service over the fixture's store; kKey has the 44 characters of an access
// key and is reused wherever a numbered row needs one.
class FiscalReviewTest : public NfceStoreTest {
 protected:
  FiscalReviewService review{store()};
  const std::string kKey = std::string(44, '3');
};

// A numbered row is refused before any write. A clean sale then gets a check whose JSON the test
// expects with its keys in written order.
TEST_F(FiscalReviewTest, ValidateSaleRefusesANumberedRequestAndRecordsACleanCheck) {
  const std::string numbered = sale({{"state", "erro_preparacao"}, {"numero", 7}, {"serie", 1}, {"ambiente", 2}});
  // Snapshot of every fiscal table, compared after the refusal to prove that nothing was written.
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { review.validateSale(admin, numbered); }),
            "Documento já numerado, assinado ou tentado: revisão bloqueada para evitar duplicidade fiscal.");
  EXPECT_EQ(fiscalContents(), before);

  const std::string clean = sale();
  const auto report = review.validateSale(admin, clean);
  EXPECT_TRUE(report.blockers.empty());
  // The fixture's clean sale yields no blockers and exactly two warnings, and the audit detail
  // below repeats those counts.
  ASSERT_EQ(report.warnings.size(), 2u);
  const Json r = row(clean);
  EXPECT_EQ(r["state"], "aguardando_motor_fiscal");
  EXPECT_TRUE(r["last_error"].is_null());
  const Json validation = Json::parse(r["validation_json"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : validation.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"blockers", "warnings", "sale_number", "checked_at"}));
  EXPECT_TRUE(validation["blockers"].empty());
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {clean}), "aguardando_motor_fiscal");
  EXPECT_EQ(value("SELECT detail FROM fiscal_audit WHERE queue_id=?", {queueOf(clean)}),
            "Conferência local #2: 0 pendências, 2 avisos. Nenhum XML foi emitido.");

  // A blocker moves it to pendente_dados with the first blocker as its error.
  const std::string noNcm = sale();
  // A three-digit NCM is the only defect, so the first blocker, copied into last_error, names item
  // 1 and the eight-digit rule.
  store().database().run("UPDATE sale_items SET fiscal_ncm='123' WHERE sale_id=?", {noNcm});
  review.validateSale(admin, noNcm);
  EXPECT_EQ(row(noNcm)["state"], "pendente_dados");
  EXPECT_EQ(row(noNcm)["last_error"], "Item 1 (Arroz 5kg): informe NCM de 8 dígitos.");
}

// Nine clean drafts plus one transmitting, numbered row. The whole batch is refused, so every row
// is checked before any write and none of the nine is archived.
TEST_F(FiscalReviewTest, ArchiveDraftsChecksEveryRowFirstAndCountsRepeatsOnce) {
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(queueOf(sale()));
  ids.push_back(queueOf(sale({{"state", "transmitindo"}, {"attempts", 1}, {"numero", 3}, {"access_key", kKey}})));
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { review.archiveDrafts(admin, ids, "Cliente pediu recibo"); }),
            "Lote recusado: existe documento ja numerado, assinado, transmitido ou arquivado. Consulte a situacao "
            "pela chave antes de qualquer baixa.");
  EXPECT_EQ(fiscalContents(), before);

  // 300 copies of one id pass, while 201 distinct ids below fail, so the 200 limit counts ids
  // after duplicates collapse; the result is 1 and a single audit row.
  EXPECT_EQ(review.archiveDrafts(admin, std::vector<std::string>(300, ids[0]), "Cliente pediu recibo"), 1);
  const Json archived = store().database().queryOne("SELECT * FROM fiscal_queue WHERE id=?", {ids[0]}).value();
  EXPECT_EQ(archived["state"], "dispensada_recibo");
  EXPECT_EQ(archived["last_error"], "Optou por recibo nao fiscal (sem XML/numero): Cliente pediu recibo");
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {archived["sale_id"]}), "recibo_nao_fiscal");
  EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_audit WHERE queue_id=?", {ids[0]}), 1);

  std::vector<std::string> many;
  // These ids do not exist, yet the refusal is the limit, so the count is checked before any
  // lookup.
  for (int i = 0; i < 201; ++i) many.push_back("id-" + std::to_string(i));
  EXPECT_EQ(failure([&] { review.archiveDrafts(admin, many, "Cliente pediu recibo"); }),
            "Limite de 200 vendas por operacao.");
  EXPECT_EQ(failure([&] { review.archiveDrafts(admin, {}, "Cliente pediu recibo"); }),
            "Selecione pelo menos uma venda.");
  // The reason is eight raw characters but five after trimming, so it fails the eight-character
  // minimum.
  EXPECT_EQ(failure([&] { review.archiveDrafts(admin, {ids[1]}, " curto  "); }),
            "Informe o motivo (minimo 8 caracteres).");
  // The cashier lacks the review permission; the message names it and nothing runs.
  EXPECT_EQ(failure([&] { review.archiveDrafts(cashier, {ids[1]}, "Cliente pediu recibo"); }),
            "Acesso negado: Conferir e revisar dados fiscais pendentes.");
}

TEST_F(FiscalReviewTest, CompanyDefaultsAreRequiredAndFillUntaxedItems) {
  const std::string id = sale();
  // Blanking the product's taxation makes p1's item one that takes the company defaults.
  store().database().run(
      "UPDATE products SET tax_origin='', tax_csosn='', tax_pis='', tax_cofins='', tax_unit='' WHERE id='p1'");
  const Json defaults = {{"company_cfop", "5102"}, {"company_origin", "0"},  {"company_csosn", "102"},
                         {"company_pis", "49"},    {"company_cofins", "49"}, {"company_unit", " "}};
  for (auto& [k, v] : defaults.items()) setting(k, v.get<std::string>());
  const std::string before = fiscalContents();
  EXPECT_EQ(failure([&] { review.applyCompanyDefaultsToDraft(admin, id); }),
            "Complete os padrões da empresa antes de aplicar: unit");
  EXPECT_EQ(fiscalContents(), before);

  setting("company_unit", "KG");
  // The count is 1, the sale's only item; its unit and CFOP take the defaults and the request
  // returns to aguardando_preparacao.
  EXPECT_EQ(review.applyCompanyDefaultsToDraft(admin, id), 1);
  const Json item = rows("SELECT * FROM sale_items WHERE sale_id=?", {id})[0];
  EXPECT_EQ(item["fiscal_unit"], "KG");
  EXPECT_EQ(item["fiscal_cfop"], "5102");
  EXPECT_EQ(item["snapshot_origin"], "manual_reviewed");
  EXPECT_EQ(row(id)["state"], "aguardando_preparacao");
  const auto audits = rows("SELECT state, detail FROM fiscal_audit WHERE queue_id=?", {queueOf(id)});
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0]["state"], "aplicacao_padroes_fiscais");
  const Json detail = Json::parse(audits[0]["detail"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : detail.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"operator_id", "sale_item_id", "previous", "updated", "reason"}));
  // The audit keeps the item before and after; UN is the unit the sale was created with.
  EXPECT_EQ(detail["previous"]["fiscal_unit"], "UN");
  EXPECT_EQ(detail["updated"]["snapshot_origin"], "manual_reviewed");

  // Applied again, nothing differs any more.
  EXPECT_EQ(failure([&] { review.applyCompanyDefaultsToDraft(admin, id); }),
            "Nenhum item marcado para usar padrões exige atualização. Itens sem essa opção devem ser corrigidos "
            "manualmente.");
  // A product with its own taxation is left alone.
  const std::string taxed = sale();
  // CSOSN 500 gives the product its own taxation, so its item takes no defaults even with an empty
  // unit: the call throws and the unit stays empty.
  store().database().run("UPDATE products SET tax_csosn='500' WHERE id='p1'");
  store().database().run("UPDATE sale_items SET fiscal_unit='' WHERE sale_id=?", {taxed});
  EXPECT_THROW(review.applyCompanyDefaultsToDraft(admin, taxed), AppError);
  EXPECT_EQ(rows("SELECT fiscal_unit FROM sale_items WHERE sale_id=?", {taxed})[0]["fiscal_unit"], "");
}

TEST_F(FiscalReviewTest, CorrectDraftItemNormalisesAndRefusesBadCodesBeforeWriting) {
  const std::string id = sale();
  // Item ids follow the fixture's pattern: the sale id plus "-i1".
  const std::string itemId = id + "-i1";
  auto correction = [&](const std::string& ncm, const std::string& cest, const std::string& gtin,
                        const std::string& description = "Arroz tipo 1") {
    FiscalReviewService::ItemCorrection c;
    c.operatorId = admin;
    c.saleItemId = itemId;
    c.description = description;
    c.ncm = ncm;
    // A dotted CFOP, which the service stores as the four digits 5102.
    c.cfop = "5.102";
    c.cest = cest;
    c.gtin = gtin;
    // Spaces and lower case, which the service stores as UN.
    c.unit = " un ";
    return c;
  };
  const std::string before = fiscalContents();
  // In order: a nine-digit NCM, a 13-digit CEST, an 11-digit GTIN, a one-character description and
  // a 121-character one. Each gets the same message and writes nothing.
  for (const auto& bad : {correction("123456789", "", ""), correction("12345678", "1234567890123", ""),
                          correction("12345678", "", "12345678901"), correction("12345678", "", "", "A"),
                          correction("12345678", "", "", std::string(121, 'a'))}) {
    EXPECT_EQ(failure([&] { review.correctDraftItem(bad); }),
              "Informe descrição, NCM (8), CFOP (4), CEST (7 se aplicável) e GTIN válido.");
  }
  EXPECT_EQ(fiscalContents(), before);

  // Dots are stripped before the length checks: 1234.56.78 becomes 12345678 and 12.345.67 becomes
  // 1234567.
  review.correctDraftItem(correction("1234.56.78", "12.345.67", "7891234567895"));
  const Json item = rows("SELECT * FROM sale_items WHERE id=?", {itemId})[0];
  EXPECT_EQ(item["fiscal_ncm"], "12345678");
  EXPECT_EQ(item["fiscal_cfop"], "5102");
  EXPECT_EQ(item["fiscal_cest"], "1234567");
  EXPECT_EQ(item["fiscal_unit"], "UN");
  EXPECT_EQ(item["fiscal_origin"], "0");  // not given: kept
  EXPECT_EQ(item["snapshot_origin"], "manual_reviewed");
  // The correction changes only the fiscal mirror, so the item's total stays 1500.
  EXPECT_EQ(item["total_cents"], 1500);
  const Json detail = Json::parse(
      value("SELECT detail FROM fiscal_audit WHERE queue_id=? AND state='item_fiscal_corrigido'", {queueOf(id)})
          .get<std::string>());
  // The audit detail pairs the fixture's original NCM with the new one.
  EXPECT_EQ(detail["previous_ncm"], "10063021");
  EXPECT_EQ(detail["new_ncm"], "12345678");
}

TEST_F(FiscalReviewTest, HidingKeepsTheFiscalSituationAndShowingNeedsAHiddenRow) {
  const std::string authorised =
      sale({{"state", "autorizada"}, {"attempts", 1}, {"numero", 9}, {"access_key", kKey}, {"protocolo", "135"}});
  const std::string alreadyHidden = sale({{"queue_hidden", 1}});
  const Json saleBefore = rows("SELECT * FROM sales WHERE id=?", {authorised})[0];
  // The count is 1: the row that was already hidden is neither counted nor audited.
  EXPECT_EQ(review.hideAnyQueueDocuments(admin, {queueOf(authorised), queueOf(alreadyHidden)}, "Conferido na SEFAZ"),
            1);
  const Json r = row(authorised);
  EXPECT_EQ(r["queue_hidden"], 1);
  EXPECT_EQ(r["state"], "autorizada");
  EXPECT_EQ(r["protocolo"], "135");
  // The whole sale row compares equal, so hiding touches only the queue row's visibility columns
  // and the audit.
  EXPECT_EQ(rows("SELECT * FROM sales WHERE id=?", {authorised})[0], saleBefore);
  EXPECT_EQ(auditCount(authorised), 1);
  EXPECT_EQ(auditCount(alreadyHidden), 0);
  // One unknown id refuses the call with no change.
  EXPECT_EQ(failure([&] { review.hideAnyQueueDocuments(admin, {"nenhum"}, "Conferido na SEFAZ"); }),
            "Cupom nao encontrado; nenhuma alteracao.");

  // Showing clears both the flag and the record of who hid the row; a second show is refused
  // because the row is already visible.
  review.restoreAnyQueueDocument(admin, queueOf(authorised));
  EXPECT_EQ(row(authorised)["queue_hidden"], 0);
  EXPECT_TRUE(row(authorised)["queue_hidden_by"].is_null());
  EXPECT_EQ(failure([&] { review.restoreAnyQueueDocument(admin, queueOf(authorised)); }),
            "Cupom ja esta visivel na fila.");
}

TEST_F(FiscalReviewTest, RestoreRemovedDraftOnlyForUnnumberedWithdrawals) {
  // Both state and number are checked: retirada_fila_numerada is refused by its state, and
  // retirada_fila with a numero is refused as having a document.
  const std::string numbered = sale({{"state", "retirada_fila_numerada"}, {"numero", 4}});
  const std::string withNumber = sale({{"state", "retirada_fila"}, {"numero", 5}});
  const std::string plain = sale({{"state", "retirada_fila"}, {"queue_hidden", 1}});
  EXPECT_EQ(failure([&] { review.restoreRemovedDraft(admin, queueOf(numbered)); }),
            "Apenas vendas retiradas, ainda sem documento fiscal, podem voltar para a fila.");
  EXPECT_EQ(failure([&] { review.restoreRemovedDraft(admin, queueOf(withNumber)); }),
            "Documento fiscal existente; restauracao bloqueada.");
  review.restoreRemovedDraft(admin, queueOf(plain));
  EXPECT_EQ(row(plain)["state"], "aguardando_preparacao");
  // Restoring moves the state back but leaves queue_hidden at 1.
  EXPECT_EQ(row(plain)["queue_hidden"], 1);
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {plain}), "aguardando_preparacao");
}

TEST_F(FiscalReviewTest, AnAnswer217ClosesAnUnreceivedDocumentAfterThirtyMinutes) {
  int keys = 0;
  auto transmitted = [&](const std::string& state) {
    // 43 threes plus the counter give a 44-character key, distinct for each call while the counter
    // stays below 10.
    const std::string key = std::string(43, '3') + std::to_string(++keys);
    const std::string id = sale({{"state", state}, {"attempts", 1}, {"numero", 10 + keys}, {"access_key", key}});
    // The inicio_transmissao audit row, stamped at the current time, is what the 30-minute wait
    // counts from.
    store().database().run(
        "INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, 'inicio_transmissao', "
        "'Tentativa única', ?)",
        {newUuidV4(), queueOf(id), store()._now()});
    return id;
  };
  int consultations = 0;
  std::string cstat = "217";
  // Counts calls and answers with the row's own key and whatever cstat the test last set.
  auto consult = [&](const Json& queueRow) {
    ++consultations;
    return FiscalReviewService::ConsultationAnswer{cstat, queueRow["access_key"].get<std::string>(),
                                                   "NF-e nao consta na base de dados da SEFAZ"};
  };
  const std::string reason = "SEFAZ sem registro da chave";
  const std::string pending = transmitted("pendente_consulta");
  const std::string before = fiscalContents();

  // "Motivo curto14" has 14 characters, one under the minimum of 15.
  EXPECT_EQ(failure([&] { review.closeUnknownToAuthority(admin, queueOf(pending), "Motivo curto14", true, consult); }),
            "Informe o motivo (mínimo 15 caracteres).");
  EXPECT_THROW(review.closeUnknownToAuthority(admin, queueOf(pending), reason, false, consult), AppError);
  // No consultation took place, so the reason and confirmation checks both run before the
  // consultation.
  EXPECT_EQ(consultations, 0);

  // At 29 minutes the call is refused; one more minute reaches 30 and passes the wait.
  manual.set(manual.now() + std::chrono::minutes(29));
  EXPECT_EQ(failure([&] { review.closeUnknownToAuthority(admin, queueOf(pending), reason, true, consult); }),
            "Aguarde 30 minutos desde o início da transmissão antes de retirar o documento da fila.");
  manual.set(manual.now() + std::chrono::minutes(1));
  // A cStat 100 answer is refused, and neither this refusal nor the earlier ones wrote anything.
  cstat = "100";
  EXPECT_THROW(review.closeUnknownToAuthority(admin, queueOf(pending), reason, true, consult), AppError);
  EXPECT_EQ(fiscalContents(), before);

  cstat = "217";
  EXPECT_EQ(review.closeUnknownToAuthority(admin, queueOf(pending), reason, true, consult),
            "retirada_fila_consulta_217");
  const Json r = row(pending);
  EXPECT_EQ(r["sefaz_cstat"], "217");
  // Attempts stays 1: closing is not counted as a transmission.
  EXPECT_EQ(r["attempts"], 1);
  EXPECT_EQ(value("SELECT fiscal_status FROM sales WHERE id=?", {pending}), "retirada_fila_consulta_217");
  EXPECT_EQ(auditCount(pending), 2);  // the transmission's and this one

  // A rejected row closed the same way ends in rejeitada_encerrada instead.
  const std::string rejected = transmitted("rejeitada");
  // The clock moves again because the new row's transmission started at the clock's current time.
  manual.set(manual.now() + std::chrono::minutes(30));
  EXPECT_EQ(review.closeUnknownToAuthority(admin, queueOf(rejected), reason, true, consult), "rejeitada_encerrada");
  EXPECT_EQ(row(rejected)["sefaz_cstat"], "217");

  // A row with a protocol is never closed this way.
  const std::string authorised = transmitted("pendente_consulta");
  // A protocol on a pending row blocks the closing even after the wait.
  store().database().run("UPDATE fiscal_queue SET protocolo='1352' WHERE id=?", {queueOf(authorised)});
  manual.set(manual.now() + std::chrono::minutes(30));
  EXPECT_THROW(review.closeUnknownToAuthority(admin, queueOf(authorised), reason, true, consult), AppError);
}

}  // namespace
}  // namespace velmora::nfce_testing

namespace velmora::nfce_testing {
namespace {

// pdvctl killed at every statement event of a conversion and of the closing after
// cStat 217: the request is as before, or moved with its mirror and audit row.
class NfceCrashTest : public NfcePdvctlTest {
 protected:
  // The sale's status, the queue columns and the queue's audit states joined into one string:
  // enough to tell an untouched request from a finished one.
  Json footprint(const std::string& saleId) {
    Json out = Json::object();
    out["sale"] = value("SELECT fiscal_status FROM sales WHERE id=?", {saleId});
    auto r = store().database().queryOne(
        "SELECT state, sefaz_cstat, attempts, queue_hidden FROM fiscal_queue WHERE sale_id=?", {saleId});
    // A missing queue row becomes null so that footprints still compare.
    out["row"] = r ? *r : Json();
    out["audit"] = value(
        "SELECT group_concat(a.state) FROM fiscal_audit a JOIN fiscal_queue q ON q.id=a.queue_id WHERE q.sale_id=?",
        {saleId});
    return out;
  }
};

// One case per block of the statement events of a conversion or a closing.
struct NfceKill {
  const char* step;
  store_testing::KillBlock block;
};

// The convert and retry steps get their own kill blocks, each named by step and block.
std::vector<NfceKill> nfceKills() {
  std::vector<NfceKill> out;
  for (const auto& block : store_testing::killBlocks(7, 3)) out.push_back({"convert", block});
  for (const auto& block : store_testing::killBlocks(7, 4)) out.push_back({"retry", block});
  return out;
}

// Lets gtest print a parameter by its block name instead of raw bytes.
void PrintTo(const NfceKill& kill, std::ostream* os) { *os << store_testing::killBlockName(kill.step, kill.block); }

class NfceCrashKilled : public NfceCrashTest, public ::testing::WithParamInterface<NfceKill> {};

TEST_P(NfceCrashKilled, ConversionOrClosingIsWholeOrAbsent) {
  struct Step {
    std::function<std::string()> prepare;  // the sale
    std::function<std::vector<std::string>(const std::string&)> args;
  };
  int keys = 0;
  const std::map<std::string, Step> steps = {
      {"convert",
       {[&] { return sale(nullptr); },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=convert", "sale=" + id};
        }}},
      {"retry",
       {[&] {
          // 40 fives plus the four digits of 1000 + n give a distinct 44-character key.
          const std::string key = std::string(40, '5') + std::to_string(1000 + ++keys);
          const std::string id =
              sale({{"state", "pendente_consulta"}, {"attempts", 1}, {"numero", keys}, {"access_key", key}});
          store().database().run(
              "INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, 'inicio_transmissao', "
              "'Tentativa única', ?)",
              {newUuidV4(), queueOf(id), isoUtc(Clock::system().now() - std::chrono::hours(1))});
          return id;
        },
        [&](const std::string& id) {
          return std::vector<std::string>{"action=retry", "id=" + queueOf(id), "reason=Chave sem registro na SEFAZ",
                                          "confirm=1", "answer_cstat=217"};
        }}},
  };
  const Step& step = steps.at(GetParam().step);
  // The store is reopened before each run so the command starts from what the killed process left;
  // an empty crashAt runs it without a kill.
  auto command = [&](const std::string& id, const std::string& crashAt) {
    std::vector<std::string> args = {"nfce", "actor=" + admin};
    for (auto& a : step.args(id)) args.push_back(a);
    if (!crashAt.empty()) args.push_back("crash_at=" + crashAt);
    reopen();
    return ctl(args);
  };
  store_testing::killAtEveryEvent(
      GetParam().block, step.prepare, command, [&](const std::string& id) { return footprint(id); },
      [&](const std::string& id, const Json& before, const Json& after, const Json& done) {
        // Each kill must leave a database that passes SQLite's integrity check.
        EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
        // Run again: it completes once, never twice.
        auto again = command(id, "");
        // If the kill left the footprint untouched, the rerun does the work and exits 0. If the
        // work had already finished, the rerun is refused with 1. Either way the footprint must
        // equal the finished one.
        EXPECT_EQ(again.exitCode, after == before ? 0 : 1) << again.out;
        EXPECT_EQ(footprint(id), done);
      });
}

// Test names come from the same block names as PrintTo, so a failing kill point is named by its
// step and block.
INSTANTIATE_TEST_SUITE_P(Blocks, NfceCrashKilled, ::testing::ValuesIn(nfceKills()),
                         [](const ::testing::TestParamInfo<NfceKill>& info) {
                           return store_testing::killBlockName(info.param.step, info.param.block);
                         });

}  // namespace
}  // namespace velmora::nfce_testing
