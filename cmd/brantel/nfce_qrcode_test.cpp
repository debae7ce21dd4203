// NFC-e QR code version 3 and the official-address checks.
#include "nfce_qrcode.h"

#include <gtest/gtest.h>

#include "signing_fixture.h"

namespace brantel {
namespace {

using testing::TestSigner;
using velmora::testkit::ProcessResult;
using velmora::testkit::runProcess;
using velmora::testkit::writeFile;

const std::string kKey = "35260311222333000181650010000000019000000017";

// Dereferences the parse result, so every text passed here must parse.
EmissionTime at(const std::string& rfc3339) { return *parseRfc3339(rfc3339); }

PrepareNFeRequest request(const std::string& ambiente, const std::string& tipoEmissao = "1") {
  PrepareNFeRequest r;
  r.ambiente = ambiente;
  r.tipo_emissao = tipoEmissao;
  // The surrounding spaces check that both addresses are trimmed before use.
  r.qrcode_url = " https://www.nfce.fazenda.sp.gov.br/qrcode ";
  r.consulta_url = " https://www.nfce.fazenda.sp.gov.br/consulta ";
  return r;
}

// Returns the empty text when building succeeds, otherwise the BuildError message.
std::string buildError(const PrepareNFeRequest& r, const SigningCertificate& cert) {
  try {
    buildNFCeQRCodeV3(kKey, at("2026-03-05T10:00:00-03:00"), 10, r, cert);
    return "";
  } catch (const BuildError& e) {
    return e.what();
  }
}

TEST(NfceQrCode, NormalEmission) {
  TestSigner signer;
  NfceQrCode qr =
      buildNFCeQRCodeV3(kKey, at("2026-03-05T10:00:00-03:00"), 10, request("producao"), signer.certificate());
  EXPECT_EQ(qr.qrCode, "https://www.nfce.fazenda.sp.gov.br/qrcode?p=" + kKey + "|3|1");
  EXPECT_EQ(qr.consultaUrl, "https://www.nfce.fazenda.sp.gov.br/consulta");

  PrepareNFeRequest homolog = request("homologacao");
  homolog.qrcode_url = "https://homologacao.nfce.fazenda.sp.gov.br/qrcode?x=1";
  homolog.consulta_url = "";
  homolog.csc = "segredo";
  homolog.csc_id = "000001";
  // No signer is needed outside contingency. The CSC fields set above do not appear in the version
  // 3 parameter, and an empty consultation address stays empty.
  qr = buildNFCeQRCodeV3(kKey, at("2026-03-05T10:00:00-03:00"), 10, homolog, SigningCertificate{});
  EXPECT_EQ(qr.qrCode, "https://homologacao.nfce.fazenda.sp.gov.br/qrcode?x=1&p=" + kKey + "|3|2");
  EXPECT_EQ(qr.consultaUrl, "");

  PrepareNFeRequest blank = request("producao");
  blank.qrcode_url = "  ";
  // Spaces alone trim to empty, which is refused before the emission type is looked at.
  EXPECT_EQ(buildError(blank, signer.certificate()), "URL de QR-Code da NFC-e não configurada para a UF do emitente");
}

TEST(NfceQrCode, OfflineSignedTextFields) {
  PrepareNFeRequest r = request("homologacao", "9");
  // 01:30 UTC on the 6th is the 5th at UTC-3.
  EmissionTime emission = at("2026-03-06T01:30:00Z").inOffset(-3 * 3600);
  EXPECT_EQ(offlineQrSignedText(kKey, emission, 48.3, r), kKey + "|3|2|05|48.30||");
  // Punctuation is stripped, and 11 digits make it a CPF with type 2.
  r.destinatario.cpf = "123.456.789-09";
  EXPECT_EQ(offlineQrSignedText(kKey, emission, 48.3, r), kKey + "|3|2|05|48.30|2|12345678909");
  // The CPF is still set, yet the 14-digit CNPJ takes precedence with type 1; 1234.5 is written
  // with two places.
  r.destinatario.cnpj = "11.222.333/0001-81";
  EXPECT_EQ(offlineQrSignedText(kKey, emission, 1234.5, r), kKey + "|3|2|05|1234.50|1|11222333000181");
}

TEST(NfceQrCode, OfflineSignatureVerifiesWithOpenssl) {
  TestSigner signer;
  PrepareNFeRequest r = request("producao", "9");
  EmissionTime emission = at("2026-03-31T23:30:00-03:00");
  // An emission late on day 31 at UTC-3 still yields "31", because the emission keeps its own
  // offset.
  NfceQrCode qr = buildNFCeQRCodeV3(kKey, emission, 25.9, r, signer.certificate());
  std::string p = qr.qrCode.substr(qr.qrCode.find("?p=") + 3);
  EXPECT_EQ(p.find(kKey + "|3|1|31|25.90|||"), 0u) << p;  // no recipient: three bars in a row
  // The base64 signature contains no '|', so the last bar separates it from the signed text.
  std::size_t lastBar = p.rfind('|');
  std::string signedText = p.substr(0, lastBar);
  EXPECT_EQ(signedText, offlineQrSignedText(kKey, emission, 25.9, r));
  std::optional<std::string> signature = base64Decode(p.substr(lastBar + 1));
  ASSERT_TRUE(signature);

  writeFile(signer.dir() / "text", signedText);
  writeFile(signer.dir() / "sig", *signature);
  auto verify = [&] {
    // Checks the detached signature as SHA-1 over the signed text with the signer's public key,
    // using the openssl command line.
    return runProcess(testing::kOpenssl, {"dgst", "-sha1", "-verify", signer.publicPem().string(), "-signature",
                                          (signer.dir() / "sig").string(), (signer.dir() / "text").string()});
  };
  ProcessResult ok = verify();
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  // One extra byte in the text must make verification fail.
  writeFile(signer.dir() / "text", signedText + "0");
  EXPECT_NE(verify().exitCode, 0);

  // Without a signing key, and with a key that cannot sign RSA.
  EXPECT_EQ(buildError(r, SigningCertificate{}), "certificado sem assinador para QR Code offline");
  // An EC key makes the signer throw, and its message arrives behind the offline prefix.
  TestSigner ec("ec");
  EXPECT_EQ(buildError(r, ec.certificate()).rfind("não foi possível assinar QR Code offline: ", 0), 0u);
}

TEST(NfceAddress, OfficialHttpsOnly) {
  // Every syntax failure gives this text; only a well-formed address with a foreign host gets the
  // second one.
  const std::string notHttps = "Configure os endereços HTTPS oficiais da NFC-e para a UF.";
  const std::string notOfficial = "Os endereços NFC-e devem pertencer a domínios oficiais .gov.br.";
  // Accepted: uppercase scheme and host, a numeric port, a query and a fragment, and the bare
  // suffix on its own.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://www.nfce.fazenda.sp.gov.br/qrcode", std::nullopt},
      {" HTTPS://WWW.Fazenda.RJ.GOV.BR:8443/consulta?x=1#a ", std::nullopt},
      {"https://gov.br", std::nullopt},
      {"http://www.nfce.fazenda.sp.gov.br/qrcode", notHttps},
      {"https://user:pw@www.fazenda.sp.gov.br/", notHttps},
      {"https://@www.fazenda.sp.gov.br/", notHttps},
      {"//www.fazenda.sp.gov.br/qrcode", notHttps},
      {"www.fazenda.sp.gov.br/qrcode", notHttps},
      {"https:///qrcode", notHttps},
      {"https://www.fazenda.sp.gov.br:80a/", notHttps},
      {"", notHttps},
      {"https://nfce.example.com/qrcode", notOfficial},
      {"https://fakegov.br/qrcode", notOfficial},
      {"https://www.sp.gov.br.example.com/", notOfficial},
  };
  // Refused: plain http, any '@' even with an empty user, a missing scheme, an empty host, a port
  // with a letter, a suffix without a dot before it, and a suffix that is not at the end.
  for (const auto& [url, expected] : cases) EXPECT_EQ(officialNfceAddressError(url), expected) << url;
}

}  // namespace
}  // namespace brantel
