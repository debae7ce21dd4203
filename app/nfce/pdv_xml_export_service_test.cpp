/*
 * Tests for exporting a till's fiscal XML to a ZIP file. A fixture seeds sales through the fiscal
 * queue and rows in imported_receipts, then calls PdvXmlExportService::exportPeriod with a
 * save-file chooser that records each request and returns a fixed path. Each test checks the
 * returned counts and path, what the dialog was asked, and the ZIP's entry names and contents,
 * read back with the zipinfo and unzip tools. The tests cover period limits, access refusal, the
 * entry cap and the command-line route, and the refusals must fire before any dialog or file
 * exists.
 */
#include "app/nfce/pdv_xml_export_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/nfce/nfce_testing.h"
#include "app/store/pdvctl_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using nfce_testing::NfceFixtureOf;
using nfce_testing::NfceStoreTest;
using testkit::failure;

// A 44-digit access key: the 25-digit prefix, then `n` zero-padded to 19 digits. For n=5 that is
// 18 zeros and "5", so every key the tests build has the same length and differs only in its tail.
std::string keyOf(int n) {
  std::string digits = std::to_string(n);
  return "3526031122233300018165001" + std::string(19 - digits.size(), '0') + digits;
}

// The smallest protocolled XML for `key`: the export finds a document's key in the infNFe Id after
// "NFe", which row 6 below relies on.
std::string nfceXml(const std::string& key) {
  return "<nfeProc><NFe><infNFe Id=\"NFe" + key + "\"/></NFe><protNFe/></nfeProc>";
}

// The entry names of a ZIP file as `unzip -l` lists them, in order.
std::vector<std::string> zipNames(const std::filesystem::path& file) {
  // `zipinfo -1` prints one entry name per line in archive order, so the vector keeps the order
  // the export wrote.
  auto r = testkit::runProcess("/usr/bin/zipinfo", {"-1", file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    // Blank lines are skipped, and a last name with no trailing newline is still taken because
    // `end` falls back to the output's size.
    if (end > start) names.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// `unzip -p` writes the entry's bytes to standard output, so the result can be compared byte for
// byte with the XML that was stored.
std::string unzipped(const std::filesystem::path& file, const std::string& entry) {
  return testkit::runProcess("/usr/bin/unzip", {"-p", file.string(), entry}).out;
}

// Shared by the plain store test and the pdvctl test through `Base`, which supplies sale(),
// store(), admin and cashier.
template <class Base>
class XmlExportFixture : public Base {
 protected:
  // An authorised (or cancelled) NFC-e of this till issued at `issuedAt`.
  std::string issued(int n, const Json& issuedAt, const std::string& state = "autorizada",
                     const Json& more = Json::object()) {
    // Queue defaults: the protocol number and key both come from `n`, so each row's entries can be
    // told apart in the ZIP.
    Json queue{{"state", state},         {"protocolo", "135" + std::to_string(n)}, {"issued_at", issuedAt},
               {"access_key", keyOf(n)}, {"xml_protocolado", nfceXml(keyOf(n))},   {"modelo", "65"}};
    // Each field in `more` replaces the default. A null value stays as JSON null, which is how row
    // 5 gets no protocolled XML.
    for (auto& [k, v] : more.items()) queue[k] = v;
    return this->sale(queue);
  }
  // Inserts a receipt straight into imported_receipts. When `xml` is empty, the default XML
  // carries a trailing "<!--imp-->" so a test can tell an imported copy from the queue's copy of
  // the same key.
  void imported(int n, const std::string& issuedAt, const std::string& model = "55", const std::string& xml = "") {
    this->store().database().run(
        "INSERT INTO imported_receipts(id, access_key, model, number, series, issuer_document, issuer_name, "
        "issued_at, total_cents, status, protocol, xml, imported_by, imported_at) VALUES (?, ?, ?, ?, '1', "
        "'11222333000181', 'Loja', ?, 100, 'autorizada_na_origem', '1351', ?, 'op', '2026-01-01T00:00:00Z')",
        {"imp-" + std::to_string(n), keyOf(n), model, n, issuedAt,
         xml.empty() ? nfceXml(keyOf(n)) + "<!--imp-->" : xml});
  }
  // The chooser records every request in `asked` and returns `answer`. A nullopt answer stands for
  // a dialog the user cancelled.
  SaveFileChooser chooser(std::optional<std::filesystem::path> answer) {
    return [this, answer](const SaveFileRequest& r) {
      asked.push_back(r);
      return answer;
    };
  }
  // Each call builds a fresh service over the fixture's store and runs as the admin operator.
  PdvXmlExportService::Result exportNow(const QDate& start, const QDate& end, std::optional<std::filesystem::path> to) {
    return PdvXmlExportService(this->store()).exportPeriod(start, end, this->admin, chooser(to));
  }
  std::vector<SaveFileRequest> asked;
  testkit::TempDir dir;
};

using XmlExportTest = XmlExportFixture<NfceStoreTest>;

const QDate kJan1(2026, 1, 1), kJan31(2026, 1, 31);

// Fourteen seeded rows produce nine entries, so the test shows which rows are taken, which are
// left out, which copy wins and in what order the entries are written.
TEST_F(XmlExportTest, SourcesRowsAndEntriesAsTheAccountantReceivesThem) {
  // Local time is Brasília (UTC-3) in the tests.
  issued(1, "2026-01-10T12:00:00.000Z", "cancelada",
         Json{{"cancelamento_xml_retorno", "  <retEvento>cancelada</retEvento>  "}});
  issued(2, "2026-01-11T12:00:00.000Z", "cancelada");  // no answer: one entry
  issued(3, "2026-02-01T02:30:00.000Z");               // 23:30 on the end day
  issued(4, "2026-02-01T03:10:00.000Z");               // 00:10 on the next day
  // With its XML nulled and no imported copy, row 5 is the only one listed in withoutXml.
  issued(5, "2026-01-12T12:00:00.000Z", "autorizada", Json{{"xml_protocolado", nullptr}});
  issued(6, "2026-01-13T12:00:00.000Z", "autorizada", Json{{"xml_protocolado", "<nfeProc>outra</nfeProc>"}});
  // An empty protocol keeps row 7 out of the ZIP, and it is not reported as missing either.
  issued(7, "2026-01-14T12:00:00.000Z", "autorizada", Json{{"protocolo", ""}});
  // This row has no issue time, only an updated_at inside January, and it is still exported.
  issued(8, nullptr, "autorizada", Json{{"updated_at", "2026-01-15T12:00:00.000Z"}});
  // A pending row is never exported.
  issued(9, "2026-01-16T12:00:00.000Z", "pendente_consulta");
  // A model other than "65" is still exported; the expected names file it as NF_55, as with
  // imported row 11.
  issued(10, "2026-01-17T12:00:00.000Z", "autorizada", Json{{"modelo", "6"}});
  imported(1, "2026-01-10T12:00:00Z");  // also in the queue: the queue's XML
  imported(6, "2026-01-13T12:00:00Z");  // the queue's copy lacks its key: this one
  imported(11, "2026-01-20T09:00:00-03:00", "5");
  // A date with no time counts by that date alone.
  imported(12, "2026-01-20", "65");

  const auto file = dir / "export.zip";
  const auto result = exportNow(kJan1, kJan31, file);
  // Nine is the number of ZIP entries, not rows: eight notes plus the one cancellation answer of
  // row 1.
  EXPECT_EQ(result.documents, 9);
  EXPECT_EQ(result.path, file);
  // Row 5 is authorised without a protocolled XML and has no imported copy: named, not
  // silently left out. Row 6's imported copy stands in for it.
  EXPECT_EQ(result.withoutXml, (std::vector<std::string>{keyOf(5)}));
  ASSERT_EQ(asked.size(), 1u);
  // The name is built from the start and end dates as YYYYMMDD joined by "_ate_".
  EXPECT_EQ(asked[0].suggestedName, "Velmora_XML_20260101_ate_20260131.zip");
  EXPECT_EQ(asked[0].typeLabel, "ZIP de XML");
  EXPECT_EQ(asked[0].extension, "zip");
  // Newest first within each source, queue first; row 8 has no issue time and comes last
  // of the queue.
  const std::vector<std::string> names = {
      "NF_65_" + keyOf(3) + ".xml",  "NF_55_" + keyOf(10) + ".xml",       "NF_65_" + keyOf(2) + ".xml",
      "NF_65_" + keyOf(1) + ".xml",  "CANCELAMENTO_" + keyOf(1) + ".xml", "NF_65_" + keyOf(8) + ".xml",
      "NF_55_" + keyOf(11) + ".xml", "NF_65_" + keyOf(12) + ".xml",       "NF_55_" + keyOf(6) + ".xml"};
  // Within the queue, row 3 (Jan 31, 23:30 local) is the newest, and row 1's cancellation answer
  // follows its note. Imported row 11 (12:00 UTC on Jan 20) comes before date-only row 12.
  EXPECT_EQ(zipNames(file), names);
  // No "<!--imp-->" marker: for key 1, the queue's XML was chosen over the imported copy.
  EXPECT_EQ(unzipped(file, "NF_65_" + keyOf(1) + ".xml"), nfceXml(keyOf(1)));
  // The stored answer had spaces at both ends, and the entry holds it trimmed.
  EXPECT_EQ(unzipped(file, "CANCELAMENTO_" + keyOf(1) + ".xml"), "<retEvento>cancelada</retEvento>");
  EXPECT_EQ(unzipped(file, "NF_55_" + keyOf(6) + ".xml"), nfceXml(keyOf(6)) + "<!--imp-->");

  // The same day as start and end: that day only.
  asked.clear();
  // Only row 1 falls on Jan 10, and it gives two entries, its note and its cancellation answer.
  EXPECT_EQ(exportNow(QDate(2026, 1, 10), QDate(2026, 1, 10), dir / "dia.zip").documents, 2);
  EXPECT_EQ(zipNames(dir / "dia.zip"),
            (std::vector<std::string>{"NF_65_" + keyOf(1) + ".xml", "CANCELAMENTO_" + keyOf(1) + ".xml"}));
}

// Each stored time gets its own imported row, so the rows that survive show how every form of time
// is read against the local January.
TEST_F(XmlExportTest, StoredTimesAgainstTheLocalDaysAndUnreadableOnesLeftOut) {
  // Local time is Brasília (UTC-3) in the tests: a zoned time counts by its instant, one
  // without a zone by its date; a time that cannot be read leaves its row out.
  const std::pair<const char*, bool> times[] = {
      {"2026-01-20", true},
      {"2026-01-20T09:00", true},
      {" 2026-01-31 23:59:59,5 ", true},
      {"2026-01-31T23:59:59-03:00", true},
      {"2026-02-01T02:59:59.999Z", true},
      {"2026-02-01T03:00:00Z", false},
      {"2025-12-31T23:00:00-03:00", false},
      {"2026-02-30", false},
      {"2026-01-20T25:00", false},
      {"2026-01-20T09:00 hoje", false},
      {"20 de janeiro", false},
      {"", false},
  };
  std::vector<std::string> expected;
  // Numbering starts at 30, so each time string gets its own key and entry name.
  int n = 30;
  for (const auto& [at, inside] : times) {
    imported(n, at, "65");
    if (inside) expected.push_back("NF_65_" + keyOf(n) + ".xml");
    ++n;
  }
  const auto file = dir / "periodo.zip";
  EXPECT_EQ(exportNow(kJan1, kJan31, file).documents, int(expected.size()));
  std::vector<std::string> names = zipNames(file);
  // Both lists are sorted because this test checks which entries exist, not their order.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Every refusal must throw before the chooser is called, leave no file behind, and leave the
// fiscal tables unchanged.
TEST_F(XmlExportTest, RefusalsComeBeforeTheDialogAndWriteNothing) {
  issued(1, "2026-01-05T12:00:00.000Z");
  issued(2, "2025-03-05T12:00:00.000Z", "autorizada", Json{{"xml_protocolado", nullptr}});
  // A snapshot of the fiscal tables, compared again after the accepted ten-year export to show
  // that exporting only reads.
  const std::string before = fiscalContents();
  struct Case {
    QDate start, end;
    std::string operatorId;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kJan31, kJan1, admin, "Período inválido."},
      {QDate(2016, 1, 1), QDate(2026, 1, 9), admin, "Período maior que 10 anos."},
      {kJan1, kJan31, cashier, "Acesso negado: Exportar XML de cupons."},
      {QDate(2025, 1, 1), QDate(2025, 1, 31), admin, "Nenhum XML fiscal autorizado no período."},
      {QDate(2025, 3, 1), QDate(2025, 3, 31), admin,
       "Nenhum XML fiscal autorizado no período. NFC-e autorizadas sem XML protocolado: 1 (" + keyOf(2) + ")."},
  };
  // `failure` gives the message of the error each call throws, and it is compared with the
  // expected Portuguese text.
  for (const auto& c : cases) {
    EXPECT_EQ(failure([&] {
                PdvXmlExportService(store()).exportPeriod(c.start, c.end, c.operatorId, chooser(dir / "x.zip"));
              }),
              c.message);
  }
  // No case reached the save dialog.
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
  // 3,660 days are accepted.
  const auto tenYears = exportNow(QDate(2016, 1, 1), QDate(2026, 1, 8), dir / "dez.zip");
  EXPECT_EQ(tenYears.documents, 1);
  // Row 2 from March 2025 falls inside the ten years, so it is named as authorised without XML,
  // while row 1 is the single document.
  EXPECT_EQ(tenYears.withoutXml, (std::vector<std::string>{keyOf(2)}));
  EXPECT_EQ(fiscalContents(), before);

  // A cancelled dialog: nothing written, no path.
  const auto cancelled = exportNow(kJan1, kJan31, std::nullopt);
  EXPECT_EQ(cancelled.documents, 0);
  EXPECT_EQ(cancelled.path, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
}

// The cap counts ZIP entries, so a cancellation answer can push an export of 2,500 notes over the
// limit.
TEST_F(XmlExportTest, AtMost2500EntriesCancellationAnswersIncluded) {
  auto& db = store().database();
  {
    // The 2,500 sales and queue rows are written in one transaction and committed together before
    // the export reads them.
    sqlite::Transaction tx(db);
    for (int n = 1; n <= 2500; ++n) {
      const std::string id = "s" + std::to_string(n);
      tx.run(
          "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
          "VALUES (?, ?, ?, 'cash-1', 100, 'concluida', 'autorizada', '2026-01-05T12:00:00Z')",
          {id, 1000 + n, admin});
      tx.run(
          "INSERT INTO fiscal_queue(id, sale_id, state, protocolo, issued_at, access_key, xml_protocolado, "
          "updated_at) VALUES (?, ?, 'autorizada', '135', '2026-01-05T12:00:00Z', ?, ?, '2026-01-05T12:00:00Z')",
          {"q" + id, id, keyOf(n), nfceXml(keyOf(n))});
    }
    tx.commit();
  }
  // Exactly 2,500 entries are still accepted.
  EXPECT_EQ(exportNow(kJan1, kJan31, dir / "a.zip").documents, 2500);
  EXPECT_EQ(zipNames(dir / "a.zip").size(), 2500u);

  // Cancelling one sale and giving it an answer adds a 2,501st entry, so the same period is now
  // refused before the dialog.
  db.run("UPDATE fiscal_queue SET state='cancelada', cancelamento_xml_retorno='<retEvento/>' WHERE sale_id='s2500'");
  asked.clear();
  EXPECT_EQ(failure([&] { exportNow(kJan1, kJan31, dir / "b.zip"); }), "Mais de 2.500 XMLs. Reduza o período.");
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "b.zip"));
}

using XmlExportPdvctlTest = XmlExportFixture<NfceFixtureOf<store_testing::PdvctlStoreTest>>;

// The same export and the DANFE helper reached through pdvctl's `nfce` command, whose JSON answer
// mirrors the service's result.
TEST_F(XmlExportPdvctlTest, ExportAndDanfeInfoFromTheCommandLine) {
  issued(1, "2026-01-10T12:00:00.000Z", "cancelada", Json{{"cancelamento_xml_retorno", "<retEvento/>"}});
  issued(2, "2026-01-11T12:00:00.000Z", "autorizada", Json{{"xml_protocolado", nullptr}});
  const auto file = dir / "pdvctl.zip";
  Json answer =
      run({"nfce", "action=export", "actor=" + admin, "start=2026-01-01", "end=2026-01-31", "out=" + file.string()});
  // Two entries: row 1's note and its cancellation answer. Row 2 counts only in without_xml.
  EXPECT_EQ(answer["documents"], 2) << answer.dump();
  EXPECT_EQ(answer["without_xml_count"], 1);
  EXPECT_EQ(answer["without_xml"], Json::array({keyOf(2)}));
  EXPECT_EQ(answer["dialog"]["suggested_name"], "Velmora_XML_20260101_ate_20260131.zip");
  auto list = testkit::runProcess("/usr/bin/unzip", {"-l", file.string()});
  EXPECT_NE(list.out.find("NF_65_" + keyOf(1) + ".xml"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("CANCELAMENTO_" + keyOf(1) + ".xml"), std::string::npos) << list.out;

  // Reversed dates fail through the command line with the same message the service throws.
  answer = run({"nfce", "action=export", "actor=" + admin, "start=2026-01-31", "end=2026-01-01", "out=cancel"}, 1);
  EXPECT_EQ(answer["error"], "Período inválido.");

  testkit::writeFile(dir / "nfce.xml",
                     "<nfeProc><det nItem=\"1\"><prod><cProd>A7</cProd></prod></det><pag><detPag><tPag>17</tPag>"
                     "<vPag>12,5</vPag></detPag></pag></nfeProc>");
  // The XML has payment type 17 with amount "12,5" and no recipient. The test expects the PIX line
  // formatted as "R$ 12,50", the unidentified-consumer line, and item 1 mapped to its product
  // code.
  answer = run({"nfce", "action=danfe-info", "file=" + (dir / "nfce.xml").string()});
  EXPECT_EQ(answer["payment_lines"], Json::array({"PIX: R$ 12,50"}));
  EXPECT_EQ(answer["consumer_line"], "CONSUMIDOR NÃO IDENTIFICADO");
  EXPECT_EQ(answer["item_codes"], Json({{"1", "A7"}}));
  // An unclosed root is refused with an "XML inválido: " error.
  testkit::writeFile(dir / "ruim.xml", "<nfeProc>");
  answer = run({"nfce", "action=danfe-info", "file=" + (dir / "ruim.xml").string()}, 1);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("XML inválido: ")) << answer.dump();
}

}  // namespace
}  // namespace velmora
