// The WhatsApp send's rules, the finished sale's document and the ERP's three WhatsApp
// routes against the fake ERP (the flow on screen is tested in pdv_whatsapp_service_test).
#include <gtest/gtest.h>

#include "app/erp/erp_testing.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/erp/pdv_whatsapp_templates.h"
#include "app/printing/printing_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using erp_testing::linkScenario;
using testkit::failure;
using W = PdvWhatsappService;

// "(01)" fails on an area code starting with 0, and "987654321" fails with only nine digits.
// "441134567890" has twelve digits without a leading 55, so nothing is dropped and it is too long.
TEST(WhatsappRules, BrazilianPhoneNumbers) {
  const struct {
    const char* typed;
    const char* normalised;  // nullptr: refused
  } cases[] = {
      {"+55 (11) 98765-4321", "5511987654321"},
      {"(11) 98765-4321", "5511987654321"},
      {"(11) 3456-7890", "551134567890"},
      {"5511987654321", "5511987654321"},
      {"551134567890", "551134567890"},
      {"55987654321", "5555987654321"},  // area code 55, eleven digits
      {"441134567890", nullptr},         // twelve digits not starting 55
      {"(01) 98765-4321", nullptr},
      {"987654321", nullptr},
      {"", nullptr},
      {"55 (0) 1198765432", nullptr},
  };
  for (const auto& c : cases) {
    if (c.normalised)
      EXPECT_EQ(W::normalizeBrazilPhone(c.typed), c.normalised) << c.typed;
    else
      EXPECT_EQ(failure([&] { W::normalizeBrazilPhone(c.typed); }), "Informe telefone com DDD brasileiro.") << c.typed;
  }
}

// The size cases bracket the limit: 5 + 8,388,603 = 8,388,608 bytes pass, and one more fails. The
// XML cases strip a byte-order mark, carriage returns and spaces before the head. They also probe
// the 120-byte window from both sides. A right head under the wrong mimetype is refused.
TEST(WhatsappRules, DocumentFiles) {
  const std::string pdf = "%PDF-1.4\n";
  const struct {
    std::string bytes;
    const char* mimetype;
    bool valid;
  } cases[] = {
      {"", "application/pdf", false},
      {"%PDF-", "application/pdf", false},
      {pdf, "application/pdf", true},
      {"%PDF-" + std::string(8'388'603, 'x'), "application/pdf", true},
      {"%PDF-" + std::string(8'388'604, 'x'), "application/pdf", false},
      {"PDF-1.4 but no sign", "application/pdf", false},
      {pdf, "application/octet-stream", false},
      {"\xEF\xBB\xBF\r\n\n  <?xml version=\"1.0\"?><a/>", "application/xml", true},
      {"<nfeProc versao=\"4.00\"/>", "text/xml", true},
      {"<NFe/>", "application/xml", true},
      {std::string(119, ' ') + "<?xml?>", "application/xml", false},
      {std::string(114, '\n') + "<?xml?>", "application/xml", true},
      {"<html/>", "text/xml", false},
      {"<?xml?>", "application/pdf", false},
  };
  // Only the size and the first 20 bytes are printed, as two cases are eight megabytes.
  for (const auto& c : cases)
    EXPECT_EQ(W::validFile(c.bytes, c.mimetype), c.valid) << c.bytes.size() << " " << c.bytes.substr(0, 20);
}

// valor takes the first "R$" that has a figure after it. "R$ x" is passed over, tab and newline
// count as blanks, and "R$ 3,00" is ignored once "R$12" has matched.
TEST(WhatsappRules, AmountFileNameAndCoupon) {
  EXPECT_EQ(W::valor("Total R$ 1.234,56 em 3x"), "R$ 1.234,56");
  EXPECT_EQ(W::valor("Total R$ 150,00."), "R$ 150,00.");
  EXPECT_EQ(W::valor("Pedido R$12 e R$ 3,00"), "R$12");
  EXPECT_EQ(W::valor("Sem valor"), "");
  EXPECT_EQ(W::valor("R$ x, R$\t\n7,5 e R$ 8"), "R$\t\n7,5");
  EXPECT_EQ(W::valor("R$R$ ,"), "R$ ,");
  // Runs of tens of thousands of characters and more read at once.
  const std::string blanks(30000, ' '), figures(1 << 20, '1');
  EXPECT_EQ(W::valor("Total R$" + blanks + "x R$" + blanks + "5"), "R$" + blanks + "5");
  EXPECT_EQ(W::valor("Total R$ " + figures + " em 3x"), "R$ " + figures);
  // The only "R$" ends the text, so nothing follows it and the result is empty.
  EXPECT_EQ(W::valor(std::string(1 << 20, 'R') + "$"), "");

  // "a.xm" is the four-character minimum and "abc" is one short. "_abc.pdf", ".pdf1" and "çao.pdf"
  // fail on their first character.
  for (const char* good : {"danfe_nfce_1.pdf", "a.xm", "9-x_y.z", "recibo_nao_fiscal_12.pdf"})
    EXPECT_TRUE(W::validFileName(good)) << good;
  for (const char* bad : {"abc", "_abc.pdf", ".pdf1", "a b.pdf", "nota/1.pdf", "çao.pdf"})
    EXPECT_FALSE(W::validFileName(bad)) << bad;
  // 120 characters is the longest name accepted.
  EXPECT_TRUE(W::validFileName(std::string(120, 'a')));
  EXPECT_FALSE(W::validFileName(std::string(121, 'a')));

  const std::string key(44, '3');
  // An upper-case status passes because the status is lower-cased before the comparison.
  const Json row{{"status", "AUTORIZADA"}, {"sale_status", "concluida"}, {"access_key", key}, {"protocolo", "135"}};
  EXPECT_TRUE(W::authorizedCoupon(row));
  auto with = [&](const char* k, const Json& v) {
    Json r = row;
    r[k] = v;
    return W::authorizedCoupon(r);
  };
  EXPECT_TRUE(with("ambiente", 1));
  // Production only: ambiente 2 fails, and so does 1 given as a string.
  EXPECT_FALSE(with("ambiente", 2));
  EXPECT_FALSE(with("ambiente", "1"));
  EXPECT_TRUE(with("status", "autorizado"));
  EXPECT_FALSE(with("status", "cancelada"));
  EXPECT_FALSE(with("sale_status", "cancelada"));
  EXPECT_FALSE(with("access_key", std::string(43, '3')));
  EXPECT_FALSE(with("protocolo", ""));
  EXPECT_TRUE(with("protocol", "999"));
  EXPECT_FALSE(with("protocol", ""));  // a protocol given wins over protocolo
}

// Each test starts with client c1, whose phone is stored formatted; phoneForSale returns it
// unchanged.
class WhatsappSaleTest : public erp_testing::ErpOutboxTest {
 protected:
  void SetUp() override {
    ErpOutboxTest::SetUp();
    store().database().run("INSERT INTO clients(id, name, phone) VALUES ('c1', 'Ana', '(11) 98765-4321')");
  }
  // What a refused send must leave as it was.
  std::string footprint() {
    std::string out;
    // Five tables are dumped in rowid order, so any change to their rows changes the text.
    for (const char* table : {"sales", "fiscal_queue", "clients", "settings", "audit_log"})
      out += Json(store().database().query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")).dump();
    return out;
  }
};

TEST_F(WhatsappSaleTest, VerifyAndPhoneOfASale) {
  const std::string id = sale({{"client_id", "c1"}});  // number 1
  sale({{"status", "cancelada"}});                     // number 2
  EXPECT_EQ(W::phoneForSale(store(), id), "(11) 98765-4321");
  EXPECT_EQ(W::phoneForSale(store(), ""), "");
  EXPECT_EQ(W::phoneForSale(store(), "venda-2"), "");
  EXPECT_EQ(W::phoneForClient(store(), Json()), "");
  EXPECT_EQ(W::phoneForClient(store(), "nenhum"), "");

  const auto receipt = PdvAfterSaleWhatsapp::verify(store(), false, 1);
  EXPECT_FALSE(receipt.fiscal);
  EXPECT_EQ(receipt.saleId, id);
  const std::string before = footprint();
  EXPECT_EQ(failure([&] { PdvAfterSaleWhatsapp::verify(store(), false, 2); }), "Venda não concluída ou inexistente.");
  EXPECT_EQ(failure([&] { PdvAfterSaleWhatsapp::verify(store(), false, 99); }), "Venda não concluída ou inexistente.");
  // Sale 1 is completed but has no fiscal queue row yet, so the fiscal check stops before judging
  // any proof.
  EXPECT_EQ(failure([&] { PdvAfterSaleWhatsapp::verify(store(), true, 1); }), "Documento fiscal não encontrado.");

  // Queue rows that are not an authorisation in production with its proof.
  const std::string key = "35260311222333000181650010000000421000000429";
  const Json good{{"state", "autorizada"},
                  {"ambiente", 1},
                  {"access_key", key},
                  {"protocolo", "135260000000001"},
                  {"xml_protocolado", "<nfeProc><chNFe>" + key + "</chNFe></nfeProc>"}};
  // A pending row for sale 1; the loop below rewrites its columns.
  store().database().run(
      "INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES ('q1', ?, 'pendente', 0, 'x')", {id});
  // Column names are pasted into the SQL and values are bound; only the fixed names of this test
  // reach it.
  auto queue = [&](const Json& columns) {
    for (const auto& [k, v] : columns.items())
      store().database().run("UPDATE fiscal_queue SET " + k + " = ? WHERE id = 'q1'", {v});
  };
  const std::string invalid = "NFC-e sem autorização fiscal válida em produção.";
  // Each change breaks one condition of good: the state, the production ambiente, the key length,
  // protocolo, nfeProc in the XML, and the key in the XML.
  for (const Json& change :
       {Json{{"state", "contingencia_pendente"}}, Json{{"ambiente", 2}}, Json{{"access_key", key.substr(1)}},
        Json{{"protocolo", ""}}, Json{{"xml_protocolado", "<NFe>" + key + "</NFe>"}},
        Json{{"xml_protocolado", "<nfeProc/>"}}}) {
    // good is written first every time, so only the one change differs from a valid row.
    queue(good);
    queue(change);
    EXPECT_EQ(failure([&] { PdvAfterSaleWhatsapp::verify(store(), true, 1); }), invalid) << change.dump();
  }
  // With all of good restored, the fiscal check passes for sale 1.
  queue(good);
  const auto fiscal = PdvAfterSaleWhatsapp::verify(store(), true, 1);
  EXPECT_TRUE(fiscal.fiscal);
  EXPECT_EQ(fiscal.saleId, id);
}

TEST_F(WhatsappSaleTest, ReceiptWidthFollowsThePaperPreference) {
  sale();
  const auto width = [&] { return printing_testing::readPdf(PdvAfterSaleWhatsapp::document(store(), false, 1)).width; };
  EXPECT_NEAR(width(), 226.77, 0.01);  // no preference: 80 mm
  // 226.77 points is 80 mm and 164.41 is 58 mm, from mm × 72 / 25.4. Only the exact value "58"
  // selects the narrow paper; "57" and "58mm" fall back to 80 mm.
  for (const auto& [value, points] :
       std::vector<std::pair<std::string, double>>{{"58", 164.41}, {"57", 226.77}, {"58mm", 226.77}, {"80", 226.77}}) {
    // INSERT OR REPLACE keeps a single company_paper_mm row as the value changes.
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_paper_mm', ?)", {value});
    EXPECT_NEAR(width(), points, 0.01) << value;
  }
  EXPECT_EQ(PdvAfterSaleWhatsapp::fileName(false, 1), "recibo_nao_fiscal_1.pdf");
  EXPECT_EQ(PdvAfterSaleWhatsapp::title(true, 7), "DANFE NFC-e autorizada #7");
  EXPECT_EQ(PdvAfterSaleWhatsapp::summary(true, 7), "DANFE NFC-e autorizada #7. Confira a autenticidade na SEFAZ.");
  EXPECT_EQ(PdvAfterSaleWhatsapp::summary(false, 3),
            "RECIBO NÃO FISCAL #3. Não substitui DANFE, NFC-e nem autorização da SEFAZ.");
}

TEST_F(WhatsappSaleTest, CaptionOfASendIsAtMost900Characters) {
  // "{{mensagem}}" of `outros`: the summary is the whole message.
  EXPECT_EQ(W::message(store(), std::string(900, 'm'), "application/pdf", {}, "Documento").size(), 900u);
  EXPECT_EQ(failure([&] { W::message(store(), std::string(901, 'm'), "application/pdf", {}, "Documento"); }),
            "Mensagem padrão maior que o limite deste envio. Ajuste em WhatsApp ERP > Mensagens padrão.");
  PdvWhatsappTemplates::save(store(), "xml", "{{tipo}}: {{valor}} {{cliente}}");
  // text/xml selects the xml category; {{valor}} is taken from the summary and {{cliente}} from
  // the fields.
  EXPECT_EQ(W::message(store(), "Total R$ 10,00", "text/xml", {{"cliente", "Ana"}}, "Pedido #3"),
            "xml fiscal: R$ 10,00 Ana");
  // A caller's valor replaces the amount found in the summary, and the unfilled {{cliente}} leaves
  // nothing at the end of the message.
  EXPECT_EQ(W::message(store(), "Total R$ 10,00", "application/xml", {{"valor", "R$ 1,00"}}, ""),
            "xml fiscal: R$ 1,00");
}

// pdvctl whatsapp, as the acceptance runs it.
class WhatsappPdvctlTest : public erp_testing::ErpStoreTest {
 protected:
  // Calls reopen() first, then runs pdvctl with --empresa and the command ahead of the arguments.
  // The test CA and the flags folder go after them, APPDATA points at the fixture's folder, and
  // input is fed on standard input. Output that is not JSON parses to a discarded value rather
  // than throwing, and then fails the comparisons.
  Json run(const std::string& command, std::vector<std::string> args, int status = 0, const std::string& input = "") {
    reopen();
    args.insert(args.begin(), std::string("--empresa=") + store_testing::kWindowCnpj);
    args.insert(args.begin() + 1, command);
    args.push_back("ca=" + testkit::sharedTestCerts().caCert.string());
    args.push_back("flags-folder=" + flagsDir.path().string());
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    options.input = input;
    options.timeout = std::chrono::seconds(120);
    auto r = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
    EXPECT_EQ(r.exitCode, status) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  }
};

// Runs the tool as separate processes. A refused input exits with 1 and puts its message under
// "error". The recibo template is saved and then rendered with a field. Then, once linked to the
// fake ERP, status and connect reach the ERP's WhatsApp routes.
TEST_F(WhatsappPdvctlTest, PhoneTemplatesStatusAndConnect) {
  EXPECT_EQ(run("whatsapp", {"action=phone", "text=+55 (11) 98765-4321"})["numero"], "5511987654321");
  EXPECT_EQ(run("whatsapp", {"action=phone", "text=987654321"}, 1)["error"], "Informe telefone com DDD brasileiro.");

  EXPECT_EQ(run("whatsapp", {"action=template", "op=get", "category=recibo"})["template"],
            "Olá! Segue seu recibo.\n{{mensagem}}");
  run("whatsapp", {"action=template", "op=save", "category=recibo", "text=Recibo de {{cliente}}: {{mensagem}}"});
  EXPECT_EQ(run("whatsapp", {"action=template", "op=render", "category=recibo", "summary=R$ 5,00", "title=Recibo #4",
                             "field.cliente=Ana"})["message"],
            "Recibo de Ana: R$ 5,00");
  // A template made only of blanks is refused.
  EXPECT_EQ(run("whatsapp", {"action=template", "op=save", "category=recibo", "text=  "}, 1)["error"],
            "Mensagem padrão vazia, inválida ou muito longa.");

  Json scenario = linkScenario();
  scenario["whatsapp"] = {{"qr", "png"}};
  auto& erp = startFake(scenario);
  run("erp", {"action=address", "host=" + erp.address()});
  // The password is given on standard input, not in the arguments.
  run("erp", {"action=link", "tenant=EMPRESA_01", "terminal=CX-01", "login=gerente@loja"}, 0, "segredo\n");
  const Json status = run("whatsapp", {"action=status"});
  EXPECT_EQ(status["status"]["configuracao"]["provedor"], "evolution");
  const Json connection = run("whatsapp", {"action=connect"});
  // The same 120-character length that the page test decodes to a 90-byte image.
  EXPECT_EQ(connection["connection"]["conexao"]["base64"].get<std::string>().size(), 120u);
  EXPECT_EQ(erp.journal().back()["path"], "/api/gestao/whatsapp/conectar");
}

}  // namespace
}  // namespace velmora
