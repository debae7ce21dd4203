// receipt_import_perftest: the historic XML import on large archives.
//
// What it measures, each on a new company window (WAL, synchronous=FULL, as the app opens
// its store), with archives made by testing/fixtures/history/make_history_fixtures.py:
//   - first_pass: `importBulkFiles` over a ZIP of 250,000 tiny entries, from the call to its
//     first progress report (the limits checked on the whole directory read from the
//     file; goal under 3 s);
//   - products_synchronised: `importBulkFiles` of 10,000 own NFC-e of 10 items each with
//     products synchronised (clients too), from the call to its result, in documents per
//     second by the wall clock (goal at least 500) and per second of the thread's CPU time
//     (what a quiet machine shows; the commits' syncs are waits, not CPU), in this process;
//   - memory: the peak resident size (GNU time's %M) of `pdvctl history action=import-bulk`
//     over archives of 1,000, 10,000 and 100,000 documents and of 250,000 tiny entries
//     (goal: within 20 MB of each other, all under 150 MB).
//
//   build/bin/receipt_import_perftest [--documents=10000] [--memory=1000,10000,100000] [--no-memory]
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/history/receipt_import_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

const char* kCnpj = "11222333000181";
const std::string kOperator = "op-bench";

void fixture(const std::vector<std::string>& args) {
  std::vector<std::string> all = {(testkit::sourceDir() / "testing/fixtures/history/make_history_fixtures.py").string()};
  all.insert(all.end(), args.begin(), args.end());
  testkit::ProcessOptions options;
  options.timeout = std::chrono::minutes(30);
  const auto r = testkit::runProcess("/usr/bin/python3", all, options);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "fixture failed: %s\n", r.err.c_str());
    std::exit(1);
  }
}

// A new company window under `appData` with its company row and an administrator.
void prepareCompany(const std::filesystem::path& appData) {
  testkit::EnvGuard env("APPDATA", appData.string());
  LocalStore store(Clock::system());
  auto& db = store.database();
  db.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
  db.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
         {kOperator});
}

Json firstPass(const testkit::TempDir& dir) {
  const std::string zip = (dir / "tiny250k.zip").string();
  fixture({"tiny", zip, "--count", "250000"});
  testkit::TempDir appData;
  prepareCompany(appData.path());
  testkit::EnvGuard env("APPDATA", appData.path().string());
  LocalStore store(Clock::system());
  const ReceiptImportService service;
  const auto start = std::chrono::steady_clock::now();
  double firstReportMs = -1;
  std::string error;
  try {
    service.importBulkFiles(
        store, false, false, {zip},
        [&](const ReceiptBulkProgress& p) {
          if (firstReportMs < 0) {
            firstReportMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            throw std::runtime_error("first pass done");  // the rest is not measured here
          }
          (void)p;
        },
        kOperator);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return {{"entries", 250000}, {"first_pass_ms", firstReportMs}, {"goal_ms", 3000}, {"within_goal", firstReportMs < 3000}};
}

Json productsSynchronised(const testkit::TempDir& dir, int documents) {
  const std::string zip = (dir / "own10items.zip").string();
  fixture({"zip", zip, "--count", std::to_string(documents), "--items", "10"});
  testkit::TempDir appData;
  prepareCompany(appData.path());
  testkit::EnvGuard env("APPDATA", appData.path().string());
  LocalStore store(Clock::system());
  const ReceiptImportService service;
  ReceiptImportResult result;
  const Json before = machineLoad();
  const double cpuBefore = threadCpuMs();
  const double ms =
      timed([&] { result = service.importBulkFiles(store, true, true, {zip}, nullptr, kOperator); });
  const double cpuMs = threadCpuMs() - cpuBefore;
  const double perSecond = documents / (ms / 1000.0);
  return {{"documents", documents},
          {"items_per_document", 10},
          {"imported", result.documentsImported},
          {"products_created", result.productsCreated},
          {"products_updated", result.productsUpdated},
          {"ms", ms},
          {"documents_per_second", perSecond},
          {"cpu_ms", cpuMs},
          {"documents_per_cpu_second", documents / (cpuMs / 1000.0)},
          {"goal_documents_per_second", 500},
          {"within_goal", perSecond >= 500},
          {"load_before", before},
          {"load_after", machineLoad()}};
}

// The peak resident size of pdvctl importing `zip`, in MB.
Json pdvctlPeak(const std::string& zip, const std::string& label, bool products) {
  testkit::TempDir appData;
  prepareCompany(appData.path());
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  options.timeout = std::chrono::hours(2);
  std::vector<std::string> args = {"-f", "peak-kb %M", (testkit::binDir() / "pdvctl").string(),
                                   std::string("--empresa=") + kCnpj, "history", "action=import-bulk",
                                   "actor=" + kOperator, "files=" + Json::array({zip}).dump()};
  if (products) args.push_back("products=1");
  const auto started = std::chrono::steady_clock::now();
  const auto r = testkit::runProcess("/usr/bin/time", args, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t at = r.err.rfind("peak-kb ");
  const long kb = at == std::string::npos ? -1 : std::stol(r.err.substr(at + 8));
  Json answer = Json::parse(r.out, nullptr, false);
  return {{"archive", label},
          {"peak_rss_mb", static_cast<double>(kb) / 1024.0},
          {"seconds", seconds},
          {"imported", answer.value("imported", -1)},
          {"error", answer.value("error", "")}};
}

}  // namespace

int main(int argc, char** argv) {
  int documents = 10000;
  std::vector<int> memorySizes = {1000, 10000, 100000};
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--documents=", 0) == 0) std::from_chars(a.data() + 12, a.data() + a.size(), documents);
    if (a == "--no-memory") memory = false;
    if (a.rfind("--memory=", 0) == 0) {
      memorySizes.clear();
      for (size_t at = 9; at < a.size();) {
        size_t end = a.find(',', at);
        if (end == std::string::npos) end = a.size();
        int n = 0;
        std::from_chars(a.data() + at, a.data() + end, n);
        if (n > 0) memorySizes.push_back(n);
        at = end + 1;
      }
    }
  }
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  testkit::TempDir dir;
  std::printf("%s\n", Json{{"first_pass", firstPass(dir)}}.dump().c_str());
  std::fflush(stdout);
  std::printf("%s\n", Json{{"products_synchronised", productsSynchronised(dir, documents)}}.dump().c_str());
  std::fflush(stdout);

  if (!memory) return 0;
  Json peaks = Json::array();
  double low = 1e9, high = 0;
  for (int n : memorySizes) {
    const std::string zip = (dir / ("own" + std::to_string(n) + ".zip")).string();
    fixture({"zip", zip, "--count", std::to_string(n)});
    Json peak = pdvctlPeak(zip, std::to_string(n) + " documents", false);
    std::filesystem::remove(zip);
    low = std::min(low, peak["peak_rss_mb"].get<double>());
    high = std::max(high, peak["peak_rss_mb"].get<double>());
    std::printf("%s\n", peak.dump().c_str());
    std::fflush(stdout);
    peaks.push_back(peak);
  }
  Json tiny = pdvctlPeak((dir / "tiny250k.zip").string(), "250000 tiny entries", false);
  std::printf("%s\n", tiny.dump().c_str());
  std::printf("%s\n", Json{{"memory",
                            {{"spread_mb", high - low},
                             {"highest_mb", high},
                             {"goal", "within 20 MB of each other, under 150 MB"},
                             {"within_goal", high - low <= 20 && high < 150}}}}
                          .dump()
                          .c_str());
  return 0;
}
