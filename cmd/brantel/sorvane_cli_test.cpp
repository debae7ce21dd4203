// The contract every mode shares: bounded request, one answer line, cut errors.
#include "sorvane_cli.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "prepare_fixture.h"
#include "sorvane_a3.h"
#include "sorvane_cert_info.h"
#include "sorvane_nfe55.h"
#include "sorvane_sefaz.h"
#include "testkit/testkit.h"

using namespace velmora::testkit;
using brantel::Json;

namespace {

ProcessResult runMode(const std::string& mode, const std::string& input) {
  ProcessOptions options;
  options.input = input;
  return runProcess(binDir() / "brantel_sorvane", {mode}, options);
}

// A JSON object padded with blanks to exactly `size` bytes.
std::string requestOfSize(const std::string& object, size_t size) {
  std::string text = object;
  text.append(size - object.size(), ' ');
  return text;
}

}  // namespace

TEST(LimitLocalError, TrimsAndCutsAtEightHundredBytes) {
  EXPECT_EQ(brantel::limitLocalError(std::nullopt), "Erro fiscal desconhecido.");
  EXPECT_EQ(brantel::limitLocalError("  falha \n"), "falha");
  EXPECT_EQ(brantel::limitLocalError(" \t\u00a0 "), "");
  EXPECT_EQ(brantel::limitLocalError(std::string(801, 'x')), std::string(800, 'x'));
  EXPECT_EQ(brantel::limitLocalError(std::string(800, 'x')), std::string(800, 'x'));
  // The cut is in bytes: a two-byte "ç" split at byte 800 leaves its first byte,
  // which the answer writes as one U+FFFD.
  std::string cut = brantel::limitLocalError(std::string(799, 'x') + "ç" + "fim");
  EXPECT_EQ(cut.size(), 800u);
  Json answer = {{"ok", false}, {"error", cut}};
  std::string line = brantel::encodeJson(answer);
  EXPECT_EQ(line, R"({"ok":false,"error":")" + std::string(799, 'x') + R"(\ufffd"})");
  // A four-byte character cut after its second byte leaves two escapes.
  cut = brantel::limitLocalError(std::string(798, 'x') + "😀");
  EXPECT_EQ(brantel::encodeJson(Json(cut)), "\"" + std::string(798, 'x') + R"(\ufffd\ufffd")");
}

TEST(RequestReading, StopsAfterTheLimitPlusOneByte) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
  ::close(fds[1]);
  brantel::RequestInput over = brantel::readRequest(fds[0], 8);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.bytes, "012345678");  // limit + 1, the rest left unread
  brantel::RequestInput rest = brantel::readRequest(fds[0], 8);
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.bytes, "9");
  ::close(fds[0]);

  brantel::RequestInput failed = brantel::readRequest(-1, 8);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
}

TEST(ModeContract, RequestsOverTheLimitGetTheModesText) {
  struct Case {
    std::string mode;
    size_t limit;
    std::string line;
    std::string atLimit;  // where the decoded request gets to
  };
  const std::vector<Case> cases = {
      {"--sorvane-preparar", 4'194'304, R"({"ok":false,"error":"Requisição excede o limite de 4 MB."})",
       "Selecione o arquivo A1 e cadastre sua senha, ou selecione um certificado A3."},
      {"--sorvane-nfe55", 4'194'304, R"({"ok":false,"acao":"","error":"Requisição NF-e 55 excede o limite de 4 MB."})",
       "ação modelo 55 não suportada"},
      {"--sorvane-sefaz", 3'145'728, R"({"ok":false,"error":"Solicitação fiscal excede 3 MB."})",
       "Ambiente fiscal inválido."},
      {"--sorvane-a3", 1'048'576, R"({"error":"Solicitação A3 excede o limite.","ok":false})", "Operação A3 inválida."},
  };
  for (const auto& c : cases) {
    // One byte over: refused even though the bytes are a valid request.
    ProcessResult r = runMode(c.mode, requestOfSize(R"({"acao":"status"})", c.limit + 1));
    EXPECT_EQ(r.out, c.line + "\n") << c.mode;
    EXPECT_EQ(r.exitCode, 1) << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
    // Exactly at the limit: read and decoded, so the mode goes on to its work.
    ProcessResult at = runMode(c.mode, requestOfSize(R"({"acao":"status"})", c.limit));
    EXPECT_NE(at.out.find(c.atLimit), std::string::npos) << c.mode << at.out;
  }
  // The zero bytes of the acceptance check.
  ProcessResult zeros = runMode("--sorvane-preparar", std::string(4'194'305, '\0'));
  EXPECT_EQ(zeros.out, "{\"ok\":false,\"error\":\"Requisição excede o limite de 4 MB.\"}\n");
  EXPECT_EQ(zeros.exitCode, 1);
}

TEST(ModeContract, UndecodableRequestsGetTheModesText) {
  struct Case {
    std::string mode;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"--sorvane-preparar", R"({"ok":false,"error":"JSON local inválido."})"},
      {"--sorvane-nfe55", R"({"ok":false,"acao":"","error":"JSON NF-e 55 inválido"})"},
      {"--sorvane-sefaz", R"({"ok":false,"error":"JSON de diagnóstico fiscal inválido."})"},
      {"--sorvane-a3", R"({"error":"Solicitação A3 inválida.","ok":false})"},
      {"--sorvane-cert-info", R"({"ok":false,"error":"entrada inválida"})"},
  };
  // Arrays one level past the nesting limit, under a key that fills no field (and would be
  // passed over): refused before anything is read.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::vector<std::string> inputs = {
      "", "{", "[]", R"({"acao":1,"action":1,"path":1,"certificate_path":1})", R"({"a":1} x)", R"({"x":)" + deep + "}"};
  for (const auto& c : cases) {
    for (const std::string& input : inputs) {
      ProcessResult r = runMode(c.mode, input);
      EXPECT_EQ(r.out, c.line + "\n") << c.mode << " " << input;
      EXPECT_EQ(r.exitCode, 1);
    }
  }
}

TEST(ModeContract, AMillionLevelsDeepRequestIsRefusedWithTheModesText) {
  // Within every size limit, but nested far past the depth limit: refused with the
  // mode's own line, never a crash.
  const size_t depth = 1'000'000;
  const std::string request = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  const std::pair<const char*, const char*> cases[] = {
      {"--sorvane-preparar", R"({"ok":false,"error":"JSON local inválido."})"},
      {"--sorvane-nfe55", R"({"ok":false,"acao":"","error":"JSON NF-e 55 inválido"})"},
      {"--sorvane-sefaz", R"({"ok":false,"error":"JSON de diagnóstico fiscal inválido."})"},
  };
  for (const auto& [mode, line] : cases) {
    ProcessResult r = runMode(mode, request);
    EXPECT_EQ(r.out, std::string(line) + "\n") << mode;
    EXPECT_EQ(r.exitCode, 1) << mode;
  }
}

TEST(ModeContract, A3RefusesInvalidUtf8WithItsOwnText) {
  for (const char* input : {"{\"action\":\"list\xff\"}", "{\"action\":\"\xc0\xafinfo\"}"}) {
    ProcessResult r = runMode("--sorvane-a3", input);
    EXPECT_EQ(r.out, "{\"error\":\"Solicitação A3 com texto inválido (UTF-8).\",\"ok\":false}\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(ModeContract, CertInfoReadsOnlyTheFirstMebibyte) {
  // A valid request followed by more than 1 MiB of blanks is cut at 1 MiB and
  // still decodes; a request whose end lies beyond 1 MiB does not.
  ProcessResult padded =
      runMode("--sorvane-cert-info", requestOfSize(R"({"path":"x"})", 1'048'576) + std::string(70'000, ' '));
  EXPECT_NE(padded.out.find("Selecione o arquivo A1 e cadastre sua senha"), std::string::npos) << padded.out;
  ProcessResult cut = runMode("--sorvane-cert-info", "{\"path\":\"" + std::string(1'048'576, 'a') + "\"}");
  EXPECT_EQ(cut.out, "{\"ok\":false,\"error\":\"entrada inválida\"}\n");
}

TEST(ModeContract, RequestKeysInAnyCaseFillTheSameFields) {
  for (const char* mode : {"--sorvane-sefaz", "--sorvane-nfe55"}) {
    for (const char* input :
         {R"({"acao":"consultar"})", R"({"ACAO":"consultar"})", R"({"aCaO":"consultar","x":[1]})"}) {
      ProcessResult r = runMode(mode, input);
      Json answer = Json::parse(r.out);
      EXPECT_EQ(answer.value("acao", ""), "consultar") << mode << input;
    }
  }
}

TEST(ModeContract, OfTwoKeysForOneFieldTheLaterAsWrittenWins) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"acao":"a","ACAO":"b"})", "b"},
      {R"({"ACAO":"b","acao":"a"})", "a"},
      {R"({"acao":"a","ACAO":"b","acao":"c"})", "c"},
      {R"({"acao":"a","acao":"b"})", "b"},
  };
  for (const auto& [input, acao] : cases) {
    ProcessResult r = runMode("--sorvane-sefaz", input);
    EXPECT_EQ(Json::parse(r.out).value("acao", ""), acao) << input;
  }
}

TEST(ModeContract, ObjectOfManyKeysGetsItsAnswer) {
  // 100,000 keys in one object once took 15 s to read, past the app's patience; the bound
  // here is only a generous ceiling. Unknown keys, and a known key written 100,000 times
  // in varied case (every one of them kept, the last one wins).
  std::string unknown, known;
  for (int i = 0; i < 100'000; ++i) {
    unknown += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    known += std::string(i % 3 == 0   ? "\"acao\""
                         : i % 3 == 1 ? "\"ACAO\""
                                      : "\"Acao\"") +
             ":\"v" + std::to_string(i) + "\",";
  }
  struct Case {
    const char* mode;
    std::string request;
    std::string expected;  // a piece of the answer that shows the request was decoded
  };
  const std::vector<Case> cases = {
      {"--sorvane-sefaz", "{" + unknown + R"("acao":"consultar"})", R"("acao":"consultar")"},
      {"--sorvane-sefaz", "{" + known + R"("aCaO":"consultar"})", R"("acao":"consultar")"},
      {"--sorvane-preparar", R"({"certificate_path":"/nao/existe.pfx","document":{)" + unknown + R"("modelo":"65"}})",
       "certificado"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.input = c.request;
    options.timeout = std::chrono::seconds(20);
    ProcessResult r = runProcess(binDir() / "brantel_sorvane", {c.mode}, options);
    EXPECT_FALSE(r.timedOut) << c.mode;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.mode << " " << r.out;
  }
}

TEST(ModeContract, AnswerIsOneHtmlSafeLineAndNeverShowsThePassword) {
  const std::string secret = "s3nh@-secreta";
  for (const char* mode : {"--sorvane-preparar", "--sorvane-nfe55", "--sorvane-sefaz", "--sorvane-cert-info"}) {
    Json request = {{"acao", "<infNFe>&\u2028"},
                    {"certificate_path", "/tmp/a.pfx"},
                    {"certificate_password", secret},
                    {"path", "/tmp/a.pfx"},
                    {"password", secret}};
    ProcessResult r = runMode(mode, request.dump());
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << mode;
    ASSERT_FALSE(r.out.empty()) << mode;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << mode;
    EXPECT_EQ(r.out.find('<'), std::string::npos) << mode;
    if (std::string(mode) == "--sorvane-sefaz" || std::string(mode) == "--sorvane-nfe55") {
      EXPECT_NE(r.out.find(R"("acao":"\u003cinfNFe\u003e\u0026\u2028")"), std::string::npos) << r.out;
    }
  }
}

TEST(ModeCleanupOrder, RunsActionsInReverseOrderEvenAfterAFailure) {
  std::vector<std::string> order;
  std::string error;
  {
    brantel::ModeCleanup cleanup;
    cleanup.defer([&] { order.push_back("resposta"); });
    int status = brantel::runGuarded(error, [&]() -> int {
      cleanup.defer([&] { order.push_back("certificado"); });
      throw std::runtime_error("quebrou");
    });
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"certificado", "resposta"}));
  EXPECT_NE(error.find("quebrou"), std::string::npos);
}

namespace {

// A file in memory holding `text`, read from its start.
int memoryFile(const std::string& text) {
  int fd = ::memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

struct ModeAnswer {
  int status = -1;
  std::string line;
};

// Runs a mode in this process with `input` as standard input, its answer taken from
// standard output: thousands of runs cost what a few processes would.
ModeAnswer runModeHere(int (*mode)(), const std::string& input) {
  ModeAnswer answer;
  const int in = memoryFile(input), out = memoryFile("");
  if (in < 0 || out < 0) return answer;
  std::fflush(stdout);
  const int savedIn = ::dup(STDIN_FILENO), savedOut = ::dup(STDOUT_FILENO);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  answer.status = mode();
  ::dup2(savedIn, STDIN_FILENO);
  ::dup2(savedOut, STDOUT_FILENO);
  for (int fd : {savedIn, savedOut, in}) ::close(fd);
  ::lseek(out, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) answer.line.append(buffer, static_cast<size_t>(n));
  ::close(out);
  return answer;
}

template <class R>
bool decodes(const std::string& text) {
  std::string bytes = text;
  R record;
  return brantel::decodeRequest(bytes, record);
}

}  // namespace

TEST(ModeContract, EveryPrefixOfAValidRequestGetsTheModesAnswer) {
  // Each mode's valid request, cut after every byte: every cut request is read and gets
  // the mode's own answer for a request that does not decode; the whole one decodes.
  const Json document = brantel::toJson(brantel::encodeFields(brantel::fixtures::sampleNFCe()));
  struct Case {
    const char* mode;
    int (*run)();
    Json request;
    bool (*decodesWhole)(const std::string&);
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"--sorvane-preparar",
       brantel::runLocalPrepare,
       {{"certificate_path", "/tmp/a1.pfx"}, {"certificate_password", "segredo"}, {"document", document}},
       decodes<brantel::LocalSignRequest>,
       R"({"ok":false,"error":"JSON local inválido."})"},
      {"--sorvane-nfe55",
       brantel::runLocalNFe55,
       {{"acao", "emitir"},
        {"certificate_path", "/tmp/a1.pfx"},
        {"certificate_password", "segredo"},
        {"uf", "SP"},
        {"documento", document}},
       decodes<brantel::LocalNFe55Request>,
       R"({"ok":false,"acao":"","error":"JSON NF-e 55 inválido"})"},
      {"--sorvane-sefaz",
       brantel::runLocalSEFAZ,
       {{"acao", "inutilizar"},
        {"uf", "SP"},
        {"ambiente", "homologacao"},
        {"ano", 26},
        {"serie", 1},
        {"numero_inicial", 10},
        {"numero_final", 12},
        {"justificativa", "quebra de sequencia na emissao"}},
       decodes<brantel::LocalSEFAZRequest>,
       R"({"ok":false,"error":"JSON de diagnóstico fiscal inválido."})"},
      {"--sorvane-a3",
       brantel::runLocalA3,
       {{"action", "info"}, {"provider", "pkcs11"}, {"module", "/usr/lib/libtoken.so"}, {"cnpj", "11222333000181"}},
       decodes<brantel::LocalA3Request>,
       R"({"error":"Solicitação A3 inválida.","ok":false})"},
      {"--sorvane-cert-info",
       brantel::runLocalCertInfo,
       {{"path", "/tmp/a1.pfx"}, {"password", "segredo"}},
       decodes<brantel::LocalCertInfoRequest>,
       R"({"ok":false,"error":"entrada inválida"})"},
  };
  for (const Case& c : cases) {
    const std::string request = c.request.dump();
    EXPECT_TRUE(c.decodesWhole(request)) << c.mode;
    for (size_t n = 0; n < request.size(); ++n) {
      const ModeAnswer answer = runModeHere(c.run, request.substr(0, n));
      EXPECT_EQ(answer.status, 1) << c.mode << " cut at " << n;
      EXPECT_EQ(answer.line, c.refusal + "\n") << c.mode << " cut at " << n;
      if (HasFailure()) return;  // one report, not thousands
    }
  }
}
