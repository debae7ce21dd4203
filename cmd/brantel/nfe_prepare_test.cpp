// The document build pipeline: request checks in their order, emission time and
// contingency zone, access key, the four outcomes of the answer and the engine's own
// signature check. Signs with the test A1; validates with the installed schemas.
#include "nfe_prepare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "prepare_fixture.h"

namespace brantel {
namespace {

using fixtures::elementText;
using fixtures::sampleNFCe;

// Loads the test A1 certificate once for the whole suite; every test builds or verifies with it.
class Pipeline : public ::testing::Test {
 protected:
  // If the certificate fails to load, the suite reports the loader's own error text.
  static void SetUpTestSuite() {
    load = new CertificateLoad(loadLocalCertificate(fixtures::certPath("a1-legacy.pfx"), fixtures::certPassword()));
    ASSERT_TRUE(load->ok()) << load->error;
  }
  // Nulled after deletion so the static pointer does not dangle once the suite ends.
  static void TearDownTestSuite() {
    delete load;
    load = nullptr;
  }
  // Passes no early schema check, so each build starts its own schema check once the document is
  // finished.
  static PreparedNFe build(const PrepareNFeRequest& r) { return buildPreparedNFe(r, load->certificate); }
  // The signing form of the loaded certificate, used for verifySignedNFe and for the dry-run copy.
  static SigningCertificate signing() { return signingCertificate(load->certificate); }
  static CertificateLoad* load;
};
CertificateLoad* Pipeline::load = nullptr;

// Each case starts from the valid sample NFC-e and breaks it. Cases that break two things at once
// show which check runs first, and padded values show which fields are trimmed before they are
// checked.
TEST_F(Pipeline, RefusesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::function<void(PrepareNFeRequest&)> change;
    std::string error;
  };
  const std::string offline = "contingência offline manual somente para NFC-e modelo 65";
  // Sets the start time and reason that offline emission type 9 needs, so each case can spoil just
  // one of them or add one other fault.
  auto contingency = [](PrepareNFeRequest& r) {
    r.tipo_emissao = "9";
    r.data_contingencia = "2026-03-05T09:00:00-03:00";
    r.justificativa_contingencia = "sem conexão com a SEFAZ";
  };
  // The expected texts are matched exactly, so any change to a message or to the order of the
  // checks shows up here.
  const std::vector<Case> cases = {
      {"model", [](auto& r) { r.modelo = "57"; }, "modelo fiscal inválido; use 55 ou 65"},
      {"blank model is 55",
       [&](auto& r) {
         // A blank model is taken as 55, so the rule that allows offline contingency only for
         // model 65 refuses it before any model error.
         contingency(r);
         r.modelo = "  ";
       },
       offline},
      {"emission type untrimmed", [](auto& r) { r.tipo_emissao = " 1"; },
       "tipo de emissão deve ser 1 (normal) ou 9 (contingência offline)"},
      {"offline for 55",
       [&](auto& r) {
         // Number 0 is also invalid, yet the contingency refusal wins, because the model and
         // emission-type checks run before the number check.
         contingency(r);
         r.modelo = "55";
         r.numero = 0;
       },
       offline},
      {"contingency start",
       [&](auto& r) {
         contingency(r);
         // A start time without seconds is refused.
         r.data_contingencia = "2026-03-05T09:00-03:00";
       },
       "data de início da contingência inválida"},
      {"reason of 14",
       [&](auto& r) {
         contingency(r);
         r.justificativa_contingencia = " 12345678901234 ";
       },
       "justificativa da contingência deve ter entre 15 e 256 caracteres"},
      {"reason of 257",
       [&](auto& r) {
         contingency(r);
         r.justificativa_contingencia = std::string(257, 'a');
       },
       "justificativa da contingência deve ter entre 15 e 256 caracteres"},
      {"company", [](auto& r) { r.empresa_id = " "; }, "empresa_id e referencia são obrigatórios"},
      {"number", [](auto& r) { r.numero = 0; }, "número do documento fiscal inválido"},
      {"series", [](auto& r) { r.serie = "1000"; }, "série fora do limite de 3 dígitos"},
      {"CPF issuer of an NFC-e",
       [](auto& r) {
         // A punctuated CPF issuer on the NFC-e sample is refused as an invalid issuer document.
         r.emitente.cnpj = "";
         r.emitente.cpf = "123.456.789-09";
       },
       "CPF/CNPJ do emitente inválido"},
      {"CPF issuer series 919",
       [](auto& r) {
         // Series 919 is one below the 920 to 969 range that a CPF issuer must use on model 55.
         r.modelo = "55";
         r.serie = "919";
         r.emitente.cnpj = "";
         r.emitente.cpf = "12345678909";
       },
       "emitente CPF deve usar série NF-e entre 920 e 969"},
      {"state", [](auto& r) { r.emitente.endereco.uf = "XX"; }, "UF do emitente inválida"},
      {"municipality", [](auto& r) { r.emitente.endereco.codigo_ibge = "355030"; },
       "código IBGE do município do emitente deve possuir 7 dígitos"},
      {"items", [](auto& r) { r.itens.clear(); }, "a NF-e deve possuir pelo menos um item"},
      {"CRT 3 in 2027",
       [](auto& r) {
         // " 3 " is trimmed and accepted as CRT 3, so the refusal comes from the year of emission.
         r.emitente.crt = " 3 ";
         r.data_emissao = "2027-01-02T10:00:00-03:00";
       },
       "RTC: o perfil IBS/CBS deste fechamento está validado para documentos com emissão em 2026; revise as "
       "alíquotas/regras vigentes antes de emitir em 2027"},
      {"CRT 3 insurance",
       [](auto& r) {
         r.emitente.crt = "3";
         // One cent of insurance is enough to trigger the CRT 3 refusal.
         r.valores.seguro = 0.01;
       },
       "RTC CRT 3: frete, seguro ou outras despesas no total exigem rateio por item para a base IBS/CBS; este "
       "perfil seguro ainda não autoriza esse cenário"},
      {"body failure unchanged", [](auto& r) { r.itens[1].descricao = " "; }, ""},
  };
  // A fresh sample for each case keeps one case's change out of the next case.
  for (const Case& c : cases) {
    PrepareNFeRequest r = sampleNFCe();
    c.change(r);
    PreparedNFe p = build(r);
    // An empty expectation checks only the "item 2: " prefix, since the item check's own text can
    // vary.
    if (c.error.empty()) {
      EXPECT_EQ(p.error.rfind("item 2: ", 0), 0u) << c.name << ": " << p.error;
    } else {
      EXPECT_EQ(p.error, c.error) << c.name;
    }
    // All of these refusals come before any key or document exists.
    EXPECT_FALSE(p.answer.ok) << c.name;
    EXPECT_TRUE(p.answer.chave_acesso.empty() && p.answer.xml_assinado.empty()) << c.name;
    EXPECT_FALSE(p.answer.avisos.has_value()) << c.name;
  }
}

// The approved path: a padded "Produção" environment is normalized to "producao" and tpAmb 1. The
// 44-digit key follows the standard layout: state 2, year-month 4, CNPJ 14, model 2, series 3,
// number 9, then emission type at index 34, the 8-digit numeric code at 35 to 42 and the modulo-11
// check digit last.
TEST_F(Pipeline, ApprovedNFCeCarriesKeySignatureQrCodeAndWarnings) {
  PrepareNFeRequest r = sampleNFCe();
  r.ambiente = " Produção ";
  r.qrcode_url = "https://www.nfce.fazenda.sp.gov.br/qrcode";
  r.consulta_url = "https://www.nfce.fazenda.sp.gov.br/consulta?a=1&b=2";
  PreparedNFe p = build(r);
  ASSERT_EQ(p.error, "");
  const PrepareNFeResponse& a = p.answer;
  EXPECT_TRUE(a.ok && a.assinatura_ok && a.validacao_estrutural && a.xsd_validado);
  EXPECT_EQ(a.ambiente, "producao");
  EXPECT_EQ(a.engine_version, "16.9.10.30");
  ASSERT_EQ(a.chave_acesso.size(), 44u);
  EXPECT_EQ(a.chave_acesso.substr(0, 34), "3526031122233300018165001000000042");
  EXPECT_EQ(a.chave_acesso[34], '1');
  EXPECT_EQ(a.chave_acesso.substr(35, 8), a.codigo_numerico);
  EXPECT_EQ(a.dv, std::string(1, fixtures::modulo11(a.chave_acesso.substr(0, 43))));
  // xml_sha256 is the digest of the exact signed text that is returned.
  EXPECT_EQ(a.xml_sha256, sha256Hex(a.xml_assinado));
  // The QR code appends "?p=" and the key to the given address, followed by two pipe-separated
  // fields.
  EXPECT_EQ(a.qr_code, "https://www.nfce.fazenda.sp.gov.br/qrcode?p=" + a.chave_acesso + "|3|1");
  EXPECT_EQ(a.url_consulta, "https://www.nfce.fazenda.sp.gov.br/consulta?a=1&b=2");

  const std::string& xml = a.xml_assinado;
  // The document has to start with the declaration, the namespaced NFe root and infNFe with Id
  // "NFe" plus the key and versao 4.00.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                      "<infNFe Id=\"NFe" +
                          a.chave_acesso + "\" versao=\"4.00\"><ide>",
                      0),
            0u);
  // infNFeSupl sits between infNFe and Signature. In urlChave the ampersand is escaped as &amp;,
  // while url_consulta keeps the raw text.
  EXPECT_NE(xml.find("</infNFe><infNFeSupl><qrCode>"), std::string::npos);
  EXPECT_NE(xml.find("<urlChave>https://www.nfce.fazenda.sp.gov.br/consulta?a=1&amp;b=2</urlChave></infNFeSupl>"
                     "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"),
            std::string::npos);
  EXPECT_EQ(elementText(xml, "dhEmi"), "2026-03-05T10:15:00-03:00");
  EXPECT_EQ(elementText(xml, "tpAmb"), "1");
  EXPECT_EQ(xml.substr(xml.size() - 18), "</Signature></NFe>");
  EXPECT_TRUE(verifySignedNFe(xml, signing()));

  // These three warnings close the list in this order, and the check only looks at the last three.
  ASSERT_TRUE(a.avisos.has_value());
  const std::vector<std::string>& w = *a.avisos;
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[w.size() - 3], "XML assinado gerado em Produção; ainda não foi enviado à SEFAZ.");
  EXPECT_EQ(w[w.size() - 2],
            "Validação estrutural local aprovada contra as regras de sequência implementadas com referência no "
            "pacote oficial Schemas XML NF-e 010e v1.02 - publicado em 10/07/2026.");
  EXPECT_EQ(w.back(), "Validação XSD local aprovada (nfe_v4.00.xsd, libxml2 XML Schema).");

  // The same request gives the same document; a given 8-digit code (punctuation allowed)
  // is used, a 7-digit one is not.
  EXPECT_EQ(build(r).answer.xml_assinado, xml);
  // Punctuation is stripped and the eight remaining digits are used. A 7-digit code is ignored and
  // the generated code is kept.
  r.codigo_numerico = "1234-5678";
  EXPECT_EQ(build(r).answer.codigo_numerico, "12345678");
  r.codigo_numerico = "1234567";
  EXPECT_EQ(build(r).answer.codigo_numerico, a.codigo_numerico);
}

// In offline contingency the UTC emission and start times are moved into the issuer state's
// offset: 15:00Z becomes 11:00-04:00 in AM, 12:00-03:00 in SP and 10:00-05:00 in AC. The start
// time's .5 second is dropped. The key keeps the same year-month, 2603, and emission type 9.
TEST_F(Pipeline, OfflineContingencyMovesTheEmissionIntoTheIssuerZone) {
  struct Case {
    const char* uf;
    const char* ibge;
    const char* dhEmi;
    const char* dhCont;
  };
  const std::vector<Case> cases = {
      {"AM", "1302603", "2026-03-10T11:00:00-04:00", "2026-03-10T10:30:00-04:00"},
      {"SP", "3550308", "2026-03-10T12:00:00-03:00", "2026-03-10T11:30:00-03:00"},
      {"AC", "1200401", "2026-03-10T10:00:00-05:00", "2026-03-10T09:30:00-05:00"},
  };
  for (const Case& c : cases) {
    PrepareNFeRequest r = sampleNFCe();
    r.emitente.endereco.uf = c.uf;
    r.emitente.endereco.codigo_ibge = c.ibge;
    r.tipo_emissao = "9";
    r.data_emissao = "2026-03-10T15:00:00Z";
    r.data_contingencia = "2026-03-10T14:30:00.5Z";
    r.justificativa_contingencia = "falha de conexão à internet";  // "ã" counts as one character
    PreparedNFe p = build(r);
    ASSERT_EQ(p.error, "") << c.uf;
    EXPECT_EQ(elementText(p.answer.xml_assinado, "dhEmi"), c.dhEmi) << c.uf;
    EXPECT_EQ(elementText(p.answer.xml_assinado, "dhCont"), c.dhCont) << c.uf;
    EXPECT_EQ(p.answer.chave_acesso.substr(2, 4), "2603") << c.uf;
    EXPECT_EQ(p.answer.chave_acesso[34], '9') << c.uf;
  }
  // In normal emission the zone of data_emissao is kept.
  PrepareNFeRequest r = sampleNFCe();
  // A -05:00 offset survives normal emission even though the sample issuer's zone is -03:00.
  r.data_emissao = "2026-04-01T01:30:00-05:00";
  EXPECT_EQ(elementText(build(r).answer.xml_assinado, "dhEmi"), "2026-04-01T01:30:00-05:00");
}

// A till whose zone is UTC sends its local time at offset 0; the schema's TDateTimeUTC
// takes "+00:00" only, so the document must carry that form and pass the XSD check.
TEST_F(Pipeline, EmissionAtOffsetZeroIsWrittenWithNumericOffset) {
  struct Case {
    const char* emission;
    const char* tipoEmissao;
    const char* dhEmi;
    const char* dhCont;
  };
  // "Z" and "+00:00" both come out as "+00:00", and the contingency start time uses the same form.
  const std::vector<Case> cases = {
      {"2026-03-05T13:15:00+00:00", "1", "2026-03-05T13:15:00+00:00", ""},
      {"2026-03-05T13:15:00Z", "1", "2026-03-05T13:15:00+00:00", ""},
      {"2026-03-05T13:15:00+00:00", "9", "2026-03-05T13:15:00+00:00", "2026-03-05T12:45:00+00:00"},
  };
  for (const Case& c : cases) {
    PrepareNFeRequest r = sampleNFCe();
    r.data_emissao = c.emission;
    r.tipo_emissao = c.tipoEmissao;
    // Only the offline case gets the start time and reason that its checks require.
    if (r.tipo_emissao == "9") {
      r.data_contingencia = "2026-03-05T12:45:00+00:00";
      r.justificativa_contingencia = "falha de conexão à internet";
    }
    PreparedNFe p = build(r);
    ASSERT_EQ(p.error, "") << c.emission;
    EXPECT_TRUE(p.answer.ok && p.answer.xsd_validado) << c.emission;
    EXPECT_EQ(elementText(p.answer.xml_assinado, "dhEmi"), c.dhEmi) << c.emission;
    EXPECT_EQ(elementText(p.answer.xml_assinado, "dhCont"), c.dhCont) << c.emission;
  }
}

// A dry-run certificate leaves the document unsigned, yet assinatura_ok stays true. The structural
// check then refuses the document with ASSINATURA_AUSENTE first. The key, document and QR code are
// still returned, with no digest and no warnings.
TEST_F(Pipeline, StructuralAndSchemaRefusalsHandOverTheDocument) {
  // The dry-run certificate signs nothing: the structural check refuses the document.
  SigningCertificate dryRun = signing();
  dryRun.dryRun = true;
  PreparedNFe structural = buildPreparedNFe(sampleNFCe(), dryRun);
  EXPECT_EQ(structural.error.rfind("XML do documento fiscal reprovado na validação estrutural local: ", 0), 0u)
      << structural.error;
  const PrepareNFeResponse& s = structural.answer;
  EXPECT_TRUE(s.assinatura_ok);
  EXPECT_FALSE(s.ok || s.validacao_estrutural || s.xsd_validado);
  EXPECT_EQ(s.xml_assinado.find("<Signature"), std::string::npos);
  EXPECT_EQ(s.chave_acesso.size(), 44u);
  EXPECT_FALSE(s.qr_code.empty());
  EXPECT_TRUE(s.xml_sha256.empty());
  EXPECT_FALSE(s.avisos.has_value());
  ASSERT_FALSE(s.diagnosticos.empty());
  EXPECT_EQ(s.diagnosticos.front().codigo, "ASSINATURA_AUSENTE");

  // A ten-digit number passes the builder; only the official schema refuses it.
  PrepareNFeRequest r = sampleNFCe();
  r.numero = 1'000'000'000;
  PreparedNFe schema = build(r);
  EXPECT_EQ(schema.error.rfind("XML do documento fiscal reprovado no XSD oficial local: ", 0), 0u) << schema.error;
  EXPECT_EQ(schema.answer.chave_acesso.size(), 45u);
  EXPECT_TRUE(schema.answer.assinatura_ok && schema.answer.validacao_estrutural);
  EXPECT_FALSE(schema.answer.ok || schema.answer.xsd_validado);
  ASSERT_EQ(schema.answer.diagnosticos.size(), 1u);
  EXPECT_EQ(schema.answer.diagnosticos[0].codigo, "XSD_INVALIDO");
}

// The validator is replaced through FISCAL_XSD_VALIDATOR_PS1 by a script that prints a word and
// exits with status 1. The build is still approved, but without xsd_validado, and the last warning
// quotes the script's output.
TEST_F(Pipeline, WithoutValidatorVerdictTheDocumentIsBuiltButNotSchemaValidated) {
  velmora::testkit::TempDir dir;
  velmora::testkit::writeFile(dir / "validator", "#!/bin/sh\necho quebrado\nexit 1\n");
  // The owner execute bit lets the script run as the validator.
  std::filesystem::permissions(dir / "validator", std::filesystem::perms::owner_all);
  velmora::testkit::EnvGuard validator("FISCAL_XSD_VALIDATOR_PS1", (dir / "validator").string());
  PreparedNFe p = build(sampleNFCe());
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.answer.ok);
  EXPECT_FALSE(p.answer.xsd_validado);
  EXPECT_EQ(p.answer.avisos->back(),
            "Validação XSD completa indisponível localmente: validador XSD indisponível: quebrado. O motor manteve "
            "as validações estruturais determinísticas e não alterou a resposta da SEFAZ.");
}

// Each edit to a signed part must break the check: the total, a product name made non-ASCII, the
// digest and the name of the Signature element. An edit inside infNFeSupl must not break it.
TEST_F(Pipeline, OwnSignatureCheckRefusesAChangedDocument) {
  const std::string xml = build(sampleNFCe()).answer.xml_assinado;
  ASSERT_TRUE(verifySignedNFe(xml, signing()));
  // Replaces the first occurrence only; the EXPECT_NE reports a pattern that the document does not
  // contain.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string copy = xml;
    const std::size_t at = copy.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return copy.replace(at, from.size(), to);
  };
  EXPECT_FALSE(verifySignedNFe(changed("<vNF>29.90</vNF>", "<vNF>19.90</vNF>"), signing()));
  EXPECT_FALSE(verifySignedNFe(changed("<xProd>Produto PAO</xProd>", "<xProd>Produto PÃO</xProd>"), signing()));
  EXPECT_FALSE(verifySignedNFe(changed("<DigestValue>", "<DigestValue>A"), signing()));
  EXPECT_FALSE(verifySignedNFe(changed("<Signature ", "<Assinatura "), signing()));
  // The supplement lies outside the signed element.
  EXPECT_TRUE(verifySignedNFe(changed("<qrCode>https://", "<qrCode>http://"), signing()));
}

// 57 lines of 0.333 kg at 12.99: each item shows 4.33 (4.32567 rounded), so the document
// shows 57 x 4.33 = 246.81, not the rounded sum of the unrounded values (246.56).
PrepareNFeRequest fractionalCentLines() {
  // The single payment of 246.81 matches the document value, so no payment refusal hides the
  // totals check.
  PrepareNFeRequest r = sampleNFCe();
  r.itens.clear();
  for (int i = 1; i <= 57; ++i) {
    NFeItemPrepare item = fixtures::sampleItem("GRANEL" + std::to_string(i), 0.333, 12.99);
    item.unidade = "KG";
    r.itens.push_back(item);
  }
  r.pagamentos = {fixtures::pay("01", 246.81)};
  return r;
}

// Converts the written decimal text to whole cents, so sums are compared as integers rather than
// as floating-point values.
long long cents(const std::string& amount) { return std::llround(std::stod(amount) * 100); }

// The total vProd equals the integer sum of the written item values, which is 246.81 and not the
// 246.56 that rounding the unrounded sum would give.
TEST_F(Pipeline, TotalsAreTheSumsOfTheWrittenItemValues) {
  PrepareNFeRequest r = fractionalCentLines();
  r.valores.total = 246.81;
  PreparedNFe p = build(r);
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.answer.xsd_validado);
  const std::string& xml = p.answer.xml_assinado;

  long long items = 0;
  int count = 0;
  // elementText on the suffix that starts at each det finds that item's own vProd first.
  for (size_t at = xml.find("<det nItem="); at != std::string::npos; at = xml.find("<det nItem=", at + 1), ++count)
    items += cents(elementText(xml.substr(at), "vProd"));
  EXPECT_EQ(count, 57);
  // The search starts at ICMSTot so that the document's vProd is read rather than an item's.
  const std::string totals = xml.substr(xml.find("<ICMSTot>"));
  EXPECT_EQ(cents(elementText(totals, "vProd")), items);
  EXPECT_EQ(elementText(totals, "vProd"), "246.81");
  EXPECT_EQ(elementText(totals, "vNF"), "246.81");
  EXPECT_NE(xml.find("<vPag>246.81</vPag>"), std::string::npos);

  // The informed total is compared with that value.
  r.valores.total = 246.56;
  EXPECT_EQ(build(r).error,
            "total da NF-e inconsistente: informado 246.56, calculado 246.81 (vProd 246.81 - vDesc 0.00 + acréscimos "
            "0.00)");
}

// Payments one cent short or one cent over are both refused, even when split between two means.
// The refusal comes before signing, so no key or document is returned.
TEST_F(Pipeline, PaymentsMustAddUpToTheDocumentValueToTheCent) {
  for (double paid : {246.80, 246.82}) {
    PrepareNFeRequest r = fractionalCentLines();
    r.pagamentos = {fixtures::pay("01", paid - 100), fixtures::pay("17", 100)};
    PreparedNFe p = build(r);
    EXPECT_EQ(p.error, "total dos pagamentos da NFC-e (" + amountInText(paid) + ") difere do total da nota (246.81)");
    EXPECT_FALSE(p.answer.ok);
    EXPECT_TRUE(p.answer.xml_assinado.empty() && p.answer.chave_acesso.empty());
  }
}

}  // namespace
}  // namespace brantel
