// sale_perftest: the till's sale recording on a store filled the way the app fills it.
//
// What it measures: `PdvSaleService::finalize` of a new sale of 20 distinct products
// picked at random from 50,000, paid with a split (PIX and cash with change) and asking
// for an NFC-e, timed from the call to its return, so the commit's fdatasync is inside.
// The store is opened as the app opens it (WAL, synchronous=FULL, statements kept per
// connection) and its own idle checkpoint worker runs: nothing is paused between sales.
// Sales are `--gap-ms` apart (default 1000 ms, a busy till), after `--warmup` untimed
// sales on the freshly opened store.
//
// It does so on company files holding 0, 10,000 and 100,000 earlier sales, in `--rounds`
// rounds (default 2). In a round every size runs at once, each in a process of its own, its
// sales interleaved with the others' (the k-th of n sizes k/n of the gap after the first),
// so the sizes meet the same machine at the same moments: the load, the kernel's own work
// and the other files' write-back drift over minutes, and sizes measured one after the
// other (`--in-turn`) take that drift into their ratio. Their history looks like the app's:
// every id a random UUID version 4 from `newUuidV4` (sales, items, payments, stock moves,
// fiscal queue and fiscal audit rows, audit rows), 50,000 products, earlier sales of 1 to
// 20 random products in 300-sale cash sessions, one payment or a split of two (with its
// audit row), and four in five with an authorised NFC-e (queue row with its XML and three
// fiscal audit rows), and the sales' search index whole, as the app's background job leaves
// it. After each timed sale the index catches up with it, untimed, as the app's job does
// after the commit (`--catch-up=steps`: a second step of the job then merges the index's
// segments when they call for it, as between the sales of a till that pauses twice the
// job's idle time; `none`: neither; their time is printed apart).
// `--old-triggers=sale,item,queue` puts back the former triggers that wrote those terms
// inside the sale's transaction (to measure what each cost); `all` is every one.
// `--marks=drop` drops the triggers that mark rows changed or deleted for the catch-up (and
// the terms' own update trigger), which a sale does not fire; `--marks=both` runs each size
// with and without them, side by side in each round. No ANALYZE is run: the app runs none.
// The filled files are kept in `--cache` (default $TMPDIR/velmora-sale-perftest) and copied
// for each run; delete them after a change of the schema.
//
// For each size it prints one JSON object: the wall time of each sale (p50, p95, p99 and
// worst, judged against 5 ms at p95), the sale thread's CPU time (user plus system; mean,
// p95 and the system share's mean, goal 1.5 ms), the WAL frames each sale wrote and the database pages it read (the
// connection's cache writes and misses), the sale thread's minor page faults (memory
// touched for the first time), the idle checkpoints the worker ran, the file's
// size, the process's memory and the machine's load before and after. For each round a
// last object compares the largest size with 0 earlier sales: the sale thread's mean CPU
// and the wall p95 must both be at most 20 % more; "flat" holds when every round says so.
// Then it prints the query plans of the statements a sale and the session list use.
//
// `--beside-search=TEXT` measures instead, on each size in turn, a sale started while the
// sales history searches TEXT (two letters are too short for the search index and read every
// sale; a longer text such as "mercearia 1234" goes through the index): `--searches` times
// (default 20) the search starts on a thread of its own, as the panel's read runs off the UI
// thread, and a sale starts 100 ms into it on the till's thread; a sale alone comes just
// before each. `--search-days=N` gives the search a period: the last N days of the history
// (Brasília calendar days, to the newest earlier sale's). It prints the extra wait (the sale
// beside the search less the sale alone before it: p50, p95 and worst, goal 50 ms), both
// sales' wall times, the search's own time, the longest any one of the search's statements
// ran (from its first step to its end: what a sale waits behind when the statement does not
// give way) and the longest step of one (from its start or a row to the next row or its end:
// what a sale waits behind at most when it does), each with the start of its SQL.
//
//   build/bin/sale_perftest [--sizes=0,10000,100000] [--sales=200] [--gap-ms=1000]
//                           [--warmup=5] [--rounds=2] [--cache=DIR] [--no-plans]
//                           [--catch-up=after|steps|none] [--old-triggers=all|KIND,...]
//                           [--cache-mib=N] [--mmap-mib=N]  (instead of the store's own sizing)
//                           [--memory-up-front-mib=N]  (heap touched before the store opens)
//                           [--marks=keep|drop|both] [--in-turn]
//                           [--beside-search=TEXT] [--searches=N] [--give-way-after-ms=N]
//                           [--search-days=N]
#include <sqlite3.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/history/sorvane_sales_history_service.h"
#include "app/sale/pdv_sale_service.h"
#include "app/sale/pdv_split_payment.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sale_search_index.h"
#include "app/store/cash_store.h"
#include "contract/write_all.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Bump when the filled history changes, so stale cached files are not reused.
constexpr const char* kFillVersion = "v3";
constexpr int kProducts = 50000;
constexpr int kItemsPerSale = 20;
constexpr int kSalesPerSession = 300;
constexpr int kSalesPerFillTransaction = 5000;
const char* kCnpj = "11222333000181";
const std::string kOperator = "op-bench";
const std::vector<std::string> kMethods = {"dinheiro", "pix", "cartao_credito", "cartao_debito"};

struct Options {
  std::vector<int> sizes = {0, 10000, 100000};
  int sales = 200;
  int gapMs = 1000;
  int warmup = 5;
  int rounds = 2;
  bool catchUp = true;
  bool mergeSteps = false;
  std::vector<std::string> oldTriggers;  // kinds whose former insert trigger is put back
  std::vector<bool> dropMarks = {false};  // per variant: the change-marking triggers dropped
  fs::path cache;
  bool plans = true;
  int cacheMiB = -1;  // >= 0: the page cache and memory map instead of the store's own sizing
  int mmapMiB = -1;
  bool inTurn = false;  // the sizes one after the other instead of all at once
  int memoryUpFrontMiB = 0;  // heap memory touched before the store opens
  std::string besideSearch;  // not empty: the sales beside this history search instead
  int searches = 20;
  int giveWayAfterMs = -1;  // >= 0: how long a long read holds the connection before it gives way
  int searchDays = 0;  // > 0: the search's period, the history's last days
};

bool readInt(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return std::nullopt;
      return arg.substr(prefix.size());
    };
    if (auto v = value("--sizes")) {
      options.sizes.clear();
      size_t start = 0;
      while (start <= v->size()) {
        const size_t comma = std::min(v->find(',', start), v->size());
        int size = 0;
        if (!readInt(v->substr(start, comma - start), size)) return false;
        options.sizes.push_back(size);
        start = comma + 1;
      }
    } else if (auto v = value("--sales")) {
      if (!readInt(*v, options.sales) || options.sales == 0) return false;
    } else if (auto v = value("--gap-ms")) {
      if (!readInt(*v, options.gapMs)) return false;
    } else if (auto v = value("--warmup")) {
      if (!readInt(*v, options.warmup)) return false;
    } else if (auto v = value("--rounds")) {
      if (!readInt(*v, options.rounds) || options.rounds == 0) return false;
    } else if (auto v = value("--catch-up")) {
      if (*v != "after" && *v != "steps" && *v != "none") return false;
      options.catchUp = *v != "none";
      options.mergeSteps = *v == "steps";
    } else if (auto v = value("--old-triggers")) {
      const std::string all = *v == "all" ? "sale,queue,item,client,product" : *v;
      for (size_t start = 0; start < all.size();) {
        const size_t comma = std::min(all.find(',', start), all.size());
        const std::string kind = all.substr(start, comma - start);
        if (kind != "sale" && kind != "queue" && kind != "item" && kind != "client" && kind != "product") return false;
        options.oldTriggers.push_back(kind);
        start = comma + 1;
      }
    } else if (auto v = value("--marks")) {
      if (*v == "keep")
        options.dropMarks = {false};
      else if (*v == "drop")
        options.dropMarks = {true};
      else if (*v == "both")
        options.dropMarks = {false, true};
      else
        return false;
    } else if (auto v = value("--cache-mib")) {
      if (!readInt(*v, options.cacheMiB)) return false;
    } else if (auto v = value("--memory-up-front-mib")) {
      if (!readInt(*v, options.memoryUpFrontMiB)) return false;
    } else if (auto v = value("--mmap-mib")) {
      if (!readInt(*v, options.mmapMiB)) return false;
    } else if (auto v = value("--cache")) {
      options.cache = *v;
    } else if (auto v = value("--beside-search")) {
      if (v->empty()) return false;
      options.besideSearch = *v;
    } else if (auto v = value("--give-way-after-ms")) {
      if (!readInt(*v, options.giveWayAfterMs)) return false;
    } else if (auto v = value("--search-days")) {
      if (!readInt(*v, options.searchDays)) return false;
    } else if (auto v = value("--searches")) {
      if (!readInt(*v, options.searches) || options.searches == 0) return false;
    } else if (arg == "--no-plans") {
      options.plans = false;
    } else if (arg == "--in-turn") {
      options.inTurn = true;
    } else {
      return false;
    }
  }
  if (options.cache.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    options.cache = fs::path(tmp && *tmp ? tmp : "/tmp") / "velmora-sale-perftest";
  }
  return true;
}

std::string digits(std::mt19937_64& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
  return out;
}

// A stand-in for a signed NFC-e of `items` items: about the size of the real document.
std::string nfceXml(const std::string& key, int items, int64_t total) {
  std::string xml = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + key +
                    "\" versao=\"4.00\"><ide><cUF>35</cUF><mod>65</mod><serie>1</serie><tpAmb>2</tpAmb>"
                    "</ide><emit><CNPJ>" +
                    std::string(kCnpj) +
                    "</CNPJ><xNome>Loja</xNome><enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro>"
                    "<xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF>"
                    "<CEP>01001000</CEP></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>";
  for (int i = 1; i <= items; ++i)
    xml += "<det nItem=\"" + std::to_string(i) +
           "\"><prod><cProd>SKU</cProd><cEAN>7890000000000</cEAN><xProd>Produto de mercearia</xProd>"
           "<NCM>22030000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom>"
           "<vProd>10.00</vProd></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN>"
           "</ICMSSN102></ICMS><PIS><PISNT><CST>49</CST></PISNT></PIS></imposto></det>";
  xml += "<total><ICMSTot><vNF>" + std::to_string(total / 100) + "." + std::to_string(100 + total % 100).substr(1) +
         "</vNF></ICMSTot></total><Signature><SignatureValue>" + std::string(344, 'Q') +
         "</SignatureValue><X509Certificate>" + std::string(1600, 'M') +
         "</X509Certificate></Signature></infNFe></NFe>";
  return xml;
}

// The company, its operator and settings, 50,000 products and `earlier` sales, written
// in bulk on the store's own connection.
void fillCompany(LocalStore& store, int earlier) {
  auto& db = store.database();
  db.exec("PRAGMA synchronous=OFF");
  db.exec("PRAGMA cache_size=-524288");
  std::mt19937_64 random(20240601);
  {
    sqlite::Transaction tx(db);
    tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
    tx.run(
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
        {kOperator});
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"company_cfop", "5102"},
             {"company_origin", "0"},
             {"company_csosn", "102"},
             {"company_pis", "49"},
             {"company_cofins", "49"},
             {"company_unit", "UN"},
             {"company_payment_methods", "dinheiro,pix,cartao_credito,cartao_debito"}})
      tx.run("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, value});
    for (int i = 0; i < kProducts; ++i)
      tx.run(
          "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cfop, tax_origin, tax_csosn, "
          "tax_pis, tax_cofins, tax_unit, use_company_tax_defaults) "
          "VALUES (?, ?, ?, ?, ?, 1e9, '22030000', '5102', '0', '102', '49', '49', 'UN', ?)",
          {newUuidV4(), "SKU" + std::to_string(100000 + i), "Produto de mercearia " + std::to_string(i),
           "789" + digits(random, 10), static_cast<int64_t>(99 + random() % 9900), i % 2});
    tx.commit();
  }
  if (earlier == 0) return;

  std::vector<std::pair<std::string, int64_t>> products;
  for (auto& row : db.query("SELECT id, price_cents FROM products"))
    products.emplace_back(row["id"].get<std::string>(), row["price_cents"].get<int64_t>());
  std::vector<std::pair<std::string, std::string>> productText;  // name, barcode
  for (auto& row : db.query("SELECT name, barcode FROM products"))
    productText.emplace_back(row["name"].get<std::string>(), row["barcode"].get<std::string>());

  // Earlier sales run one a minute up to yesterday evening.
  const TimePoint end = SystemClock().now() - std::chrono::hours(24);
  const TimePoint start = end - std::chrono::minutes(earlier);
  std::string cashId;
  std::unique_ptr<sqlite::Transaction> tx;
  for (int n = 1; n <= earlier; ++n) {
    if (!tx) tx = std::make_unique<sqlite::Transaction>(db);
    const TimePoint at = start + std::chrono::minutes(n);
    const std::string now = isoUtc(at);
    if ((n - 1) % kSalesPerSession == 0) {
      cashId = newUuidV4();
      tx->run(
          "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents, closed_at, closing_cents, "
          "close_details_json, close_difference_json) VALUES (?, ?, ?, 10000, ?, 0, '{}', '{}')",
          {cashId, kOperator, isoUtc(at - std::chrono::minutes(1)),
           isoUtc(at + std::chrono::minutes(kSalesPerSession))});
    }
    const int itemCount = 1 + static_cast<int>(random() % kItemsPerSale);
    const bool nfce = random() % 5 != 0;
    const std::string saleId = newUuidV4();
    std::vector<size_t> chosen;
    while (static_cast<int>(chosen.size()) < itemCount) {
      const size_t index = random() % products.size();
      if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
    }
    std::vector<double> quantities;
    int64_t total = 0;
    for (size_t index : chosen) {
      const double quantity = 1.0 + static_cast<double>(random() % 3) * 0.5;
      quantities.push_back(quantity);
      total += std::llround(static_cast<double>(products[index].second) * quantity);
    }
    tx->run(
        "INSERT INTO sales(id, number, operator_id, cash_id, client_id, total_cents, discount_cents, "
        "freight_cents, seller_id, seller_name, commission_bps, commission_cents, status, fiscal_status, "
        "created_at) VALUES (?, ?, ?, ?, NULL, ?, 0, 0, NULL, '', 0, 0, 'concluida', ?, ?)",
        {saleId, n, kOperator, cashId, total, nfce ? "autorizada" : "recibo_nao_fiscal", now});
    const std::string moveDescription = "Venda #" + std::to_string(n);
    for (size_t k = 0; k < chosen.size(); ++k) {
      const auto& [productId, price] = products[chosen[k]];
      const auto& [name, barcode] = productText[chosen[k]];
      tx->run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name, "
          "fiscal_ncm, fiscal_cfop, fiscal_cest, fiscal_gtin, snapshot_origin, fiscal_origin, fiscal_csosn, "
          "fiscal_pis, fiscal_cofins, fiscal_unit) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, '22030000', '5102', '', ?, 'sale', '0', '102', '49', '49', 'UN')",
          {newUuidV4(), saleId, productId, quantities[k], price,
           std::llround(static_cast<double>(price) * quantities[k]), name, barcode});
      tx->run(
          "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {newUuidV4(), productId, saleId, -quantities[k], moveDescription, now});
    }
    const char* insertPayment = "INSERT INTO payments(id, sale_id, method, amount_cents) VALUES (?, ?, ?, ?)";
    if (random() % 4 == 0 && total >= 2) {
      const std::string first = kMethods[1 + random() % 3];
      const int64_t part = total / 2;
      const int64_t tendered = total - part + 500;
      tx->run(insertPayment, {newUuidV4(), saleId, first, part});
      tx->run(insertPayment, {newUuidV4(), saleId, "dinheiro", total - part});
      tx->run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, ?, ?, ?)",
              {newUuidV4(), kOperator, "sale.payment_split",
               Json{{"sale_id", saleId},
                    {"payment_cents", Json{{first, part}, {"dinheiro", total - part}}},
                    {"tendered_cash_cents", tendered},
                    {"change_cents", 500}}
                   .dump(),
               now});
    } else {
      tx->run(insertPayment, {newUuidV4(), saleId, kMethods[random() % kMethods.size()], total});
    }
    if (nfce) {
      const std::string queueId = newUuidV4();
      const std::string key = "35" + digits(random, 4) + kCnpj + "65001" + digits(random, 9) + "1" + digits(random, 9);
      const std::string xml = nfceXml(key, itemCount, total);
      const std::string protocol = "1352" + digits(random, 11);
      tx->run(
          "INSERT INTO fiscal_queue(id, sale_id, state, xml, access_key, emission_mode, attempts, updated_at, "
          "modelo, serie, numero, protocolo, ambiente, issued_at, signed_at, signature_sha256, signer_version, "
          "xml_protocolado, sefaz_cstat, sefaz_xmotivo) "
          "VALUES (?, ?, 'autorizada', ?, ?, '1', 1, ?, '65', 1, ?, ?, 2, ?, ?, ?, '1.0.0', ?, '100', "
          "'Autorizado o uso da NF-e')",
          {queueId, saleId, xml, key, now, n, protocol, now, now, digits(random, 64),
           "<nfeProc versao=\"4.00\">" + xml + "<protNFe><infProt><nProt>" + protocol +
               "</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>"});
      for (const auto& [state, detail] : std::vector<std::pair<std::string, std::string>>{
               {"numero_reservado_homologacao", "Número " + std::to_string(n) + " reservado."},
               {"inicio_transmissao", "Tentativa única para chave " + key},
               {"autorizada", "SEFAZ: 100 · Autorizado o uso da NF-e"}})
        tx->run("INSERT INTO fiscal_audit(id, queue_id, state, detail, created_at) VALUES (?, ?, ?, ?, ?)",
                {newUuidV4(), queueId, state, detail, now});
    }
    if (n % kSalesPerFillTransaction == 0 || n == earlier) {
      tx->commit();
      tx.reset();
    }
  }
}

// The cached company file with `earlier` sales, filled first when missing.
fs::path cachedCompany(const Options& options, int earlier) {
  const fs::path file =
      options.cache / ("company-" + std::string(kFillVersion) + "-" + std::to_string(earlier) + ".db");
  if (fs::exists(file)) return file;
  fs::create_directories(options.cache);
  std::fprintf(stderr, "filling a company file with %d earlier sales...\n", earlier);
  const double ms = timed([&] {
    testkit::TempDir dir;
    testkit::EnvGuard appData("APPDATA", dir.path().string());
    fs::path stored;
    {
      SystemClock clock;
      LocalStore store(clock);
      fillCompany(store, earlier);
      // The search index as the background job leaves it.
      store.ensure(sale_search::schema());
      sale_search::fill(store.database());
      stored = store.database().file();
    }
    const fs::path partial = file.string() + ".partial";
    fs::copy_file(stored, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, file);
  });
  std::fprintf(stderr, "filled in %.1f s\n", ms / 1000);
  return file;
}

// The calling thread's system CPU time in milliseconds (the kernel's share: writing the
// log, reading pages the cache does not hold). Rough: the kernel splits a thread's time
// between user and system by its timer tick's samples, and sales that start on the same
// beat each round are sampled at the same point of their work, so the split can swing
// between rounds while the total (`threadCpuMs`, exact) stays.
double threadSystemMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
}

// The calling thread's minor page faults so far (memory touched for the first time, such
// as the page cache's as it grows).
double threadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt);
}

struct SaleStats {
  double wallMs = 0, cpuMs = 0, systemMs = 0, minorFaults = 0;
  int frames = 0, pagesRead = 0;
};

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

Json spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return Json{{"mean", mean(v)},
              {"p50", percentileOf(v, 0.50)},
              {"p95", percentileOf(v, 0.95)},
              {"worst", v.empty() ? 0.0 : v.back()}};
}

class Till {
 public:
  Till(LocalStore& store, uint64_t seed) : _store(store), _sales(store), _random(seed) {
    for (auto& row : store.database().query("SELECT id, price_cents FROM products"))
      _products.emplace_back(row["id"].get<std::string>(), row["price_cents"].get<int64_t>());
  }

  SaleStats sell() {
    std::vector<PdvSaleService::SaleLine> lines;
    std::vector<size_t> chosen;
    int64_t total = 0;
    while (static_cast<int>(chosen.size()) < kItemsPerSale) {
      const size_t index = _random() % _products.size();
      if (std::find(chosen.begin(), chosen.end(), index) != chosen.end()) continue;
      chosen.push_back(index);
      const double quantity = 1.0 + static_cast<double>(_random() % 3) * 0.5;
      lines.push_back({_products[index].first, quantity});
      total += std::llround(static_cast<double>(_products[index].second) * quantity);
    }
    PdvSaleService::SaleOptions options;
    options.splitPayment =
        PdvSplitPaymentPlan::fromTendered(kMethods, total, {{"pix", total / 2}, {"dinheiro", total - total / 2 + 500}})
            .forSale();

    // The page counters are read under the connection's lock, as the app calls SQLite:
    // SQLite's own lock of the connection, which a read on another thread takes at every
    // step, is not handed over in turn.
    sqlite3* raw = _store.database().raw();
    int current = 0, highest = 0;
    {
      auto connection = _store.database().lock();
      sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
      sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
    }
    SaleStats stats;
    const double cpuBefore = threadCpuMs();
    const double systemBefore = threadSystemMs();
    const double faultsBefore = threadMinorFaults();
    stats.wallMs =
        timed([&] { _sales.finalize(std::nullopt, 0, lines, true, kOperator, "dinheiro", std::nullopt, options); });
    stats.cpuMs = threadCpuMs() - cpuBefore;
    stats.systemMs = threadSystemMs() - systemBefore;
    stats.minorFaults = threadMinorFaults() - faultsBefore;
    {
      auto connection = _store.database().lock();
      sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &stats.pagesRead, &highest, 1);
      sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_WRITE, &stats.frames, &highest, 1);
    }
    return stats;
  }

 private:
  LocalStore& _store;
  PdvSaleService _sales;
  std::mt19937_64 _random;
  std::vector<std::pair<std::string, int64_t>> _products;
};

void printPlans(LocalStore& store) {
  auto& db = store.database();
  const std::string saleId = db.queryValue("SELECT id FROM sales ORDER BY number LIMIT 1").get<std::string>();
  const std::string productId = db.queryValue("SELECT product_id FROM sale_items LIMIT 1").get<std::string>();
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"sale number", "SELECT COALESCE(MAX(number),0)+1 AS next_number FROM sales"},
      {"product read",
       "SELECT name, ncm, cfop, cest, barcode, price_cents, stock, tax_origin, tax_csosn, tax_pis, tax_cofins, "
       "tax_unit, use_company_tax_defaults FROM products WHERE id='" +
           productId + "' AND active=1"},
      {"open session's sales",
       "SELECT s.*, o.name AS operator_name, c.name AS client_name, q.numero AS nfce_number "
       "FROM sales s JOIN operators o ON o.id=s.operator_id LEFT JOIN clients c ON c.id=s.client_id "
       "LEFT JOIN fiscal_queue q ON q.sale_id=s.id WHERE s.cash_id=(SELECT id FROM cash_sessions "
       "WHERE closed_at IS NULL ORDER BY opened_at DESC LIMIT 1) ORDER BY s.number DESC LIMIT 500"},
      {"one sale's items", "SELECT * FROM sale_items WHERE sale_id='" + saleId + "'"},
      {"session payments by method",
       "SELECT p.method, SUM(p.amount_cents) FROM payments p JOIN sales s ON s.id=p.sale_id "
       "WHERE s.cash_id=(SELECT cash_id FROM sales WHERE id='" +
           saleId + "') AND s.status<>'cancelada' GROUP BY p.method"},
  };
  for (const auto& [name, sql] : queries) {
    std::fprintf(stderr, "EXPLAIN QUERY PLAN (%s):\n", name.c_str());
    for (auto& row : db.query("EXPLAIN QUERY PLAN " + sql))
      std::fprintf(stderr, "  %s\n", row["detail"].get<std::string>().c_str());
  }
}

void syncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) std::fprintf(stderr, "fsync %s failed\n", file.c_str());
  if (fd >= 0) ::close(fd);
}

using SteadyTime = std::chrono::steady_clock::time_point;

// When the timed sales begin: at once, or when every process of a round is ready (see
// `together`), each after its own share of the gap.
struct Start {
  std::function<SteadyTime()> wait = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds offset{0};
};

// The window's data folder (under APPDATA, which the caller points at a temporary folder)
// holding a copy of the cached company file with `earlier` sales, on the disk: the copy's
// write-back would otherwise stall the sales' commits (and those of a second copy of the
// benchmark running beside it).
fs::path copiedCompany(const Options& options, int earlier) {
  const fs::path cached = cachedCompany(options, earlier);
  const fs::path folder = PdvCompanyProfile::dataDirectory();
  fs::create_directories(folder);
  fs::copy_file(cached, folder / "sorvane.db");
  syncFile(folder / "sorvane.db");
  return folder;
}

// The sales on a copy of the cached company file with `earlier` sales.
Json run(const Options& options, int earlier, bool dropMarks, bool plans, const Start& start = {}) {
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  const fs::path folder = copiedCompany(options, earlier);

  if (options.memoryUpFrontMiB > 0) {
    // The heap grown and touched before the store opens, and kept: the page cache then
    // takes memory the process already holds instead of a fresh page per new cache page
    // (a minor fault each). Shows what the cache's growth costs a sale in a fresh run.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    std::vector<char*> chunks;
    for (int i = 0; i < options.memoryUpFrontMiB; ++i) {
      chunks.push_back(static_cast<char*>(std::malloc(1 << 20)));
      std::memset(chunks.back(), 1, 1 << 20);
    }
    for (char* chunk : chunks) std::free(chunk);
  }
  SystemClock clock;
  LocalStore store(clock);
  CashStore(store).openCash(kOperator, 10000);
  auto& db = store.database();
  if (options.cacheMiB >= 0) db.exec("PRAGMA cache_size=" + std::to_string(-1024 * options.cacheMiB));
  if (options.mmapMiB >= 0) db.exec("PRAGMA mmap_size=" + std::to_string(1048576LL * options.mmapMiB));
  const int64_t cacheKiB = -db.queryValue("PRAGMA cache_size").get<int64_t>();
  const int64_t mmapMiB = db.queryValue("PRAGMA mmap_size").get<int64_t>() / 1048576;
  store.ensure(sale_search::schema());
  if (!options.oldTriggers.empty()) {
    // The first step's triggers (those still named as the marks' triggers stay the marks'),
    // then the insert triggers not asked for dropped again.
    sqlite::Transaction tx(db);
    sale_search::schema().steps.at(0)(tx);
    for (const char* kind : {"sale", "queue", "item", "client", "product"})
      if (std::find(options.oldTriggers.begin(), options.oldTriggers.end(), kind) == options.oldTriggers.end())
        tx.exec(std::string("DROP TRIGGER IF EXISTS sale_search_") + kind + "_ai");
    tx.commit();
  }
  if (dropMarks) {
    std::vector<std::string> names;
    for (auto& row : db.query("SELECT name FROM sqlite_master WHERE type='trigger' AND (name GLOB 'sale_search_*_au' "
                              "OR name GLOB 'sale_search_*_ad') AND name<>'sale_search_terms_ad'"))
      names.push_back(row["name"].get<std::string>());
    sqlite::Transaction tx(db);
    for (const std::string& name : names) tx.exec("DROP TRIGGER " + name);
    tx.commit();
  }
  Json triggers = Json::array();
  for (auto& row : db.query("SELECT name FROM sqlite_master WHERE type='trigger' AND name GLOB 'sale_search_*' "
                            "ORDER BY name"))
    triggers.push_back(row["name"]);
  Till till(store, 7 + static_cast<uint64_t>(earlier));
  // The app's background job: a step that brings the sale in, and with `steps` a second
  // one that merges the index's segments when the catch-ups have left enough of them.
  SystemClock jobClock;
  sale_search::Filler job(store, jobClock);
  auto catchUp = [&] {
    if (!options.catchUp) return;
    job.step();
    if (options.mergeSteps) job.step();
  };
  for (int i = 0; i < options.warmup; ++i) {
    till.sell();
    catchUp();
  }

  SteadyTime due = start.wait() + start.offset;
  const Json loadBefore = machineLoad();
  const int64_t checkpointsBefore = store.database().idleCheckpoints();
  std::vector<double> wall, cpu, systemCpu, frames, pagesRead, faults, catchUpMs;
  for (int i = 0; i < options.sales; ++i) {
    std::this_thread::sleep_until(due);
    due += std::chrono::milliseconds(options.gapMs);
    const SaleStats s = till.sell();
    if (options.catchUp) catchUpMs.push_back(timed(catchUp));
    wall.push_back(s.wallMs);
    cpu.push_back(s.cpuMs);
    systemCpu.push_back(s.systemMs);
    frames.push_back(s.frames);
    pagesRead.push_back(s.pagesRead);
    faults.push_back(s.minorFaults);
  }
  Json cpuSpread = spread(cpu);
  cpuSpread["goal_mean_ms"] = 1.5;
  cpuSpread["within_goal"] = cpuSpread["mean"].get<double>() < 1.5 && cpuSpread["p95"].get<double>() < 1.5;
  cpuSpread["system_mean"] = mean(systemCpu);
  Json out{{"earlier_sales", earlier},
           {"sales", options.sales},
           {"gap_ms", options.gapMs},
           {"warmup_sales", options.warmup},
           {"cache_kib", cacheKiB},
           {"mmap_mib", mmapMiB},
           {"memory_up_front_mib", options.memoryUpFrontMiB},
           {"file_mb", static_cast<double>(fs::file_size(folder / "sorvane.db")) / 1048576.0},
           {"wall", summary(wall, PerfGoal{5.0})},
           {"cpu_ms", cpuSpread},
           {"wal_frames_per_sale", spread(frames)},
           {"marks", dropMarks ? "dropped" : "kept"},
           {"search_triggers", triggers},
           {"catch_up_ms", spread(catchUpMs)},
           {"pages_read_per_sale", spread(pagesRead)},
           {"minor_faults_per_sale", spread(faults)},
           {"idle_checkpoints", store.database().idleCheckpoints() - checkpointsBefore},
           {"memory", processMemory()},
           {"load_before", loadBefore},
           {"load_after", machineLoad()}};
  if (plans) printPlans(store);
  return out;
}

// A sale started 100 ms into a sales history search on another thread, `options.searches`
// times, each after a sale alone, on a copy of the file with `earlier` sales.
Json besideSearch(const Options& options, int earlier) {
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  const fs::path folder = copiedCompany(options, earlier);
  SystemClock clock;
  LocalStore store(clock);
  CashStore(store).openCash(kOperator, 10000);
  store.ensure(sale_search::schema());
  if (options.giveWayAfterMs >= 0)
    store.database().setGiveWayAfter(std::chrono::milliseconds(options.giveWayAfterMs));
  Till till(store, 7 + static_cast<uint64_t>(earlier));
  for (int i = 0; i < options.warmup; ++i) till.sell();
  const SorvaneSalesHistoryService history(store);
  const SorvaneSalesScope admin{kOperator, true, false};
  SorvaneSalesFilter filter;
  filter.query = options.besideSearch;
  int64_t periodSales = 0;
  if (options.searchDays > 0) {
    TimePoint newest;
    parseIsoUtc(store.database().queryValue("SELECT max(created_at) FROM sales").get<std::string>(), newest);
    const auto last = brasiliaCalendarDay(newest);
    filter.period = std::pair{
        std::chrono::year_month_day(std::chrono::sys_days(last) - std::chrono::days(options.searchDays - 1)), last};
    const auto [from, to] = SorvaneSalesHistoryService::periodBounds(filter.period->first, filter.period->second);
    periodSales = store.database()
                      .queryValue("SELECT count(*) FROM sales WHERE created_at>=? AND created_at<?", {from, to})
                      .get<int64_t>();
  }
  // The search's statements as SQLite starts them, gives their rows and ends them (on the
  // search's thread): the first one's start, whether one was running when the sale began,
  // the longest one and the longest step.
  struct Longest {
    double ms = 0;
    std::string sql;
    void offer(double candidate, sqlite3_stmt* statement) {
      if (candidate <= ms) return;
      ms = candidate;
      const char* text = sqlite3_sql(statement);
      sql = std::string(text ? text : "").substr(0, 160);
    }
  };
  struct Trace {
    std::thread::id searcher;
    SteadyTime firstStart{}, lastEnd{}, lastMark{};
    int running = 0;
    Longest statement, step;
  } trace;
  std::mutex traceMutex;
  std::pair<Trace*, std::mutex*> traceContext{&trace, &traceMutex};
  sqlite3_trace_v2(
      store.database().raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE | SQLITE_TRACE_ROW,
      [](unsigned type, void* context, void* statement, void* nanoseconds) -> int {
        auto* t = static_cast<std::pair<Trace*, std::mutex*>*>(context);
        std::lock_guard guard(*t->second);
        if (std::this_thread::get_id() != t->first->searcher) return 0;
        const SteadyTime now = std::chrono::steady_clock::now();
        auto* st = static_cast<sqlite3_stmt*>(statement);
        if (type == SQLITE_TRACE_STMT) {
          if (t->first->firstStart == SteadyTime{}) t->first->firstStart = now;
          ++t->first->running;
        } else {
          t->first->step.offer(std::chrono::duration<double, std::milli>(now - t->first->lastMark).count(), st);
          if (type == SQLITE_TRACE_PROFILE) {
            --t->first->running;
            t->first->lastEnd = now;
            t->first->statement.offer(static_cast<double>(*static_cast<sqlite3_int64*>(nanoseconds)) / 1e6, st);
          }
        }
        t->first->lastMark = now;
        return 0;
      },
      &traceContext);
  const Json loadBefore = machineLoad();
  std::vector<double> alone, beside, extra, searchMs, searchStartMs, aloneCpu, besideCpu, alonePages, besidePages,
      statementMs, stepMs;
  Longest statementOfAll, stepOfAll;
  int saleDuringRead = 0;
  size_t rows = 0;
  const int64_t gaveWayBefore = store.database().givenWay();
  for (int i = 0; i < options.searches; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
    // Timed from the outside: the sale's page counters are read before its timed part.
    SaleStats stats;
    alone.push_back(timed([&] { stats = till.sell(); }));
    aloneCpu.push_back(stats.cpuMs);
    alonePages.push_back(stats.pagesRead);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
    {
      std::lock_guard guard(traceMutex);
      trace = Trace{};
    }
    const SteadyTime begun = std::chrono::steady_clock::now();
    std::thread search([&] {
      {
        std::lock_guard guard(traceMutex);
        trace.searcher = std::this_thread::get_id();
      }
      searchMs.push_back(timed([&] { rows = history.fetch(admin, filter).size(); }));
    });
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(100));
    {
      std::lock_guard guard(traceMutex);
      if (trace.running > 0) ++saleDuringRead;
      if (trace.firstStart != SteadyTime{})
        searchStartMs.push_back(std::chrono::duration<double, std::milli>(trace.firstStart - begun).count());
    }
    beside.push_back(timed([&] { stats = till.sell(); }));
    besideCpu.push_back(stats.cpuMs);
    besidePages.push_back(stats.pagesRead);
    search.join();
    extra.push_back(std::max(0.0, beside.back() - alone.back()));
    std::lock_guard guard(traceMutex);
    statementMs.push_back(trace.statement.ms);
    stepMs.push_back(trace.step.ms);
    if (trace.statement.ms > statementOfAll.ms) statementOfAll = trace.statement;
    if (trace.step.ms > stepOfAll.ms) stepOfAll = trace.step;
  }
  sqlite3_trace_v2(store.database().raw(), 0, nullptr, nullptr);
  return Json{{"earlier_sales", earlier},
              {"search", options.besideSearch},
              {"search_days", options.searchDays},
              {"period_sales", periodSales},
              {"search_rows", rows},
              {"searches", options.searches},
              {"sale_extra_wait", summary(extra, 50.0)},
              {"sale_extra_wait_each_ms", extra},
              {"sale_alone", summary(alone, PerfGoal{})},
              {"sale_beside_search", summary(beside, PerfGoal{})},
              // The sale's own work: its thread's CPU and the pages it read (the search's
              // reads take the connection's page cache).
              {"sale_alone_cpu_ms", spread(aloneCpu)},
              {"sale_beside_search_cpu_ms", spread(besideCpu)},
              {"sale_alone_pages_read", spread(alonePages)},
              {"sale_beside_search_pages_read", spread(besidePages)},
              {"search_ms", summary(searchMs, PerfGoal{})},
              {"search_read_began_after_ms", summary(searchStartMs, PerfGoal{})},
              {"search_longest_statement_ms", summary(statementMs, PerfGoal{})},
              {"search_longest_statement_sql", statementOfAll.sql},
              {"search_longest_step_ms", summary(stepMs, PerfGoal{})},
              {"search_longest_step_sql", stepOfAll.sql},
              {"sales_begun_while_a_search_statement_ran", saleDuringRead},
              {"search_gave_way", store.database().givenWay() - gaveWayBefore},
              {"file_mb", static_cast<double>(fs::file_size(folder / "sorvane.db")) / 1048576.0},
              {"load_before", loadBefore},
              {"load_after", machineLoad()}};
}

struct Case {
  int earlier = 0;
  bool dropMarks = false;
};

// Up to `most` bytes from `fd`, fewer when the writer closes it first.
std::string readUpTo(int fd, size_t most) {
  std::string out;
  char buffer[65536];
  while (out.size() < most) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Every case in a process of its own, all at once: each copies its file and sells its
// warm-up sales, and when all are ready their timed sales start together, the k-th case's
// k/n of the gap after the first's. The sizes thus meet the same machine at the same
// moments (the load, the kernel's own work, the other files' write-back) instead of
// minutes apart. The results come back in the cases' order.
std::vector<Json> together(const Options& options, const std::vector<Case>& cases, bool plans) {
  // Filled here, once per size, before any process uses them.
  for (const Case& c : cases) cachedCompany(options, c.earlier);
  struct Child {
    pid_t pid = -1;
    int up = -1;    // ready byte, then the result
    int down = -1;  // the start time
  };
  std::vector<Child> children;
  auto fail = [&](const std::string& why) {
    for (const Child& c : children)
      if (c.pid > 0) ::kill(c.pid, SIGKILL);
    std::fprintf(stderr, "sale_perftest: %s\n", why.c_str());
    std::exit(1);
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) fail("pipe failed");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
      for (const Child& other : children) {
        ::close(other.up);
        ::close(other.down);
      }
      ::close(up[0]);
      ::close(down[1]);
      Start start;
      start.offset = std::chrono::milliseconds(options.gapMs * static_cast<int>(k) / static_cast<int>(cases.size()));
      start.wait = [&] {
        int64_t ns = 0;
        if (contract::writeAll(up[1], "r") != 0) ::_exit(3);
        const std::string start = readUpTo(down[0], sizeof ns);
        if (start.size() != sizeof ns) ::_exit(3);
        std::memcpy(&ns, start.data(), sizeof ns);
        return SteadyTime(std::chrono::nanoseconds(ns));
      };
      try {
        const Json result =
            run(options, cases[k].earlier, cases[k].dropMarks, plans && k + 1 == cases.size(), start);
        const std::string text = result.dump();
        std::fflush(stderr);
        ::_exit(contract::writeAll(up[1], text) == 0 ? 0 : 4);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "sale_perftest (%d earlier sales): %s\n", cases[k].earlier, e.what());
        std::fflush(stderr);
        ::_exit(1);
      }
    }
    ::close(up[1]);
    ::close(down[0]);
    children.push_back({pid, up[0], down[1]});
  }
  for (Child& c : children)
    if (readUpTo(c.up, 1).empty()) fail("a case stopped before its sales");
  const int64_t startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (std::chrono::steady_clock::now() + std::chrono::milliseconds(200)).time_since_epoch())
                              .count();
  for (Child& c : children)
    if (contract::writeAll(c.down, &startNs, sizeof startNs) != 0) fail("a case stopped before its sales");
  std::vector<Json> results;
  for (size_t k = 0; k < children.size(); ++k) {
    const std::string text = readUpTo(children[k].up, SIZE_MAX);
    int status = 0;
    ::waitpid(children[k].pid, &status, 0);
    children[k].pid = -1;
    ::close(children[k].up);
    ::close(children[k].down);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail("the case of " + std::to_string(cases[k].earlier) + " earlier sales failed");
    results.push_back(Json::parse(text));
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: sale_perftest [--sizes=0,10000,100000] [--sales=200] [--gap-ms=1000] [--warmup=5] "
                 "[--rounds=2] [--cache=DIR] [--no-plans] [--catch-up=after|steps|none] [--old-triggers=all|KIND,...] "
                 "[--cache-mib=N] [--mmap-mib=N] [--memory-up-front-mib=N] [--marks=keep|drop|both] [--in-turn] "
                 "[--beside-search=TEXT] [--searches=N] [--give-way-after-ms=N] [--search-days=N]\n");
    return 2;
  }
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  if (!options.besideSearch.empty()) {
    for (int size : options.sizes) std::printf("%s\n", besideSearch(options, size).dump().c_str());
    return 0;
  }
  bool flat = true;
  Json rounds = Json::array();
  for (int round = 1; round <= options.rounds; ++round) {
    std::vector<std::vector<Json>> results(options.dropMarks.size());
    auto report = [&](size_t v, Json result) {
      result["round"] = round;
      result["side_by_side"] = options.inTurn ? "in turn" : "together";
      std::printf("%s\n", result.dump().c_str());
      std::fflush(stdout);
      results[v].push_back(std::move(result));
    };
    if (options.inTurn) {
      for (size_t i = 0; i < options.sizes.size(); ++i) {
        for (size_t v = 0; v < options.dropMarks.size(); ++v) {
          const bool last =
              round == options.rounds && i + 1 == options.sizes.size() && v + 1 == options.dropMarks.size();
          report(v, run(options, options.sizes[i], options.dropMarks[v], options.plans && last));
        }
      }
    } else {
      std::vector<Case> cases;
      for (int size : options.sizes)
        for (bool drop : options.dropMarks) cases.push_back({size, drop});
      const std::vector<Json> all = together(options, cases, options.plans && round == options.rounds);
      for (size_t k = 0; k < all.size(); ++k) report(k % options.dropMarks.size(), all[k]);
    }
    for (size_t v = 0; v < options.dropMarks.size(); ++v) {
      const std::vector<Json>& of = results[v];
      const auto smallest =
          std::find_if(of.begin(), of.end(), [](const Json& r) { return r["earlier_sales"] == 0; });
      if (smallest == of.end() || of.size() < 2) continue;
      const Json& base = *smallest;
      const Json& largest = of.back();
      const double p95Ratio = largest["wall"]["p95_ms"].get<double>() / base["wall"]["p95_ms"].get<double>();
      const double cpuRatio = largest["cpu_ms"]["mean"].get<double>() / base["cpu_ms"]["mean"].get<double>();
      const double cpuP95Ratio = largest["cpu_ms"]["p95"].get<double>() / base["cpu_ms"]["p95"].get<double>();
      const bool within = p95Ratio <= 1.2 && cpuRatio <= 1.2;
      flat = flat && within;
      Json verdict{{"round", round},
                   {"marks", options.dropMarks[v] ? "dropped" : "kept"},
                   {"earlier_sales", largest["earlier_sales"]},
                   {"p95_at_0_ms", base["wall"]["p95_ms"]},
                   {"p95_ms", largest["wall"]["p95_ms"]},
                   {"p95_ratio", p95Ratio},
                   {"cpu_mean_at_0_ms", base["cpu_ms"]["mean"]},
                   {"cpu_mean_ms", largest["cpu_ms"]["mean"]},
                   {"cpu_ratio", cpuRatio},
                   {"cpu_p95_ratio", cpuP95Ratio},
                   {"load_1m", Json::array({base["load_before"]["load_1m"], largest["load_after"]["load_1m"]})},
                   {"goal_ratio", 1.2},
                   {"within_goal", within}};
      std::printf("%s\n", Json{{"round_flat", verdict}}.dump().c_str());
      rounds.push_back(verdict);
    }
  }
  if (!rounds.empty())
    std::printf("%s\n", Json{{"flat", {{"rounds", rounds.size()}, {"within_goal", flat}}}}.dump().c_str());
  return 0;
}
