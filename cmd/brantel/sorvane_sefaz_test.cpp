// The request checks of the SEFAZ and NF-e 55 modes, their address rules, the pieces of
// the event and voiding requests, and the refusals of the modes run as the app runs them
// (before any certificate is loaded).
#include "sorvane_sefaz.h"

#include <gtest/gtest.h>

#include <functional>

#include "endpoints.h"
#include "engine_json.h"
#include "fiscal_operations.h"
#include "fiscal_test_support.h"
#include "sorvane_nfe55.h"
#include "xsd_validation.h"

namespace brantel {
namespace {

using velmora::testkit::binDir;
using velmora::testkit::ProcessResult;
using velmora::testkit::runProcess;

// Fourteen plain digits, so it passes the issuer check without trimming.
constexpr const char* kIssuer = "11222333000181";
// A model 65 key of SP (35) for the issuer.
const std::string kKey65 = "3526031122233300018165001000000042100000042" + std::string("0");
// Identical to kKey65 except digits 20–21, which make it model 55.
const std::string kKey55 = "3526031122233300018155001000000042100000042" + std::string("0");

// Builds the smallest document holding every fragment validateLocalSEFAZRequest searches for:
// infNFe with a newline before Id, mod, tpAmb, the issuer's CNPJ and a Signature element. The
// newline exercises the white-space rule of signedDocumentKey.
std::string signedXml(const std::string& key, const std::string& model, const std::string& tpAmb) {
  return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe\n Id=\"NFe" + key +
         "\" versao=\"4.00\"><ide><mod>" + model + "</mod><tpAmb>" + tpAmb + "</tpAmb></ide><emit><CNPJ>" + kIssuer +
         "</CNPJ></emit><det/></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/></NFe>";
}

// Returns a request that passes every check for any of the five actions: the 1..1000 range, a
// 26-character reason and a 15-digit protocol. Each case then changes one field, so the refusal
// names that field.
LocalSEFAZRequest sefaz(const std::string& acao) {
  LocalSEFAZRequest r;
  r.acao = acao;
  r.emitente_cnpj = kIssuer;
  r.uf = "SP";
  r.ambiente = "homologacao";
  r.chave_acesso = kKey65;
  r.protocolo = "135260000000001";
  r.justificativa = "Cliente desistiu da compra";
  r.xml_assinado = signedXml(kKey65, "65", "2");
  r.ano = 26;
  r.serie = 1;
  r.numero_inicial = 1;
  r.numero_final = 1000;
  return r;
}

// Each case expects exactly the first refusal, which pins down both the rules and the order in
// which they are checked.
TEST(SefazMode, RequestChecksInTheirOrder) {
  using Edit = std::function<void(LocalSEFAZRequest&)>;
  struct Case {
    const char* name;
    std::string acao;
    Edit edit;
    std::optional<std::string> refusal;
  };
  // These texts must match the refusals in validateLocalSEFAZRequest character for character; a
  // change to one needs the other.
  const std::string ambiente = "Ambiente fiscal inválido.";
  const std::string key = "Chave de acesso incompatível com o CNPJ, UF ou modelo 65.";
  const std::string range = "Faixa ou série da inutilização NFC-e inválida.";
  const std::string xml = "XML assinado divergente da chave, CNPJ, ambiente ou modelo 65.";
  const std::string protocol = "Protocolo de autorização fiscal inválido.";
  // The cases cover action case, environment spellings and blanks, UF folding, the three key
  // segments, range limits at 1000 and 1001, reason lengths 14/15/256 and protocol lengths 9/21.
  // For transmitir they cover tpAmb, a missing signature and a key with a trailing blank.
  const std::vector<Case> cases = {
      {"unknown action", "emitir", [](auto&) {}, "Ação fiscal desconhecida ou não habilitada."},
      {"action in capitals", "STATUS", [](auto&) {}, "Ação fiscal desconhecida ou não habilitada."},
      {"Producao", "status", [](auto& r) { r.ambiente = "Producao"; }, std::nullopt},
      {"2", "status", [](auto& r) { r.ambiente = "2"; }, std::nullopt},
      {"homologacao with blanks", "status", [](auto& r) { r.ambiente = " homologacao "; }, std::nullopt},
      {"prod", "status", [](auto& r) { r.ambiente = "prod"; }, ambiente},
      {"uf with blanks and lower case", "status", [](auto& r) { r.uf = " sp "; }, std::nullopt},
      {"unknown uf", "status", [](auto& r) { r.uf = "XX"; }, "UF fiscal inválida."},
      {"punctuated CNPJ", "status", [](auto& r) { r.emitente_cnpj = "11.222.333/0001-81"; }, "CNPJ emitente inválido."},
      {"key of model 55", "consultar", [](auto& r) { r.chave_acesso = kKey55; }, key},
      {"key of another state", "consultar", [](auto& r) { r.chave_acesso = "43" + kKey65.substr(2); }, key},
      {"key of another CNPJ", "consultar", [](auto& r) { r.chave_acesso.replace(6, 14, "99888777000166"); }, key},
      {"key with blanks", "consultar", [](auto& r) { r.chave_acesso = " " + kKey65 + " "; }, std::nullopt},
      {"1..1000", "inutilizar", [](auto&) {}, std::nullopt},
      {"1..1001", "inutilizar", [](auto& r) { r.numero_final = 1001; }, range},
      {"year 100", "inutilizar", [](auto& r) { r.ano = 100; }, range},
      {"series 1000", "inutilizar", [](auto& r) { r.serie = 1000; }, range},
      {"final before initial", "inutilizar", [](auto& r) { r.numero_final = 0; }, range},
      {"reason of 14", "inutilizar", [](auto& r) { r.justificativa = std::string(14, 'a'); },
       "Justificativa da inutilização deve ter 15 a 255 caracteres."},
      {"reason of 15 accented", "inutilizar",
       [](auto& r) {
         // Fifteen "ã" are 15 characters but more than 15 bytes, so passing shows the reason
         // length is counted by character.
         r.justificativa.clear();
         for (int i = 0; i < 15; ++i) r.justificativa += "ã";
       },
       std::nullopt},
      {"protocol of 9", "cancelar", [](auto& r) { r.protocolo = "123456789"; }, protocol},
      {"protocol of 21", "cancelar", [](auto& r) { r.protocolo = std::string(21, '1'); }, protocol},
      {"protocol with blanks", "cancelar", [](auto& r) { r.protocolo = " 135260000000001 "; }, std::nullopt},
      {"cancel reason of 256", "cancelar", [](auto& r) { r.justificativa = std::string(256, 'a'); },
       "Justificativa do cancelamento deve ter entre 15 e 255 caracteres."},
      {"signed document", "transmitir", [](auto&) {}, std::nullopt},
      {"empty XML", "transmitir", [](auto& r) { r.xml_assinado.clear(); },
       "XML assinado obrigatório e limitado a 2 MB."},
      {"tpAmb of production", "transmitir", [](auto& r) { r.xml_assinado = signedXml(kKey65, "65", "1"); }, xml},
      {"production with blanks", "transmitir",
       [](auto& r) {
         // Both the environment check and the tpAmb digit accept the padded word, so a production
         // document is accepted here.
         r.ambiente = " producao ";
         r.xml_assinado = signedXml(kKey65, "65", "1");
       },
       std::nullopt},
      {"without signature", "transmitir", [](auto& r) { r.xml_assinado.erase(r.xml_assinado.find("<Signature")); },
       xml},
      {"other key in the XML", "transmitir", [](auto& r) { r.xml_assinado = signedXml(kKey55, "65", "2"); }, xml},
      {"key sent with blanks", "transmitir", [](auto& r) { r.chave_acesso = kKey65 + " "; }, xml},
  };
  // A fresh request per case keeps one case's edit from leaking into the next. SCOPED_TRACE names
  // the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalSEFAZRequest r = sefaz(c.acao);
    c.edit(r);
    EXPECT_EQ(validateLocalSEFAZRequest(r), c.refusal);
  }
}

// The table covers scheme case, plain http, a port, a query, a fragment, user info, the bare
// suffix, a leading dot, the suffix followed by another domain, and a host ending in the suffix
// text without a dot before it.
TEST(SefazMode, AddressRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx", true},
      {"HTTPS://NFCE.Fazenda.SP.GOV.BR/ws", true},
      {"http://nfce.fazenda.sp.gov.br/ws", false},
      {"https://nfce.fazenda.sp.gov.br:443/ws", false},
      {"https://nfce.fazenda.sp.gov.br/ws?wsdl", false},
      {"https://nfce.fazenda.sp.gov.br/ws#x", false},
      {"https://user@nfce.fazenda.sp.gov.br/ws", false},
      {"https://gov.br/ws", false},
      {"https://.gov.br/ws", false},
      {"https://nfce.fazenda.sp.gov.br.example.com/ws", false},
      {"https://fakegov.br/ws", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(allowedLocalFiscalEndpoint(address), allowed) << address;

  // Production SP gives the exact service address and the state code 35 used as the first key
  // digits.
  const NFCeStatusEndpoint sp = localNFCeStatusEndpointFor("SP", "producao");
  EXPECT_EQ(sp.label, "SP-NFCE");
  EXPECT_EQ(sp.url, "https://nfce.fazenda.sp.gov.br/ws/NFeStatusServico4.asmx");
  EXPECT_EQ(sp.ufCode, "35");
  EXPECT_EQ(localNFCeStatusEndpointFor("RS", "homologacao").url,
            "https://nfce-homologacao.sefazrs.rs.gov.br/ws/NfeStatusServico/NfeStatusServico4.asmx");
  // "Producao" is not the exact production word, so the SVRS address comes back as homologation.
  EXPECT_EQ(localNFCeStatusEndpointFor("MG", "Producao").label, "SVRS-NFCE");
  EXPECT_EQ(localNFCeStatusEndpointFor("MG", "Producao").url,
            "https://nfce-homologacao.svrs.rs.gov.br/ws/NfeStatusServico/NfeStatusServico4.asmx");
  // These states are outside SP, RS and the SVRS list, so all of them get the same refusal text.
  for (const char* uf : {"AM", "GO", "MS", "MT", "PR"})
    EXPECT_EQ(localNFCeStatusEndpointFor(uf, "producao").error,
              "Endpoint de status NFC-e para a UF ainda não validado nesta etapa.")
        << uf;
  EXPECT_EQ(localNFCeStatusEndpointFor("XX", "producao").error, "UF inválida.");
  // Every NFC-e status address and every address of the four actions passes the rule.
  for (const auto& [uf, code] : ufCodes()) {
    for (const char* environment : {kProducao, kHomologacao}) {
      const NFCeStatusEndpoint status = localNFCeStatusEndpointFor(uf, environment);
      // States without a status address are skipped, since runLocalSEFAZ refuses them before any
      // action address is resolved.
      if (!status.ok()) continue;
      EXPECT_TRUE(allowedLocalFiscalEndpoint(status.url)) << status.url;
      // "retorno" is checked as well, although no action of the mode maps to it.
      for (const char* service : {"autorizacao", "retorno", "consulta", "evento", "inutilizacao"}) {
        const ResolvedEndpoint address = resolveFiscalEndpointModel(uf, environment, service, "65");
        EXPECT_TRUE(allowedLocalFiscalEndpoint(address.url)) << address.url;
      }
    }
  }
}

// Builds a model 55 request from the sample NFC-e fixture by changing the model and adding a
// recipient CPF, name and address. The test cases then treat it as valid for preparar, cancelar
// and transmitir.
LocalNFe55Request nfe55(const std::string& acao) {
  LocalNFe55Request r;
  r.acao = acao;
  r.emitente_cnpj = kIssuer;
  r.uf = "SP";
  r.ambiente = "homologacao";
  r.chave_acesso = kKey55;
  r.protocolo = "135260000000001";
  r.justificativa = "Cliente desistiu da compra";
  r.xml_assinado = signedXml(kKey55, "55", "2");
  PrepareNFeRequest& d = r.documento;
  d = fixtures::sampleNFCe();
  d.modelo = "55";
  d.destinatario.cpf = "123.456.789-09";
  d.destinatario.nome = "Cliente";
  d.destinatario.endereco = fixtures::sampleAddress();
  return r;
}

// The expectations show the NF-e 55 rules differ from NFC-e: "1" and "Producao" are refused as
// environments, "sp" passes but " SP" does not, 200 items pass and 201 fail, and the protocol must
// be 15 digits with no blank.
TEST(NFe55Mode, RequestChecksInTheirOrder) {
  using Edit = std::function<void(LocalNFe55Request&)>;
  struct Case {
    const char* name;
    std::string acao;
    Edit edit;
    std::optional<std::string> refusal;
  };
  const std::string document = "documento deve ser NF-e 55 normal, do emitente e ambiente selecionados";
  const std::string address = "destinatário da NF-e 55 sem identificação/endereço completo";
  const std::string items = "NF-e 55 exige NCM/CFOP/quantidade/descrição em todos os itens";
  const std::string protocol = "protocolo original da NF-e 55 obrigatorio";
  const std::vector<Case> cases = {
      {"unknown action", "status", [](auto&) {}, "ação modelo 55 não suportada"},
      {"ambiente 1", "preparar", [](auto& r) { r.ambiente = "1"; }, "ambiente NF-e 55 deve ser explícito"},
      {"Producao", "preparar", [](auto& r) { r.ambiente = "Producao"; }, "ambiente NF-e 55 deve ser explícito"},
      {"uf sp", "preparar", [](auto& r) { r.uf = "sp"; }, std::nullopt},
      {"uf with a blank", "preparar", [](auto& r) { r.uf = " SP"; }, "UF NF-e 55 inválida"},
      {"CNPJ of 13", "preparar", [](auto& r) { r.emitente_cnpj.pop_back(); }, "CNPJ emitente NF-e 55 inválido"},
      {"contingency", "preparar", [](auto& r) { r.documento.tipo_emissao = "9"; }, document},
      {"model 65", "preparar", [](auto& r) { r.documento.modelo = "65"; }, document},
      {"other environment", "preparar", [](auto& r) { r.documento.ambiente = "producao"; }, document},
      {"recipient without document", "preparar", [](auto& r) { r.documento.destinatario.cpf.clear(); },
       "NF-e 55 exige CPF/CNPJ válido do destinatário"},
      {"recipient without number", "preparar", [](auto& r) { r.documento.destinatario.endereco.numero = " "; },
       address},
      {"200 items", "preparar", [](auto& r) { r.documento.itens.resize(200, r.documento.itens[0]); }, std::nullopt},
      {"201 items", "preparar", [](auto& r) { r.documento.itens.resize(201, r.documento.itens[0]); },
       "quantidade de itens NF-e 55 inválida"},
      {"quantity 0", "preparar", [](auto& r) { r.documento.itens[1].quantidade = 0; }, items},
      {"NCM of 7", "preparar", [](auto& r) { r.documento.itens[0].ncm = "2202100"; }, items},
      {"number 0", "preparar", [](auto& r) { r.documento.numero = 0; }, "série ou número da NF-e 55 inválido"},
      {"key of model 65", "consultar", [](auto& r) { r.chave_acesso = kKey65; },
       "chave NF-e 55 incompatível com CNPJ, modelo ou UF"},
      {"protocol of 15", "cancelar", [](auto&) {}, std::nullopt},
      {"protocol of 14", "cancelar", [](auto& r) { r.protocolo.pop_back(); }, protocol},
      {"protocol with a blank", "cancelar", [](auto& r) { r.protocolo += " "; }, protocol},
      {"reason of 14", "cancelar", [](auto& r) { r.justificativa = std::string(14, 'x'); },
       "justificativa entre 15 e 255 caracteres"},
      {"signed document", "transmitir", [](auto&) {}, std::nullopt},
      {"XML of 99 bytes", "transmitir", [](auto& r) { r.xml_assinado.resize(99); },
       "XML assinado NF-e 55 obrigatório (limite 2MB)"},
      {"XML without model 55", "transmitir", [](auto& r) { r.xml_assinado = signedXml(kKey55, "65", "2"); },
       "XML assinado não corresponde à NF-e 55 vinculada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalNFe55Request r = nfe55(c.acao);
    c.edit(r);
    EXPECT_EQ(validateLocalNFe55Request(r), c.refusal);
  }
}

// Runs the built binary with the mode flag and the request JSON on standard input, returning exit
// code and output.
ProcessResult runEngine(const std::string& mode, const Json& request) {
  return runProcess(binDir() / "brantel_sorvane", {mode}, {.input = request.dump()});
}

// The first request has a certificate path that does not exist and no password. The key refusal
// still comes back, which shows validation runs before any certificate load.
TEST(SefazMode, RefusalsComeBeforeTheCertificateAndStatesWithoutStatusAddressAfterIt) {
  Json request{{"acao", "consultar"},       {"certificate_path", "/nonexistent/a1.pfx"},
               {"emitente_cnpj", kIssuer},  {"uf", "SP"},
               {"ambiente", "homologacao"}, {"chave_acesso", kKey55}};
  ProcessResult refused = runEngine("--sorvane-sefaz", request);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out,
            R"({"ok":false,"acao":"consultar","error":"Chave de acesso incompatível com o CNPJ, UF ou modelo 65."})"
            "\n");

  // GO has no NFC-e status address: refused once the certificate is loaded, also for
  // transmitir.
  request["certificate_path"] = fixtures::certPath("a1-cn.pfx");
  // With a loadable certificate, the run gets past loading and reaches the checks that follow it.
  request["certificate_password"] = fixtures::certPassword();
  request["uf"] = "GO";
  // Replacing the state digits with 52 keeps the key consistent with GO, so validation passes and
  // the refusal comes from the missing status address.
  request["chave_acesso"] = "52" + kKey65.substr(2);
  ProcessResult go = runEngine("--sorvane-sefaz", request);
  EXPECT_EQ(go.exitCode, 1);
  EXPECT_EQ(Json::parse(go.out)["error"], "Endpoint de status NFC-e para a UF ainda não validado nesta etapa.");

  request["uf"] = "SP";
  request["chave_acesso"] = kKey65;
  request["emitente_cnpj"] = "44555666000177";
  // A key rebuilt for 44555666000177 keeps validation passing, so only the certificate's own CNPJ
  // differs and produces the refusal.
  request["chave_acesso"] = "3526034455566600017765001000000042100000042" + std::string("0");
  ProcessResult other = runEngine("--sorvane-sefaz", request);
  EXPECT_EQ(Json::parse(other.out)["error"], "CNPJ do certificado diferente do emitente fiscal.");

  // The status test with unusable trusted roots ends before any connection.
  Json status = request;
  status["acao"] = "status";
  status["emitente_cnpj"] = kIssuer;
  // A trusted-roots path that does not exist makes the status test fail before connecting.
  // rfind(…, 0) == 0 checks that the message starts with the "Conexão TLS/SEFAZ: " prefix set by
  // runLocalSEFAZ.
  ProcessResult noRoots = runProcess(binDir() / "brantel_sorvane", {"--sorvane-sefaz"},
                                     {.input = status.dump(), .env = {{"FISCAL_CA_BUNDLE", "/nonexistent/ca.pem"}}});
  EXPECT_EQ(noRoots.exitCode, 1);
  const std::string noRootsError = Json::parse(noRoots.out)["error"];
  EXPECT_EQ(noRootsError.rfind("Conexão TLS/SEFAZ: não foi possível abrir a cadeia de confiança fiscal", 0), 0u)
      << noRootsError;

  // The NF-e 55 mode is run with the a1-san certificate and the valid model 55 key, and is
  // expected to refuse that certificate for the issuer.
  Json nfe{{"acao", "consultar"},
           {"certificate_path", fixtures::certPath("a1-san.pfx")},
           {"certificate_password", fixtures::certPassword()},
           {"emitente_cnpj", kIssuer},
           {"uf", "SP"},
           {"ambiente", "homologacao"},
           {"chave_acesso", kKey55}};
  ProcessResult notOurs = runEngine("--sorvane-nfe55", nfe);
  EXPECT_EQ(notOurs.exitCode, 1);
  EXPECT_EQ(notOurs.out, R"({"ok":false,"acao":"consultar","error":"Certificado A1 não pertence ao CNPJ emitente"})"
                         "\n");
}

TEST(FiscalRequests, EventAndVoidingPieces) {
  // Punctuation is stripped from the CNPJ or CPF before it is wrapped in its tag. Two numbers of
  // the wrong length give the error instead.
  EXPECT_EQ(eventAuthorXML("11.222.333/0001-81", "").xml, "<CNPJ>11222333000181</CNPJ>");
  EXPECT_EQ(eventAuthorXML("", "123.456.789-09").xml, "<CPF>12345678909</CPF>");
  EXPECT_EQ(eventAuthorXML("123", "456").error, "CPF/CNPJ do autor do evento inválido");

  // The Id is "ID", then state 35, year 26, the 14-digit CNPJ, model 65, series padded to 3 and
  // both numbers padded to 9: 2+2+2+14+2+3+9+9 = 43 characters.
  EXPECT_EQ(inutilizationId("35", 26, kIssuer, "65", 1, 15, 20), "ID35261122233300018165001000000015000000020");
  EXPECT_EQ(inutilizationId("35", 26, kIssuer, "65", 1, 15, 20).size(), 43u);
  EXPECT_EQ(eventTimeText(1772719629), "2026-03-05T11:07:09-03:00");  // 14:07:09 UTC
  // The expectation pins the wrap: 999'999'999'999'999 + 42 comes back as "42", while a 13-digit
  // millisecond count is kept unchanged.
  EXPECT_EQ(batchNumber(999'999'999'999'999LL + 42), "42");
  EXPECT_EQ(batchNumber(1772719629123LL), "1772719629123");

  // The Id is "ID110111" + key + "01", matching tpEvento and nSeqEvento 1 padded to two digits.
  // Homologation gives tpAmb 2. The reason is trimmed, and its inner tab is written as &#x9;.
  const std::string event = cancellationEventXML("35", "homologacao", "<CNPJ>11222333000181</CNPJ>", kKey65,
                                                 "2026-03-05T11:07:09-03:00", "135260000000001", " Cliente\tdesistiu ");
  EXPECT_EQ(event, "<infEvento Id=\"ID110111" + kKey65 + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kIssuer +
                       "</CNPJ><chNFe>" + kKey65 +
                       "</chNFe><dhEvento>2026-03-05T11:07:09-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>"
                       "1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento"
                       "</descEvento><nProt>135260000000001</nProt><xJust>Cliente&#x9;desistiu</xJust></detEvento>"
                       "</infEvento>");
  // Production gives tpAmb 1. Inside the elements the numbers are unpadded, while the Id carries
  // them padded.
  EXPECT_EQ(inutilizationXML("35", "producao", kIssuer, "65", 26, 1, 15, 20, "Numeracao pulada"),
            "<infInut Id=\"ID35261122233300018165001000000015000000020\"><tpAmb>1</tpAmb><xServ>INUTILIZAR</xServ>"
            "<cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>65</mod><serie>1</serie><nNFIni>15</nNFIni>"
            "<nNFFin>20</nNFFin><xJust>Numeracao pulada</xJust></infInut>");
}

// EnvGuard points the schema directory and validator script at the build output for the scope of
// the test. Requiring Available as well as Valid makes a missing validator fail the test instead
// of passing it.
TEST(FiscalRequests, SignedEventAndVoidingFollowTheOfficialSchema) {
  velmora::testkit::EnvGuard schemas("FISCAL_SCHEMA_DIR", (binDir() / "schemas/nfe_current").string());
  velmora::testkit::EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", (binDir() / "scripts/validar_xml_xsd").string());
  const SignedRequest event =
      cancellationRequest("35", "homologacao", kIssuer, "", kKey65, "135260000000001", "Cliente desistiu da compra",
                          eventTimeText(std::time(nullptr)), fiscaltest::a1());
  ASSERT_TRUE(event.error.empty()) << event.error;
  const XSDValidationResult eventCheck = validateXMLWithOfficialSchema(event.xml, "evento_cancelamento");
  EXPECT_TRUE(eventCheck.Available && eventCheck.Valid) << eventCheck.Message;

  const SignedRequest voiding = inutilizationRequest("35", "homologacao", kIssuer, "65", 26, 1, 15, 20,
                                                     "Numeracao pulada por falha", fiscaltest::a1());
  ASSERT_TRUE(voiding.error.empty()) << voiding.error;
  const XSDValidationResult voidingCheck = validateXMLWithOfficialSchema(voiding.xml, "inutilizacao");
  EXPECT_TRUE(voidingCheck.Available && voidingCheck.Valid) << voidingCheck.Message;
}

}  // namespace
}  // namespace brantel
