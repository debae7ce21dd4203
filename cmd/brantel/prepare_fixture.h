#pragma once
// Test-only: the engine's test certificates (made by testing/certs/make-engine-certs once
// per build, see testkit/test_certs.h), a valid two-item NFC-e request and small helpers
// for the pipeline and preparation-mode tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_contract.h"
#include "nfe_test_support.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace brantel::fixtures {

// The folder of the test certificates of this build (read only).
inline const std::filesystem::path& engineCerts() { return velmora::testkit::sharedEngineCerts(); }

inline std::string certPath(const std::string& name) { return (engineCerts() / name).string(); }
inline std::string certPassword() { return velmora::testkit::readFile(engineCerts() / "password"); }

// A valid NFC-e of the test issuer (the CNPJ of the test A1) with two items.
inline PrepareNFeRequest sampleNFCe() {
  PrepareNFeRequest r;
  r.empresa_id = "empresa-1";
  r.referencia = "venda-42";
  r.ambiente = "homologacao";
  r.modelo = "65";
  r.serie = "1";
  r.numero = 42;
  r.data_emissao = "2026-03-05T10:15:00-03:00";
  r.finalidade = "1";
  r.indicador_presenca = "1";
  r.consumidor_final = true;
  r.emitente = sampleIssuer();
  r.itens = {sampleItem("CAFE", 2, 12.5), sampleItem("PAO", 1, 4.9)};
  r.pagamentos = {pay("01", 29.9)};
  r.qrcode_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
  r.consulta_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
  return r;
}

// The text of the first <name>...</name> of `xml`, or "".
inline std::string elementText(const std::string& xml, const std::string& name) {
  const std::size_t start = xml.find("<" + name + ">");
  if (start == std::string::npos) return {};
  const std::size_t from = start + name.size() + 2;
  return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

// Modulo-11 check digit of 43 digits, weights 2 to 9 from the right.
inline char modulo11(const std::string& digits43) {
  int sum = 0;
  int weight = 2;
  for (auto it = digits43.rbegin(); it != digits43.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int rest = sum % 11;
  return rest < 2 ? '0' : static_cast<char>('0' + 11 - rest);
}

}  // namespace brantel::fixtures
