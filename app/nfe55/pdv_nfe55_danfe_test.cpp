// The A4 DANFE NF-e: its text formats, the refusals before any layout, one page and many
// pages read back with poppler's tools and zbarimg, the logo and fonts, printing through
// the print sink, and an invoice authorised by the real engine printed through pdvctl.
#include "app/nfe55/pdv_nfe55_danfe.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <map>

#include "app/common/app_error.h"
#include "app/nfe55/nfe55_testing.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/printing/danfe_testing.h"
#include "app/store/pdvctl_testing.h"
#include "contract/access_key.h"
#include "contract/base64.h"
#include "testkit/app_error_testing.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

using danfe_testing::flatText;
using testkit::failure;

// A model-55 key of the test issuer: number 42, series 1.
std::string invoiceKey() {
  // The key without its check digit; accessKeyDV computes the last character, giving the
  // 44-character key every fixture uses.
  const std::string base = "3526031122233300018155001000000042100000042";
  return base + contract::accessKeyDV(base);
}

// The shape of one fixture invoice. The defaults give one item, a recipient, and a cobr block with
// four duplicates.
struct Invoice {
  int items = 1;
  std::string prefix;  // a namespace prefix on every element ("nfe:")
  std::string description = "Produto";
  bool cobr = true;
  int duplicates = 4;
  bool dest = true;
};

// An authorised invoice's protocolled XML as the ledger keeps it.
std::string invoiceXml(const Invoice& inv) {
  const std::string p = inv.prefix;
  // Wraps inner in an element whose opening and closing tags both carry the prefix.
  const auto e = [&](const std::string& name, const std::string& inner) {
    return "<" + p + name + ">" + inner + "</" + p + name + ">";
  };
  std::string items;
  for (int i = 1; i <= inv.items; ++i) {
    char code[16];
    // Item codes C0001, C0002 and on. The fixed width lets the many-pages test find each code
    // whole.
    std::snprintf(code, sizeof code, "C%04d", i);
    // Each item has quantity 2.0000, unit value 10.5, total 21.00 and IPI 1.5. These print as
    // 10,50, 21,00 and 1,50, and with no vDesc the discount prints 0,00.
    items += "<" + p + "det nItem=\"" + std::to_string(i) + "\">" +
             e("prod", e("cProd", code) + e("xProd", inv.description + " " + code) + e("NCM", "09012100") +
                           e("CFOP", "5102") + e("uCom", "UN") + e("qCom", "2.0000") +
                           e("vUnCom", "10.5000000000") + e("vProd", "21.00")) +
             e("imposto", e("ICMS", e("ICMSSN102", e("orig", "0") + e("CSOSN", "102"))) +
                              e("IPI", e("IPITrib", e("vIPI", "1.5")))) +
             "</" + p + "det>";
  }
  std::string dups;
  // Each duplicate is worth 5.25, with due dates 2026-04-01 onward. The fourth is printed as
  // PARCELA 004.
  for (int i = 1; i <= inv.duplicates; ++i)
    dups += e("dup", e("nDup", "00" + std::to_string(i)) + e("dVenc", "2026-04-0" + std::to_string(i)) +
                         e("vDup", "5.25"));
  const std::string dest =
      inv.dest ? e("dest", e("CNPJ", "11444777000161") + e("xNome", "Cliente Atacado Ltda") +
                               e("enderDest", e("xLgr", "Rua Augusta") + e("nro", "15") + e("xBairro", "Consolacao") +
                                                  e("xMun", "Sao Paulo") + e("UF", "SP") + e("CEP", "01305000")) +
                               e("IE", "ISENTO"))
               : "";
  // Unprefixed, the elements use a default namespace. Prefixed, the prefix is bound to the same
  // URI, so both forms carry the same local names.
  const std::string xmlns = p.empty() ? " xmlns=\"http://www.portalfiscal.inf.br/nfe\""
                                      : " xmlns:" + p.substr(0, p.size() - 1) + "=\"http://www.portalfiscal.inf.br/nfe\"";
  // The issue time is 22:30 at -03:00, already the next day in UTC. vNF 1234.5 prints 1234,50, and
  // the ICMSTot totals not written here print 0,00.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + p + "nfeProc" + xmlns + " versao=\"4.00\">" +
         e("NFe", "<" + p + "infNFe Id=\"NFe" + invoiceKey() + "\" versao=\"4.00\">" +
                      e("ide", e("natOp", "Venda de mercadoria") + e("serie", "1") + e("nNF", "42") +
                                   e("dhEmi", "2026-03-05T22:30:09-03:00") + e("dhSaiEnt", "2026-03-05T22:30:09-03:00")) +
                      e("emit", e("CNPJ", "11222333000181") + e("xNome", "Loja Velmora Ltda") +
                                    e("enderEmit", e("xLgr", "Avenida Paulista") + e("nro", "1000") +
                                                       e("xBairro", "Bela Vista") + e("xMun", "Sao Paulo") +
                                                       e("UF", "SP") + e("CEP", "01310100") + e("fone", "1133334444")) +
                                    e("IE", "110042490114")) +
                      dest + items +
                      e("total", e("ICMSTot", e("vBC", "0.00") + e("vProd", "21.00") + e("vNF", "1234.5"))) +
                      e("transp", e("modFrete", "9")) + (inv.cobr ? e("cobr", dups) : "") +
                      e("infAdic", e("infCpl", "Orcamento Velmora 123")) + "</" + p + "infNFe>") +
         e("protNFe", e("infProt", e("chNFe", invoiceKey()) + e("nProt", "135260000000042"))) + "</" + p + "nfeProc>";
}

// protocolo carries blanks so readRow's trim is exercised. serie and numero are numbers, which the
// DANFE prints as 001 and 000000042.
Json ledgerRow(const std::string& xml, const std::string& state = "autorizada") {
  return Json{{"state", state},       {"protocolo", " 135260000000042 "}, {"access_key", invoiceKey()},
              {"signed_xml", xml},    {"serie", 1},                         {"numero", 42},
              {"protocol_xml", ""}};
}

struct Pdf {
  testkit::TempDir dir;
  std::filesystem::path file;
  // The PDF is written into its own temporary folder, so the rendered page image lands beside it.
  explicit Pdf(const std::string& bytes) : file(dir / "danfe.pdf") { testkit::writeFile(file, bytes); }
  std::string tool(const std::string& name, std::vector<std::string> args) const {
    args.push_back(file.string());
    // pdftotext writes to standard output when its output file is "-".
    if (name == "pdftotext") args.push_back("-");
    const auto r = testkit::runProcess("/usr/bin/" + name, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  int pages() const {
    const std::string info = tool("pdfinfo", {});
    const size_t at = info.find("Pages:");
    // Reads the number after "Pages:"; the result is 0 when pdfinfo prints no such line.
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
  }
  std::string page(int n) const {
    return flatText(tool("pdftotext", {"-layout", "-enc", "UTF-8", "-f", std::to_string(n), "-l", std::to_string(n)}));
  }
};

// The barcodes zbarimg reads on page 1 rendered at 300 dpi.
std::string barcodes(const Pdf& pdf) {
  // Renders page 1 only, to page.png in the PDF's folder, which zbarimg then scans.
  const auto render = testkit::runProcess(
      "/usr/bin/pdftoppm",
      {"-r", "300", "-f", "1", "-l", "1", "-png", "-singlefile", pdf.file.string(), (pdf.dir / "page").string()});
  EXPECT_EQ(render.exitCode, 0) << render.err;
  return testkit::runProcess("/usr/bin/zbarimg", {"-q", (pdf.dir / "page.png").string()}).out;
}

class Nfe55DanfeTest : public store_testing::PdvctlStoreTest {
 protected:
  std::string generate(const Json& row) { return PdvNfe55Danfe(store()).generate(row); }
};

TEST(Nfe55DanfeFormats, TextsPrintAsTheDocumentWantsThem) {
  using D = PdvNfe55Danfe;
  const std::map<std::string, std::string> money{{"1234.5", "1234,50"}, {"", "0,00"},     {"10.5000000000", "10,50"},
                                                 {"1,5", "1,50"},       {"abc", "0,00"},  {"0x10", "0,00"},
                                                 {"-0.05", "-0,05"},    {" 7 ", "7,00"}};
  for (const auto& [in, out] : money) EXPECT_EQ(D::money(in), out) << in;
  // 2026-02-30 shows that a date parseIso8601 rejects comes back unchanged.
  const std::map<std::string, std::string> dates{{"2026-03-05T22:30:09-03:00", "05/03/2026"},
                                                 {"2026-03-05", "05/03/2026"},
                                                 {"2026-02-30", "2026-02-30"},
                                                 {"05/03/2026", "05/03/2026"},
                                                 {"", ""}};
  for (const auto& [in, out] : dates) EXPECT_EQ(D::date(in), out) << in;
  EXPECT_EQ(D::postal("01310-100"), "01310-100");
  EXPECT_EQ(D::postal("01310100"), "01310-100");
  EXPECT_EQ(D::postal("1310100"), "1310100");
  EXPECT_EQ(D::formattedDoc("11222333000181"), "11.222.333/0001-81");
  EXPECT_EQ(D::formattedDoc("529.982.247-25"), "529.982.247-25");
  EXPECT_EQ(D::formattedDoc("52998224725"), "529.982.247-25");
  EXPECT_EQ(D::formattedDoc("ISENTO"), "ISENTO");
  const std::map<std::string, std::string> notes{
      {"Orcamento Velmora 123", "Orçamento nº 123"},
      {"ver orçamento  45; pedido 9", "ver Orçamento nº 45; pedido 9"},
      {"ORÇAMENTO VELMORA 7 e orcamento velmora 8", "Orçamento nº 7 e Orçamento nº 8"},
      {"Orcamento sem numero", "Orcamento sem numero"},
      {"Orcamento Velmora", "Orcamento Velmora"}};
  for (const auto& [in, out] : notes) EXPECT_EQ(D::complementaryInfo(in), out) << in;
}

TEST_F(Nfe55DanfeTest, RefusalsComeBeforeAnyLayoutAndNothingIsPrinted) {
  const std::string xml = invoiceXml({});
  Invoice noDest;
  noDest.dest = false;
  Invoice noItems;
  noItems.items = 0;
  const std::string incomplete = "XML da NF-e incompleto para DANFE.";
  const std::string missing = "DANFE: XML assinado, chave ou protocolo ausente.";
  // Swaps the model digits at offsets 20 and 21 to 65, so only the model check fails.
  Json otherModel = ledgerRow(xml);
  std::string key65 = invoiceKey();
  key65.replace(20, 2, "65");
  otherModel["access_key"] = key65;
  // Covers each refusal in readRow's order. <nfeProc/> lacks the key, so it fails with the missing
  // message. The key as bare text passes the row checks, but without infNFe it is incomplete.
  const std::vector<std::pair<Json, std::string>> cases{
      {ledgerRow(xml, "cancelada"), "Somente NF-e 55 autorizada pode gerar DANFE."},
      {ledgerRow(xml, "transmitindo"), "Somente NF-e 55 autorizada pode gerar DANFE."},
      {nfe55_testing::changed(ledgerRow(xml), "protocolo", "  "), missing},
      {otherModel, missing},
      {nfe55_testing::changed(ledgerRow(xml), "access_key", invoiceKey().substr(0, 43)), missing},
      {ledgerRow("<nfeProc/>"), missing},
      {ledgerRow(""), missing},
      {ledgerRow(invoiceXml(noDest)), incomplete},
      {ledgerRow(invoiceXml(noItems)), incomplete},
      {ledgerRow("<nfeProc>" + invoiceKey() + "</nfeProc>"), incomplete},
  };
  // An A4 sink that accepts. asked() must stay empty, since every refusal happens inside job
  // before the port is called.
  PdvPrintSink sink(pdf::PageFormat{595.28, 841.89});
  for (const auto& [row, message] : cases) {
    EXPECT_EQ(failure([&] { generate(row); }), message) << row.dump().substr(0, 120);
    EXPECT_EQ(failure([&] { PdvNfe55Danfe(store()).print(row, sink); }), message);
  }
  // Text that is not XML fails with the reader's message.
  const std::string broken = failure([&] { generate(ledgerRow("<nfeProc>" + invoiceKey())); });
  EXPECT_EQ(broken.rfind("XML inválido: ", 0), 0u) << broken;
  EXPECT_TRUE(sink.asked().empty()) << "no dialog opened";
}

TEST_F(Nfe55DanfeTest, OnePageCarriesStubHeaderBodyAndFooterAndItsKeyScans) {
  // The issuer's local day is printed whatever the computer's zone.
  testkit::EnvGuard tz("TZ", "Asia/Tokyo");
  // tzset makes the C library read the changed TZ before generate runs.
  tzset();
  const Pdf pdf(generate(ledgerRow(invoiceXml({}))));
  EXPECT_EQ(pdf.pages(), 1);
  EXPECT_NE(pdf.tool("pdfinfo", {}).find("595.28 x 841.89 pts"), std::string::npos);
  const std::string text = pdf.page(1);
  for (const char* piece :
       {"RECEBEMOS DE LOJA VELMORA LTDA", "Destinatario: Cliente Atacado Ltda - 11.444.777/0001-61", "Nº 000000042",
        "Serie 001", "Folha 1/1", "Pagina 1 de 1", "3526 0311 2223 3300 0181 5500 1000 0000 4210 0000 042",
        "DANFE", "IDENTIFICACAO DO EMITENTE", "01310-100", "Fone: 1133334444", "135260000000042",
        "11.222.333/0001-81", "DADOS ADICIONAIS", "Orçamento nº 123", "0/102", "2.0000", "10,50", "21,00", "1,50",
        "Sem frete", "22:30", "05/03/2026", "1234,50", "PARCELA 004", "01/04/2026 R$ 5,25", "CODIGO",
        "Velmora - DANFE NF-e autorizada", "www.nfe.fazenda.gov.br/portal"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  EXPECT_EQ(text.find("06/03/2026"), std::string::npos) << "never the UTC day";
  // The item has no vDesc: its DESC. column reads 0,00 right after V. TOTAL.
  EXPECT_NE(text.find("10,50 21,00 0,00"), std::string::npos) << text;
  // zbarimg prints one type:data line per symbol, so this expects exactly one Code 128 holding the
  // key.
  EXPECT_EQ(barcodes(pdf), "CODE-128:" + invoiceKey() + "\n");
}

TEST_F(Nfe55DanfeTest, ManyItemsFlowOverPagesWithTheHeaderOnEachAndTheAdditionalDataOnTheLast) {
  Invoice many;
  // 150 items with long descriptions force at least three pages.
  many.items = 150;
  // Long names wrap inside their cells and make the rows taller.
  many.description = "Descricao longa de produto que ocupa varias linhas na coluna";
  const Pdf pdf(generate(ledgerRow(invoiceXml(many))));
  const int m = pdf.pages();
  ASSERT_GE(m, 3);
  std::string all;
  for (int k = 1; k <= m; ++k) {
    const std::string text = pdf.page(k);
    const std::string of = std::to_string(k) + "/" + std::to_string(m);
    EXPECT_NE(text.find("Folha " + of), std::string::npos) << k;
    EXPECT_NE(text.find("Pagina " + std::to_string(k) + " de " + std::to_string(m)), std::string::npos) << k;
    EXPECT_NE(text.find("CODIGO"), std::string::npos) << k;
    // The additional data must appear only on the last page, and the receipt stub only on the
    // first.
    EXPECT_EQ(text.find("DADOS ADICIONAIS") != std::string::npos, k == m) << k;
    EXPECT_EQ(text.find("RECEBEMOS DE") != std::string::npos, k == 1) << k;
    // Every item code on this page has the start of its description on it too.
    for (int i = 1; i <= many.items; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "C%04d", i);
      // A code is recorded only when its description starts right after it on the same page.
      if (text.find(std::string(code) + " Descricao") != std::string::npos) all += std::string(code) + ";";
    }
  }
  for (int i = 1; i <= many.items; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%04d;", i);
    // Each code must have been recorded on some page, so no item row is split between pages.
    EXPECT_NE(all.find(code), std::string::npos) << code << " not whole on one page";
  }
}

TEST_F(Nfe55DanfeTest, PrefixedElementsReadTheSameAndDuplicatesFillRowsOfThree) {
  Invoice prefixed;
  prefixed.prefix = "nfe:";
  const std::string plain = Pdf(generate(ledgerRow(invoiceXml({})))).page(1);
  // The prefixed and plain invoices must give identical page text, since Source matches local
  // names.
  EXPECT_EQ(Pdf(generate(ledgerRow(invoiceXml(prefixed)))).page(1), plain);
  // No cobr: no duplicates block at all.
  Invoice noCobr;
  noCobr.cobr = false;
  EXPECT_NE(plain.find("FATURA / DUPLICATAS"), std::string::npos);
  // Without cobr there are no duplicates, and the whole section heading disappears.
  EXPECT_EQ(Pdf(generate(ledgerRow(invoiceXml(noCobr)))).page(1).find("FATURA / DUPLICATAS"), std::string::npos);

  // A declared external entity is never fetched: its reference reads as empty.
  testkit::TempDir dir;
  testkit::writeFile(dir / "secret.txt", "SEGREDO-LOCAL");
  std::string withEntity = invoiceXml({});
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // Adds a DOCTYPE declaring an entity that points at the local file just written.
  withEntity.replace(0, declaration.size(),
                     declaration + "<!DOCTYPE nfeProc [<!ENTITY segredo SYSTEM \"file://" + (dir / "secret.txt").string() +
                         "\">]>");
  const std::string marker = "Orcamento Velmora 123";
  // The entity is referenced in infCpl, right after the quote marker.
  withEntity.replace(withEntity.find(marker), marker.size(), marker + " &segredo;");
  const std::string text = Pdf(generate(ledgerRow(withEntity))).page(1);
  EXPECT_NE(text.find("Orçamento nº 123"), std::string::npos);
  // The marker is still rewritten, but the file's text never reaches the page.
  EXPECT_EQ(text.find("SEGREDO-LOCAL"), std::string::npos);
}

TEST_F(Nfe55DanfeTest, LogoAsDataUrlOrBareTextAndLeftOutAtItsLimit) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const std::string bytes(png.constData(), static_cast<size_t>(png.size()));
  const auto withLogo = [&](const std::string& preference) {
    // The logo is kept in the settings table under this key and read back through the company
    // preferences.
    store().database().run("INSERT OR REPLACE INTO settings(key, value) VALUES ('company_quote_logo_base64', ?)",
                           {preference});
    return generate(ledgerRow(invoiceXml({})));
  };
  const auto images = [](const std::string& pdfBytes) {
    const std::string list = Pdf(pdfBytes).tool("pdfimages", {"-list"});
    // pdfimages -list prints two heading lines, then one line per embedded image.
    return std::count(list.begin(), list.end(), '\n') - 2;  // two heading lines
  };
  const std::string bare = withLogo(contract::base64Encode(bytes));
  EXPECT_EQ(images(bare), 1);
  // A data URL and bare base64 of the same bytes must give byte-identical PDFs.
  EXPECT_EQ(withLogo("data:image/png;base64," + contract::base64Encode(bytes)), bare);
  // Trailing bytes after the image's end still decode; the limit is on the bytes.
  EXPECT_EQ(images(withLogo(contract::base64Encode(bytes + std::string(1'499'999 - bytes.size(), '\0')))), 1);
  // At 1,500,000 bytes the logo is left out and the document still generates.
  EXPECT_EQ(images(withLogo(contract::base64Encode(bytes + std::string(1'500'000 - bytes.size(), '\0')))), 0);
  // Text that is not base64 gives no image.
  EXPECT_EQ(images(withLogo("não é base64")), 0);
}

TEST_F(Nfe55DanfeTest, FontsFromTheWindowsFolderElseTheStandardFont) {
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  testkit::TempDir windows;
  std::filesystem::create_directories(windows / "Fonts");
  // Liberation Sans files are copied under the Windows file names the generator looks for in
  // WINDIR's Fonts folder.
  std::filesystem::copy_file(liberation / "LiberationSans-Regular.ttf", windows / "Fonts" / "arial.ttf");
  std::filesystem::copy_file(liberation / "LiberationSans-Bold.ttf", windows / "Fonts" / "arialbd.ttf");
  const auto fonts = [&](const std::filesystem::path& windir) {
    // WINDIR is set only for the one generate call inside this guard.
    testkit::EnvGuard guard("WINDIR", windir.string());
    return Pdf(generate(ledgerRow(invoiceXml({})))).tool("pdffonts", {});
  };
  const std::string both = fonts(windows.path());
  EXPECT_NE(both.find("LiberationSans-Bold"), std::string::npos) << both;
  EXPECT_NE(both.find("TrueType"), std::string::npos) << both;
  EXPECT_EQ(both.find("Helvetica"), std::string::npos) << both;
  // Without the bold file the regular face serves for bold text too.
  std::filesystem::remove(windows / "Fonts" / "arialbd.ttf");
  const std::string regular = fonts(windows.path());
  EXPECT_NE(regular.find("LiberationSans"), std::string::npos) << regular;
  EXPECT_EQ(regular.find("Bold"), std::string::npos) << regular;
  EXPECT_EQ(regular.find("Helvetica"), std::string::npos) << regular;
  testkit::TempDir empty;
  // A folder without fonts falls back to the standard Helvetica.
  EXPECT_NE(fonts(empty.path()).find("Helvetica"), std::string::npos);
}

TEST_F(Nfe55DanfeTest, PrintingSendsTheSameBytesToAnyPrinterAndWritesNothing) {
  const Json row = ledgerRow(invoiceXml({}));
  const std::string bytes = generate(row);
  // A second printer reporting 80 by 297 mm paper must still receive the same A4 bytes and
  // proposed format.
  for (const pdf::PageFormat printer : {pdf::PageFormat{595.28, 841.89}, pdf::PageFormat{pdf::mm(80), pdf::mm(297)}}) {
    PdvPrintSink sink(printer);
    EXPECT_TRUE(PdvNfe55Danfe(store()).print(row, sink));
    const auto printed = sink.printed();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].name, "DANFE NF-e 55 autorizada");
    EXPECT_EQ(printed[0].bytes, bytes);
    EXPECT_DOUBLE_EQ(printed[0].requested.width, 595.28);
    EXPECT_DOUBLE_EQ(printed[0].requested.height, 841.89);
    EXPECT_DOUBLE_EQ(printed[0].requested.left, pdf::mm(20));
  }
  // A sink built with nullopt acts as a cancelled dialog: print returns false and nothing is
  // printed.
  PdvPrintSink cancelled(std::nullopt);
  EXPECT_FALSE(PdvNfe55Danfe(store()).print(row, cancelled));
  EXPECT_TRUE(cancelled.printed().empty());
}

// An invoice reserved by the issue service, signed by the engine's NF-e 55 mode and
// authorised by the fake tax authority, printed by `pdvctl nfe55 action=danfe`.
TEST_F(Nfe55DanfeTest, AnInvoiceAuthorisedByTheEnginePrintsThroughPdvctl) {
  using namespace nfe55_testing;
  insertProfile(store().database());
  PdvNfe55IssueService service(store());
  Json d = draft("q-42");
  d["itens"] = Json::array({item("P1", 2, 2500, 5000)});
  d["subtotal_centavos"] = 5000;
  d["desconto_centavos"] = 0;
  d["total_centavos"] = 5000;
  // Reserves number 42 for quote q-42, which the DANFE is later expected to print as 000000042.
  const auto reserved = service.reserve(admin, "homologacao", d, changed(form(), "pagamento", "01"), 1, 42,
                                        store().company(), *service.issuerProfile());
  ASSERT_EQ(reserved.numero, 42);

  // Runs the fiscal engine in the namespace with the test certificate, feeding the request on
  // standard input and parsing its JSON answer.
  const auto engine = [](testkit::FiscalNamespace& ns, Json request) {
    request["certificate_path"] = danfe_testing::certFile();
    request["certificate_password"] = danfe_testing::certPassword();
    request["emitente_cnpj"] = store_testing::kWindowCnpj;
    request["uf"] = "SP";
    request["ambiente"] = "homologacao";
    testkit::ProcessOptions options;
    options.input = request.dump();
    options.timeout = std::chrono::seconds(120);
    const auto r = ns.run(testkit::binDir() / "brantel_sorvane", {"--sorvane-nfe55"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return Json::parse(r.out, nullptr, false);
  };
  testkit::FiscalNamespace ns;
  const Json prepared = engine(ns, {{"acao", "preparar"}, {"documento", reserved.request}});
  ASSERT_EQ(prepared.value("ok", false), true) << prepared.dump();
  const std::string key = prepared["documento"]["chave_acesso"];
  const Json sent =
      engine(ns, {{"acao", "transmitir"}, {"chave_acesso", key}, {"xml_assinado", prepared["documento"]["xml_assinado"]}});
  ASSERT_EQ(sent["fiscal"].value("autorizada", false), true) << sent.dump();
  // Marks the ledger row authorised by hand, copying in the engine's key, protocol and XML, so the
  // danfe action accepts it.
  store().database().run(
      "UPDATE pdv_nfe55_ledger SET state='autorizada', access_key=?, protocolo=?, signed_xml=?, protocol_xml=? "
      "WHERE quote_id='q-42'",
      {key, sent["fiscal"]["protocolo"], prepared["documento"]["xml_assinado"], sent["fiscal"]["xml_protocolado"]});

  testkit::TempDir out;
  // Generates through the command-line action, which writes the PDF to out.
  const Json answer = run({"nfe55", "action=danfe", "key=" + key, "out=" + (out / "danfe.pdf").string()});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  const Pdf pdf(testkit::readFile(out / "danfe.pdf"));
  EXPECT_EQ(pdf.pages(), 1);
  EXPECT_NE(pdf.page(1).find("000000042"), std::string::npos);
  EXPECT_EQ(barcodes(pdf), "CODE-128:" + key + "\n");
  // A key one character short is refused by the action itself, and no file is written.
  EXPECT_EQ(run({"nfe55", "action=danfe", "key=" + key.substr(1), "out=" + (out / "x.pdf").string()}, 1)["error"],
            "Chave da NF-e 55 invalida.");
  EXPECT_FALSE(std::filesystem::exists(out / "x.pdf"));
}

}  // namespace
}  // namespace velmora
