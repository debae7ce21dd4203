// prepare_perftest: times whole `brantel_sorvane --sorvane-preparar` runs (process start,
// certificate load, build, signature, self-check, structural check, the schema check in
// the validator process the engine starts, answer) for NFC-e of 1, 10 and 990 items and
// for a 4 MiB request of about half a million keys; and, each on its own, some of the
// steps of such a run: a program start, the engine's start and answer, the certificate
// load, signature and self-check, the structural check, the whole validator process,
// and the schema compilation inside it. The steps are measured apart, so they neither
// add up to a whole run nor rank its parts. Each repetition is one run, so the reported
// median is the median run. The report's context lists what each benchmark measures and
// the machine's load.
//
//   build/bin/prepare_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "certs.h"
#include "contract/child_process.h"
#include "engine_json.h"
#include "nfe_prepare.h"
#include "nfe_test_support.h"
#include "nfe_validation.h"
#include "sorvane_cli.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::testkit;
using namespace brantel;

constexpr int kRuns = 25;

// Runs a program through the shared runner (posix_spawn, which does not copy this
// process's memory map as fork does): writes `input` to its standard input, collects its
// standard output and waits for it. Gives the exit status and the output.
std::pair<int, std::string> spawnRun(const fs::path& program, const std::vector<std::string>& args,
                                     const std::string& input = {}) {
  velmora::contract::ChildOptions options;
  options.input = input;
  options.separateErrors = true;
  velmora::contract::ChildResult r =
      velmora::contract::runChild(program.string(), args, std::chrono::minutes(10), options);
  return {r.exitCode, std::move(r.output)};
}

// The test certificates and one prepared request per item count, made once.
struct Setup {
  TempDir dir;
  std::string password;
  std::map<int, std::string> requests;   // item count -> mode request
  std::map<int, std::string> signedXml;  // item count -> the approved document
  std::unique_ptr<CertificateLoad> certificate;

  Setup() {
    ProcessResult made = runProcess(sourceDir() / "testing/certs/make-engine-certs", {dir.path().string()});
    if (made.exitCode != 0) std::fprintf(stderr, "make-engine-certs: %s\n", made.err.c_str());
    password = readFile(dir / "password");
    certificate = std::make_unique<CertificateLoad>(loadLocalCertificate((dir / "a1-legacy.pfx").string(), password));
    for (int items : {1, 10, 990}) {
      requests[items] = requestFor(items);
      auto [status, out] = prepare(requests[items]);
      Json answer = Json::parse(out);
      if (answer.value("ok", false)) {
        signedXml[items] = answer["document"]["xml_assinado"].get<std::string>();
      } else {
        std::fprintf(stderr, "preparation of %d items failed (%d): %s\n", items, status, out.c_str());
      }
      writeFile(dir / ("nfce-" + std::to_string(items) + ".xml"), signedXml[items]);
    }
  }

  std::string requestFor(int items) const {
    PrepareNFeRequest d;
    d.empresa_id = "empresa-bench";
    d.referencia = "venda-" + std::to_string(items);
    d.ambiente = "homologacao";
    d.modelo = "65";
    d.serie = "1";
    d.numero = items;
    d.data_emissao = "2026-03-05T10:15:00-03:00";
    d.finalidade = "1";
    d.consumidor_final = true;
    d.emitente = fixtures::sampleIssuer();
    for (int i = 1; i <= items; ++i) d.itens.push_back(fixtures::sampleItem("P" + std::to_string(i), 1, 2.5));
    d.pagamentos = {fixtures::pay("01", 2.5 * items)};
    d.qrcode_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
    d.consulta_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
    Json request;
    request["certificate_path"] = (dir / "a1-legacy.pfx").string();
    request["certificate_password"] = password;
    request["document"] = toJson(encodeFields(d));
    return request.dump();
  }

  static std::pair<int, std::string> prepare(const std::string& request) {
    return spawnRun(binDir() / "brantel_sorvane", {"--sorvane-preparar"}, request);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Besides the wall time, `run_cpu_ms` is the processor time of the run's processes (engine
// and validator), which a busy machine stretches less.
double childrenCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double sortedPercentile(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  return percentileOf(v, fraction);
}

// One run per repetition, so the median of the repetitions is the median run; p95 and
// worst are those of single runs.
void runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(kRuns)
      ->ComputeStatistics("p95", [](const std::vector<double>& v) { return sortedPercentile(v, 0.95); })
      ->ComputeStatistics("worst", [](const std::vector<double>& v) { return sortedPercentile(v, 1.0); })
      ->ReportAggregatesOnly(true);
}

// What starting a program costs the caller: /bin/true through the shared runner.
void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) spawnRun("/bin/true", {});
}
BENCHMARK(BM_SpawnTrue)->Apply(runs);

// The whole run.
void BM_PrepareRun(benchmark::State& state) {
  const std::string& request = setup().requests[static_cast<int>(state.range(0))];
  const double cpuBefore = childrenCpuMs();
  for (auto _ : state) {
    if (Setup::prepare(request).first != 0) state.SkipWithError("the preparation was refused");
  }
  state.counters["run_cpu_ms"] = childrenCpuMs() - cpuBefore;
}
BENCHMARK(BM_PrepareRun)->Arg(1)->Arg(10)->Arg(990)->Apply(runs);

// Process start, request reading and decoding, answer: a request that does not decode, so
// the run ends before the schema check is started or the certificate loaded.
void BM_EngineStartOnly(benchmark::State& state) {
  for (auto _ : state) Setup::prepare(R"({"document":5})");
}
BENCHMARK(BM_EngineStartOnly)->Apply(runs);

// Loading the RC2-40 PKCS#12 test A1, in process.
void BM_CertificateLoad(benchmark::State& state) {
  const std::string path = (setup().dir / "a1-legacy.pfx").string();
  for (auto _ : state) benchmark::DoNotOptimize(loadLocalCertificate(path, setup().password));
}
BENCHMARK(BM_CertificateLoad)->Apply(runs);

// Digest, RSA signature and the engine's own check of a signed document, in process.
void BM_SignAndSelfCheck(benchmark::State& state) {
  const std::string& xml = setup().signedXml[static_cast<int>(state.range(0))];
  const std::size_t from = xml.find("<infNFe ");
  const std::string infNFe = xml.substr(from, xml.find("</infNFe>") + 9 - from);
  const SigningCertificate signer = signingCertificate(setup().certificate->certificate);
  for (auto _ : state) {
    benchmark::DoNotOptimize(signNFeInf("NFe" + std::string(44, '0'), canonicalSignedElement(infNFe), signer));
    benchmark::DoNotOptimize(verifySignedNFe(xml, signer));
  }
}
BENCHMARK(BM_SignAndSelfCheck)->Arg(10)->Arg(990)->Apply(runs);

// The engine's structural check (strict tokenizer and rules), in process.
void BM_StructuralCheck(benchmark::State& state) {
  const std::string& xml = setup().signedXml[static_cast<int>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(validateNFeStructure(xml));
}
BENCHMARK(BM_StructuralCheck)->Arg(10)->Arg(990)->Apply(runs);

// The validator program alone: its start, the schema compilation and the validation.
void BM_ValidatorRun(benchmark::State& state) {
  const fs::path xml = setup().dir / ("nfce-" + std::to_string(state.range(0)) + ".xml");
  const fs::path schema = binDir() / "schemas/nfe_current/nfe_v4.00.xsd";
  for (auto _ : state)
    spawnRun(binDir() / "scripts/validar_xml_xsd", {"-XmlPath", xml.string(), "-XsdPath", schema.string()});
}
BENCHMARK(BM_ValidatorRun)->Arg(10)->Arg(990)->Apply(runs);

// Compiling the official schema with libxml2, in this process: one step of the validator
// run above, which also starts a process, reads the document and validates it.
void BM_SchemaCompile(benchmark::State& state) {
  const std::string schema = (binDir() / "schemas/nfe_current/nfe_v4.00.xsd").string();
  xmlInitParser();
  for (auto _ : state) {
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(schema.c_str());
    xmlSchemaPtr compiled = xmlSchemaParse(parser);
    state.PauseTiming();
    xmlSchemaFreeParserCtxt(parser);
    xmlSchemaFree(compiled);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SchemaCompile)->Apply(runs);

// A preparation request at the 4 MiB limit whose document carries, besides its own keys,
// about half a million keys the engine does not know. The added keys are all different
// and begin with a character no field name begins with.
struct WideRequest {
  std::string text;
  std::size_t keys = 0;
};

const WideRequest& wideRequest() {
  static const WideRequest wide = [] {
    static const std::string first = "0123456789!#$%&()*+-./:;<=>?@[]^{|}~";
    static const std::string rest = first + "abcdefghijklmnopqrstuvwxyz";
    const std::string base = setup().requests[1];
    const std::string marker = "\"document\":{";
    const std::size_t at = base.find(marker) + marker.size();
    std::string padding;
    std::size_t count = 0;
    for (std::size_t length = 1;; ++length) {
      std::size_t combinations = first.size();
      for (std::size_t i = 1; i < length; ++i) combinations *= rest.size();
      for (std::size_t n = 0; n < combinations; ++n) {
        if (base.size() + padding.size() + length + 5 > kPrepareRequestLimit) {
          return WideRequest{base.substr(0, at) + padding + base.substr(at), count};
        }
        std::string key(length, ' ');
        std::size_t v = n;
        for (std::size_t i = length; i-- > 1;) {
          key[i] = rest[v % rest.size()];
          v /= rest.size();
        }
        key[0] = first[v];
        padding += "\"" + key + "\":0,";
        ++count;
      }
    }
  }();
  return wide;
}

// The whole run for that request: reading, decoding, the preparation and the answer.
void BM_WideRequestRun(benchmark::State& state) {
  const WideRequest& wide = wideRequest();
  const double cpuBefore = childrenCpuMs();
  for (auto _ : state) {
    auto [status, out] = Setup::prepare(wide.text);
    if (status != 0) state.SkipWithError(("the preparation was refused: " + out).c_str());
  }
  state.counters["bytes"] = static_cast<double>(wide.text.size());
  state.counters["keys"] = static_cast<double>(wide.keys);
  state.counters["run_cpu_ms"] = childrenCpuMs() - cpuBefore;
}
BENCHMARK(BM_WideRequestRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Its reading and decoding alone, in process.
void BM_WideRequestDecode(benchmark::State& state) {
  const WideRequest& wide = wideRequest();
  for (auto _ : state) {
    std::string bytes = wide.text;
    LocalSignRequest request;
    if (!decodeRequest(bytes, request)) state.SkipWithError("the request did not decode");
  }
  state.counters["keys"] = static_cast<double>(wide.keys);
}
BENCHMARK(BM_WideRequestDecode)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

// What each benchmark measures, printed in the report's context.
void describe() {
  const std::pair<const char*, const char*> measured[] = {
      {"BM_SpawnTrue", "starting /bin/true through the shared runner: the floor of any program run"},
      {"BM_PrepareRun/<items>", "a whole engine run for an NFC-e of that many items, validator process included"},
      {"BM_EngineStartOnly", "an engine run whose request does not decode: start, reading, answer"},
      {"BM_CertificateLoad", "loading the RC2-40 PKCS#12 test A1, in this process"},
      {"BM_SignAndSelfCheck/<items>", "digest, RSA signature and the engine's own check, in this process"},
      {"BM_StructuralCheck/<items>", "the engine's structural check, in this process"},
      {"BM_ValidatorRun/<items>", "the whole validator process: start, schema compilation, validation"},
      {"BM_SchemaCompile", "the schema compilation alone, in this process (one step of BM_ValidatorRun)"},
      {"BM_WideRequestRun", "a whole engine run for the 4 MiB request of about half a million keys"},
      {"BM_WideRequestDecode", "reading and decoding that request, in this process"},
  };
  for (const auto& [name, what] : measured) benchmark::AddCustomContext(name, what);
  benchmark::AddCustomContext("load_at_start", machineLoad().dump());
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  describe();
  setup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load_at_end: %s\n", machineLoad().dump().c_str());
  return 0;
}
