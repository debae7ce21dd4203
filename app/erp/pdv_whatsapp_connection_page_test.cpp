/*
 * Checks the static QR extractor against a table of answers, then drives the page against the fake
 * ERP from the base fixture. Each page test shows a page, waits for its first status read to end,
 * and counts the fake's journal by route prefix to prove which calls happened. The cases are a
 * status read on first showing, a connection only after the confirmation is answered, a failed
 * read that keeps the last status, no connection while the till is unlinked, and no call at all
 * without administrator access.
 */
#include "app/erp/pdv_whatsapp_connection_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/erp/whatsapp_testing.h"
#include "contract/base64.h"

namespace velmora {
namespace {

using testkit::waitUntil;
using Page = PdvWhatsappConnectionPage;

// The eight PNG signature bytes padded with 'p' to exactly size bytes, so only the head makes the
// data an image; every call here asks for 80 or more.
std::string png(size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, 'p');
  return bytes;
}
Json answerWith(const Json& conexao) { return Json{{"ok", true}, {"conexao", conexao}}; }

// Ninety bytes encode to exactly 120 characters, the smallest string accepted. Eighty bytes meet
// the byte minimum but encode to only 108 characters and are refused. 1,048,576 bytes pass and one
// more fails. Only a PNG or JPEG head passes, a data-URL head only as image/<subtype>;base64, and
// conexao.qrcode only as an object.
TEST(WhatsappQrImage, BoundsPrefixesAndSignatures) {
  const std::string b90 = contract::base64Encode(png(90));
  ASSERT_EQ(b90.size(), 120u);
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0") + std::string(96, 'j');
  const struct {
    Json conexao;
    std::optional<size_t> bytes;  // the image's size, or none
  } cases[] = {
      {{{"base64", b90}}, 90},
      {{{"base64", b90.substr(0, 119)}}, std::nullopt},
      {{{"base64", contract::base64Encode(png(80))}}, std::nullopt},  // 108 characters
      {{{"base64", contract::base64Encode(png(1'048'576))}}, 1'048'576},
      {{{"base64", contract::base64Encode(png(1'048'577))}}, std::nullopt},
      {{{"base64", contract::base64Encode(jpeg)}}, 100},
      {{{"base64", contract::base64Encode("GIF89a" + std::string(94, 'g'))}}, std::nullopt},
      {{{"base64", contract::base64Encode("RIFF" + std::string(96, 'w'))}}, std::nullopt},
      {{{"base64", "data:image/png;base64," + b90}}, 90},
      {{{"qrCode", "data:image/jpeg;base64," + contract::base64Encode(jpeg)}}, 100},
      {{{"base64", "data:text/plain;base64," + b90}}, std::nullopt},
      {{{"base64", "data:image/;base64," + b90}}, std::nullopt},
      {{{"base64", "data:image/png;name=a;base64," + b90}}, std::nullopt},
      // A head that never ends, tens of thousands of characters long.
      {{{"base64", "data:image/" + std::string(30000, 'p') + b90}}, std::nullopt},
      {{{"base64", nullptr}, {"qrcode", {{"base64", b90}}}}, 90},
      {{{"qrcode", b90}}, std::nullopt},
      {{{"base64", 12}}, std::nullopt},
      {{{"base64", b90.substr(0, 116) + "!!!!"}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  // Compares sizes rather than bytes; the failure message cuts the dump at 120 characters because
  // some answers hold over a megabyte of base64.
  for (const auto& c : cases) {
    const auto image = Page::qrImageFrom(answerWith(c.conexao));
    EXPECT_EQ(image ? std::optional(image->size()) : std::nullopt, c.bytes) << c.conexao.dump().substr(0, 120);
  }
  // A conexao that is a string, not an object, yields nothing.
  EXPECT_FALSE(Page::qrImageFrom(Json{{"ok", true}, {"conexao", "x"}}));
}

class WhatsappPageTest : public whatsapp_testing::WhatsappScreenTest {
 protected:
  // The page is parented to the fixture's screen; showing it starts the first status read, which
  // must finish before the test reads the labels.
  Page* show(bool admin) {
    auto* page = new Page(services, admin, screen.get());
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
    return page;
  }
  QString label(Page* page, const char* name) { return page->findChild<QLabel*>(name)->text(); }
  // Opens the confirmation, clicks the named button and waits for any connection to end; an ASSERT
  // here only leaves this helper.
  void connectAnswering(Page* page, const char* button) {
    page->connectWhatsapp();
    QDialog* ask = shell_testing::openDialog(page, "Conectar WhatsApp oficial do ERP?");
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(testkit::buttonByText(ask, QString::fromUtf8(button)), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  }
  // Each journal entry whose path starts with prefix adds one, the bool converting to 0 or 1.
  size_t calls(const std::string& prefix) {
    size_t n = 0;
    for (const Json& r : fake->journal()) n += r["path"].get<std::string>().starts_with(prefix);
    return n;
  }
};

TEST_F(WhatsappPageTest, StatusOnFirstShowingAndTheQrCode) {
  Json scenario = erp_testing::linkScenario();
  scenario["whatsapp"] = {{"connected", true}, {"qr", "png"}};
  link(scenario);
  Page* page = show(true);
  EXPECT_EQ(calls("/api/gestao/whatsapp/status/EMPRESA_01"), 1u);
  EXPECT_EQ(label(page, "whatsapp_status_line"), "Conectado");
  EXPECT_EQ(label(page, "whatsapp_provider"), "Provedor: evolution • Instância: loja_fake_01");
  EXPECT_EQ(label(page, "whatsapp_number_line"), "Número: 5511987654321");
  EXPECT_EQ(label(page, "whatsapp_state_line"), "Estado: open");

  connectAnswering(page, "Gerar QR Code");
  ASSERT_TRUE(page->qrImage().has_value());
  EXPECT_EQ(page->qrImage()->size(), 90u);
  EXPECT_EQ(calls("/api/gestao/whatsapp/conectar"), 1u);
  // "Cancelar" calls nothing and keeps the QR.
  connectAnswering(page, "Cancelar");
  EXPECT_EQ(calls("/api/gestao/whatsapp/conectar"), 1u);
  EXPECT_TRUE(page->qrImage().has_value());

  // A failure fills the error line; the last status stays.
  scenario["whatsapp"] = {{"status", {{"ok", false}}}};
  startFake(scenario);
  page->refresh();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->error(), "Status WhatsApp indisponível no ERP.");
  EXPECT_EQ(label(page, "whatsapp_error"), "Status WhatsApp indisponível no ERP.");
  // The failed read leaves the status lines from the last good answer in place.
  EXPECT_EQ(label(page, "whatsapp_status_line"), "Conectado");
  // A connection without an image clears the QR; no failure.
  scenario["whatsapp"] = {{"qr", "gif"}};
  startFake(scenario);
  connectAnswering(page, "Gerar QR Code");
  EXPECT_FALSE(page->qrImage().has_value());
  EXPECT_EQ(page->error(), "");
}

// The connection needs the ERP link: without it "Conectar / gerar QR" is disabled, the
// read's refusal saying why; linked, the next read enables it.
TEST_F(WhatsappPageTest, WithoutTheErpLinkTheConnectionIsNotOffered) {
  Json scenario = erp_testing::linkScenario();
  scenario["whatsapp"] = {{"connected", true}, {"qr", "png"}};
  // The fake is started without linking the till, unlike the link call in the first test, so the
  // status read is refused for want of the ERP link.
  startFake(scenario);
  Page* page = show(true);
  auto* connectButton = page->findChild<QPushButton*>("whatsapp_connect");
  ASSERT_NE(connectButton, nullptr);
  EXPECT_EQ(label(page, "whatsapp_error"), "Vincule o ERP para consultar WhatsApp.");
  EXPECT_TRUE(page->findChild<QLabel*>("whatsapp_error")->isVisible());
  EXPECT_FALSE(connectButton->isEnabled());
  page->connectWhatsapp();  // refused at once: no question, no call
  EXPECT_EQ(shell_testing::openDialog(page, "Conectar WhatsApp oficial do ERP?"), nullptr);
  EXPECT_EQ(calls("/api/gestao/whatsapp/"), 0u);

  // Links the till through the bridge; only the next read, started by refresh, sees the link and
  // enables the button.
  ErpBridgeProduction(services).connect("gerente@loja", "segredo", "EMPRESA_01", "CX-01");
  page->refresh();
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(connectButton->isEnabled());
  connectAnswering(page, "Gerar QR Code");
  EXPECT_EQ(calls("/api/gestao/whatsapp/conectar"), 1u);
}

TEST_F(WhatsappPageTest, ConnectedOnlyWhenTheBooleanSaysSo) {
  Json scenario = erp_testing::linkScenario();
  // conectado is given as the string "true" rather than a boolean, and configuracao is empty, so
  // every line falls back to its placeholder.
  scenario["whatsapp"] = {{"status", {{"status", {{"conectado", "true"}}}, {"configuracao", Json::object()}}}};
  link(scenario);
  Page* page = show(true);
  EXPECT_EQ(label(page, "whatsapp_status_line"), "Não confirmado como conectado");
  EXPECT_EQ(label(page, "whatsapp_provider"), "Provedor: — • Instância: —");
  EXPECT_EQ(label(page, "whatsapp_number_line"), "Número: não informado");
  EXPECT_EQ(label(page, "whatsapp_state_line"), "Estado: não consultado");
  EXPECT_TRUE(page->findChild<QLabel*>("whatsapp_no_qr_hint")->isVisible());
}

TEST_F(WhatsappPageTest, NonAdministratorSeesOneLineAndCallsNothing) {
  link();
  const size_t before = fake->journal().size();
  Page* page = show(false);
  page->refresh();
  page->connectWhatsapp();
  EXPECT_EQ(label(page, "whatsapp_admin_only"), "A conexão WhatsApp requer administrador do ERP.");
  // A single label means none of the status widgets exist.
  EXPECT_EQ(page->findChildren<QLabel*>().size(), 1);
  EXPECT_EQ(shell_testing::openDialog(page, "Conectar WhatsApp oficial do ERP?"), nullptr);
  // No route was called by showing, by refresh or by connectWhatsapp.
  EXPECT_EQ(fake->journal().size(), before);
}

}  // namespace
}  // namespace velmora
