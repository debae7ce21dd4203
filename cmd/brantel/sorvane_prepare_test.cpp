// The preparation mode run as the app runs it: build/bin/brantel_sorvane
// --sorvane-preparar with the test A1, checked with xmlsec1, xmllint and openssl.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nfe_prepare.h"
#include "prepare_fixture.h"
#include "sorvane_cli.h"

// Read by startPreparation to pass the inherited environment under its overrides.
extern "C" char** environ;

namespace brantel {
namespace {

using namespace velmora::testkit;
using fixtures::certPath;
using fixtures::elementText;
using fixtures::sampleNFCe;

// Fixed tool paths; the tests below run these programs directly.
constexpr const char* kXmlsec = "/usr/bin/xmlsec1";
constexpr const char* kXmllint = "/usr/bin/xmllint";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// The certificate path is padded with spaces, so the engine's acceptance of surrounding blanks is
// exercised on every run that succeeds.
Json requestJson(const PrepareNFeRequest& document, const std::string& certificate = "a1-legacy.pfx",
                 const std::string& password = fixtures::certPassword()) {
  Json request;
  request["certificate_path"] = " " + certPath(certificate) + " ";
  request["certificate_password"] = password;
  request["document"] = toJson(encodeFields(document));
  return request;
}

struct ModeRun {
  int exitCode = -1;
  Json answer;
};

// Feeds the request on standard input. It expects nothing on stderr and an output ending in a
// newline, then parses the whole output as one JSON value.
ModeRun prepare(const Json& request, const ProcessOptions& base = {},
                const std::filesystem::path& program = binDir() / "brantel_sorvane") {
  ProcessOptions options = base;
  options.input = request.dump();
  ProcessResult r = runProcess(program, {"--sorvane-preparar"}, options);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.back(), '\n');
  return {r.exitCode, Json::parse(r.out)};
}

std::string schemaFile() { return (binDir() / "schemas/nfe_current/nfe_v4.00.xsd").string(); }

ProcessResult xmlsecVerify(const std::filesystem::path& xml) {
  // --id-attr:Id infNFe makes xmlsec1 treat infNFe's Id attribute as an ID, so the signature
  // reference resolves; ca.pem is the only trust anchor.
  return runProcess(kXmlsec, {"--verify", "--id-attr:Id", "infNFe", "--trusted-pem", certPath("ca.pem"), xml.string()});
}

TEST(PrepareMode, SignsAValidatedNFCeThatStandardToolsAccept) {
  ModeRun run = prepare(requestJson(sampleNFCe()));
  ASSERT_EQ(run.exitCode, 0) << run.answer.dump();
  ASSERT_EQ(run.answer["ok"], true);
  EXPECT_FALSE(run.answer.contains("error"));
  EXPECT_EQ(run.answer["certificate_subject"], "EMPRESA TESTE:11222333000181");
  const Json& document = run.answer["document"];
  EXPECT_EQ(document["xsd_validado"], true);
  const std::string xml = document["xml_assinado"];
  const std::string key = document["chave_acesso"];
  ASSERT_EQ(key.size(), 44u);
  // The 44th digit must be the modulo-11 check digit of the first 43, and the answer's dv must
  // repeat it.
  EXPECT_EQ(key[43], fixtures::modulo11(key.substr(0, 43)));
  EXPECT_EQ(document["dv"], key.substr(43));

  TempDir dir;
  writeFile(dir / "nfce.xml", xml);
  // The reported hash must match the XML bytes exactly as returned.
  EXPECT_EQ(document["xml_sha256"], sha256Hex(readFile(dir / "nfce.xml")));
  ProcessResult verified = xmlsecVerify(dir / "nfce.xml");
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  ProcessResult schema = runProcess(kXmllint, {"--noout", "--schema", schemaFile(), (dir / "nfce.xml").string()});
  EXPECT_EQ(schema.exitCode, 0) << schema.err;

  // A changed document fails xmlsec1 and the engine's own check.
  std::string tampered = xml;
  const std::size_t at = tampered.find("<xProd>Produto CAFE</xProd>");
  ASSERT_NE(at, std::string::npos);
  // 27 is the length of "<xProd>Produto CAFE</xProd>" (7 + 12 + 8); the 26-character replacement
  // changes signed content.
  tampered.replace(at, 27, "<xProd>Produto CHA</xProd>");
  writeFile(dir / "tampered.xml", tampered);
  EXPECT_NE(xmlsecVerify(dir / "tampered.xml").exitCode, 0);
  CertificateLoad load = loadLocalCertificate(certPath("a1-legacy.pfx"), fixtures::certPassword());
  ASSERT_TRUE(load.ok()) << load.error;
  EXPECT_TRUE(verifySignedNFe(xml, signingCertificate(load.certificate)));
  EXPECT_FALSE(verifySignedNFe(tampered, signingCertificate(load.certificate)));
}

TEST(PrepareMode, SameRequestInTheSameSecondGivesTheSameDocument) {
  PrepareNFeRequest document = sampleNFCe();
  // With no emission date the engine uses its clock, whose dhEmi has one-second resolution, so two
  // runs in one second must give the same bytes.
  document.data_emissao = "";  // the engine's clock, at -03:00
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Start just after a second turns, so a loaded machine still fits both runs in one.
    const auto now = std::chrono::system_clock::now();
    // Rounds up to the next whole second plus 5 ms: a call at hh:mm:10.700 sleeps until
    // hh:mm:11.005.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(5));
    ModeRun first = prepare(requestJson(document));
    ModeRun second = prepare(requestJson(document));
    ASSERT_EQ(first.answer["ok"], true) << first.answer.dump();
    ASSERT_EQ(second.answer["ok"], true) << second.answer.dump();
    const std::string a = first.answer["document"]["xml_assinado"];
    const std::string b = second.answer["document"]["xml_assinado"];
    if (elementText(a, "dhEmi") != elementText(b, "dhEmi")) continue;  // the runs fell into two seconds
    // The first 19 characters are "YYYY-MM-DDTHH:MM:SS", so what remains is the offset.
    EXPECT_EQ(elementText(a, "dhEmi").substr(19), "-03:00");
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.answer["document"]["xml_sha256"], second.answer["document"]["xml_sha256"]);
    return;
  }
  // All 8 attempts split across seconds.
  FAIL() << "no two runs fell into the same second";
}

TEST(PrepareMode, RefusesWithTheTextsOfItsGate) {
  struct Case {
    const char* name;
    Json request;
    std::string error;
  };
  auto with = [](const std::function<void(PrepareNFeRequest&)>& change) {
    PrepareNFeRequest d = sampleNFCe();
    change(d);
    return requestJson(d);
  };
  const std::string https = "Configure os endereços HTTPS oficiais da NFC-e para a UF.";
  const std::string gate = "Motor local prepara somente NFC-e modelo 65 com ambiente explícito.";
  // Each refusal must exit 1 with an answer holding only ok and error, nothing else.
  std::vector<Case> cases = {
      {"wrong password", requestJson(sampleNFCe(), "a1-legacy.pfx", "errada"),
       "Não foi possível abrir o certificado A1; confira arquivo e senha."},
      {"EC key", requestJson(sampleNFCe(), "a1-ec.pfx"), "Certificado sem chave RSA suportada."},
      {"model 55", with([](auto& d) { d.modelo = "55"; }), gate},
      {"environment in capitals", with([](auto& d) { d.ambiente = "PRODUCAO"; }), gate},
      {"environment as digit", with([](auto& d) { d.ambiente = "1"; }), gate},
      {"other company's certificate", requestJson(sampleNFCe(), "a1-san.pfx"),
       "CNPJ do certificado não confere com o CNPJ emitente."},
      {"991 items", with([](auto& d) { d.itens.resize(991, d.itens[0]); }),
       "NFC-e sem itens ou com quantidade acima do limite."},
      {"no items", with([](auto& d) { d.itens.clear(); }), "NFC-e sem itens ou com quantidade acima do limite."},
      {"normal regime", with([](auto& d) { d.emitente.crt = "3"; }),
       "Esta versão local suporta inicialmente o perfil Simples Nacional (CRT 1 ou 4)."},
      {"http QR address", with([](auto& d) { d.qrcode_url = "http://www.nfce.fazenda.sp.gov.br/qrcode"; }), https},
      {"QR address with user", with([](auto& d) { d.qrcode_url = "https://a:b@www.nfce.fazenda.sp.gov.br/q"; }), https},
      {"non-official consultation", with([](auto& d) { d.consulta_url = "https://consulta.exemplo.com.br/nfce"; }),
       "Os endereços NFC-e devem pertencer a domínios oficiais .gov.br."},
      {"pipeline failure", with([](auto& d) { d.numero = 0; }), "número do documento fiscal inválido"},
  };
  for (const Case& c : cases) {
    ModeRun run = prepare(c.request);
    EXPECT_EQ(run.exitCode, 1) << c.name;
    EXPECT_EQ(run.answer, Json({{"ok", false}, {"error", c.error}})) << c.name;
  }
}

// The copy has no schemas beside it or under its working folder, so FISCAL_SCHEMA_DIR alone
// decides; an empty folder blocks it.
TEST(PrepareMode, MissingSchemasOrValidatorBlockThePreparation) {
  // A copy of the engine in an empty folder finds neither beside itself nor under
  // its working folder; FISCAL_SCHEMA_DIR then decides about the schemas.
  TempDir alone;
  TempDir emptySchemas;
  std::filesystem::copy_file(binDir() / "brantel_sorvane", alone / "brantel_sorvane");
  ProcessOptions options;
  options.workingDirectory = alone.path();
  options.env["FISCAL_XSD_VALIDATOR_PS1"] = (binDir() / "scripts/validar_xml_xsd").string();
  options.env["FISCAL_SCHEMA_DIR"] = emptySchemas.path().string();
  const Json blocked = {{"ok", false},
                        {"error", "Schemas oficiais ou validador XSD local ausentes: preparação fiscal bloqueada."}};
  ModeRun noSchemas = prepare(requestJson(sampleNFCe()), options, alone / "brantel_sorvane");
  EXPECT_EQ(noSchemas.exitCode, 1);
  EXPECT_EQ(noSchemas.answer, blocked);

  options.env["FISCAL_SCHEMA_DIR"] = (binDir() / "schemas/nfe_current").string();
  // The schemas are now present and the validator variable is left unset; the same blocked answer
  // must come back.
  options.env["FISCAL_XSD_VALIDATOR_PS1"] = std::nullopt;
  ModeRun noValidator = prepare(requestJson(sampleNFCe()), options, alone / "brantel_sorvane");
  EXPECT_EQ(noValidator.answer, blocked);

  // With both in place the copy prepares the document.
  options.env["FISCAL_XSD_VALIDATOR_PS1"] = (binDir() / "scripts/validar_xml_xsd").string();
  EXPECT_EQ(prepare(requestJson(sampleNFCe()), options, alone / "brantel_sorvane").answer["ok"], true);
}

TEST(PrepareMode, ValidatorWithoutVerdictBlocksWithItsStatusText) {
  TempDir dir;
  // The validator exits 3 without a verdict; its output line "sem memoria" must appear inside the
  // error text.
  writeFile(dir / "validator", "#!/bin/sh\necho sem memoria\nexit 3\n");
  // owner_all makes the script executable by the test user.
  std::filesystem::permissions(dir / "validator", std::filesystem::perms::owner_all);
  ProcessOptions options;
  options.env["FISCAL_XSD_VALIDATOR_PS1"] = (dir / "validator").string();
  ModeRun run = prepare(requestJson(sampleNFCe()), options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.answer, Json({{"ok", false},
                              {"error",
                               "Validação XSD completa indisponível localmente: validador XSD indisponível: sem "
                               "memoria. O motor manteve as validações estruturais determinísticas e não alterou a "
                               "resposta da SEFAZ."}}));
}

// True when a process runs with `program` in its command line.
bool runningProgram(const std::string& program) {
  // Matches any substring of each /proc entry's command line; entries without a readable cmdline
  // throw and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    try {
      if (readFile(entry.path() / "cmdline").find(program) != std::string::npos) return true;
    } catch (const std::exception&) {
      // not a process, or it ended meanwhile
    }
  }
  return false;
}

TEST(PrepareMode, RefusalEndsTheValidatorStartedAhead) {
  // The validator starts before the certificate is loaded; a refused run must not leave
  // it waiting on its pipe, nor the private folder behind.
  TempDir dir;
  TempDir temporary;
  // The script reads its second argument to the end before answering XSD_OK, so it blocks until
  // the engine feeds the document or ends it.
  writeFile(dir / "validator", "#!/bin/sh\ncat \"$2\" > /dev/null\necho XSD_OK\n");
  std::filesystem::permissions(dir / "validator", std::filesystem::perms::owner_all);
  ProcessOptions options;
  options.env["FISCAL_XSD_VALIDATOR_PS1"] = (dir / "validator").string();
  options.env["TMPDIR"] = temporary.path().string();
  ModeRun run = prepare(requestJson(sampleNFCe(), "a1-legacy.pfx", "errada"), options);
  EXPECT_EQ(run.answer["error"], "Não foi possível abrir o certificado A1; confira arquivo e senha.");
  EXPECT_FALSE(runningProgram((dir / "validator").string())) << "validator still running";
  // A refused run must also leave TMPDIR empty.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

  // With the right password the same validator reads the document through the pipe.
  ModeRun approved = prepare(requestJson(sampleNFCe()), options);
  EXPECT_EQ(approved.answer["ok"], true) << approved.answer.dump();
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(PrepareMode, OfflineContingencyInSaoPauloWithSignedQrCode) {
  PrepareNFeRequest document = sampleNFCe();
  document.tipo_emissao = "9";
  document.data_emissao = "2026-04-01T02:30:00Z";
  document.data_contingencia = "2026-04-01T02:00:00Z";
  document.justificativa_contingencia = "Sem conexão com a SEFAZ autorizadora";
  document.destinatario.cpf = "123.456.789-09";
  document.destinatario.nome = "Consumidor";
  document.destinatario.endereco = fixtures::sampleAddress();
  ModeRun run = prepare(requestJson(document));
  ASSERT_EQ(run.answer["ok"], true) << run.answer.dump();
  const Json& answer = run.answer["document"];
  const std::string xml = answer["xml_assinado"];
  const std::string key = answer["chave_acesso"];
  // UTC times come back at -03:00: 02:30Z on April 1 becomes 23:30 on March 31.
  EXPECT_EQ(elementText(xml, "dhEmi"), "2026-03-31T23:30:00-03:00");
  EXPECT_EQ(elementText(xml, "dhCont"), "2026-03-31T23:00:00-03:00");
  // Key positions 2-5 hold year and month from the local date, 26 and 03, not the UTC April.
  EXPECT_EQ(key.substr(2, 4), "2603");

  // p = key|3|2|31|29.90|2|CPF|signature; the signature covers everything before its bar.
  const std::string qr = answer["qr_code"];
  const std::string p = qr.substr(qr.find("?p=") + 3);
  const std::size_t lastBar = p.rfind('|');
  const std::string signedText = p.substr(0, lastBar);
  // The CPF appears digits only, without the punctuation given in the request.
  EXPECT_EQ(signedText, key + "|3|2|31|29.90|2|12345678909");
  std::optional<std::string> signature = base64Decode(p.substr(lastBar + 1));
  ASSERT_TRUE(signature);

  TempDir dir;
  writeFile(dir / "text", signedText);
  writeFile(dir / "sig", *signature);
  writeFile(dir / "nfce.xml", xml);
  // Takes the public key from the PEM certificate so that openssl can check the QR signature with
  // a SHA-1 digest.
  ProcessResult pub = runProcess(
      kOpenssl, {"x509", "-in", certPath("a1-legacy.pem"), "-pubkey", "-noout", "-out", (dir / "pub.pem").string()});
  ASSERT_EQ(pub.exitCode, 0) << pub.err;
  auto verify = [&] {
    return runProcess(kOpenssl, {"dgst", "-sha1", "-verify", (dir / "pub.pem").string(), "-signature",
                                 (dir / "sig").string(), (dir / "text").string()});
  };
  ProcessResult ok = verify();
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  // One added character must make verification fail.
  writeFile(dir / "text", signedText + "1");
  EXPECT_NE(verify().exitCode, 0);
  EXPECT_EQ(xmlsecVerify(dir / "nfce.xml").exitCode, 0);
}

// ---- an engine killed in the middle of a preparation ----

// Starts the preparation mode with `request` on its standard input, its output discarded
// and `env` over this process's environment; gives its process id.
pid_t startPreparation(const std::string& request, const std::map<std::string, std::string>& env) {
  int input[2];
  // O_CLOEXEC keeps both ends out of the child except the read end, which dup2 places on its
  // stdin. Closing the parent's read end lets a write fail once the child is gone.
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // An inherited entry is dropped when an override has the same name, taken as the part before
    // '='.
    if (!env.count(std::string(entry.substr(0, entry.find('='))))) envStrings.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = (binDir() / "brantel_sorvane").string();
  std::string mode = "--sorvane-preparar";
  char* argv[] = {program.data(), mode.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (rc != 0) {
    ::close(input[1]);
    throw std::runtime_error("brantel_sorvane did not start");
  }
  // Writes the whole request in a loop, because one write may accept only part of it.
  for (std::size_t written = 0; written < request.size();) {
    const ssize_t n = ::write(input[1], request.data() + written, request.size() - written);
    if (n <= 0) break;  // killed early: nobody reads any more
    written += static_cast<std::size_t>(n);
  }
  ::close(input[1]);
  return pid;
}

// Kills the process and reaps it, retrying waitpid when a signal interrupts it, so no zombie of
// the engine remains.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The running processes (not the ended ones) whose command line holds `text`.
std::vector<pid_t> processesNaming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric /proc entries are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      if (readFile(entry.path() / "cmdline").find(text) != std::string::npos) found.push_back(std::stoi(name));
    } catch (const std::exception&) {
      // it ended meanwhile
    }
  }
  return found;
}

// True when the process has ended (gone, or a zombie that its new parent has not reaped).
bool ended(pid_t pid) {
  try {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows ") " after the command name; rfind copes with a name that holds
    // ')'. For "1234 (sh) Z ..." this yields "Z".
    return stat.substr(stat.rfind(')') + 2, 1) == "Z";
  } catch (const std::exception&) {
    return true;
  }
}

// Waits up to `limit` for `done`; gives its last answer.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Polls every 10 ms; at the deadline the result of one last check is returned.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::set<std::string> privateFolders(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("velmora-nfe-", 0) == 0) names.insert(entry.path().filename());
  return names;
}

TEST(PrepareMode, KilledEngineLeavesNoValidatorBehind) {
  const std::string request = requestJson(sampleNFCe()).dump();
  TempDir temporary;  // every run's private folder lands here, and only there
  const std::string runs = temporary.path().string();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int validatorAtKill = 0;
  // Twelve kills: every third one falls 0-80 ms after the start, the others 0-40 ms after a new
  // private folder appears.
  for (int run = 0; run < 12; ++run) {
    const std::set<std::string> before = privateFolders(temporary.path());
    pid_t engine = startPreparation(request, {{"TMPDIR", runs}});
    int delay = 0;
    if (run % 3 == 0) {
      // Any moment from the start on.
      delay = std::uniform_int_distribution<int>(0, 80)(random);
    } else {
      // Once the validator is being started (the run's private folder is there), a little later.
      EXPECT_TRUE(waitFor([&] { return privateFolders(temporary.path()) != before; }, std::chrono::seconds(10)));
      delay = std::uniform_int_distribution<int>(0, 40)(random);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Any process whose command line names the run folder counts as a validator still running at
    // the moment of the kill.
    if (!processesNaming(runs).empty()) ++validatorAtKill;
    killAndReap(engine);
    EXPECT_TRUE(waitFor([&] { return processesNaming(runs).empty(); }, std::chrono::seconds(5)))
        << "run " << run << ", killed after " << delay << " ms: a validator still runs";
    // Survivors are killed so the next run starts without leftovers.
    for (pid_t left : processesNaming(runs)) ::kill(left, SIGKILL);
  }
  // At least one kill must have caught a validator running, or the loop tested nothing.
  EXPECT_GT(validatorAtKill, 0) << "no kill fell while the validator ran";
  // Leftover folders are only counted for the printed line, and are not asserted here.
  int abandoned = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path())) {
    (void)entry;
    ++abandoned;
  }
  std::printf("[ kill loop  ] 12 engine kills, %d with the validator running, %d private folders left\n",
              validatorAtKill, abandoned);

  // A later run removes what the killed ones left, once it is more than an hour old.
  const timeval twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path()))
    ::utimes(entry.path().c_str(), twoHoursAgo);
  ProcessOptions options;
  options.env["TMPDIR"] = runs;
  ModeRun later = prepare(requestJson(sampleNFCe()), options);
  EXPECT_EQ(later.answer["ok"], true) << later.answer.dump();
  // The later run removes the aged folders and its own, leaving the folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(PrepareMode, HelperEndsWithTheEngineWithoutDoingAnythingItself) {
  // A validator that arms nothing of its own and would wait a minute.
  TempDir dir;
  TempDir temporary;
  const std::filesystem::path pidFile = dir / "pid";
  // The pid goes through a .tmp file and mv, so the file appears complete. exec keeps that pid for
  // sleep.
  writeFile(dir / "validator", "#!/bin/sh\necho $$ > " + pidFile.string() + ".tmp\nmv " + pidFile.string() + ".tmp " +
                                   pidFile.string() + "\nexec sleep 60\n");
  std::filesystem::permissions(dir / "validator", std::filesystem::perms::owner_all);
  pid_t engine = startPreparation(
      requestJson(sampleNFCe()).dump(),
      {{"FISCAL_XSD_VALIDATOR_PS1", (dir / "validator").string()}, {"TMPDIR", temporary.path().string()}});
  const bool started = waitFor([&] { return std::filesystem::exists(pidFile); }, std::chrono::seconds(10));
  killAndReap(engine);
  // Asserted after killAndReap, so the engine is reaped even when the validator never started.
  ASSERT_TRUE(started);
  const pid_t helper = std::stoi(readFile(pidFile));
  EXPECT_TRUE(waitFor([&] { return ended(helper); }, std::chrono::seconds(5))) << "the helper outlived its engine";
  // A helper that outlived the engine is killed so it does not stay behind.
  if (!ended(helper)) ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace brantel
