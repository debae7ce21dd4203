// nfe55_documents_perftest: the NF-e 55 documents page over a ledger of 20,000 invoices in
// a company file on disk (offscreen), each as the issue leaves it: UUID v4 quote ids, the
// stored request with 1 to 20 items, and the signed and the authorised XML (items
// included) in the row; nothing runs ANALYZE. Measured: the open of the page, from its
// making until the list's viewport first paints cards (goal 500 ms) and until the whole
// list is in (the load: list read, every request decoded once, rows packed, off the UI
// thread), with how long the UI thread was blocked meanwhile (goal 16 ms; it waits in its
// event loop as the app does); once after the warm reads below, once on a freshly opened
// store (its connection closed, the file's pages dropped from the system's cache, a new
// connection and a new page: what the first open after the window starts reads from
// disk). A keystroke in the search that refilters and repaints (goal 16 ms, p95 and
// worst); the list's read as Json rows alone and their packing alone, the page's own load
// (read into the cards) on a thread of the pool beside the Json rows read and packed
// there, and the read and the packing with the whole requests decoded. Prints JSON with
// the machine's load.
//
//   QT_QPA_PLATFORM=offscreen build/bin/nfe55_documents_perftest
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/uuid.h"
#include "app/nfe55/pdv_nfe55_documents_model.h"
#include "app/nfe55/pdv_nfe55_documents_page.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/store/local_store.h"
#include "contract/nfe_records.h"
#include "app/store/sqlite_db.h"
#include "app/ui/page_testing.h"
#include "app/store/operator_store.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string padded(int64_t n, size_t width) {
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

const char* const kStates[] = {"autorizada", "autorizada", "autorizada", "cancelada", "pendente_consulta",
                               "transmitindo", "erro_preparacao", "cancelamento_pendente_consulta"};
const char* const kNames[] = {"Maria da Silva", "João Pereira", "Mercado Azul Ltda", "Ana Souza", "Oficina Central ME"};

// The request of invoice `i` as the issue stores it (PdvNfe55IssueService::requestJson),
// with `items` items and, on every other one, a deferred payment in one instalment.
Json request(int i, int items, const std::string& cnpj, const std::string& doc) {
  contract::PrepareNFeRequest r;
  r.empresa_id = cnpj;
  r.referencia = "PDV55-" + std::to_string(i);
  r.ambiente = "producao";
  r.modelo = "55";
  r.serie = "1";
  r.numero = i;
  r.tipo_emissao = "1";
  r.tipo_documento = "saida";
  r.data_emissao = "2026-01-31T10:00:00-03:00";
  r.natureza_operacao = "Venda de mercadoria";
  r.finalidade = "1";
  r.indicador_presenca = "1";
  r.emitente.cnpj = cnpj;
  r.emitente.nome = "Loja Teste";
  r.emitente.inscricao_estadual = "110042490114";
  r.emitente.crt = "1";
  r.emitente.endereco = {.cep = "01001000", .logradouro = "Rua das Flores", .numero = "100", .bairro = "Centro",
                         .cidade = "São Paulo", .uf = "SP", .codigo_ibge = "3550308"};
  r.destinatario.nome = kNames[i % 5];
  (doc.size() == 14 ? r.destinatario.cnpj : r.destinatario.cpf) = doc;
  r.destinatario.indicador_ie = "9";
  r.destinatario.endereco = {.cep = "13010000", .logradouro = "Avenida Brasil", .numero = std::to_string(i % 900),
                             .bairro = "Jardim", .cidade = "Campinas", .uf = "SP", .codigo_ibge = "3509502"};
  double total = 0;
  for (int k = 1; k <= items; ++k) {
    contract::NFeItemPrepare item;
    item.codigo = "SKU" + std::to_string((i * 31 + k) % 5000);
    item.descricao = "Produto de catálogo número " + std::to_string((i * 31 + k) % 5000) + " embalagem 12 un";
    item.ncm = "22030000";
    item.cfop = "5102";
    item.origem = "0";
    item.csosn = "102";
    item.cst_pis = "49";
    item.cst_cofins = "49";
    item.unidade = "UN";
    item.quantidade = 1 + k % 4;
    item.valor_unitario = 10.5 + k;
    item.total = item.quantidade * item.valor_unitario;
    total += item.total;
    r.itens.push_back(item);
  }
  r.valores.total = total;
  r.modalidade_frete = "9";
  if (i % 2) r.duplicatas.push_back({"001", "2026-03-02", total});
  r.pagamentos.push_back({.indicador = i % 2 ? "1" : "", .tipo = i % 2 ? "15" : "01", .valor = total});
  r.informacoes_adicionais = "Orcamento Velmora " + std::to_string(i);
  return PdvNfe55IssueService::requestJson(r);
}

// An XML of `items` items about the size the engine signs (and, with the protocol, the
// size the authority returns).
std::string xmlOf(int i, int items, bool authorised) {
  std::string xml = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe" + std::to_string(i) + "\">";
  xml += "<ide><cUF>35</cUF><nNF>" + std::to_string(i) + "</nNF><mod>55</mod></ide><emit>" + std::string(400, 'e') +
         "</emit><dest>" + std::string(350, 'd') + "</dest>";
  for (int k = 1; k <= items; ++k)
    xml += "<det nItem=\"" + std::to_string(k) + "\"><prod>" + std::string(420, 'p') + "</prod><imposto>" +
           std::string(380, 'i') + "</imposto></det>";
  xml += "<total>" + std::string(500, 't') + "</total></infNFe><Signature>" + std::string(1900, 's') + "</Signature></NFe>";
  if (authorised) xml = "<nfeProc>" + xml + "<protNFe>" + std::string(700, 'r') + "</protNFe></nfeProc>";
  return xml;
}

// Drops the pages of `file` from the system's cache (written out first); answers the MB
// of it still cached afterwards.
double dropCached(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  double cachedMb = 0;
  const auto size = static_cast<size_t>(std::filesystem::file_size(file));
  if (size > 0)
    if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
      const long page = ::sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0)
        for (unsigned char c : in) cachedMb += (c & 1) ? static_cast<double>(page) / 1e6 : 0;
      ::munmap(map, size);
    }
  ::close(fd);
  return cachedMb;
}

// The first paint of the cards: a paint event of the list's viewport with rows in it.
struct FirstPaint : QObject {
  std::optional<Steady::time_point> at;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!at && event->type() == QEvent::Paint && watched->parent() &&
        watched->parent()->objectName() == QLatin1String("pdvNfe55DocumentList"))
      if (auto* list = qobject_cast<QListView*>(watched->parent()); list && list->model()->rowCount() > 0)
        at = Steady::now();
    return false;
  }
};

struct Open {
  double firstPaintMs = 0, wholeListMs = 0, longestBlockMs = 0;
  double longestBlockEndMs = 0;  // when, from the page's making, the longest block ended
  size_t rows = 0;
};

// The opens of one kind, each also said on the error stream.
struct Opens {
  const char* kind;
  size_t expectedRows;
  std::vector<double> firstPaint, wholeList, longestBlock;
  void add(const Open& open) {
    firstPaint.push_back(open.firstPaintMs);
    wholeList.push_back(open.wholeListMs);
    longestBlock.push_back(open.longestBlockMs);
    std::cerr << kind << " open: first paint " << open.firstPaintMs << " ms, whole list " << open.wholeListMs
              << " ms, longest block " << open.longestBlockMs << " ms ending at " << open.longestBlockEndMs << " ms\n";
    if (open.rows != expectedRows) std::cerr << "rows loaded: " << open.rows << "\n";
  }
};

// Opens the page over `services`' store, as the workspace makes and shows it, and waits
// as the app's event loop does (a 1 ms ticker wakes it; a loop that spun here would take
// a processor from the load it waits for) until the whole list is in and the cards are
// painted. `keep` gets the page before it goes.
Open openPage(AppServices& services, const std::string& admin, FirstPaint& firstPaint,
              const std::function<void(PdvNfe55DocumentsPage&)>& keep = {}) {
  Open out;
  firstPaint.at.reset();
  ui::TestPageContext context(admin, {"fiscal.emit"});
  auto last = Steady::now();
  const auto start = Steady::now();
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (since(last) > out.longestBlockMs) {
      out.longestBlockMs = since(last);
      out.longestBlockEndMs = since(start);
    }
    last = Steady::now();
  });
  PdvNfe55DocumentsPage page(context, services, PdvNfe55EntryPoints{}, admin, true);
  page.resize(1366, 768);
  page.show();
  last = Steady::now();
  ticker.start();
  constexpr auto kWait = QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents;
  const auto giveUp = Steady::now() + std::chrono::seconds(60);
  while (!(page.loads() > 0 && !page.busy()) && Steady::now() < giveUp) QCoreApplication::processEvents(kWait);
  out.wholeListMs = since(start);
  while (!firstPaint.at && Steady::now() < giveUp) QCoreApplication::processEvents(kWait);
  // The events the whole list's arrival left (its layout in batches, its paint).
  const auto settle = Steady::now() + std::chrono::milliseconds(150);
  while (Steady::now() < settle) QCoreApplication::processEvents(kWait);
  ticker.stop();
  if (!firstPaint.at) std::cerr << "the cards were never painted\n";
  out.firstPaintMs = std::chrono::duration<double, std::milli>(firstPaint.at.value_or(Steady::now()) - start).count();
  out.rows = page.model().loaded();
  if (keep) keep(page);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testkit::TempDir dir;
  const Json loadBefore = machineLoad();
  auto makeServices = [&] {
    AppServices::Parts parts;
    parts.clock = std::make_unique<ManualClock>(TimePoint(std::chrono::microseconds(1769865000000000)));
    parts.preferences = std::make_unique<platform::Preferences>(dir.path() / "preferences.ini");
    parts.secureStorage = std::make_unique<platform::MemorySecureStorage>();
    parts.store = [folder = dir.path() / "company"](const Clock& c) { return std::make_unique<LocalStore>(c, folder); };
    return std::make_unique<AppServices>(std::move(parts));
  };
  auto owned = makeServices();
  AppServices& services = *owned;
  LocalStore& store = services.store();
  const std::string cnpj = "11222333000181";
  OperatorStore(store).firstSetup("Ana Admin", cnpj, "Loja Teste", "admin", "segredo1", "sp");
  const std::string admin = OperatorStore(store).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  PdvNfe55IssueService(store).ensure();
  constexpr int kRows = 20000;
  std::mt19937 random(55);
  size_t requestBytes = 0;
  {
    auto tx = std::make_unique<sqlite::Transaction>(store.database());
    for (int i = 1; i <= kRows; ++i) {
      const std::string state = kStates[i % 8];
      const bool keyless = state == "erro_preparacao";
      const bool authorised = state == "autorizada" || state == "cancelada" || state == "cancelamento_pendente_consulta";
      const int items = 1 + static_cast<int>(random() % 20);
      const std::string key = keyless ? "" : "3526" + padded(i % 100, 2) + cnpj + "55001" + padded(i, 9) + "1" + padded(i, 8) + "0";
      const std::string doc = i % 3 == 0 ? padded(11444777000161LL + i, 14) : padded(52998224725LL + i, 11);
      const std::string stored = request(i, items, cnpj, doc).dump();
      requestBytes += stored.size();
      tx->run("INSERT INTO pdv_nfe55_ledger(company_cnpj, origin, quote_id, revision, ambiente, serie, numero, state, "
              "request_json, signed_xml, access_key, protocolo, protocol_xml, last_error, updated_at, cancel_protocol) "
              "VALUES (?, ?, ?, ?, 'producao', 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {cnpj, i % 4 ? "local" : "erp", newUuidV4(), newUuidV4(), i, state, stored,
               keyless ? "" : xmlOf(i, items, false), key, keyless ? "" : "1352600" + padded(i, 8),
               authorised ? xmlOf(i, items, true) : "", keyless ? "Certificado vencido" : "",
               "2026-01-31T13:" + padded(i / 1000 % 60, 2) + ":" + padded(i % 60, 2) + ".000Z",
               state == "cancelada" ? "1352600" + padded(i + 1, 8) : ""});
      if (i % 2000 == 0) {
        tx->commit();
        tx.reset();
        tx = std::make_unique<sqlite::Transaction>(store.database());
      }
    }
    tx->commit();
  }
  store.database().checkpoint();

  // The list's read and the packing, each alone: the page's read (each request cut down
  // to a card's parts by SQLite) beside the whole requests decoded here.
  std::vector<double> readMs, packMs, fullReadMs, fullPackMs;
  for (int run = 0; run < 7; ++run) {
    std::vector<Json> list;
    readMs.push_back(timed([&] { list = PdvNfe55IssueService(store).cardList(); }));
    packMs.push_back(timed([&] { nfe55_documents::pack(list, store.clock().now()); }));
    fullReadMs.push_back(timed([&] { list = PdvNfe55IssueService(store).list(); }));
    fullPackMs.push_back(timed([&] { nfe55_documents::pack(list, store.clock().now()); }));
  }

  // The page's load on a thread of the pool, side by side with the read of Json rows and
  // their packing on the same thread (the same cards).
  std::vector<double> pooledMs, pooledJsonMs;
  for (int run = 0; run < 7; ++run) {
    auto t0 = Steady::now();
    QtConcurrent::run([&] {
      PdvNfe55IssueService service(store);
      nfe55_documents::load(service, store.clock().now());
    }).waitForFinished();
    pooledMs.push_back(since(t0));
    t0 = Steady::now();
    QtConcurrent::run([&] {
      nfe55_documents::pack(PdvNfe55IssueService(store).cardList(), store.clock().now());
    }).waitForFinished();
    pooledJsonMs.push_back(since(t0));
  }

  FirstPaint firstPaint;
  app.installEventFilter(&firstPaint);

  Opens warm{"warm", kRows, {}, {}, {}};
  std::vector<double> keystroke;
  for (int run = 0; run < 7; ++run) {
    warm.add(openPage(services, admin, firstPaint, [&](PdvNfe55DocumentsPage& page) {
      auto* search = page.findChild<QLineEdit*>("pdvNfe55DocumentsSearch");
      const char* typed = "maria 1";  // narrows letter by letter, then the blank and a digit
      for (const char* k = typed; *k; ++k)
        keystroke.push_back(timed([&] {
          QTest::keyClick(search, *k);
          page.list()->viewport()->repaint();
        }));
      for (const char* k = typed; *k; ++k)
        keystroke.push_back(timed([&] {
          QTest::keyClick(search, Qt::Key_Backspace);
          page.list()->viewport()->repaint();
        }));
    }));
  }

  // The first open on a freshly opened store: the connection closed, the file's pages
  // dropped from the system's cache, a new connection (its schema read) and, with the
  // pages dropped again, the page opened.
  const std::filesystem::path file = store.database().file();
  Opens fresh{"fresh", kRows, {}, {}, {}};
  std::vector<double> cachedMb;
  for (int run = 0; run < 7; ++run) {
    const std::filesystem::path wal = file.string() + "-wal";
    auto drop = [&] { return dropCached(file) + (std::filesystem::exists(wal) ? dropCached(wal) : 0); };
    owned.reset();
    drop();
    owned = makeServices();
    owned->store().database();
    cachedMb.push_back(drop());
    fresh.add(openPage(*owned, admin, firstPaint));
  }
  std::cout << Json{{"ledger_rows", kRows},
                    {"request_json_mb", static_cast<double>(requestBytes) / 1e6},
                    {"file_mb", static_cast<double>(std::filesystem::file_size(file)) / 1e6},
                    {"load_before", loadBefore},
                    {"list_read", summary(readMs, PerfGoal{})},
                    {"pack", summary(packMs, PerfGoal{})},
                    {"page_load_on_pool_thread", summary(pooledMs, PerfGoal{})},
                    {"json_rows_read_and_pack_on_pool_thread", summary(pooledJsonMs, PerfGoal{})},
                    {"list_read_whole_requests", summary(fullReadMs, PerfGoal{})},
                    {"pack_whole_requests", summary(fullPackMs, PerfGoal{})},
                    {"open_whole_list_in", summary(warm.wholeList, PerfGoal{})},
                    {"open_load_first_paint", summary(warm.firstPaint, 500)},
                    {"ui_thread_longest_block_during_load", summary(warm.longestBlock, 16)},
                    {"fresh_store_cached_mb_at_open", summary(cachedMb, PerfGoal{})},
                    {"fresh_store_open_whole_list_in", summary(fresh.wholeList, PerfGoal{})},
                    {"fresh_store_open_first_paint", summary(fresh.firstPaint, 500)},
                    {"fresh_store_ui_thread_longest_block_during_load", summary(fresh.longestBlock, 16)},
                    {"search_keystroke_repaint", summary(keystroke, 16)},
                    {"load_after", machineLoad()}}
                   .dump(2)
            << "\n";
  return 0;
}
