// pdvctl's `history` command over documents and archives made at test time
// (testing/fixtures/history/make_history_fixtures.py), and the bulk import killed at
// varied points. The suites whose name ends in "Slow" make archives of 250,001 entries or
// run the import many times over; `ctest -E Slow` leaves them out.
#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include "app/store/pdvctl_testing.h"
#include "app/store/store_testing.h"

namespace velmora {
namespace {

using store_testing::kWindowCnpj;

// Runs the fixture script: `kind`, the output path, then further arguments.
void makeFixture(const std::vector<std::string>& args) {
  // The script path goes first, so the script receives `args` as its own arguments with the kind
  // first. A nonzero exit fails the test and shows the script's stderr. Because this is an ASSERT
  // inside a void helper, it returns from this helper only, and the calling test goes on to its
  // next step.
  std::vector<std::string> all = {(testkit::sourceDir() / "testing/fixtures/history/make_history_fixtures.py").string()};
  all.insert(all.end(), args.begin(), args.end());
  testkit::ProcessOptions options;
  options.timeout = std::chrono::minutes(5);
  const auto r = testkit::runProcess("/usr/bin/python3", all, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Splits text on '\n' and parses each non-empty line on its own with exceptions turned off. A last
// line with no '\n' is still taken, because `end` falls back to text.size(). Example: "a\n\nb"
// gives at=0,end=1 → "a"; at=2,end=2 → skipped; at=3,end=npos→4 → "b", so two values.
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(Json::parse(text.substr(at, end - at), nullptr, false));
    at = end + 1;
  }
  return out;
}

// Builds one progress report with the five keys the import writes per line to stderr, so a whole
// expected line compares equal to a parsed one. The arguments go in the order processed, total,
// imported, duplicates, ignored.
Json progressLine(int processed, int total, int imported, int duplicates, int ignored) {
  return {{"processed", processed}, {"total", total}, {"imported", imported}, {"duplicates", duplicates},
          {"ignored", ignored}};
}

// Fixture for pdvctl's history command. It adds to PdvctlStoreTest a temporary folder for
// generated files, plus helpers that build the file list and run the bulk import.
class HistoryCtl : public store_testing::PdvctlStoreTest {
 protected:
  // Full path of a file inside the test's temporary folder, in the form the command receives it.
  std::string path(const std::string& name) { return (files / name).string(); }
  // The one form of file list the command takes: `files=` followed by a JSON array of path
  // strings. The preview test checks that other shapes are refused.
  static std::string list(const std::vector<std::string>& paths) { return "files=" + Json(paths).dump(); }
  // The bulk import as pdvctl runs it: the answer and the progress lines.
  std::pair<Json, std::vector<Json>> bulk(const std::vector<std::string>& paths, int status = 0,
                                          const std::vector<std::string>& more = {}) {
    reopen();
    std::vector<std::string> args = {"history", "action=import-bulk", "actor=" + admin, list(paths)};
    args.insert(args.end(), more.begin(), more.end());
    // stdout holds the single JSON answer and stderr holds the progress lines. The exit status is
    // only an EXPECT, so both are still returned when it differs, and the caller can inspect them.
    auto r = ctl(args);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return {Json::parse(r.out, nullptr, false), jsonLines(r.err)};
  }
  // Returns the details text of each receipts.import audit row in rowid order. The bulk test reads
  // one row per stored batch, each holding that batch's receipt count.
  std::vector<std::string> importAudits() {
    std::vector<std::string> out;
    for (const Json& r : rows("SELECT details FROM audit_log WHERE action='receipts.import' ORDER BY rowid"))
      out.push_back(r["details"].get<std::string>());
    return out;
  }

  // Holds the generated XML and ZIP files for one test.
  testkit::TempDir files;
};

TEST_F(HistoryCtl, PreviewReadsFilesInOrderWithTheirWarnings) {
  // a.xml and copy-of-a.xml are made with the same number, and the preview reports the second as a
  // duplicate of the first. Each of the other files carries one trait that the reader must refuse
  // or tolerate.
  makeFixture({"doc", path("a.xml"), "--number", "7"});
  makeFixture({"doc", path("copy-of-a.xml"), "--number", "7"});
  makeFixture({"doc", path("prefixed.xml"), "--number", "7", "--prefixed"});
  makeFixture({"doc", path("latin.xml"), "--number", "8", "--encoding", "ISO-8859-1"});
  makeFixture({"doc", path("doctype.xml"), "--number", "9", "--doctype"});
  makeFixture({"doc", path("digit.xml"), "--number", "10", "--wrong-digit"});
  testkit::writeFile(files / "notes.txt", "nada");
  // Written by hand rather than by the script: its declaration names no encoding, and its text
  // holds a byte that is not valid UTF-8.
  testkit::writeFile(files / "latin1.xml", "<?xml version=\"1.0\"?><a>Caf\xe9</a>");

  const Json a = run({"history", "action=import-preview", "actor=" + admin,
                      list({path("a.xml"), path("copy-of-a.xml"), path("notes.txt")})});
  // Only a.xml is counted: the copy becomes a warning, notes.txt is refused by its extension, and
  // one document gives two items. Warnings follow the order of the list.
  EXPECT_EQ(a["documents"], 1);
  EXPECT_EQ(a["items"], 2);
  EXPECT_EQ(a["warnings"],
            Json::parse(R"(["copy-of-a.xml: cupom duplicado no próprio lote.","notes.txt: selecione XML ou ZIP."])"));
  const Json prefixed = run({"history", "action=import-preview", "actor=" + admin, list({path("prefixed.xml")})});
  // A namespace prefix on the elements changes nothing in the drafts that are read.
  EXPECT_EQ(prefixed["drafts"], a["drafts"]);

  // Another declared encoding: the text is read as the UTF-8 it is.
  const Json others = run({"history", "action=import-preview", "actor=" + admin,
                           list({path("latin.xml"), path("doctype.xml"), path("digit.xml"), path("latin1.xml")})});
  // Of the four files only latin.xml passes. Its declaration names ISO-8859-1, yet the accented
  // issuer name comes through as written, because the text is taken as UTF-8.
  ASSERT_EQ(others["documents"], 1);
  EXPECT_EQ(others["drafts"][0]["issuer_name"], "Loja Velmora Ação");
  EXPECT_EQ(others["warnings"], Json::parse(R"(["doctype.xml: XML com DOCTYPE não é aceito.",)"
                                            R"("digit.xml: Chave de acesso inválida.",)"
                                            R"("latin1.xml: XML não está em UTF-8."])"));

  // Storing: the wrong check digit stores nothing; refusals of the command itself.
  const Json stored = run({"history", "action=import", "actor=" + admin, list({path("digit.xml"), path("a.xml")})});
  EXPECT_EQ(stored["imported"], 1);
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipts"), 1);
  // Four lists the command must refuse alike: a bare name, a JSON object, an array of arrays and
  // an array of numbers.
  for (const std::string& bad : {std::string("files=a.xml"), std::string("files={}"), std::string("files=[[\"a\"]]"),
                                 std::string("files=[1]")})
    EXPECT_EQ(run({"history", "action=import-preview", "actor=" + admin, bad}, 1)["error"], "Lista de arquivos inválida.")
        << bad;
  // The cashier lacks the right to import, and the refusal names the permission that is missing.
  EXPECT_EQ(run({"history", "action=import-preview", "actor=" + cashier, list({path("a.xml")})}, 1)["error"],
            "Acesso negado: Importar XML ou ZIP de cupons.");
  // An unknown action is refused even when no actor is given.
  EXPECT_EQ(run({"history", "action=nada"}, 1)["error"], "Ação desconhecida: nada");
}

TEST_F(HistoryCtl, CouponListShowsImportedDocumentsWithTheTabsFilters) {
  makeFixture({"doc", path("a.xml"), "--number", "7"});
  makeFixture({"doc", path("b.xml"), "--number", "8"});
  // Both documents are imported in one call, so both rows are of origin imported.
  run({"history", "action=import", "actor=" + admin, list({path("a.xml"), path("b.xml")})});
  const Json all = run({"history", "action=receipts", "actor=" + admin});
  EXPECT_EQ(all["count"], 2);
  EXPECT_EQ(all["has_more"], false);
  ASSERT_EQ(all["rows"].size(), 2u);
  EXPECT_EQ(all["rows"][0]["origin"], "imported");
  EXPECT_EQ(all["rows"][0]["label"], "NFC-e AUTORIZADA");
  const std::string key = all["rows"][1]["access_key"].get<std::string>();
  // The Importados tab, searched with the second row's access key, finds just that row.
  const Json one = run({"history", "action=receipts", "actor=" + admin, "filter=Importados", "search=" + key});
  ASSERT_EQ(one["count"], 1);
  EXPECT_EQ(one["rows"][0]["number"], all["rows"][1]["number"]);
  EXPECT_EQ(run({"history", "action=receipts", "actor=" + admin, "filter=Cancelados"})["count"], 0);
  EXPECT_EQ(run({"history", "action=receipts", "actor=" + admin, "filter=Outros"}, 1)["error"],
            "Filtro inválido: use Todos, Autorizados, Cancelados ou Importados.");
  // A negative page is refused; the test checks only that a message is present, not its text.
  EXPECT_EQ(run({"history", "action=receipts", "actor=" + admin, "page=-1"}, 1)["error"].is_string(), true);
}

TEST_F(HistoryCtl, BulkImportWritesBatchesOfAHundredAndReportsProgress) {
  makeFixture({"zip", path("own250.zip"), "--count", "250"});
  // 250 documents in one archive give batches of 100, 100 and 50, so three audit rows; the middle
  // row is not checked.
  auto [first, reports] = bulk({path("own250.zip")});
  EXPECT_EQ(first["imported"], 250);
  const std::vector<std::string> audits = importAudits();
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_EQ(audits[0], R"({"receipts":100,"duplicates":0,"created":0,"updated":0,"items_without_match":0})");
  EXPECT_EQ(audits[2], R"({"receipts":50,"duplicates":0,"created":0,"updated":0,"items_without_match":0})");
  // The same archive is imported again, now syncing products. Every document is already stored, so
  // all 250 count as duplicates and the table keeps 250 rows.
  auto [again, ignoredReports] = bulk({path("own250.zip")}, 0, {"products=1"});
  EXPECT_EQ(again["imported"], 0);
  EXPECT_EQ(again["duplicates"], 250);
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipts"), 250);

  // 1,000 documents: a report at 0, one per batch, the archive's empty flush, the last.
  makeFixture({"zip", path("own1000.zip"), "--count", "1000", "--first", "1001"});
  auto [thousand, progress] = bulk({path("own1000.zip")});
  // Thirteen lines in all. The archive's flush and the final report both show 1000 of 1000, so the
  // last two entries are equal.
  std::vector<Json> expected = {progressLine(0, 1000, 0, 0, 0)};
  for (int n = 100; n <= 1000; n += 100) expected.push_back(progressLine(n, 1000, n, 0, 0));
  expected.push_back(progressLine(1000, 1000, 1000, 0, 0));
  expected.push_back(progressLine(1000, 1000, 1000, 0, 0));
  EXPECT_EQ(progress, expected);

  // 100 documents, then a loose XML: a batch of 100 and a batch of 1.
  makeFixture({"zip", path("own100.zip"), "--count", "100", "--first", "3001"});
  makeFixture({"doc", path("loose.xml"), "--number", "4001"});
  // The archive's 100 documents fill one batch, which is written as the buffer reaches 100. The
  // loose file is then accepted and flushed on its own, so the last audit row holds one receipt.
  auto [mixed, mixedProgress] = bulk({path("own100.zip"), path("loose.xml")});
  EXPECT_EQ(mixed["imported"], 101);
  EXPECT_EQ(importAudits().back(), R"({"receipts":1,"duplicates":0,"created":0,"updated":0,"items_without_match":0})");
}

TEST_F(HistoryCtl, BulkImportRefusesSelectionsAndStopsAtAForeignDocument) {
  makeFixture({"pdfs", path("pdfs.zip"), "--count", "3"});
  makeFixture({"zip", path("small.zip"), "--count", "3"});
  testkit::writeFile(files / "notes.txt", "x");
  testkit::writeFile(files / "broken.zip", "PK not a zip");
  // This archive holds no XML entry, so the first pass finds a total of zero and refuses.
  EXPECT_EQ(bulk({path("pdfs.zip")}, 1).first["error"], "Nenhum XML encontrado nos arquivos.");
  // A .txt among the files refuses the whole selection in the first pass, even though small.zip is
  // valid.
  EXPECT_EQ(bulk({path("small.zip"), path("notes.txt")}, 1).first["error"], "Selecione somente ZIP e XML.");
  // Only the start of the message is checked, because the rest is the archive reader's own text.
  // rfind at position 0 returns 0 only when the message starts with that prefix.
  EXPECT_EQ(bulk({path("broken.zip")}, 1).first["error"].get<std::string>().rfind("Não foi possível ler o ZIP broken.zip: ", 0),
            0u);
  // Every refusal above happens before the second pass, so no batch and no audit row was written.
  EXPECT_EQ(value("SELECT count(*) FROM audit_log"), 0);

  // 35 documents the reader refuses: each ignored, exactly 30 warnings.
  makeFixture({"tiny", path("refused.zip"), "--count", "35"});
  // Each of the 35 entries fails to parse, and every one is counted as ignored, but warn keeps
  // only the first 30 messages.
  auto [refusedAll, refusedReports] = bulk({path("refused.zip")});
  EXPECT_EQ(refusedAll["imported"], 0);
  ASSERT_EQ(refusedAll["warnings"].size(), 30u);
  EXPECT_EQ(refusedAll["warnings"][0], "x/0000000.xml: XML sem infNFe.");
  // The last report: all 35 processed, none imported, all ignored.
  EXPECT_EQ(refusedReports.back(), progressLine(35, 35, 0, 0, 35));

  // An entry whose bytes no longer match its CRC: a warning, the others stored.
  makeFixture({"zip", path("stored.zip"), "--count", "3", "--first", "500", "--stored"});
  // With --stored, the documents' text appears plainly in the archive bytes, which the search for
  // "<?xml" relies on. The second "<?xml" begins the second entry, and changing one byte of its
  // issuer name makes its CRC no longer match.
  std::string bytes = testkit::readFile(files / "stored.zip");
  const size_t second = bytes.find("<?xml", bytes.find("<?xml") + 1);
  ASSERT_NE(second, std::string::npos);
  bytes[bytes.find("Loja Velmora", second)] = 'X';
  testkit::writeFile(files / "stored.zip", bytes);
  auto [damaged, damagedReports] = bulk({path("stored.zip")});
  // The damaged entry, number 501, fails extraction with a warning. The two others are stored, and
  // the failure counts as ignored.
  EXPECT_EQ(damaged["imported"], 2);
  EXPECT_EQ(damaged["warnings"], Json::parse(R"(["notas/nfce_000000501.xml: falha na extração: CRC incorreto."])"));
  EXPECT_EQ(damagedReports.back(), progressLine(3, 3, 2, 0, 1));
  // Empties what the earlier cases stored, so the next case counts from zero.
  store().database().exec("DELETE FROM imported_receipt_items; DELETE FROM imported_receipts; DELETE FROM audit_log;");

  // A supplier's invoice in the second batch: the first batch stays, nothing after it.
  makeFixture({"zip", path("mixed.zip"), "--count", "250", "--supplier-at", "150"});
  // The supplier's document at number 150 lies in the second batch, 101 to 200. That batch is
  // refused whole and the import stops with an error, while the first batch of 100 stays stored
  // with its audit row.
  auto [refused, reports] = bulk({path("mixed.zip")}, 1);
  EXPECT_EQ(refused["error"],
            "A NFC-e/NF-e nº 150 foi emitida por outro CNPJ. Use importação de compras para documentos recebidos.");
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipts"), 100);
  EXPECT_EQ(value("SELECT MAX(number) FROM imported_receipts"), 100);
  EXPECT_EQ(importAudits().size(), 1u);
  ASSERT_FALSE(reports.empty());
  // The last progress line is the one sent after the first batch; nothing is reported for the
  // refused batch.
  EXPECT_EQ(reports.back(), progressLine(100, 250, 100, 0, 0));
}

TEST_F(HistoryCtl, AForgedEntrySizeIsIgnoredWithinBoundedMemory) {
  makeFixture({"forged", path("forged.zip"), "--number", "5"});
  reopen();
  testkit::ProcessOptions options;
  // pdvctl is started by hand under /usr/bin/time here, so the child gets the test's data folder
  // through APPDATA and the store's CNPJ through --empresa.
  options.env["APPDATA"] = appData.path().string();
  options.timeout = std::chrono::minutes(2);
  // time -f writes a "peak-kb" line to stderr after the child ends, following its progress lines;
  // the number is the child's peak resident memory in kilobytes.
  const auto r = testkit::runProcess("/usr/bin/time", {"-f", "peak-kb %M", (testkit::binDir() / "pdvctl").string(),
                                                       std::string("--empresa=") + kWindowCnpj, "history",
                                                       "action=import-bulk", "actor=" + admin, list({path("forged.zip")})},
                                     options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json answer = Json::parse(r.out);
  EXPECT_EQ(answer["imported"], 1);
  EXPECT_EQ(answer["warnings"], Json::array());
  // The forged entry's text, which holds "grande", must not have been stored.
  EXPECT_FALSE(store().database().queryOne("SELECT 1 FROM imported_receipts WHERE xml LIKE '%grande%'"));
  const size_t at = r.err.rfind("peak-kb ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Peak memory must stay under 150 MiB, so the forged entry was never held whole. The number
  // starts 8 characters after the marker.
  EXPECT_LT(std::stol(r.err.substr(at + 8)), 150 * 1024) << r.err;
  // The progress lines come before the time line: two documents processed, one stored, one
  // ignored.
  EXPECT_EQ(jsonLines(r.err.substr(0, at)).back(), progressLine(2, 2, 1, 0, 1));
}

// A fixture of its own only so that the suite's name ends in Slow.
class HistoryCtlSlow : public HistoryCtl {};

TEST_F(HistoryCtlSlow, AnArchiveOfMoreThan250ThousandEntriesIsRefusedAtOnce) {
  makeFixture({"tiny", path("tiny.zip"), "--count", "250001"});
  const auto started = std::chrono::steady_clock::now();
  // 250,001 entries pass the document limit during the first pass, so the refusal comes from the
  // directory alone. It arrives well inside 10 seconds, and nothing is written.
  EXPECT_EQ(bulk({path("tiny.zip")}, 1).first["error"], "ZIP excede 250 mil XMLs ou 20 GB descompactados.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(value("SELECT count(*) FROM imported_receipts"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM audit_log"), 0);
}

// Kills the import of 5,000 documents (products synchronised) at statement events drawn
// over a whole run (inside a batch, at its COMMIT, between batches) again and again; the
// store keeps whole batches only, and the runs end with every document stored once.
constexpr int kBulkKillRuns = 24, kBulkKillRunsPerCase = 8, kBulkKillDocuments = 5000;

// Each parameter is the index of the case's first run; the case then does kBulkKillRunsPerCase
// runs from there.
class HistoryCtlKilledSlow : public HistoryCtl, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryCtlKilledSlow, EveryBatchIsStoredWholeOrNotAtAll) {
  makeFixture({"zip", path("own.zip"), "--count", std::to_string(kBulkKillDocuments)});
  // Arguments for a pdvctl child that syncs products and clients and is killed at statement event
  // `crashAt`.
  auto args = [&](const std::string& crashAt) {
    std::vector<std::string> a = {std::string("--empresa=") + kWindowCnpj, "history", "action=import-bulk",
                                  "actor=" + admin, "products=1", "clients=1", list({path("own.zip")})};
    a.push_back("crash_at=" + crashAt);
    return a;
  };
  // The statement events of a whole run; then the store starts empty again.
  auto [whole, wholeReports] = bulk({path("own.zip")}, 0, {"products=1", "clients=1", "crash_at=1000000000"});
  const int64_t events = whole["events"].get<int64_t>();
  ASSERT_EQ(whole["imported"], kBulkKillDocuments);
  // Every table the full run filled is emptied, so the kill runs start from an empty store.
  store().database().exec(
      "DELETE FROM imported_receipt_items; DELETE FROM imported_receipts; DELETE FROM imported_product_aliases; "
      "DELETE FROM imported_product_aliases_v7; DELETE FROM products; DELETE FROM clients; DELETE FROM audit_log;");
  // Seeded from the case's parameter, so each case draws the same kill points on every execution.
  std::mt19937 random(20261216 + GetParam());
  int killed = 0;
  for (int run = GetParam(); run < GetParam() + kBulkKillRunsPerCase; ++run) {
    SCOPED_TRACE(run);
    // A point among the events of what is left to store (the stored ones cost a few
    // events each as duplicates), so that most runs die before their end.
    reopen();
    const int64_t left = kBulkKillDocuments - value("SELECT count(*) FROM imported_receipts").get<int64_t>();
    // The upper bound scales the full run's events by the share of documents still to store, and
    // never goes below 50. Example: 40,000 events with 2,500 documents left gives a point from 1
    // to 20,000.
    const int64_t crashAt = std::uniform_int_distribution<int64_t>(1, std::max<int64_t>(50, events * left / kBulkKillDocuments))(random);
    reopen();
    store_testing::PdvctlChild child(args(std::to_string(crashAt)));
    // Reads the child's output to its end; the lines themselves are not needed, only that the
    // child has stopped writing.
    while (child.line()) {
    }
    // wait gives the signal that ended the child, and a SIGKILL counts the run as killed.
    if (child.wait() == SIGKILL) ++killed;

    auto& db = store().database();
    // After each run the database file must still pass SQLite's integrity check and foreign-key
    // check.
    ASSERT_EQ(Json(db.query("PRAGMA integrity_check")), (Json{{{"integrity_check", "ok"}}}));
    EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty());
    // Whole batches: the documents stored are the audit rows' sum, in hundreds; every
    // document has its two items, each linked to a product with its alias.
    const int64_t stored = value("SELECT count(*) FROM imported_receipts").get<int64_t>();
    // A batch stored without its audit row, or an audit row without its receipts, would break this
    // equality.
    EXPECT_EQ(value("SELECT COALESCE(SUM(json_extract(details, '$.receipts')), 0) FROM audit_log "
                    "WHERE action='receipts.import'"),
              stored);
    // The fixture makes two items per document, so a batch cut between receipts and items would
    // show here.
    EXPECT_EQ(value("SELECT count(*) FROM imported_receipt_items"), stored * 2);
    EXPECT_EQ(value("SELECT count(*) FROM imported_receipt_items WHERE product_id IS NULL"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM products p WHERE NOT EXISTS (SELECT 1 FROM imported_product_aliases_v7 a "
                    "WHERE a.product_id=p.id)"),
              0);
    if (HasFatalFailure()) return;
  }
  // A last run stores the rest and counts the stored ones as duplicates.
  const int64_t before = value("SELECT count(*) FROM imported_receipts").get<int64_t>();
  // A run with no kill point stores what is left, and the documents already stored count as
  // duplicates.
  auto [answer, reports] = bulk({path("own.zip")}, 0, {"products=1", "clients=1"});
  EXPECT_EQ(answer["duplicates"], before);
  EXPECT_EQ(answer["imported"], kBulkKillDocuments - before);
  // 5000 distinct access keys means every document is stored.
  EXPECT_EQ(value("SELECT count(DISTINCT access_key) FROM imported_receipts"), kBulkKillDocuments);
  // More than half of the case's runs, that is more than 4 of 8, must have ended by the kill.
  EXPECT_GT(killed, kBulkKillRunsPerCase / 2);
  std::printf("[ bulk import kill loop ] runs %d to %d: %d killed, %lld stored before the last run\n", GetParam(),
              GetParam() + kBulkKillRunsPerCase - 1, killed, static_cast<long long>(before));
}

// Range(0, 24, 8) yields 0, 8 and 16: three cases of eight runs each, 24 runs in all.
INSTANTIATE_TEST_SUITE_P(Runs, HistoryCtlKilledSlow, ::testing::Range(0, kBulkKillRuns, kBulkKillRunsPerCase));

}  // namespace
}  // namespace velmora
