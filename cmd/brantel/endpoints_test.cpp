// Which authoriser answers for a state, model and service, and at which address.
#include "endpoints.h"

#include <gtest/gtest.h>

#include "nfce_qrcode.h"

using namespace brantel;

namespace {
// Shorthand so expected URLs are built from the authoriser's own base address plus a path, which
// keeps host names out of the cases.
std::string base(const char* authorizer, const char* environment) {
  return authorizerBaseAddress(authorizer, environment);
}
}  // namespace

// Production is recognised after trimming and folding case, the accented spelling included;
// anything else, even the empty text, "prod" or "11", falls to homologation.
TEST(Endpoints, NormalizeEnvironment) {
  for (const char* production : {"1", "producao", "produção", " PRODUÇÃO ", "Producao", "\tproducao\n"})
    EXPECT_EQ(normalizeEnvironment(production), "producao") << production;
  for (const char* other : {"2", "homologacao", "", "hml", "teste", "prod", "11"})
    EXPECT_EQ(normalizeEnvironment(other), "homologacao") << other;
  EXPECT_EQ(tpAmb("PRODUÇÃO"), "1");
  EXPECT_EQ(tpAmb("homologacao"), "2");
}

// All 27 UFs have an NF-e authoriser, and 20 of them send their NFC-e to SVRS.
TEST(Endpoints, TablesCoverEveryStateAndAuthoriser) {
  EXPECT_EQ(nfeAuthorizerByUF().size(), 27u);
  EXPECT_EQ(nfceSVRSUFs().size(), 20u);
  // Walks the shared UF table, so a state added there without an NF-e authoriser fails here.
  for (const auto& [uf, code] : ufCodes()) EXPECT_TRUE(nfeAuthorizerByUF().count(uf)) << uf;
  // 19 authorisers, two different official hosts each.
  for (const char* name : {"AM", "BA", "GO", "MG", "MS", "MT", "PE", "PR", "RS", "SP", "SVRS", "SVAN", "AM-NFCE",
                           "MS-NFCE", "MT-NFCE", "PR-NFCE", "SP-NFCE", "RS-NFCE", "SVRS-NFCE"}) {
    std::string production = base(name, "producao");
    std::string homologation = base(name, "homologacao");
    EXPECT_TRUE(production.starts_with("https://")) << name;
    EXPECT_TRUE(production.ends_with("." + std::string(kOfficialDomainSuffix))) << name;
    EXPECT_TRUE(homologation.ends_with("." + std::string(kOfficialDomainSuffix))) << name;
    EXPECT_NE(production, homologation) << name;
  }
  // Twelve authorisers have a status entry; each pair is homologation first and production second,
  // each being that environment's base address plus the same path.
  EXPECT_EQ(nfeStatusEndpoints().size(), 12u);
  EXPECT_EQ(nfeStatusEndpoints().at("SP").first.URL, base("SP", "homologacao") + "/ws/nfestatusservico4.asmx");
  EXPECT_EQ(nfeStatusEndpoints().at("SP").second.URL, base("SP", "producao") + "/ws/nfestatusservico4.asmx");
}

// UF, service and model are trimmed and case-folded; an empty or unknown model such as "" or "abc"
// resolves as NF-e, and any environment word other than production gives homologation.
TEST(Endpoints, ResolverExamples) {
  struct Case {
    const char* uf;
    const char* environment;
    const char* service;
    const char* model;
    const char* authorizer;
    const char* baseName;  // authoriser whose base address starts the URL
    bool production;
    const char* path;
    const char* ufCode;
  };
  // The routes differ by state and model: GO's NFC-e stays with GO, MG's and BA's go to SVRS-NFCE
  // while MG's NF-e stays with MG, MA's NF-e goes to SVAN and RJ's to SVRS.
  const std::vector<Case> cases = {
      {" sp ", "PRODUÇÃO", " Consulta ", " 65 ", "SP-NFCE", "SP-NFCE", true, "/ws/NFeConsultaProtocolo4.asmx", "35"},
      {"GO", "2", "autorizacao", "65", "GO", "GO", false, "/nfe/services/NFeAutorizacao4", "52"},
      {"MG", "1", "autorizacao", "65", "SVRS-NFCE", "SVRS-NFCE", true, "/ws/NfeAutorizacao/NFeAutorizacao4.asmx", "31"},
      {"MG", "1", "evento", "55", "MG", "MG", true, "/nfe2/services/NFeRecepcaoEvento4", "31"},
      {"MA", "", "consulta", "55", "SVAN", "SVAN", false, "/NFeConsultaProtocolo4/NFeConsultaProtocolo4.asmx", "21"},
      {"RJ", "hml", "consulta", "55", "SVRS", "SVRS", false, "/ws/NfeConsulta/NfeConsulta4.asmx", "33"},
      {"RS", "1", "evento", "65", "RS-NFCE", "RS-NFCE", true, "/ws/recepcaoevento/recepcaoevento4.asmx", "43"},
      {"RS", "1", "evento", "55", "RS", "RS", true, "/ws/recepcaoevento/recepcaoevento4.asmx", "43"},
      {"BA", "1", "consulta", "55", "BA", "BA", true, "/webservices/NFeConsultaProtocolo4/NFeConsultaProtocolo4.asmx",
       "29"},
      {"AM", "1", "autorizacao", "", "AM", "AM", true, "/services2/services/NFeAutorizacao4", "13"},
      {"AM", "teste", "retorno", "65", "AM-NFCE", "AM-NFCE", false, "/nfce-services/services/NfeRetAutorizacao4", "13"},
      {"MT", "1", "inutilizacao", "65", "MT-NFCE", "MT-NFCE", true, "/nfcews/services/NfeInutilizacao4", "51"},
      {"MS", "1", "retorno", "65", "MS-NFCE", "MS-NFCE", true, "/ws/NFeRetAutorizacao4", "50"},
      {"PR", "1", "consulta", "65", "PR-NFCE", "PR-NFCE", true, "/nfce/NFeConsultaProtocolo4", "41"},
      {"SP", "1", "inutilizacao", "55", "SP", "SP", true, "/ws/nfeinutilizacao4.asmx", "35"},
      {"SP", "1", "autorizacao", "abc", "SP", "SP", true, "/ws/nfeautorizacao4.asmx", "35"},
      {"BA", "1", "autorizacao", "65", "SVRS-NFCE", "SVRS-NFCE", true, "/ws/NfeAutorizacao/NFeAutorizacao4.asmx", "29"},
      {"MT", "2", "retorno", "55", "MT", "MT", false, "/nfews/v2/services/NFeRetAutorizacao4", "51"},
  };
  for (const auto& c : cases) {
    // Tracing the first case: " sp " with "PRODUÇÃO" and model " 65 " goes to SP-NFCE, so the URL
    // is that authoriser's production base plus "/ws/NFeConsultaProtocolo4.asmx", with IBGE code
    // "35".
    ResolvedEndpoint r = resolveFiscalEndpointModel(c.uf, c.environment, c.service, c.model);
    SCOPED_TRACE(std::string(c.uf) + "/" + c.service + "/" + c.model);
    // ASSERT ends the whole test at the first case that fails to resolve, since the checks below
    // would only compare empty fields.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.authorizer, c.authorizer);
    EXPECT_EQ(r.url, base(c.baseName, c.production ? "producao" : "homologacao") + c.path);
    EXPECT_EQ(r.ufCode, c.ufCode);
  }
}

// An unknown UF is reported upper-cased with all three results empty, whatever the model; "status"
// is refused because this resolver serves only the five fiscal services, and an unknown key is
// echoed trimmed and lower-cased.
TEST(Endpoints, ResolverRefusals) {
  for (const char* model : {"55", "65", ""}) {
    ResolvedEndpoint r = resolveFiscalEndpointModel("xx", "1", "consulta", model);
    EXPECT_EQ(r.error, "UF inválida: XX");
    EXPECT_TRUE(r.authorizer.empty() && r.url.empty() && r.ufCode.empty());
    EXPECT_EQ(resolveFiscalEndpointModel("SP", "1", "status", model).error, "serviço fiscal desconhecido: status");
    EXPECT_EQ(resolveFiscalEndpointModel("GO", "1", " Outro ", model).error, "serviço fiscal desconhecido: outro");
  }
  EXPECT_EQ(resolveStatusEndpoint(" ", "1").error, "UF inválida: ");
  // The status resolver also trims and folds " pe", and the unknown environment "x" gives the
  // homologation address.
  ResolvedEndpoint status = resolveStatusEndpoint(" pe", "x");
  EXPECT_EQ(status.authorizer, "PE");
  EXPECT_EQ(status.url, base("PE", "homologacao") + "/nfe-service/services/NFeStatusServico4");
  EXPECT_EQ(status.ufCode, "26");
}

// Only the exact lowercase key wsdl goes; "WSDL" stays but comes back rewritten with an empty
// value.
TEST(Endpoints, StripWSDL) {
  EXPECT_EQ(stripWSDL("https://h.gov.br/ws/a.asmx?wsdl"), "https://h.gov.br/ws/a.asmx");
  EXPECT_EQ(stripWSDL("https://h.gov.br/ws/a.asmx?WSDL"), "https://h.gov.br/ws/a.asmx?WSDL=");
  // Both wsdl entries go, the remaining keys come back sorted, b before z, and the fragment is
  // kept.
  EXPECT_EQ(stripWSDL("https://h.gov.br/a?z=1&wsdl&b=x+y&wsdl=2#f"), "https://h.gov.br/a?b=x+y&z=1#f");
  EXPECT_EQ(stripWSDL("https://h.gov.br/a"), "https://h.gov.br/a");
  // Not a URL: only a trailing "?wsdl" goes.
  EXPECT_EQ(stripWSDL("https://h.gov.br/%zz?wsdl"), "https://h.gov.br/%zz");
  EXPECT_EQ(stripWSDL("?wsdl"), "");
  EXPECT_EQ(stripWSDL(":x?wsdl"), ":x");
}

// Keys map to a web service name and SOAP operation; "x" is no key, so its name comes back empty.
TEST(Endpoints, ServicesBehindTheKeys) {
  EXPECT_EQ(fiscalService("autorizacao").operation, "nfeAutorizacaoLote");
  EXPECT_EQ(fiscalService("status").name, "NFeStatusServico4");
  EXPECT_EQ(fiscalService("inutilizacao").operation, "nfeInutilizacaoNF");
  EXPECT_EQ(fiscalService("x").name, "");
}
