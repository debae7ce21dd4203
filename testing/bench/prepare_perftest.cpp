// prepare_perftest: times whole `brantel_sorvane --sorvane-preparar` runs (process start,
// certificate load, build, signature, self-check, structural and schema checks, answer)
// for NFC-e of 1, 10 and 990 items, and the parts that make up such a run. Each
// repetition is one run, so the reported median is the median run.
//
//   build/bin/prepare_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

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
  std::map<int, std::string> requests;     // item count -> mode request
  std::map<int, std::string> signedXml;    // item count -> the approved document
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

// One run per repetition, so the median of the repetitions is the median run.
void runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
}

// What starting a program costs the caller: /bin/true through the shared runner.
void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) spawnRun("/bin/true", {});
}
BENCHMARK(BM_SpawnTrue)->Apply(runs);

// The whole run.
void BM_PrepareRun(benchmark::State& state) {
  const std::string& request = setup().requests[static_cast<int>(state.range(0))];
  for (auto _ : state) {
    if (Setup::prepare(request).first != 0) state.SkipWithError("the preparation was refused");
  }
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

// Compiling the official schema with libxml2, in process (the largest part of the above).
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
