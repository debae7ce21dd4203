// The DANFE NFC-e from XMLs the real engine made: authorised through the fake tax
// authority, prepared in contingency, and prepared for the page-size cases.
#include <gtest/gtest.h>

#include "app/printing/danfe_testing.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/printing_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using danfe_testing::DanfeStoreTest;
using danfe_testing::EngineDocument;
using printing_testing::barcodes;
using printing_testing::readPdf;
using testkit::failure;

// Plain substring search over the laid-out text or the font list, used for both presence and
// absence checks.
bool danfeHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Replaces what sits between the first <qrCode> and the first </qrCode>. open + 8 keeps the eight
// characters of the opening tag, and everything from the closing tag on is kept, so an empty
// content leaves an empty element.
std::string danfeReplaceQr(const std::string& xml, const std::string& content) {
  const size_t open = xml.find("<qrCode>");
  const size_t close = xml.find("</qrCode>");
  EXPECT_NE(open, std::string::npos);
  return xml.substr(0, open + 8) + content + xml.substr(close);
}

class DanfeNfceTest : public DanfeStoreTest {
 protected:
  // The sink gets no printer page format; nfcePdf hands back the document bytes, which readPdf,
  // layoutText and barcodes then inspect.
  std::string pdf(const std::string& saleId) {
    PdvPrintSink sink(std::nullopt);
    return PdvPrintActions(store(), sink).nfcePdf(saleId);
  }
  // The message of the error that pdf raises for this sale, as returned by testkit::failure.
  std::string refusal(const std::string& saleId) {
    return failure([&] { pdf(saleId); });
  }
};

TEST_F(DanfeNfceTest, AuthorisedSaleOnTheRollWithItsProtocolKeyAndQrCode) {
  const auto lines = danfe_testing::lines(3, "Café torrado");
  EngineDocument doc;
  {
    testkit::FiscalNamespace ns;
    doc = danfe_testing::authorise(ns, danfe_testing::prepare(danfe_testing::nfceRequest(lines, 42)));
  }
  // An empty protocol is refused as not intact (see the refusal cases), so this guard keeps the
  // layout checks from running against an error.
  ASSERT_FALSE(doc.protocol.empty());
  // Sale number 1 uses the same lines and the XML's own total, because a total that differs by
  // even one cent is refused.
  const std::string id = sale(1, lines, doc.totalCents, authorised(doc));

  const std::string bytes = pdf(id);
  const auto check = readPdf(bytes);
  const std::string text = danfe_testing::layoutText(bytes);
  EXPECT_EQ(check.pages, 1);
  // 226.77 pt is 80 mm at 72 pt per inch (80 / 25.4 × 72); the 566.93 pt below is 200 mm.
  EXPECT_NEAR(check.width, 226.77, 0.01);
  EXPECT_NEAR(check.height, 566.93, 0.01);  // 145 + 3 x 11 = 178 mm, raised to 200
  for (const char* piece :
       {"MERCADO VELMORA LTDA", "CNPJ: 11.222.333/0001-81", "IE: 110042490114", "DANFE NFC-e - DOCUMENTO AUXILIAR",
        "HOMOLOGACAO - SEM VALOR FISCAL", "NFC-e: 42 Serie: 1", "Emissao: 05/03/2026 10:15:00",
        "Cod. XML1 - Café torrado 1", "1.0 x R$ 2,50", "TOTAL: R$ 7,50", "CONSUMIDOR NÃO IDENTIFICADO", "PAGAMENTO",
        "Dinheiro: R$ 7,50", "CHAVE DE ACESSO:", "Consulte a NFC-e na SEFAZ"})
    EXPECT_TRUE(danfeHas(text, piece)) << piece << "\n" << text;
  EXPECT_TRUE(danfeHas(text, "PROTOCOLO: " + doc.protocol)) << text;
  EXPECT_TRUE(danfeHas(text, doc.key)) << text;
  EXPECT_FALSE(danfeHas(text, "CONTINGENCIA"));
  EXPECT_TRUE(danfeHas(check.fonts, "Helvetica")) << check.fonts;
  EXPECT_FALSE(danfeHas(check.fonts, "yes yes")) << "no embedded font expected:\n" << check.fonts;
  const auto codes = barcodes(bytes);
  // Exactly one barcode, the QR code, must be found on the page, and its URL carries the access
  // key.
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes[0].starts_with("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + doc.key)) << codes[0];

  // A QR code stored as CDATA with "&amp;" prints with a plain "&".
  const std::string qr = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?chNFe=" + doc.key + "&nVersao=100";
  // The second sale reuses the authorised row, but its protocolled XML holds the QR code inside
  // CDATA with an escaped ampersand; access_key is set to the same key so that only the XML
  // differs.
  Json cdata = authorised(doc);
  cdata["xml_protocolado"] =
      danfeReplaceQr(doc.xml, "<![CDATA[https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?chNFe=" + doc.key +
                                  "&amp;nVersao=100]]>");
  cdata["access_key"] = doc.key;
  // Removing the first sale's queue row leaves the second sale's row as the only one, so the
  // ambiente update further down touches just that row.
  store().database().run("DELETE FROM fiscal_queue");
  const std::string cdataSale = sale(2, lines, doc.totalCents, cdata);
  // Inside CDATA "&amp;" is literal text, so a printed QR code with a plain "&" shows that the
  // print path decodes it.
  EXPECT_EQ(barcodes(pdf(cdataSale)), std::vector<std::string>{qr});

  // Production prints no homologation line; printing through the port is one fixed job
  // with the same bytes whatever the printer.
  store().database().run("UPDATE fiscal_queue SET ambiente=1");
  const std::string production = pdf(cdataSale);
  EXPECT_FALSE(danfeHas(readPdf(production).text, "HOMOLOGACAO"));
  for (auto printer : {pdf::PageFormat{pdf::mm(58), pdf::mm(300), 0, 0, 0, 0},
                       pdf::PageFormat{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0}}) {
    PdvPrintSink sink(printer);
    ASSERT_TRUE(PdvPrintActions(store(), sink).nfce(cdataSale));
    ASSERT_EQ(sink.printed().size(), 1u);
    EXPECT_EQ(sink.printed()[0].name, "DANFE NFC-e");
    // The requested size is the document's own 80 × 200 mm, not the printer's format, on both the
    // 58 mm roll and A4.
    EXPECT_NEAR(pdf::toMm(sink.printed()[0].requested.width), 80, 0.01);
    EXPECT_NEAR(pdf::toMm(sink.printed()[0].requested.height), 200, 0.01);
    EXPECT_EQ(readPdf(sink.printed()[0].bytes).text, readPdf(production).text);
  }
}

// Each case stores one sale with an unfit queue row and expects its refusal message, no print
// dialog and an unchanged store.
TEST_F(DanfeNfceTest, RefusalsComeBeforeAnyDialogAndNothingIsWritten) {
  const auto lines = danfe_testing::lines(2);
  // prepare only builds the XML. Setting a protocol by hand lets authorised() produce a row that
  // passes every check, which variant then spoils one field at a time.
  const EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, 7));
  EngineDocument withProtocol = doc;
  withProtocol.protocol = "135260000000001";
  const Json ok = authorised(withProtocol);
  // Copies ok and overwrites only the keys named in change; a nullptr value is stored as JSON
  // null.
  auto variant = [&](const Json& change) {
    Json q = ok;
    for (auto& [k, v] : change.items()) q[k] = v;
    return q;
  };
  const std::string qrRefusal =
      "O XML protocolado nao contem QR Code fiscal valido. Consulte/recupere o XML antes de imprimir o DANFE NFC-e.";
  const std::string notIntact = "XML fiscal não está íntegro para impressão de DANFE.";
  const std::string notAuthorised =
      "Documento não autorizado nem emitido em contingência offline. Imprima apenas recibo não fiscal.";
  struct Case {
    const char* name;
    Json queue;
    int64_t totalDelta;
    std::string message;
  };
  // Key of 43: substr(1) drops the first of the 44 digits. Key not in the XML: 44 nines, the right
  // length but absent from the document. The one-cent case keeps the row and raises only the sale
  // total through totalDelta.
  const std::vector<Case> cases = {
      {"pendente_consulta", variant({{"state", "pendente_consulta"}}), 0, notAuthorised},
      {"contingency without mode 9",
       variant({{"state", "contingencia_pendente"}, {"emission_mode", "1"}, {"xml", doc.xml}}), 0, notAuthorised},
      {"no protocolled XML", variant({{"xml_protocolado", nullptr}}), 0, notIntact},
      {"no protocol", variant({{"protocolo", ""}}), 0, notIntact},
      {"key of 43", variant({{"access_key", doc.key.substr(1)}}), 0, notIntact},
      {"key not in the XML", variant({{"access_key", std::string(44, '9')}}), 0, notIntact},
      {"total one cent off the XML", ok, 1, notIntact},
      {"http QR",
       variant({{"xml_protocolado", danfeReplaceQr(doc.xml, "http://www.nfce.fazenda.sp.gov.br/qrcode?p=1")}}), 0,
       qrRefusal},
      {"no QR", variant({{"xml_protocolado", danfeReplaceQr(doc.xml, "")}}), 0, qrRefusal},
  };
  // Sale numbers start at 101 and rise with each case, so no two cases share a number.
  int64_t number = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty queue, so the only row is the one sale() stores for it.
    store().database().run("DELETE FROM fiscal_queue");
    const std::string id = sale(++number, lines, doc.totalCents + c.totalDelta, c.queue);
    // A snapshot of the store's contents, compared after the refusal to show nothing was written.
    const std::string before = contents();
    // A real 80 × 300 mm printer format, so the refusal is the only reason nothing is asked of the
    // sink.
    PdvPrintSink sink(pdf::PageFormat{pdf::mm(80), pdf::mm(300), 0, 0, 0, 0});
    EXPECT_EQ(failure([&] { PdvPrintActions(store(), sink).nfce(id); }), c.message);
    EXPECT_TRUE(sink.asked().empty());
    EXPECT_EQ(contents(), before);
  }
  // An unknown sale id is refused through nfcePdf as well.
  EXPECT_EQ(refusal("no-such-sale"), "NFC-e não encontrada.");

  // A stored text that is not XML (but holds the key and an https QR code) fails with the
  // reader's error.
  store().database().run("DELETE FROM fiscal_queue");
  const std::string broken = sale(
      200, lines, doc.totalCents,
      variant(
          {{"xml_protocolado", "<nfeProc>" + doc.key + "<qrCode>https://x.gov.br/q</qrCode><unclosed></nfeProc>"}}));
  // refusal runs a second time only to show the message when the prefix check fails.
  EXPECT_TRUE(refusal(broken).starts_with("XML inválido: ")) << refusal(broken);
}

TEST_F(DanfeNfceTest, ContingencyDocumentPrintsItsPendingNotices) {
  const auto lines = danfe_testing::lines(1);
  // The third nfceRequest argument asks for a contingency document; the assertion confirms it
  // carries emission type 9.
  const EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, 9, true));
  ASSERT_NE(doc.xml.find("<tpEmis>9</tpEmis>"), std::string::npos);
  // The row has no protocol and no protocolled XML, only the plain xml, state
  // contingencia_pendente and emission_mode 9: the refusal cases show that contingency without
  // mode 9 is refused.
  const std::string id = sale(1, lines, doc.totalCents,
                              Json{{"state", "contingencia_pendente"},
                                   {"emission_mode", "9"},
                                   {"numero", 9},
                                   {"serie", 1},
                                   {"ambiente", 2},
                                   {"access_key", doc.key},
                                   {"xml", doc.xml}});
  const std::string text = danfe_testing::layoutText(pdf(id));
  for (const char* piece : {"EMITIDA EM CONTINGENCIA - PENDENTE DE AUTORIZACAO",
                            "NFC-e em contingencia offline (tpEmis=9). XML ainda nao autorizado pela SEFAZ.",
                            "PROTOCOLO PENDENTE - TRANSMISSAO OBRIGATORIA"})
    EXPECT_TRUE(danfeHas(text, piece)) << piece << "\n" << text;
  // The pending notice reads "PROTOCOLO PENDENTE" with no colon, so this fails only if a real
  // protocol line appears.
  EXPECT_FALSE(danfeHas(text, "PROTOCOLO:"));
}

TEST_F(DanfeNfceTest, PageHeightFollowsTheItemsAndGrowsToLongContent) {
  struct Case {
    int items;
    int paper;
    double heightMm;
  };
  int64_t number = 0;
  for (const Case& c : {Case{10, 58, 295}, Case{70, 80, 900}}) {
    SCOPED_TRACE(std::to_string(c.items) + " items on " + std::to_string(c.paper));
    // The paper width is set first, since the checked page width follows company_paper_mm.
    setting("company_paper_mm", std::to_string(c.paper));
    const auto lines = danfe_testing::lines(c.items);
    // ++number gives each case its own document and sale number, 1 then 2.
    EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, ++number));
    doc.protocol = "135260000000001";
    const std::string id = sale(number, lines, doc.totalCents, authorised(doc, number));
    const auto check = readPdf(pdf(id));
    EXPECT_NEAR(check.width, pdf::mm(c.paper), 0.01);
    EXPECT_NEAR(check.height, pdf::mm(c.heightMm), 0.01);
  }

  // 100 items with names of 120 characters on 58 mm: the rule caps the page at 900 mm,
  // the content is taller, and the page grows so the key, protocol and QR code stay on it.
  setting("company_paper_mm", "58");
  // The printed descriptions end with a space and the item number, so the hundredth is 116 + 1 + 3
  // = 120 characters, which the assertion pins down.
  const auto lines = danfe_testing::lines(100, std::string(116, 'N'));
  ASSERT_EQ(lines[99].description.size(), 120u);
  EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, 500));
  doc.protocol = "135260000000002";
  const std::string id = sale(500, lines, doc.totalCents, authorised(doc, 500));
  const std::string bytes = pdf(id);
  const auto check = readPdf(bytes);
  const std::string text = danfe_testing::layoutText(bytes);
  // Still a single page: the page grows instead of breaking.
  EXPECT_EQ(check.pages, 1);
  EXPECT_GT(check.height, pdf::mm(900));
  EXPECT_TRUE(danfeHas(text, "PROTOCOLO: 135260000000002"));
  EXPECT_TRUE(danfeHas(text, doc.key));
  // The last item's line, Cod. XML100, shows that every item was laid out before the footer.
  EXPECT_TRUE(danfeHas(text, "Cod. XML100 -"));
  EXPECT_TRUE(danfeHas(text, "Consulte a NFC-e na SEFAZ"));
  // The bottom 80 mm of the page, where the QR code is, rendered at 300 dpi.
  const auto codes = danfe_testing::barcodesAtBottom(bytes, check.height, 80);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(danfeHas(codes[0], doc.key));
  PdvPrintSink sink(pdf::PageFormat{pdf::mm(58), pdf::mm(300), 0, 0, 0, 0});
  ASSERT_TRUE(PdvPrintActions(store(), sink).nfce(id));
  // The print job asks for the grown height, so the printer gets the same page taller than 900 mm
  // rather than the cap.
  EXPECT_NEAR(sink.printed()[0].requested.height, check.height, 0.01);
}

TEST_F(DanfeNfceTest, ItemCodeComesFromTheXmlThenTheSku) {
  auto lines = danfe_testing::lines(2);
  EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, 77));
  doc.protocol = "135260000000003";
  // The second item's code is taken out of the XML: the product's SKU prints instead.
  Json queue = authorised(doc);
  std::string xml = doc.xml;
  // 19 is the length of "<cProd>XML2</cProd>", so only the code is emptied and the element stays
  // in place.
  const size_t at = xml.find("<cProd>XML2</cProd>");
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, 19, "<cProd></cProd>");
  queue["xml_protocolado"] = xml;
  const std::string id = sale(77, lines, doc.totalCents, queue);
  const auto check = readPdf(pdf(id));
  // The first item keeps its XML code; only the emptied one falls back to the SKU.
  EXPECT_TRUE(danfeHas(check.text, "Cod. XML1 - Produto 1")) << check.text;
  EXPECT_TRUE(danfeHas(check.text, "Cod. SKU2 - Produto 2")) << check.text;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using DanfePdvctlTest = danfe_testing::DanfeFixtureOf<store_testing::PdvctlStoreTest>;

// run passes command-line style arguments to the pdvctl tool; a second argument of 1 marks a run
// that is expected to fail with an error in the answer.
TEST_F(DanfePdvctlTest, PrintingCommandsWriteTheDocuments) {
  const auto lines = danfe_testing::lines(3);
  danfe_testing::EngineDocument doc = danfe_testing::prepare(danfe_testing::nfceRequest(lines, 31));
  doc.protocol = "135260000000031";
  const std::string id = sale(31, lines, doc.totalCents, authorised(doc));
  testkit::TempDir dir;
  Json answer = run({"printing", "action=danfe-nfce-pdf", "sale=" + id, "out=" + (dir / "d.pdf").string()});
  // Three items give the same 200 mm page as the first test.
  EXPECT_NEAR(answer["page"]["height_pt"].get<double>(), pdf::mm(200), 0.01) << answer.dump();
  EXPECT_NE(printing_testing::readPdf(testkit::readFile(dir / "d.pdf")).text.find("PROTOCOLO: 135260000000031"),
            std::string::npos);
  // The sale can also be picked by number, and printer=80x297 prints the document instead of
  // writing a file.
  answer = run({"printing", "action=danfe-nfce-pdf", "number=31", "printer=80x297"});
  EXPECT_EQ(answer["job"], "DANFE NFC-e");
  EXPECT_EQ(answer["printed"], true);
  answer = run({"printing", "action=danfe-nfce-pdf", "sale=nenhuma", "out=" + (dir / "n.pdf").string()}, 1);
  EXPECT_EQ(answer["error"], "NFC-e não encontrada.");

  // The cash report is refused while session cx is open; setting closed_at lets the next run write
  // the PDF.
  answer = run({"printing", "action=cash-report-pdf", "cash=cx", "out=" + (dir / "c.pdf").string()}, 1);
  EXPECT_EQ(answer["error"], "O caixa precisa estar fechado para imprimir o fechamento.");
  store().database().run("UPDATE cash_sessions SET closed_at='2026-03-05T22:00:00Z' WHERE id='cx'");
  answer = run({"printing", "action=cash-report-pdf", "cash=cx", "out=" + (dir / "c.pdf").string()});
  EXPECT_NEAR(answer["page"]["height_pt"].get<double>(), pdf::mm(251), 0.01) << answer.dump();
  // printer=cancel ends with printed false but still names the job.
  answer = run({"printing", "action=cash-report-pdf", "cash=cx", "printer=cancel"});
  EXPECT_EQ(answer["printed"], false);
  EXPECT_EQ(answer["job"], "Fechamento de caixa");

  answer = run({"printing", "action=report-a4", "title=Vendas do Mes", "headers=A;B", "rows=[[\"1\",\"2\"]]",
                "out=" + (dir / "r.pdf").string()});
  // The suggested file name comes from the title, lower-cased with spaces turned into underscores,
  // after the prefix relatorio_.
  EXPECT_EQ(answer["dialog"]["suggested_name"], "relatorio_vendas_do_mes.pdf");
  EXPECT_EQ(answer["file"], (dir / "r.pdf").string());
  // 595.28 × 841.89 pt is A4, 210 × 297 mm.
  EXPECT_EQ(printing_testing::pageSizes(testkit::readFile(dir / "r.pdf")), std::vector<std::string>{"595.28 x 841.89"});
  // out=cancel writes no file, reported as null.
  answer = run({"printing", "action=report-a4", "title=X", "headers=A", "rows=[]", "out=cancel"});
  EXPECT_EQ(answer["file"], nullptr);
}

}  // namespace
}  // namespace velmora
