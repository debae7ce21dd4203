// danfe_perftest: the XML export of 2,500 NFC-e XMLs of 8 KB from a store holding
// 200,000 authorised rows (goal: under 3 s, peak memory under the archive size plus
// 100 MB) and the A4 table report of 10,000 rows saved to a file (goal: under 2 s).
// A measuring program, run by hand; prints JSON.
//
//   build/bin/danfe_perftest [folder for the database and files, default a temporary one]
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/nfce/pdv_xml_export_service.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

// On Linux `ru_maxrss` is the process's peak resident size in kilobytes, so dividing by 1024 gives
// MB. Because it only ever rises, an "after" figure above "before" shows new peak growth.
double peakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A 25-digit prefix plus n padded to 19 digits gives 44 digits; n = 7 becomes the prefix, 18 zeros
// and 7.
std::string keyOf(int n) {
  std::string digits = std::to_string(n);
  return "3526011122233300018165001" + std::string(19 - digits.size(), '0') + digits;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Whatever an earlier run left is removed first, so the database is always built from scratch.
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "danfe_perftest";
  fs::remove_all(folder);
  fs::create_directories(folder);
  SystemClock clock;
  Json out;
  {
    // APPDATA is set before the profile and the store are initialized, so the database lands
    // inside the folder.
    setenv("APPDATA", (folder / "appdata").c_str(), 1);
    PdvCompanyProfile::initialize({"--empresa=11222333000181"});
    LocalStore store(clock);
    auto& db = store.database();
    // These are the company, operator and cash session that every inserted sale refers to as 'op1'
    // and 'c1'.
    db.exec(
        "INSERT INTO company VALUES (1, 'Padaria Pão Doce', '11222333000181', 'SP');"
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('op1', 'Ana', 'ana', 's', 'h', "
        "'admin');"
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('c1', 'op1', 't', 0);");
    // 200,000 authorised rows: 2,500 in January 2026 with 8 KB XMLs, the rest over 2025
    // with small ones.
    const std::string padding(8 * 1024 - 200, 'x');
    {
      sqlite::Transaction tx(db);
      for (int n = 1; n <= 200000; ++n) {
        const bool inPeriod = n <= 2500;
        const std::string id = "s" + std::to_string(n);
        // Day n % 28 + 1 is zero-padded, so n = 10 gives 2026-01-11. The rows from 2,501 on are
        // dated on day 10 of a 2025 month, outside the exported period.
        const std::string issued = inPeriod ? "2026-01-" + std::string(n % 28 + 1 < 10 ? "0" : "") +
                                                  std::to_string(n % 28 + 1) + "T15:00:00.000Z"
                                            : "2025-" + std::string((n % 12) + 1 < 10 ? "0" : "") +
                                                  std::to_string(n % 12 + 1) + "-10T15:00:00.000Z";
        // The comment padding of 8 * 1024 - 200 characters makes each in-period XML about 8 KB,
        // while the rest get a single character.
        const std::string xml = "<nfeProc><NFe><infNFe Id=\"NFe" + keyOf(n) + "\"/></NFe><!--" +
                                (inPeriod ? padding : std::string("p")) + "--><protNFe/></nfeProc>";
        tx.run(
            "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
            "VALUES (?, ?, 'op1', 'c1', 100, 'concluida', 'autorizada', ?)",
            {id, n, issued});
        tx.run(
            "INSERT INTO fiscal_queue(id, sale_id, state, protocolo, issued_at, access_key, xml_protocolado, "
            "updated_at) VALUES (?, ?, 'autorizada', '135', ?, ?, ?, ?)",
            {"q" + id, id, issued, keyOf(n), xml, issued});
      }
      tx.commit();
    }
    const double before = peakMb();
    const auto start = Steady::now();
    // The save callback returns the fixed archive path, so the export runs without asking for a
    // file.
    const auto result = PdvXmlExportService(store).exportPeriod(
        QDate(2026, 1, 1), QDate(2026, 1, 31), "op1",
        [&](const SaveFileRequest&) -> std::optional<fs::path> { return folder / "export.zip"; });
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    const double archiveMb = static_cast<double>(fs::file_size(folder / "export.zip")) / (1024.0 * 1024.0);
    // The peak growth goal is the archive's own size plus 100 MB, read from the file that was
    // written.
    out["export"] = Json{{"rows", 200000},
                         {"documents", result.documents},
                         {"ms", ms},
                         {"goal_ms", 3000},
                         {"archive_mb", archiveMb},
                         {"peak_mb_before", before},
                         {"peak_mb_after", peakMb()},
                         {"goal_peak_growth_mb", archiveMb + 100}};

    // 10,000 rows of five columns, matching the five headers passed to the report.
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 10000; ++i)
      rows.push_back({std::to_string(i), "Venda número " + std::to_string(i), "R$ " + std::to_string(i) + ",00",
                      "Operador " + std::to_string(i % 7), "2026-01-05 10:00"});
    const double reportBefore = peakMb();
    const auto reportStart = Steady::now();
    // The report's time covers laying out the PDF and writing it to the path the callback returns.
    PdvPdfService(store).saveReport(
        {"#", "Venda", "Total", "Operador", "Data"}, rows, "Vendas do Ano",
        [&](const SaveFileRequest&) -> std::optional<fs::path> { return folder / "report.pdf"; });
    out["report"] = Json{{"rows", 10000},
                         {"ms", std::chrono::duration<double, std::milli>(Steady::now() - reportStart).count()},
                         {"goal_ms", 2000},
                         {"file_mb", static_cast<double>(fs::file_size(folder / "report.pdf")) / (1024.0 * 1024.0)},
                         {"peak_mb_before", reportBefore},
                         {"peak_mb_after", peakMb()}};
  }
  std::cout << out.dump(2) << std::endl;
  // The folder, with its database, archive and report, is removed before exit.
  fs::remove_all(folder);
  return 0;
}
