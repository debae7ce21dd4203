// cnab_profile_perftest: the profile-driven CNAB writer and reader. generateRemittance of
// 10,000 slips on a CNAB 240 profile and on a CNAB 400 profile, and parseReturn of a
// 10,000-line return (goal 1 s each); each also at 2,500 and 5,000 to show time and memory
// growing with the file's size. Reports JSON.
//
//   build/bin/cnab_profile_perftest
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/finance/cnab_layout_service.h"
#include "perf_report.h"

namespace {

using namespace velmora;

// Builds one layout rule `{start, length, key: what}` and then copies every field of `extra` over
// it, so a flag such as numeric or money sits beside the position and its source or fixed value.
Json rule(int start, int length, const char* key, const char* what, Json extra = Json::object()) {
  Json r{{"start", start}, {"length", length}};
  r[key] = what;
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

// A profile of the usual shape: a header, a detail line of `detailRules` rules (money,
// dates, numbers, texts) and a trailer with the counts.
Json integration(int lineSize) {
  // This is one shared flag object, reused by every rule that only needs to be numeric.
  const Json numeric{{"numeric", true}};
  Json header = Json::array({rule(1, 3, "source", "banco_codigo", numeric), rule(4, 4, "value", "0000"),
                             rule(33, 20, "source", "integracao.convenio"), rule(73, 30, "source", "beneficiario"),
                             rule(144, 8, "source", "data_geracao"), rule(152, 6, "source", "hora_geracao"),
                             rule(158, 6, "source", "sequencial_remessa", numeric)});
  Json detail = Json::array({rule(1, 3, "source", "banco_codigo", numeric), rule(8, 1, "value", "3"),
                             rule(9, 5, "source", "sequencial_registro", numeric), rule(14, 1, "value", "P"),
                             rule(38, 20, "source", "nosso_numero", numeric), rule(63, 15, "source", "seu_numero"),
                             rule(78, 8, "source", "vencimento", Json{{"date", true}, {"numeric", true}}),
                             rule(86, 15, "source", "valor", Json{{"money", true}, {"numeric", true}}),
                             rule(110, 8, "source", "data_emissao", Json{{"date", true}}),
                             rule(120, 15, "source", "documento", Json{{"digits_only", true}, {"align", "right"},
                                                                      {"pad", "0"}}),
                             rule(135, 40, "source", "nome"), rule(175, 40, "source", "endereco"),
                             rule(215, 8, "source", "cep", numeric), rule(223, 15, "source", "cidade"),
                             rule(238, 2, "source", "uf")});
  // Only the 400 layout gets these two rules; the last one ends at 395 + 6 - 1 = 400, the line's
  // end, while the 240 detail's last rule ends at 238 + 2 - 1 = 239.
  if (lineSize == 400) {
    detail.push_back(rule(300, 40, "source", "mensagem"));
    detail.push_back(rule(395, 6, "source", "sequencial_registro", numeric));
  }
  Json trailer = Json::array({rule(1, 3, "source", "banco_codigo", numeric), rule(18, 6, "source", "quantidade_linhas",
                                                                                   numeric),
                              rule(24, 6, "source", "quantidade", numeric),
                              rule(30, 17, "source", "valor_total", Json{{"money", true}, {"numeric", true}})});
  // The return section is the same whatever `lineSize` is. Its positions are 1-based, which is why
  // `returnFile` writes the occurrence at offset 108 for start 109. The detail selector keeps only
  // lines whose first character is "1".
  return Json{{"homologado", true},
              {"banco_codigo", "033"},
              {"layout_cnab", std::to_string(lineSize)},
              {"convenio", "1234567"},
              {"beneficiario", "Comércio de Teste Ltda"},
              {"configuracao_layout",
               {{"remessa", {{"line_size", lineSize}, {"header", header}, {"detail", detail}, {"trailer", trailer}}},
                {"retorno",
                 {{"line_size", 400},
                  {"detail_selector", {{"start", 1}, {"length", 1}, {"values", "1"}}},
                  {"fields",
                   {{"occurrence", {{"start", 109}, {"length", 2}}},
                    {"paid_value", {{"start", 254}, {"length", 13}}},
                    {"fee", {{"start", 176}, {"length", 13}}},
                    {"credit_date", {{"start", 296}, {"length", 6}}},
                    {"nosso_numero", {{"start", 71}, {"length", 11}}},
                    {"seu_numero", {{"start", 117}, {"length", 10}}}}},
                  {"liquidation_codes", "06 17"},
                  {"rejection_codes", "03"},
                  {"occurrence_descriptions", {{"06", "Liquidação"}, {"03", "Entrada rejeitada"}}}}}}}};
}

// Every slip has the same due date, while the amount varies as 10 + i % 997 + 0.55, so i = 1000
// gives 13.55.
Json slips(int count) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i)
    out.push_back(Json{{"id", "b" + std::to_string(i)},
                       {"nosso_numero", std::to_string(100000 + i)},
                       {"seu_numero", "NF " + std::to_string(i) + "/1"},
                       {"vencimento", "2025-04-10"},
                       {"data_emissao", "2025-03-10T10:00:00-03:00"},
                       {"valor", 10 + i % 997 + 0.55},
                       {"documento", "123.456.789-09"},
                       {"nome", "Cliente de Teste Número " + std::to_string(i)},
                       {"endereco", "Rua das Acácias, " + std::to_string(i % 2000)},
                       {"cep", "01310-100"},
                       {"cidade", "São Paulo"},
                       {"uf", "SP"},
                       {"mensagem", "Não receber após o vencimento"}});
  return out;
}

// Builds a header, `lines` detail lines and a trailer, each 400 characters plus CRLF. The reserve
// of (lines + 2) * 402 is therefore exact: 10,002 * 402 = 4,020,804 bytes for 10,000 lines.
std::string returnFile(int lines) {
  std::string file;
  file.reserve(static_cast<size_t>(lines + 2) * 402);
  // Each line starts as 400 spaces, so any field the filler leaves untouched stays blank.
  auto line = [&](auto&& fill) {
    std::string l(400, ' ');
    fill(l);
    file += l;
    file += "\r\n";
  };
  line([](std::string& l) { l.replace(0, 9, "02RETORNO"); });
  for (int i = 0; i < lines; ++i) {
    line([&](std::string& l) {
      const std::string n = std::to_string(100000 + i);
      l[0] = '1';
      // Right-aligns the number in the 11-character field at offsets 70 to 80; "100005" has 6
      // characters, so it starts at 70 + 11 - 6 = 75.
      l.replace(70 + 11 - n.size(), n.size(), n);
      // Every third line (i = 0, 3, 6, and so on) gets "03", the profile's rejection code, and the
      // rest get "06", a liquidation code. For 10,000 lines that is 3,334 rejections and 6,666
      // liquidations.
      l.replace(108, 2, i % 3 == 0 ? "03" : "06");
      const std::string seu = "NF " + std::to_string(i % 100000);
      l.replace(116, seu.size(), seu);
      l.replace(175, 13, "0000000000250");
      l.replace(253, 13, "0000000015050");
      l.replace(295, 6, "110325");
    });
  }
  // The trailer starts with '9', which the detail selector does not match.
  line([](std::string& l) { l[0] = '9'; });
  return file;
}

}  // namespace

// The heap the program holds, counted at every allocation, and its peak since a reset: the
// memory a run needs beyond its inputs, whatever the allocator keeps for later.
namespace {
// These counters are shared by the replaced global allocation operators below, so they see every
// `new` made in the process, Json values included. Memory taken with `malloc` directly is not
// counted.
std::atomic<int64_t> heapNow{0}, heapPeak{0};

// Adds the block's usable size rather than the requested size, so the later subtraction in
// `uncounted` matches exactly. A zero-byte request becomes 1 byte so a distinct pointer still
// comes back. The compare-exchange loop raises the peak only while `now` is above it, and it
// reloads `peak` whenever another thread got in first.
void* counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const int64_t now = heapNow += static_cast<int64_t>(malloc_usable_size(p));
  for (int64_t peak = heapPeak.load(); now > peak && !heapPeak.compare_exchange_weak(peak, now);) {
  }
  return p;
}

// A null pointer is ignored; otherwise the usable size is read before `free`, since it cannot be
// asked once the block is released.
void uncounted(void* p) {
  if (!p) return;
  heapNow -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// Every form of scalar, array and sized delete goes through `uncounted`, keeping `heapNow`
// balanced against `counted`.
void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

// The most heap `f` holds at once beyond what was held before it ran, in MB.
template <typename F>
double peakHeapMb(F&& f) {
  // The peak is reset to the current level, so the result is growth over the baseline: 50 MB held
  // before and 80 MB at the top give 30 MB.
  const int64_t before = heapNow.load();
  heapPeak = before;
  f();
  return static_cast<double>(heapPeak.load() - before) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
  Json report = Json::object();
  report["load_start"] = machineLoad();
  // A fixed manual clock keeps the generation date and hour fields identical across runs.
  ManualClock clock(TimePoint(std::chrono::seconds(1741611909)));
  for (int size : {240, 400}) {
    const Json profile = integration(size);
    Json byCount = Json::object();
    for (int count : {2500, 5000, 10000}) {
      const Json boletos = slips(count);
      std::vector<double> runs;
      size_t bytes = 0;
      for (int run = 0; run < 5; ++run) {
        runs.push_back(timed([&] { bytes = CnabLayoutService::generateRemittance(boletos, profile, 7, clock).content.size(); }));
      }
      // Only the 10,000 case carries the 1,000 ms goal; the infinite goal means the smaller sizes
      // are reported without one.
      Json one = summary(runs, count == 10000 ? 1000.0 : std::numeric_limits<double>::infinity());
      one["content_bytes"] = bytes;
      // This peak comes from a separate sixth run. Its result is dropped inside the lambda, but it
      // was still held while the lambda ran, so it counts.
      one["peak_heap_mb"] =
          peakHeapMb([&] { CnabLayoutService::generateRemittance(boletos, profile, 7, clock); });
      byCount[std::to_string(count)] = one;
    }
    report["generateRemittance_cnab" + std::to_string(size)] = byCount;
  }
  // The 240 profile serves here because `integration` changes only the remittance section, and the
  // return section it builds is identical for both sizes.
  const Json profile = integration(240);
  Json byCount = Json::object();
  for (int count : {2500, 5000, 10000}) {
    const std::string file = returnFile(count);
    std::vector<double> runs;
    size_t events = 0;
    for (int run = 0; run < 5; ++run) {
      runs.push_back(timed([&] { events = CnabLayoutService::parseReturn(file, profile).size(); }));
    }
    Json one = summary(runs, count == 10000 ? 1000.0 : std::numeric_limits<double>::infinity());
    one["file_bytes"] = file.size();
    one["events"] = events;
    // `events` is the count from the last timed run; with the selector it should reflect the
    // 10,000 detail lines and not the header or trailer.
    one["peak_heap_mb"] = peakHeapMb([&] { CnabLayoutService::parseReturn(file, profile); });
    byCount[std::to_string(count)] = one;
  }
  report["parseReturn_400"] = byCount;
  report["load_end"] = machineLoad();
  std::cout << report.dump(2) << std::endl;
  return 0;
}
