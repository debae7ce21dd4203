/*
 * Tests the reading side of ReceiptImportService: parseXml on single documents and prepareFiles on
 * loose files and ZIP archives written to a temporary folder. Doc::text assembles a processed
 * nfeProc document whose infNFe Id, infProt chNFe and check digit agree, so each case swaps only
 * the part it tests. docNumbered gives documents distinct keys so that several can share one
 * selection. Refusals are compared by their message through testkit::failure. The preparation
 * tests check drafts, warnings in reading order, and the size and count limits.
 */
#include "app/history/receipt_import_service.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "contract/access_key.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora {
namespace {

const std::string kKey43 = "3524011122233300018165001000000123100000001";
// The check digit comes from the contract's own accessKeyDV, so Id and chNFe carry a 44-digit key
// that parseXml accepts.
const std::string kKey = kKey43 + contract::accessKeyDV(kKey43);

std::string det(const std::string& code, const std::string& gtin, const std::string& name,
                const std::string& quantity = "2.0000", const std::string& unit = "5.25",
                const std::string& total = "10.50") {
  return "<det nItem=\"1\"><prod><cProd>" + code + "</cProd><cEAN>" + gtin + "</cEAN><xProd>" + name +
         "</xProd><NCM>09012100</NCM><CEST>1234567</CEST><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + quantity +
         "</qCom><vUnCom>" + unit + "</vUnCom><vProd>" + total +
         "</vProd></prod><imposto><ICMS><ICMS00><orig>0</orig></ICMS00></ICMS></imposto></det>";
}

// An authorised document of our own making; every part can be changed by a case.
struct Doc {
  // Kept apart from the root so the DOCTYPE case can replace the prolog alone.
  std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // parseXml needs the "NFe" prefix; the "no prefix" case drops it and is refused.
  std::string id = "NFe" + kKey;
  std::string model = "65", number = "123", series = "1";
  // The CNPJ is written with punctuation; the draft keeps only its digits, 11222333000181.
  std::string emit = "<emit><CNPJ>11.222.333/0001-81</CNPJ><xNome>Loja Velmora</xNome></emit>";
  // The CPF and phone are written with punctuation; only digits reach consumerDocument and
  // consumerPhone.
  std::string dest =
      "<dest><CPF>529.982.247-25</CPF><xNome>Maria Souza</xNome><enderDest><fone>(11) 98765-4321</fone>"
      "</enderDest></dest>";
  // The "&amp;" in the first name checks entity decoding: the description holds "&", but taxText
  // keeps the raw "&amp;". "SEM GTIN" gives an empty barcode.
  std::string dets = det("A1", "7891000315507", "Café &amp; Cia") + det("B2", "SEM GTIN", "Pão");
  // 12.50 must come out as 1250 cents in totalCents.
  std::string totals = "<ICMSTot><vNF>12.50</vNF></ICMSTot>";
  // chNFe must equal the Id key. cStat 100 is accepted and 110 refused, and the nProt text becomes
  // the draft's protocol.
  std::string protocol = "<infProt><chNFe>" + kKey + "</chNFe><cStat>100</cStat><nProt>135240000012345</nProt></infProt>";

  std::string text() const {
    return prolog + "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"" + id +
           "\" versao=\"4.00\"><ide><mod>" + model + "</mod><serie>" + series + "</serie><nNF>" + number +
           "</nNF><dhEmi>2024-01-10T10:00:00-03:00</dhEmi></ide>" + emit + dest + dets + "<total>" + totals +
           "</total></infNFe></NFe><protNFe versao=\"4.00\">" + protocol + "</protNFe></nfeProc>";
  }
  // The same document with every element name carrying the prefix "n:".
  std::string prefixed() const {
    // Only tag names that start with a letter gain "n:". "<?xml" and "<!" start with other
    // characters, so the prolog stays as it is.
    std::string t = std::regex_replace(text(), std::regex("<(/?)([A-Za-z])"), "<$1n:$2");
    // The default namespace becomes a binding of the "n" prefix, so the prefixed tags stay in the
    // same namespace.
    return std::regex_replace(t, std::regex("xmlns="), "xmlns:n=");
  }
};

// The class holds no state, so one const instance serves every test.
const ReceiptImportService kService;

std::string refusal(const Doc& doc) {
  // Returns the message the parse fails with, so each case compares the refusal text.
  return testkit::failure([&] { kService.parseXml(doc.text()); });
}

TEST(HistoryReceiptImport, ReadsAProcessedDocumentAlikeWithOrWithoutPrefixes) {
  const Doc doc;
  const ImportedReceiptDraft draft = kService.parseXml(doc.text());
  EXPECT_EQ(draft.accessKey, kKey);
  EXPECT_EQ(draft.model, "65");
  EXPECT_EQ(draft.number, 123);
  EXPECT_EQ(draft.series, "1");
  EXPECT_EQ(draft.issuerDocument, "11222333000181");
  EXPECT_EQ(draft.issuerName, "Loja Velmora");
  EXPECT_EQ(draft.issuedAt, "2024-01-10T10:00:00-03:00");
  EXPECT_EQ(draft.totalCents, 1250);
  EXPECT_EQ(draft.protocol, "135240000012345");
  // The draft keeps the input text unchanged, prolog included.
  EXPECT_EQ(draft.xml, doc.text());
  EXPECT_EQ(draft.consumerDocument, "52998224725");
  EXPECT_EQ(draft.consumerName, "Maria Souza");
  EXPECT_EQ(draft.consumerPhone, "11987654321");
  ASSERT_EQ(draft.lines.size(), 2u);
  const ReceiptLine& first = draft.lines[0];
  EXPECT_EQ(first.sourceCode, "A1");
  EXPECT_EQ(first.description, "Café & Cia");
  EXPECT_EQ(first.barcode, "7891000315507");
  EXPECT_EQ(first.ncm, "09012100");
  EXPECT_EQ(first.cest, "1234567");
  EXPECT_EQ(first.cfop, "5102");
  EXPECT_EQ(first.unit, "UN");
  // "2.0000" is parsed as a number, not compared as text.
  EXPECT_EQ(first.quantity, 2.0);
  EXPECT_EQ(first.unitCents, 525);
  EXPECT_EQ(first.totalCents, 1050);
  EXPECT_EQ(first.taxText, det("A1", "7891000315507", "Café &amp; Cia"));
  // The second item's cEAN is "SEM GTIN", which is not a valid GTIN and so leaves the barcode
  // empty.
  EXPECT_EQ(draft.lines[1].barcode, "");

  // The same document with prefixed tags must give the same values, so lookups go by local name.
  const ImportedReceiptDraft prefixed = kService.parseXml(doc.prefixed());
  EXPECT_EQ(prefixed.accessKey, draft.accessKey);
  EXPECT_EQ(prefixed.number, draft.number);
  EXPECT_EQ(prefixed.issuerDocument, draft.issuerDocument);
  EXPECT_EQ(prefixed.totalCents, draft.totalCents);
  EXPECT_EQ(prefixed.consumerPhone, draft.consumerPhone);
  ASSERT_EQ(prefixed.lines.size(), 2u);
  EXPECT_EQ(prefixed.lines[0].description, first.description);
  EXPECT_EQ(prefixed.lines[0].barcode, first.barcode);
  EXPECT_EQ(prefixed.lines[0].totalCents, first.totalCents);
  EXPECT_EQ(prefixed.lines[0].taxText.substr(0, 24), "<n:det nItem=\"1\"><n:prod");

  Doc cancelledLater;  // cStat 150: authorised out of time
  cancelledLater.protocol = "<infProt><chNFe>" + kKey + "</chNFe><cStat>150</cStat><nProt>1</nProt></infProt>";
  // Both cStat 100 and 150 are accepted.
  EXPECT_EQ(kService.parseXml(cancelledLater.text()).protocol, "1");
}

TEST(HistoryReceiptImport, RefusesADocumentWithItsReason) {
  const std::string protocolRefusal =
      "Somente XMLs com protocolo de autorização válido podem entrar no histórico de cupons.";
  std::string otherKey43 = kKey43;
  // Changing the last digit and recomputing its check digit gives a different but well-formed key.
  // Only the mismatch with the Id is then under test.
  otherKey43[42] = '2';
  // Adds 1, modulo 10, to the correct check digit. For example, 7 becomes 8 and 9 becomes 0.
  const std::string wrongDigit = kKey43 + std::to_string((kKey.back() - '0' + 1) % 10);
  struct Case {
    const char* what;
    std::function<void(Doc&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"model 57", [](Doc& d) { d.model = "57"; }, "Modelo fiscal não suportado: 57"},
      {"no model", [](Doc& d) { d.model = ""; }, "Modelo fiscal não suportado: "},
      {"43 digits", [&](Doc& d) { d.id = "NFe" + kKey43; }, "Chave de acesso inválida."},
      {"no prefix", [](Doc& d) { d.id = kKey; }, "Chave de acesso inválida."},
      {"wrong check digit", [&](Doc& d) { d.id = "NFe" + wrongDigit; }, "Chave de acesso inválida."},
      {"protocol of another key",
       [&](Doc& d) {
         d.protocol = "<infProt><chNFe>" + otherKey43 + contract::accessKeyDV(otherKey43) +
                      "</chNFe><cStat>100</cStat><nProt>1</nProt></infProt>";
       },
       protocolRefusal},
      {"cStat 110",
       [](Doc& d) { d.protocol = "<infProt><chNFe>" + kKey + "</chNFe><cStat>110</cStat><nProt>1</nProt></infProt>"; },
       protocolRefusal},
      {"no protocol number",
       [](Doc& d) { d.protocol = "<infProt><chNFe>" + kKey + "</chNFe><cStat>100</cStat><nProt> </nProt></infProt>"; },
       protocolRefusal},
      {"no infProt", [](Doc& d) { d.protocol = ""; }, protocolRefusal},
      {"number 0", [](Doc& d) { d.number = "0"; }, "Emitente, série ou número inválido."},
      {"number in letters", [](Doc& d) { d.number = "12a"; }, "Emitente, série ou número inválido."},
      {"no series", [](Doc& d) { d.series = ""; }, "Emitente, série ou número inválido."},
      {"no issuer", [](Doc& d) { d.emit = "<emit><xNome>X</xNome></emit>"; }, "Emitente, série ou número inválido."},
      {"det without prod", [](Doc& d) { d.dets = "<det><imposto/></det>"; }, "Item fiscal sem produto."},
      {"item without name", [](Doc& d) { d.dets = det("A1", "", " "); }, "Item sem nome ou código de origem."},
      {"item without code", [](Doc& d) { d.dets = det("", "", "X"); }, "Item sem nome ou código de origem."},
      {"quantity 0", [](Doc& d) { d.dets = det("A", "", "X", "0"); }, "Quantidade inválida."},
      {"quantity -1", [](Doc& d) { d.dets = det("A", "", "X", "-1"); }, "Quantidade inválida."},
      {"quantity in letters", [](Doc& d) { d.dets = det("A", "", "X", "dois"); }, "Quantidade inválida."},
      {"quantity nan", [](Doc& d) { d.dets = det("A", "", "X", "nan"); }, "Quantidade inválida."},
      {"unit price with a comma", [](Doc& d) { d.dets = det("A", "", "X", "1", "5,25"); }, "Valor monetário inválido."},
      {"no ICMSTot", [](Doc& d) { d.totals = ""; }, "Valor monetário inválido."},
      {"no vNF", [](Doc& d) { d.totals = "<ICMSTot><vProd>1</vProd></ICMSTot>"; }, "Valor monetário inválido."},
      {"no det", [](Doc& d) { d.dets = ""; }, "XML não contém itens."},
      {"DOCTYPE with an entity",
       [](Doc& d) { d.prolog = "<?xml version=\"1.0\"?><!DOCTYPE nfeProc [<!ENTITY e \"x\">]>"; },
       "XML com DOCTYPE não é aceito."},
  };
  // Each case starts from a fresh valid Doc, so only its own change can cause the refusal.
  for (const auto& c : cases) {
    Doc doc;
    c.change(doc);
    EXPECT_EQ(refusal(doc), c.message) << c.what;
  }
  // Has an NFe element but no infNFe inside it.
  EXPECT_EQ(testkit::failure([] { kService.parseXml("<nfeProc><NFe/></nfeProc>"); }), "XML sem infNFe.");
  const std::string syntax = testkit::failure([] { kService.parseXml("<nfeProc>"); });
  // rfind at position 0 tests for a prefix; the rest of the message is the parser's own text.
  EXPECT_EQ(syntax.rfind("XML inválido: ", 0), 0u) << syntax;
}

TEST(HistoryReceiptImport, MoneyIsReadStrictlyAndRoundedHalfAwayFromZero) {
  // Half away from zero: 0.125 gives 13. 1.005 gives 100 and 0.994 gives 99. Surrounding spaces
  // are ignored, and an exponent is accepted, so 1e2 gives 10000.
  const std::pair<std::string, std::int64_t> amounts[] = {
      {"0.125", 13}, {"10", 1000}, {"1.005", 100}, {" 2.50 ", 250}, {"1e2", 10000}, {"0.994", 99},
  };
  for (const auto& [value, cents] : amounts) {
    Doc doc;
    // The same text is used for the unit price and the total, so both fields go through the same
    // conversion.
    doc.dets = det("A", "", "X", "1", value, value);
    const ImportedReceiptDraft draft = kService.parseXml(doc.text());
    EXPECT_EQ(draft.lines[0].totalCents, cents) << value;
    EXPECT_EQ(draft.lines[0].unitCents, cents) << value;
  }
  // Refused are a decimal comma, hexadecimal, infinity, NaN, empty text, two dots, a currency
  // sign, an exponent past double range, and 1e20, whose 1e22 cents would not fit in an int64.
  for (const std::string value : {"1,50", "0x10", "inf", "nan", "", "1.2.3", "1e400", "1e20", "R$ 1"}) {
    Doc doc;
    doc.dets = det("A", "", "X", "1", "1", value);
    EXPECT_EQ(refusal(doc), "Valor monetário inválido.") << value;
    // The Doc is reset so the vNF check runs with valid items.
    doc = Doc();
    doc.totals = "<ICMSTot><vNF>" + value + "</vNF></ICMSTot>";
    EXPECT_EQ(refusal(doc), "Valor monetário inválido.") << value;
  }
}

TEST(HistoryReceiptImport, KeepsOnlyValidGtins) {
  // Eleven digits is no GTIN length, and 7891000315508 has a wrong check digit. The lengths 8, 12,
  // 13 and 14 are accepted, and punctuation is dropped before the check.
  const std::pair<std::string, std::string> codes[] = {
      {"SEM GTIN", ""},           {"12345678901", ""},       {"7891000315508", ""},
      {"96385074", "96385074"},   {"036000291452", "036000291452"},
      {"7891000315507", "7891000315507"}, {"17891000315504", "17891000315504"},
      {"789-1000-31550-7", "7891000315507"},
  };
  for (const auto& [cean, barcode] : codes) {
    Doc doc;
    doc.dets = det("A", cean, "X");
    EXPECT_EQ(kService.parseXml(doc.text()).lines[0].barcode, barcode) << cean;
  }
}

TEST(HistoryReceiptImport, PlaceholderConsumersAreNotIdentified) {
  struct Case {
    std::string dest;
    std::string document, name, phone;
  };
  // Every case carries a phone, so an empty phone in the expectations means the whole consumer was
  // dropped, not just the phone.
  auto dest = [](const std::string& ids, const std::string& name) {
    return "<dest>" + ids + "<xNome>" + name + "</xNome><enderDest><fone>11 3333-4444</fone></enderDest></dest>";
  };
  // The name check ignores case, accents and trailing text ("NÃO IDENTIFICADO - balcão"). A CPF of
  // repeated digits and one with a wrong check digit are refused. An empty CPF gives way to the
  // CNPJ that follows it.
  const Case cases[] = {
      {dest("<CPF>52998224725</CPF>", "Consumidor final"), "", "", ""},
      {dest("<CPF>52998224725</CPF>", "não identificado"), "", "", ""},
      {dest("<CPF>52998224725</CPF>", "NÃO IDENTIFICADO - balcão"), "", "", ""},
      {dest("<CPF>52998224725</CPF>", "cliente final"), "", "", ""},
      {dest("<CPF>52998224725</CPF>", ""), "", "", ""},
      {dest("<CPF>11111111111</CPF>", "João"), "", "", ""},
      {dest("<CPF>52998224724</CPF>", "João"), "", "", ""},
      {"", "", "", ""},
      {dest("<CPF></CPF><CNPJ>11.222.333/0001-81</CNPJ>", "Mercado Bom"), "11222333000181", "Mercado Bom",
       "1133334444"},
      {dest("<CPF>52998224725</CPF>", "Ana Consumidora"), "52998224725", "Ana Consumidora", "1133334444"},
  };
  for (const auto& c : cases) {
    Doc doc;
    doc.dest = c.dest;
    const ImportedReceiptDraft draft = kService.parseXml(doc.text());
    EXPECT_EQ(draft.consumerDocument, c.document) << c.dest;
    EXPECT_EQ(draft.consumerName, c.name) << c.dest;
    EXPECT_EQ(draft.consumerPhone, c.phone) << c.dest;
  }
}

// A ZIP of our own: entries (name, content); a name ending in "/" is a folder.
void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE replaces any archive already at the path.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    // A folder entry carries no data; the tests use one to check that folders produce no warning.
    if (name.back() == '/') {
      ASSERT_GE(zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // With freep set to 0, libzip does not take the buffer, and it reads the data only at
    // zip_close. The entries must therefore outlive the loop, which they do as the caller's
    // vector.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  // Entries are written at close, so this is where a write failure shows.
  ASSERT_EQ(zip_close(zip), 0);
}

Doc docNumbered(int n) {
  Doc doc;
  // Puts n, zero-padded to nine digits, in place of the key's digits 26 to 34, which are the
  // document number in the access key layout. For example, n=7 gives "000000007". The check digit
  // is recomputed, so each n gives a valid, distinct key.
  const std::string key43 = kKey43.substr(0, 25) + std::string(9 - std::to_string(n).size(), '0') +
                            std::to_string(n) + kKey43.substr(34);
  const std::string key = key43 + contract::accessKeyDV(key43);
  doc.id = "NFe" + key;
  doc.number = std::to_string(n);
  // chNFe follows the new key; otherwise the protocol check would refuse the document.
  doc.protocol = "<infProt><chNFe>" + key + "</chNFe><cStat>100</cStat><nProt>1</nProt></infProt>";
  return doc;
}

TEST(HistoryReceiptImport, PreparesFilesAndArchivesWithWarningsInOrder) {
  testkit::TempDir dir;
  const Doc a = docNumbered(1);
  Doc b = docNumbered(2);
  // Shares A1 with document a (same issuer, code and barcode). C3 has no GTIN and a name padded
  // with spaces.
  b.dets = det("A1", "7891000315507", "Café &amp; Cia") + det("C3", "", "  Água Mineral ");
  testkit::writeFile(dir / "a.xml", a.text());
  // The same key with prefixed tags is still a duplicate of a.xml, so keys are compared after
  // reading, not as file text.
  testkit::writeFile(dir / "copy-of-a.xml", a.prefixed());
  testkit::writeFile(dir / "notes.txt", "notas");
  // The byte 0xE7 alone is not valid UTF-8.
  testkit::writeFile(dir / "latin1.xml", "<a>\xE7</a>");
  // On POSIX the backslash belongs to the file name, yet the warning shows "win.XML". The name
  // after a backslash is taken, and upper-case extensions are accepted.
  testkit::writeFile(dir / "x\\win.XML", "<nfeProc/>");
  // The folder entry and readme.txt inside the archive produce no warning, unlike the loose
  // notes.txt.
  writeZip(dir / "pack.ZIP", {{"old/", ""},
                              {"old/B.XML", b.text()},
                              {"old/readme.txt", "texto"},
                              {"old/a-again.xml", a.text()},
                              {"big.xml", std::string(4 * 1024 * 1024 + 1, ' ')}});

  const ReceiptImportPreview preview = kService.prepareFiles(
      {(dir / "a.xml").string(), (dir / "copy-of-a.xml").string(), (dir / "notes.txt").string(),
       (dir / "latin1.xml").string(), (dir / "x\\win.XML").string(), (dir / "pack.ZIP").string()});
  ASSERT_EQ(preview.drafts.size(), 2u);
  EXPECT_EQ(preview.drafts[0].number, 1);
  EXPECT_EQ(preview.drafts[0].xml, a.text());
  EXPECT_EQ(preview.drafts[1].number, 2);
  EXPECT_EQ(preview.warnings, (std::vector<std::string>{
                                  "copy-of-a.xml: cupom duplicado no próprio lote.",
                                  "notes.txt: selecione XML ou ZIP.",
                                  "latin1.xml: XML não está em UTF-8.",
                                  "win.XML: XML sem infNFe.",
                                  "old/a-again.xml: cupom duplicado no próprio lote.",
                                  "big.xml: XML maior que 4 MB.",
                              }));
  // Two items from a, two from b.
  EXPECT_EQ(preview.items(), 4);
  // A1 twice (same issuer, code and barcode) counts once; B2, C3 by their descriptions.
  EXPECT_EQ(preview.uniqueProducts(), 3);
}

TEST(HistoryReceiptImport, SizeLimitsOfDocumentsFilesAndTheSelection) {
  testkit::TempDir dir;
  const std::int64_t fourMb = ReceiptImportService::kMaxDocumentBytes;
  std::string exact = docNumbered(1).text();
  // Pads with newlines to exactly kMaxDocumentBytes, which is still accepted.
  exact.append(static_cast<size_t>(fourMb) - exact.size(), '\n');
  testkit::writeFile(dir / "exact.xml", exact);
  // Exceeds 4 MB and becomes a warning, while the other file's draft stays.
  testkit::writeFile(dir / "over.xml", docNumbered(2).text() + std::string(static_cast<size_t>(fourMb), '\n'));
  ReceiptImportPreview preview = kService.prepareFiles({(dir / "exact.xml").string(), (dir / "over.xml").string()});
  ASSERT_EQ(preview.drafts.size(), 1u);
  EXPECT_EQ(preview.drafts[0].number, 1);
  EXPECT_EQ(preview.warnings, std::vector<std::string>{"over.xml: XML maior que 4 MB."});

  // 64 MB is a file's limit; one byte more refuses the whole preparation.
  const std::filesystem::path big = dir / "big.xml";
  testkit::writeFile(big, "");
  // resize_file pads with zero bytes. At exactly 64 MB the file passes the file limit and is then
  // refused as a document over 4 MB.
  std::filesystem::resize_file(big, static_cast<std::uintmax_t>(ReceiptImportService::kMaxFileBytes));
  preview = kService.prepareFiles({big.string()});
  EXPECT_EQ(preview.warnings, std::vector<std::string>{"big.xml: XML maior que 4 MB."});
  std::filesystem::resize_file(big, static_cast<std::uintmax_t>(ReceiptImportService::kMaxFileBytes) + 1);
  // One byte more fails the whole call, even though exact.xml alone would be read.
  EXPECT_EQ(testkit::failure([&] { kService.prepareFiles({(dir / "exact.xml").string(), big.string()}); }),
            "Arquivo excede 64 MB.");

  // The 2,501st document refuses the selection, even when every earlier one was refused.
  std::vector<std::pair<std::string, std::string>> entries;
  // Exactly kMaxDocuments entries, each refused for lacking infNFe, which still fits the limit.
  for (int i = 0; i < 2500; ++i) entries.emplace_back("n" + std::to_string(i) + ".xml", "<a/>");
  writeZip(dir / "many.zip", entries);
  preview = kService.prepareFiles({(dir / "many.zip").string()});
  EXPECT_EQ(preview.warnings.size(), 2500u);
  // The extra XML after the 2,500 is the 2,501st document counted, so the whole selection fails.
  EXPECT_EQ(testkit::failure([&] { kService.prepareFiles({(dir / "many.zip").string(), (dir / "exact.xml").string()}); }),
            "Lote excedeu limite de segurança (2500 XMLs ou 64 MB).");
}

TEST(HistoryReceiptImport, UnreadableFilesRefuseTheSelection) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "fake.zip", "isto não é um zip");
  const std::string zip = testkit::failure([&] { kService.prepareFiles({(dir / "fake.zip").string()}); });
  // Only the prefix is fixed; the rest comes from the ZIP library.
  EXPECT_EQ(zip.rfind("Não foi possível ler o ZIP fake.zip: ", 0), 0u) << zip;
  EXPECT_EQ(testkit::failure([&] { kService.prepareFiles({(dir / "missing.xml").string()}); }),
            "Não foi possível ler missing.xml: arquivo ou pasta não encontrado.");
}

TEST(HistoryReceiptImport, BlankNamesAndForgedEntrySizes) {
  testkit::TempDir dir;
  // A blank name part is read as "importacao.xml".
  testkit::writeFile(dir / " ", "<a/>");
  // The file name is only a space.
  EXPECT_EQ(kService.prepareFiles({(dir / " ").string()}).warnings,
            std::vector<std::string>{"importacao.xml: XML sem infNFe."});

  // An entry whose directory says 1,000 bytes but that inflates to 70 MB: the limit holds
  // while inflating, so it is a 4 MB warning and its bytes never count against the selection.
  const std::filesystem::path forged = dir / "forged.zip";
  // 70 MB of spaces compresses to a small entry, so the archive stays well under the file limit.
  writeZip(forged, {{"forged.xml", std::string(70u * 1024 * 1024, ' ')}, {"a.xml", docNumbered(1).text()}});
  std::string bytes = testkit::readFile(forged);
  auto patchSize = [&](const std::string& signature, size_t offset) {
    // The first match is the first entry's header, since forged.xml was added before a.xml.
    const size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    const unsigned char size[4] = {0xE8, 0x03, 0, 0};  // 1000
    bytes.replace(at + offset, 4, reinterpret_cast<const char*>(size), 4);
  };
  // Offset 22 of a ZIP local header holds the uncompressed size.
  patchSize("PK\x03\x04", 22);  // the first entry's local header
  // Offset 24 of a central directory record holds the uncompressed size; both are patched so the
  // two headers agree on 1,000.
  patchSize("PK\x01\x02", 24);  // and its central directory record
  testkit::writeFile(forged, bytes);
  const ReceiptImportPreview preview = kService.prepareFiles({forged.string()});
  EXPECT_EQ(preview.warnings, std::vector<std::string>{"forged.xml: XML maior que 4 MB."});
  ASSERT_EQ(preview.drafts.size(), 1u);
  // The entry after the forged one is still read, so the forged entry did not stop the archive.
  EXPECT_EQ(preview.drafts[0].number, 1);
}

}  // namespace
}  // namespace velmora
