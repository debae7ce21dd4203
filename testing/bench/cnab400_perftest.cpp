// cnab400_perftest: the Bradesco CNAB 400 remittance and return at the size of a large
// company's month.
//
// What it measures:
//   - `BradescoCnab400Service::gerar` of `--slips` slips (default 10,000) on a
//     homologated wallet, with as many payers (every slip its own client), from the call
//     to its return: the checks, the lines, the final content check;
//   - `lerRetorno` of the return of those slips (one liquidation detail per slip, header
//     and trailer), from its text to the events.
// Each series runs `--runs` times after one untimed run and prints one JSON object: the
// wall time of each run (p50, p95, p99 and worst, judged against 1 s), the thread's CPU
// time, the file's size, and the heap's high-water mark during one run above the heap
// in use before it (counted by this program's operator new), once for each of four sizes
// (a quarter, half, the whole and twice `--slips`), so that its growth with the file's
// size shows.
//
//   build/bin/cnab400_perftest [--slips=10000] [--runs=20]
#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/common/clock.h"
#include "app/finance/bradesco_cnab400_service.h"
#include "perf_report.h"

namespace {

std::atomic<size_t> heapInUse{0};
std::atomic<size_t> heapPeak{0};

void noteAllocated(void* block) {
  const size_t now = heapInUse += malloc_usable_size(block);
  size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  noteAllocated(block);
  return block;
}
void operator delete(void* block) noexcept {
  if (!block) return;
  heapInUse -= malloc_usable_size(block);
  std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

using namespace velmora;

struct Records {
  Json boletos = Json::array();
  Json payers = Json::array();
  Json account;
};

Records records(int slips) {
  Records r;
  r.account = {{"banco_codigo", "237"},       {"boleto_layout_cnab", "400"}, {"boleto_homologado", true},
               {"boleto_carteira", "09"},     {"agencia", "1234"},            {"conta", "1234567"},
               {"digito_conta", "8"},         {"boleto_convenio", "4567890"}, {"boleto_multa_percentual", 2},
               {"boleto_especie", "DM"},      {"boleto_protesto_dias", 0},    {"boleto_baixa_dias", 30}};
  for (int i = 0; i < slips; ++i) {
    const std::string id = std::to_string(i);
    r.payers.push_back({{"id", "cliente-" + id},
                        {"nome_razao_social", "Cliente Conceição Magalhães " + id},
                        {"cpf_cnpj", "123.456.789-09"},
                        {"cobranca_cep", "01310-100"},
                        {"cobranca_logradouro", "Avenida Paulista"},
                        {"cobranca_numero", id},
                        {"cobranca_bairro", "Bela Vista"},
                        {"cobranca_cidade", "São Paulo"},
                        {"cobranca_uf", "SP"}});
    r.boletos.push_back({{"id", "boleto-" + id},
                         {"modalidade", "cnab"},
                         {"cliente", "cliente-" + id},
                         {"vencimento", "2025-04-10T00:00:00-03:00"},
                         {"nosso_numero", std::to_string(1000000 + i)},
                         {"valor", 100 + i % 1000 + 0.25},
                         {"seu_numero", "NF-" + id},
                         {"data_cobranca", "2025-03-01"}});
  }
  return r;
}

// The bank's return of a remittance: header, one liquidation per detail, trailer.
std::string returnOf(const std::string& remittance) {
  std::string text;
  text.reserve(remittance.size());
  size_t number = 0;
  for (size_t start = 0; start < remittance.size();) {
    size_t end = remittance.find("\r\n", start);
    if (end == std::string::npos) end = remittance.size();
    std::string line = remittance.substr(start, end - start);
    start = end + 2;
    if (line[0] == '1') {
      line.replace(108, 2, "06");
      line.replace(110, 6, "120425");
      line.replace(175, 13, "0000000000195");
      line.replace(253, 13, line.substr(126, 13));
      line.replace(295, 6, "140425");
    }
    if (number++) text += "\r\n";
    text += line;
  }
  return text + "\r\n";
}

bool readInt(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// The heap's high-water mark above its level before `f`, in bytes.
template <typename F>
size_t heapGrowth(F&& f) {
  const size_t before = heapInUse.load();
  heapPeak = before;
  f();
  return heapPeak.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
  int slips = 10000, runs = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = false;
    for (auto [prefix, target] : {std::pair{"--slips=", &slips}, {"--runs=", &runs}})
      if (arg.rfind(prefix, 0) == 0) ok = readInt(arg.substr(std::string(prefix).size()), *target);
    if (!ok) {
      std::fprintf(stderr, "usage: cnab400_perftest [--slips=10000] [--runs=20]\n");
      return 2;
    }
  }
  const ManualClock clock(TimePoint(std::chrono::sys_days(std::chrono::year{2025} / 3 / 10) + std::chrono::hours(15)));
  const Records r = records(slips);
  const Json loadBefore = machineLoad();

  CnabBuildResult built = BradescoCnab400Service::gerar("Velmora Comércio", r.boletos, r.payers, r.account, false, 7, clock);
  TimedSeries writing;
  for (int i = 0; i < runs; ++i)
    writing.add([&] { built = BradescoCnab400Service::gerar("Velmora Comércio", r.boletos, r.payers, r.account, false, 7, clock); });
  const std::string returnText = returnOf(built.content);
  size_t events = BradescoCnab400Service::lerRetorno(returnText).size();
  TimedSeries reading;
  for (int i = 0; i < runs; ++i) reading.add([&] { events = BradescoCnab400Service::lerRetorno(returnText).size(); });

  Json growth = Json::array();
  for (int size : {slips / 4, slips / 2, slips, slips * 2}) {
    const Records sized = records(size);
    CnabBuildResult file;
    const size_t writePeak = heapGrowth(
        [&] { file = BradescoCnab400Service::gerar("Velmora", sized.boletos, sized.payers, sized.account, false, 7, clock); });
    const std::string text = returnOf(file.content);
    const size_t readPeak = heapGrowth([&] { BradescoCnab400Service::lerRetorno(text); });
    growth.push_back({{"slips", size},
                      {"file_bytes", file.content.size()},
                      {"gerar_heap_peak_bytes", writePeak},
                      {"gerar_peak_per_file_byte", static_cast<double>(writePeak) / static_cast<double>(file.content.size())},
                      {"lerRetorno_heap_peak_bytes", readPeak},
                      {"lerRetorno_peak_per_file_byte", static_cast<double>(readPeak) / static_cast<double>(text.size())}});
  }

  const Json out{{"slips", slips},
                 {"file_bytes", built.content.size()},
                 {"events", events},
                 {"gerar", {{"wall", summary(writing.wallMs, 1000.0)}, {"thread_cpu", summary(writing.cpuMs, 1000.0)}}},
                 {"lerRetorno", {{"wall", summary(reading.wallMs, 1000.0)}, {"thread_cpu", summary(reading.cpuMs, 1000.0)}}},
                 {"heap_growth", growth},
                 {"memory", processMemory()},
                 {"load_before", loadBefore},
                 {"load_after", machineLoad()}};
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}
