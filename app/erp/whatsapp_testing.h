#pragma once
// Test helpers of the WhatsApp screens (tests only): a company window's services linked
// to the fake ERP (started by the test on 127.0.0.1, its CA trusted through the HTTP
// client's test hook, the integration flag on), a till with sales written as the sale
// recording leaves them, a shown calling screen, and ways to find the dialogs; and an
// NFC-e authorised by the real engine against the fake tax authority, to send.
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_testing.h"
#include "app/platform/erp_service_address.h"
#include "app/printing/danfe_testing.h"
#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

namespace velmora::whatsapp_testing {

// An NFC-e of the till's sale (two "Café torrado" at 5.00) authorised by the engine
// against the fake tax authority in `ambiente` ("producao" or "homologacao").
inline danfe_testing::EngineDocument authorised(testkit::FiscalNamespace& ns, int64_t number, const std::string& ambiente) {
  auto request = danfe_testing::nfceRequest({{"SKU-1", "Café torrado", 2, 500}}, number);
  request.ambiente = ambiente;
  const std::string host =
      ambiente == "producao" ? "https://www.nfce.fazenda.sp.gov.br" : "https://www.homologacao.nfce.fazenda.sp.gov.br";
  request.qrcode_url = host + "/qrcode";
  request.consulta_url = host + "/consulta";
  const auto prepared = danfe_testing::prepare(request);
  Json input{{"acao", "transmitir"},
             {"certificate_path", danfe_testing::certFile()},
             {"certificate_password", danfe_testing::certPassword()},
             {"emitente_cnpj", "11222333000181"},
             {"uf", "SP"},
             {"ambiente", ambiente},
             {"chave_acesso", prepared.key},
             {"xml_assinado", prepared.xml}};
  testkit::ProcessOptions options;
  options.input = input.dump();
  options.timeout = std::chrono::seconds(120);
  const auto r = ns.run(testkit::binDir() / "brantel_sorvane", {"--sorvane-sefaz"}, options);
  const Json answer = Json::parse(r.out, nullptr, false);
  auto doc = prepared;
  if (!answer.is_object() || answer.value("autorizada", false) != true) {
    ADD_FAILURE() << r.out << r.err;
    return doc;
  }
  doc.xml = answer.value("xml_protocolado", "");
  doc.protocol = answer.value("protocolo", "");
  return doc;
}

class WhatsappScreenTest : public shell_testing::ShellTest {
 protected:
  // The store in memory unless a test asks for the window's folder.
  explicit WhatsappScreenTest(shell_testing::StorePlace place = shell_testing::StorePlace::Memory)
      : ShellTest(shell_testing::companyWindow(), place) {}

  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(store_testing::kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
    testkit::writeFile(services.integrationModes().file(),
                       Json{{"schema", 1}, {"erp", true}, {"multicaixa", false}}.dump());
    screen = std::make_unique<QWidget>();
    screen->resize(1024, 768);
    screen->show();
  }
  void TearDown() override {
    screen.reset();
    ShellTest::TearDown();
  }

  erp_testing::FakeErp& startFake(const Json& scenario) {
    fake = std::make_unique<erp_testing::FakeErp>(scenario);
    prefs.setString(platform::kErpServiceHostKey, fake->address());
    return *fake;
  }
  // The fake started and the till linked to its company, as the link page does it.
  void link(Json scenario = erp_testing::linkScenario()) {
    startFake(scenario);
    ErpBridgeProduction erp(services);
    erp.connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  }
  // The journal's requests whose path is `path`.
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    if (!fake) return out;
    for (const Json& r : fake->journal())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // A visible dialog under `owner` with this object name, once one shows.
  static QDialog* waitForDialog(QWidget* owner, const char* objectName) {
    QDialog* found = nullptr;
    testkit::waitUntil([&] {
      for (QDialog* d : owner->findChildren<QDialog*>(objectName))
        if (d->isVisible()) found = d;
      return found != nullptr;
    });
    return found;
  }
  static QString dialogText(QDialog* d, const char* labelName) {
    auto* label = d->findChild<QLabel*>(labelName);
    return label ? label->text() : QString();
  }

  std::unique_ptr<erp_testing::FakeErp> fake;
  std::unique_ptr<QWidget> screen;
  std::string admin;
};

}  // namespace velmora::whatsapp_testing
