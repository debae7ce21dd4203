/*
 * Exercises ErpFiscalXmlShared against the fake ERP that the ErpOutboxTest fixture starts.
 * XmlShareTest seeds authorised NFC-e rows in fiscal_queue and imported receipts, calls pushBatch,
 * and reads back what the fake journaled and what landed in erp_xml_uploaded. SharedXmlExportTest
 * points TMPDIR at a folder of its own so it can check that no scratch folder survives an export,
 * and it reads the resulting ZIP with libzip. The last two groups run the background event job in
 * process, and the command-line tool as a child process killed mid-push, to show that an
 * unconfirmed push records nothing and is sent again once.
 */
#include "app/erp/erp_fiscal_xml_shared.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <zip.h>

#include <set>

#include "app/erp/erp_background_sync_production.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "contract/child_process.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::ErpOutboxTest;
using erp_testing::linkScenario;
using testkit::failure;

// Routes as the fake journals them: the XML upload, and the lot route whose `chaves` query lists
// the keys of one export request.
constexpr const char* kXmls = "/api/gestao/sorvane/v1/xmls";
constexpr const char* kLot = "/api/gestao/sorvane/v1/xmls/lote";

// A 44-digit access key ending in `n`.
std::string key(int n, int digits = 44) {
  // `digits` must be at least the length of `n`, or the size subtraction wraps; key(7, 43) gives a
  // 43-digit key, which the push treats as malformed.
  std::string k = std::to_string(n);
  return std::string(digits - k.size(), '3') + k;
}
// An XML text of exactly `chars` characters.
std::string xmlOf(size_t chars, char fill = 'x') {
  const std::string head = "<nfeProc>", tail = "</nfeProc>";
  // `chars` must be at least 19, the 9-character head plus the 10-character tail; xmlOf(400) is
  // the head, 381 fill characters and the tail.
  return head + std::string(chars - head.size() - tail.size(), fill) + tail;
}

class XmlShareTest : public ErpOutboxTest {
 protected:
  // linkScenario() with its `shared_xmls` entry replaced by `shared`; an empty object adds
  // nothing.
  static Json scenario(const Json& shared = Json::object()) {
    Json s = linkScenario();
    s["shared_xmls"] = shared;
    return s;
  }
  // An authorised NFC-e of a new sale, updated at `updatedAt`.
  std::string own(const std::string& accessKey, const std::string& xml, const std::string& updatedAt,
                  const std::string& state = "autorizada") {
    // Each call makes a new sale, so the queue row id `q-<sale>` is unique; the sale id is
    // returned for event-id checks.
    const std::string saleId = sale();
    store().database().run(
        "INSERT INTO fiscal_queue(id, sale_id, state, access_key, xml_protocolado, updated_at) VALUES (?,?,?,?,?,?)",
        {"q-" + saleId, saleId, state, accessKey, xml, updatedAt});
    return saleId;
  }
  // Imported receipts have no sale behind them, which is why their pushed `local_sale_id` is
  // empty.
  void imported(const std::string& accessKey, const std::string& xml, const std::string& importedAt) {
    store().database().run(
        "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
        "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?,?,'65',1,'1',"
        "'11222333000181','Loja','2025-12-01T10:00:00Z',1000,'autorizada_na_origem','135',?,?,?)",
        {"imp-" + accessKey, accessKey, xml, admin, importedAt});
  }
  // The keys of every POST of the XML route, one list per request.
  std::vector<std::vector<std::string>> posted() {
    std::vector<std::vector<std::string>> out;
    for (const Json& r : fake->journal()) {
      // Only POSTs to the XML route count, so event posts and export lot requests are skipped.
      if (r["method"] != "POST" || r["path"] != kXmls) continue;
      std::vector<std::string> keys;
      const Json body = Json::parse(r["body"].get<std::string>());
      for (const Json& d : body["documents"]) keys.push_back(d["access_key"]);
      out.push_back(keys);
    }
    return out;
  }
  std::vector<Json> uploaded() {
    return store().database().query("SELECT access_key, sha256 FROM erp_xml_uploaded ORDER BY access_key");
  }
  // Pushes on the fixture's bridge, so requests and confirmations go through the same fake.
  int push() { return ErpFiscalXmlShared::pushBatch(store(), *bridge()); }
};

TEST_F(XmlShareTest, BatchesTakeOwnDocumentsNewestFirstThenImportedOnesAndRecordTheirHashes) {
  link(scenario());
  // Updated on days 11 to 16 of one month, so key(6) is the newest and leads the first batch.
  for (int i = 1; i <= 6; ++i) own(key(i), xmlOf(400), "2025-12-1" + std::to_string(i) + "T10:00:00Z");
  imported(key(20), xmlOf(500), "2025-12-01T10:00:00Z");
  own(key(30), xmlOf(400), "2025-12-01T10:00:00Z", "rejeitada");  // never shared
  // The rejected row belongs to neither source, so pending is 6 own plus 1 imported = 7.
  EXPECT_EQ(ErpFiscalXmlShared::pendingCount(store()), 7);

  EXPECT_EQ(push(), 5);
  EXPECT_EQ(posted().back(), (std::vector<std::string>{key(6), key(5), key(4), key(3), key(2)}));
  // The second batch takes the last own document and then the imported one, since own documents
  // come first.
  EXPECT_EQ(push(), 2);
  EXPECT_EQ(posted().back(), (std::vector<std::string>{key(1), key(20)}));
  EXPECT_EQ(push(), 0);
  EXPECT_EQ(posted().size(), 2u);
  EXPECT_EQ(ErpFiscalXmlShared::pendingCount(store()), 0);
  // Rows are ordered by key text: key(20) has '2' where key(1) has '3', so key(20) sorts first and
  // rows[1] is key(1), hashed from its 400-character XML.
  const auto rows = uploaded();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1], (Json{{"access_key", key(1)}, {"sha256", ErpFiscalXmlShared::sha256Hex(xmlOf(400))}}));

  const Json body = Json::parse(fake->journal().back()["body"].get<std::string>());
  EXPECT_EQ(body["company"], "EMPRESA_01");
  EXPECT_EQ(body["terminal"], "CX-01");
  // The first document of the last batch is own (`emitida`); the second is imported (`importada`)
  // with no local sale.
  EXPECT_EQ(body["documents"][0]["origin"], "emitida");
  EXPECT_EQ(body["documents"][1]["origin"], "importada");
  EXPECT_EQ(body["documents"][1]["local_sale_id"], "");
  EXPECT_EQ(fake->journal().back()["query"], (Json{{"empresa", "EMPRESA_01"}, {"terminal", "CX-01"}}));
}

TEST_F(XmlShareTest, ConfirmingFewerKeysRecordsNothingAndMalformedDocumentsAreRefusedForGood) {
  // With `confirm_count` 4, fewer keys come back than the five sent, so the whole batch fails,
  // nothing is recorded and all seven stay pending.
  link(scenario({{"confirm_count", 4}}));
  for (int i = 1; i <= 5; ++i) own(key(i), xmlOf(400), "2025-12-1" + std::to_string(i) + "T10:00:00Z");
  // key(7, 43) has 43 digits and key(8)'s XML is 600,000 characters, over kMaxXmlChars; both count
  // as pending until a push refuses them.
  own(key(7, 43), xmlOf(400), "2025-12-01T09:00:00Z");
  own(key(8), xmlOf(600'000), "2025-12-01T08:00:00Z");
  EXPECT_EQ(ErpFiscalXmlShared::pendingCount(store()), 7);

  EXPECT_EQ(failure([&] { push(); }), "ERP confirmou chaves diferentes das enviadas.");
  EXPECT_TRUE(uploaded().empty());
  EXPECT_EQ(ErpFiscalXmlShared::pendingCount(store()), 7);

  startFake(scenario());  // the same link, an ERP that confirms everything
  EXPECT_EQ(push(), 5);
  EXPECT_EQ(push(), 0);  // the two malformed ones are refused, none sent
  EXPECT_EQ(posted().size(), 1u);
  // Errors are ordered by key text: key(8) keeps a '3' where the 43-digit key(7, 43) has its '7',
  // so key(8) comes first.
  EXPECT_EQ(store().database().query("SELECT access_key, details FROM erp_xml_upload_errors ORDER BY access_key"),
            (std::vector<Json>{{{"access_key", key(8)}, {"details", "Chave ou XML invalido"}},
                               {{"access_key", key(7, 43)}, {"details", "Chave ou XML invalido"}}}));
  EXPECT_EQ(ErpFiscalXmlShared::pendingCount(store()), 0);
}

TEST_F(XmlShareTest, ABatchHoldsAtMostAMillionCharacters) {
  link(scenario());
  own(key(1), xmlOf(480'000), "2025-12-13T10:00:00Z");
  own(key(2), xmlOf(480'000), "2025-12-12T10:00:00Z");
  own(key(3), xmlOf(100'000), "2025-12-11T10:00:00Z");
  // 480,000 + 480,000 = 960,000 fits the 1,000,000-character batch; adding 100,000 would make
  // 1,060,000, so key(3) waits for the second push.
  EXPECT_EQ(push(), 2);
  EXPECT_EQ(push(), 1);
  EXPECT_EQ(posted(), (std::vector<std::vector<std::string>>{{key(1), key(2)}, {key(3)}}));
}

// ---- the export ----

class SharedXmlExportTest : public XmlShareTest {
 protected:
  void SetUp() override {
    XmlShareTest::SetUp();
    // TMPDIR is redirected to the test's own folder so scratchLeft() sees only this export's
    // leftovers; TearDown restores it before the base fixture ends.
    _tmpEnv = std::make_unique<testkit::EnvGuard>("TMPDIR", scratchRoot.path().string());
  }
  void TearDown() override {
    _tmpEnv.reset();
    XmlShareTest::TearDown();
  }
  static Json documents(int count, int wrongHashAt = -1) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
      Json d{{"access_key", key(i)},
             {"number", i},
             {"series", 1},
             {"terminal", "CX-01"},
             {"issued_at", "2025-12-10T10:00:00Z"},
             {"xml", xmlOf(400 + i)}};
      if (i == wrongHashAt) d["sha256"] = std::string(64, '0');
      list.push_back(d);
    }
    return list;
  }
  int exportTo(const std::function<bool()>& cancelled = {}, std::vector<int>* progress = nullptr) {
    using namespace std::chrono;
    // The chooser records the request and always names zipFile; the client maker hands out the
    // fixture's bridge.
    return ErpFiscalXmlShared::exportPeriod([this] { return bridge(); },
                                            [this](const SaveFileRequest& r) {
                                              asked = r;
                                              return std::optional(zipFile);
                                            },
                                            cancelled, year(2025) / December / 1, year(2025) / December / 31,
                                            [progress](int n) {
                                              if (progress) progress->push_back(n);
                                            });
  }
  std::vector<size_t> lotSizes() {
    std::vector<size_t> out;
    for (const Json& r : fake->journal())
      if (r["path"] == kLot) {
        std::string keys = r["query"]["chaves"];
        // Keys are comma-separated in `chaves`, so commas + 1 is the lot's key count.
        out.push_back(std::count(keys.begin(), keys.end(), ',') + 1);
      }
    return out;
  }
  std::vector<std::string> zipEntries() {
    std::vector<std::string> out;
    int error = 0;
    zip_t* z = zip_open(zipFile.c_str(), ZIP_RDONLY, &error);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
    zip_discard(z);
    return out;
  }
  // A scratch folder of an export left in the temporary folder.
  bool scratchLeft() {
    // Any entry carrying the export's scratch prefix counts, whether file or folder.
    for (const auto& e : std::filesystem::directory_iterator(scratchRoot.path()))
      if (e.path().filename().string().starts_with("velmora_export_xml")) return true;
    return false;
  }

  testkit::TempDir out, scratchRoot;
  std::filesystem::path zipFile = out.path() / "xmls.zip";
  SaveFileRequest asked;

 private:
  std::unique_ptr<testkit::EnvGuard> _tmpEnv;
};

TEST_F(SharedXmlExportTest, APeriodGoesIntoOneZipAskingForTenDocumentsAtATime) {
  link(scenario({{"documents", documents(30)}, {"page_size", 25}}));
  std::vector<int> progress;
  EXPECT_EQ(exportTo({}, &progress), 30);
  EXPECT_EQ(asked.suggestedName, "XMLs_Velmora_2025-12-01_a_2025-12-31.zip");
  EXPECT_EQ(asked.typeLabel, "Arquivo ZIP");
  // With 30 documents listed 25 per page, the expected lots are 10, 10 and 5 for the first page
  // and 5 for the second: no lot spans two pages or holds more than ten keys.
  EXPECT_EQ(lotSizes(), (std::vector<size_t>{10, 10, 5, 5}));
  EXPECT_EQ(progress.back(), 30);
  const auto entries = zipEntries();
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(entries[0], key(1) + ".xml");
  int error = 0;
  zip_t* z = zip_open(zipFile.c_str(), ZIP_RDONLY, &error);
  ASSERT_TRUE(z);
  zip_file_t* f = zip_fopen(z, (key(7) + ".xml").c_str(), 0);
  // Document 7 was listed with xmlOf(407), so reading 407 bytes takes the whole entry.
  std::string content(407, '\0');
  EXPECT_EQ(zip_fread(f, content.data(), content.size()), 407);
  zip_fclose(f);
  zip_discard(z);
  EXPECT_EQ(content, xmlOf(407));
  EXPECT_FALSE(scratchLeft());
}

TEST_F(SharedXmlExportTest, AWrongHashAStopOrAnEmptyPeriodLeavesNoZipAndNoScratchFile) {
  link(scenario({{"documents", documents(25, 14)}}));
  // Document 14 carries a wrong sha256; it sits in the second lot (keys 11 to 20), so only two
  // lots of ten are requested and nothing is kept.
  EXPECT_EQ(failure([&] { exportTo(); }), "XML com hash divergente: " + key(14));
  EXPECT_FALSE(std::filesystem::exists(zipFile));
  EXPECT_FALSE(scratchLeft());
  EXPECT_EQ(lotSizes(), (std::vector<size_t>{10, 10}));

  startFake(scenario({{"documents", documents(25)}}));
  std::vector<int> progress;
  int written = 0;
  // Cancelled once progress reaches 12: the call still returns 12, the count written before
  // stopping, but the partial ZIP is removed.
  EXPECT_EQ(exportTo([&] { return !progress.empty() && progress.back() >= 12; }, &progress), 12);
  EXPECT_FALSE(std::filesystem::exists(zipFile));
  EXPECT_FALSE(scratchLeft());
  (void)written;

  startFake(scenario());
  // The default scenario lists no documents, so nothing is written and no file is left.
  EXPECT_EQ(exportTo(), 0);
  EXPECT_FALSE(std::filesystem::exists(zipFile));

  const struct {
    Json shared;
    std::string error;
  } failures[] = {
      {{{"documents", documents(3)}, {"drop_documents", 1}}, "Quantidade XML divergente no servidor."},
      {{{"documents", documents(3)}, {"scope", {{"company", 1}}}}, "Listagem XML de empresa nao autorizada."},
  };
  // Each case ends in an AppError with the given text and leaves neither a ZIP nor a scratch
  // folder.
  for (const auto& f : failures) {
    startFake(scenario(f.shared));
    EXPECT_EQ(failure([&] { exportTo(); }), f.error);
    EXPECT_FALSE(std::filesystem::exists(zipFile));
    EXPECT_FALSE(scratchLeft());
  }
  using namespace std::chrono;
  // A start after the end is refused before the chooser, which is empty here, would be called.
  EXPECT_EQ(failure([&] {
              ErpFiscalXmlShared::exportPeriod([this] { return bridge(); }, {}, {}, year(2025) / December / 2,
                                               year(2025) / December / 1, {});
            }),
            "Periodo invalido.");
  EXPECT_EQ(ErpFiscalXmlShared::_date(year(2026) / March / 5), "2026-03-05");
}

// ---- the event job and a push that dies with its process ----

using XmlPushRunTest = XmlShareTest;

TEST_F(XmlPushRunTest, ARunPostsTheEventsThenTheXmlsOnTheSameClient) {
  link(scenario());
  const std::string ownSale = own(key(1), xmlOf(400), "2025-12-13T10:00:00Z");
  const size_t before = fake->journal().size();
  int made = 0;
  // The maker counts clients: the job must use one client for both the events and the XML push.
  ErpBackgroundSyncProduction job(modes, [&] {
    ++made;
    return bridge();
  });
  EXPECT_TRUE(job.runOnce());
  EXPECT_EQ(made, 1);
  std::vector<std::string> routes;
  const auto journal = fake->journal();
  for (size_t i = before; i < journal.size(); ++i)
    routes.push_back(journal[i]["method"].get<std::string>() + " " + journal[i]["path"].get<std::string>());
  ASSERT_GE(routes.size(), 2u);
  EXPECT_EQ(routes.back(), std::string("POST ") + kXmls);
  EXPECT_EQ(std::count(routes.begin(), routes.end(), std::string("POST ") + kXmls), 1);
  // The event POST comes right before the single XML POST.
  EXPECT_EQ(routes[routes.size() - 2], "POST /api/gestao/sorvane/v1/eventos");
  EXPECT_EQ(uploaded().size(), 1u);
  EXPECT_EQ(states(), (Json{{eventId(ownSale, "sale_created"), "received"}}));

  // A refused push leaves the events as the send run marked them.
  startFake(scenario({{"confirm_count", 0}}));
  own(key(2), xmlOf(400), "2025-12-14T10:00:00Z");
  const Json statesBefore = states();
  EXPECT_TRUE(job.runOnce());
  // The new fake journaled one XML POST, and no upload was added because the ERP confirmed none.
  EXPECT_EQ(posted().size(), 1u);
  EXPECT_EQ(uploaded().size(), 1u);
  const Json statesAfter = states();
  for (const auto& [id, state] : statesAfter.items())
    if (statesBefore.contains(id)) {
      EXPECT_EQ(state, statesBefore[id]);
    }
}

class XmlPushCrashTest : public XmlShareTest {
 protected:
  std::vector<std::string> arguments(std::vector<std::string> args) {
    // The company and `erp` go first and the CA and flags folder last, around the action
    // arguments.
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin() + 1, "erp");
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + flagsDir.path().string());
    return args;
  }
  Json run(std::vector<std::string> args, const std::string& input = "") {
    reopen();
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", arguments(std::move(args)), options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Parsed without exceptions, so output that is not JSON gives a discarded value.
    return Json::parse(r.out, nullptr, false);
  }
};

TEST_F(XmlPushCrashTest, APushKilledWhileTheErpHoldsItsAnswerRecordsNothingAndSendsEachKeyAgainOnce) {
  // The fake holds its first answer for 120 s, well beyond the 60 s wait, so the pusher is killed
  // while its first POST is unanswered.
  auto& erp = startFake(scenario({{"hold_first_ms", 120000}}));
  run({"action=address", "host=" + erp.address()});
  run({"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, "segredo\n");
  for (int i = 1; i <= 3; ++i) own(key(i), xmlOf(400), "2025-12-1" + std::to_string(i) + "T10:00:00Z");
  reopen();

  contract::ChildOptions options;
  options.environment["APPDATA"] = appData.path().string();
  contract::ChildProcess pusher((testkit::binDir() / "pdvctl").string(), arguments({"action=push-xmls"}), options);
  ASSERT_TRUE(pusher.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (posted().empty() && std::chrono::steady_clock::now() < deadline) pusher.readOutput(20);
  ASSERT_EQ(posted().size(), 1u);
  ASSERT_EQ(::kill(pusher.pid(), SIGKILL), 0);
  EXPECT_EQ(pusher.finish(std::chrono::steady_clock::now() + std::chrono::seconds(30)).signal, SIGKILL);

  EXPECT_TRUE(uploaded().empty());
  // Nothing was recorded, so all three stay pending and the next push sends them again; each key
  // is posted exactly twice, once in the killed run and once after.
  EXPECT_EQ(run({"action=xml-pending"})["pending"], 3);
  EXPECT_EQ(run({"action=push-xmls"})["sent"], 3);
  EXPECT_EQ(run({"action=push-xmls"})["sent"], 0);
  std::map<std::string, int> sends;
  for (const auto& keys : posted())
    for (const auto& k : keys) ++sends[k];
  EXPECT_EQ(sends, (std::map<std::string, int>{{key(1), 2}, {key(2), 2}, {key(3), 2}}));
  EXPECT_EQ(uploaded().size(), 3u);
}

}  // namespace
}  // namespace velmora
