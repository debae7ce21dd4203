/*
 * Builds the DANFE PDF from one ledger row. readRow checks the row's state, key, protocol and
 * signed XML, then resolves the XML's elements once into a Document of element indices, with -1
 * for absent. body, header and footer turn those into pdf elements. pdf::flow lays them out over
 * A4 pages and asks for a header and a footer with each page number and the page count. Source
 * wraps the parsed XML in lookups that accept a missing parent, so optional blocks print as blank
 * cells. job wraps the bytes of one generate call in a print job, and print hands that job to a
 * port.
 */
#include "app/nfe55/pdv_nfe55_danfe.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <array>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/text.h"
#include "app/common/xml_reader.h"
#include "app/printing/pdv_pdf_blocks.h"
#include "app/printing/pdv_pdf_page_helpers.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "contract/decimal.h"
#include "contract/text.h"

namespace velmora {

namespace {

// A4 portrait with the document's margins.
constexpr pdf::PageFormat kPage{595.28, 841.89, 10, 14, 12, 12};
// The page width less kPage's left and right margins, about 571.28 points. The 14 header units and
// the item column widths divide it.
constexpr double kContentWidth = 595.28 - 12 - 12;
constexpr int kMaxLines = 5;  // of any text outside the item table
constexpr double kBorder = 0.65;

// Pads with zeros on the left up to width. Text already that long or longer stays whole: 42 at
// width 9 gives 000000042.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

std::string upper(const std::string& text) { return text::toUpper(text); }

// The signed XML, searched by local name.
class Source {
 public:
  explicit Source(xml::Document doc) : _doc(std::move(doc)) {}
  // The first element below `from` (excluded) named `name`; -1 when `from` is missing or
  // nothing is found.
  int first(int from, std::string_view name) const { return from < 0 ? -1 : _doc.firstDescendant(from, name); }
  // Gives the trimmed text of the first matching descendant. It is empty when either lookup
  // misses, so a missing optional block prints as a blank value rather than failing.
  std::string val(int from, std::string_view name) const { return text(first(from, name)); }
  std::string text(int element) const { return element < 0 ? std::string() : text::trim(_doc.textContent(element)); }
  // Looks only at direct children, unlike first. The det items directly under infNFe and the dup
  // entries directly under cobr are counted, and same-named elements deeper down are not.
  std::vector<int> childrenNamed(int parent, std::string_view name) const {
    std::vector<int> out;
    if (parent < 0) return out;
    for (int child : _doc.children(parent))
      if (_doc.at(child).localName == name) out.push_back(child);
    return out;
  }
  const xml::Document& doc() const { return _doc; }

 private:
  xml::Document _doc;
};

// ---------------------------------------------------------------- cells

pdf::FieldStyle labeledStyle(double height, double valueSize) {
  // The shared cell style: small bold captions, the common border width, and the caller's least
  // height and value size. Values may grow to kMaxLines lines before the cell stops growing.
  pdf::FieldStyle style;
  style.captionSize = 5.1;
  style.captionBold = true;
  style.captionGap = 2;
  style.valueSize = valueSize;
  style.rule = kBorder;
  style.minHeight = height;
  style.maxLines = kMaxLines;
  style.padX = 3;
  style.padY = 2;
  return style;
}

struct Labeled {
  std::string label, value;
  double weight = 1;
};

// `labeled` cells side by side in their weights; labels in capitals, values in bold.
pdf::ElementPtr labeledRow(const std::vector<Labeled>& cells, double height, double valueSize) {
  std::vector<pdf::Field> fields;
  for (const auto& c : cells) fields.push_back(pdf::Field{upper(c.label), c.value, c.weight, true, std::nullopt});
  return pdf::fieldRow(std::move(fields), labeledStyle(height, valueSize));
}

// A row of `pair` cells: equal shares, 24 points high, values at 7.4.
pdf::ElementPtr pairRow(const std::vector<std::pair<std::string, std::string>>& cells) {
  std::vector<Labeled> out;
  for (const auto& [label, value] : cells) out.push_back({label, value});
  return labeledRow(out, 24, 7.4);
}

// A row of `totalCell` cells: equal shares, 28 points high, money values at 7.
pdf::ElementPtr totalRow(const std::vector<std::pair<std::string, std::string>>& cells) {
  std::vector<Labeled> out;
  // Every value goes through money, so a total missing from ICMSTot prints 0,00 rather than a
  // blank.
  for (const auto& [label, value] : cells) out.push_back({label, PdvNfe55Danfe::money(value)});
  return labeledRow(out, 28, 7);
}

pdf::ElementPtr section(const std::string& title) {
  return pdf::paragraph({{upper(title), {8.1, true, {}}}}, pdf::Align::Left, 5, 3, kMaxLines);
}

pdf::ElementPtr line(const std::string& text, double size, bool bold, pdf::Align align = pdf::Align::Left) {
  return pdf::paragraph({{text, {size, bold, {}}}}, align, 0, 0, kMaxLines);
}

// A framed box of a fixed least height: `top` stacked from its top, `bottom` stacked up
// to its bottom (the space between them flexible).
class HeaderBox final : public pdf::Element {
 public:
  struct Padding {
    double left, right, top, bottom;
  };
  HeaderBox(std::vector<pdf::ElementPtr> top, std::vector<pdf::ElementPtr> bottom, Padding pad, double minHeight)
      : _top(std::move(top)), _bottom(std::move(bottom)), _pad(pad), _minHeight(minHeight) {}

  double height(pdf::Writer& w, double width) override {
    const double inner = innerWidth(width);
    // The box is at least _minHeight tall, otherwise as tall as both stacks plus the vertical
    // padding. The three header boxes all pass 97, so they line up unless one's content needs
    // more.
    return std::max(_minHeight, _pad.top + sum(w, _top, inner) + sum(w, _bottom, inner) + _pad.bottom);
  }
  void draw(pdf::Writer& w, double x, double top, double width) override {
    const double inner = innerWidth(width);
    // The height is recomputed with the same width, so the frame matches the room the layout
    // reserved.
    const double h = height(w, width);
    w.strokeRect(x, top, width, h, kBorder, {});
    double y = top + _pad.top;
    for (auto& e : _top) {
      e->draw(w, x + _pad.left, y, inner);
      y += e->height(w, inner);
    }
    // Places the bottom stack so its last element ends at the bottom padding. When the box is
    // stretched to _minHeight, the spare space falls between the stacks. When the content sets the
    // height, y lands right after the top stack.
    y = top + h - _pad.bottom - sum(w, _bottom, inner);
    for (auto& e : _bottom) {
      e->draw(w, x + _pad.left, y, inner);
      y += e->height(w, inner);
    }
  }

 private:
  // Kept at least 1, so padding wider than the cell never hands a zero or negative width to the
  // children.
  double innerWidth(double width) const { return std::max(1.0, width - _pad.left - _pad.right); }
  static double sum(pdf::Writer& w, std::vector<pdf::ElementPtr>& elements, double width) {
    double h = 0;
    for (auto& e : elements) h += e->height(w, width);
    return h;
  }
  std::vector<pdf::ElementPtr> _top, _bottom;
  Padding _pad;
  double _minHeight;
};

// Takes the room of its elements and draws nothing: the footer band of a page that is
// not the last.
class Reserved final : public pdf::Element {
 public:
  explicit Reserved(std::vector<pdf::ElementPtr> elements) : _elements(std::move(elements)) {}
  // As tall as the elements it holds at this width, so every page loses as much body room as the
  // last page's real footer takes.
  double height(pdf::Writer& w, double width) override {
    double h = 0;
    for (auto& e : _elements) h += e->height(w, width);
    return h;
  }
  void draw(pdf::Writer&, double, double, double) override {}

 private:
  std::vector<pdf::ElementPtr> _elements;
};

// ---------------------------------------------------------------- the document

struct Document {
  Source xml;
  // XML element indices filled by readRow. A -1 means absent, and every Source lookup from -1
  // yields -1 or empty text.
  int infNFe = -1, ide = -1, emit = -1, dest = -1, icmsTot = -1, transp = -1;
  int enderEmit = -1, enderDest = -1, transporta = -1, vol = -1, infAdic = -1;
  std::vector<int> duplicates, items;
  // These come from the ledger row, not from the XML. protocol is trimmed, number and series are
  // zero-padded, and keyGroups holds the key in groups of four.
  std::string protocol, key, number, series, keyGroups;
  std::optional<std::string> logo;
  std::string portal;

  // Uses the CNPJ when the recipient has one, otherwise the CPF. The result is empty when dest has
  // neither, and formattedDoc then returns it unchanged.
  std::string recipientDocument() const {
    const std::string cnpj = xml.val(dest, "CNPJ");
    return cnpj.empty() ? xml.val(dest, "CPF") : cnpj;
  }
};

// The page-1 receipt stub: a row weighted 8 to 2 with the delivery statement beside the number and
// series, then a row weighted 1 to 2 with blank date and signature cells, then a 7-point gap.
std::vector<pdf::ElementPtr> receiptStub(const Document& d) {
  const std::string emitter = d.xml.val(d.emit, "xNome");
  const std::string recipient = d.xml.val(d.dest, "xNome");
  return {
      labeledRow({{"Recebemos de " + emitter,
                   "Os produtos e/ou servicos constantes da NF-e indicada ao lado. Destinatario: " + recipient + " - " +
                       PdvNfe55Danfe::formattedDoc(d.recipientDocument()),
                   8},
                  {"NF-e", "Nº " + d.number + "\nSerie " + d.series, 2}},
                 43, 6.3),
      labeledRow({{"Data de recebimento", "", 1}, {"Identificacao e assinatura do recebedor", "", 2}}, 19, 7),
      pdf::gap(7),
  };
}

pdf::ElementPtr emitterBox(const Document& d) {
  const Source& x = d.xml;
  std::vector<pdf::ElementPtr> lines{
      line("IDENTIFICACAO DO EMITENTE", 5.7, true, pdf::Align::Center),
      pdf::gap(5),
      line(x.val(d.emit, "xNome"), 10.2, true, pdf::Align::Center),
      line(x.val(d.enderEmit, "xLgr") + ", " + x.val(d.enderEmit, "nro") + " " + x.val(d.enderEmit, "xCpl"), 7, false,
           pdf::Align::Center),
      line(x.val(d.enderEmit, "xBairro") + " - " + PdvNfe55Danfe::postal(x.val(d.enderEmit, "CEP")), 7, false,
           pdf::Align::Center),
      line(x.val(d.enderEmit, "xMun") + " - " + x.val(d.enderEmit, "UF"), 7, false, pdf::Align::Center),
  };
  // The phone line is added only when the emitter has a phone, so the box never shows an empty
  // "Fone:" label.
  if (const std::string fone = x.val(d.enderEmit, "fone"); !fone.empty())
    lines.push_back(line("Fone: " + fone, 7, false, pdf::Align::Center));
  pdf::ElementPtr texts = pdf::stack(std::move(lines));
  // With a logo, the text stack sits beside a 58-point image cell with a 6-point gap. Without one,
  // the stack fills the box.
  pdf::ElementPtr content =
      d.logo ? pdf::row({{58, pdf::image(*d.logo, 58, 64)}, {0, texts}}, 6, pdf::VAlign::Top) : texts;
  return std::make_shared<HeaderBox>(std::vector<pdf::ElementPtr>{content}, std::vector<pdf::ElementPtr>{},
                                     HeaderBox::Padding{5, 5, 5, 5}, 97);
}

pdf::ElementPtr danfeBox(const Document& d, int page, int pageCount) {
  const auto c = pdf::Align::Center;
  // The DANFE box always prints 1, the Saida entry of the legend above it. Folha repeats the page
  // number and count that flow passes to header.
  return std::make_shared<HeaderBox>(
      std::vector<pdf::ElementPtr>{
          line("DANFE", 15, true, c),
          line("Documento Auxiliar da", 6, false, c),
          line("Nota Fiscal Eletronica", 6, false, c),
          pdf::gap(7),
          line("0 - Entrada     1 - Saida", 6.3, false, c),
          line("1", 10, true, c),
          pdf::gap(5),
          line("Nº " + d.number, 9, true, c),
          line("Serie " + d.series + "  |  Folha " + std::to_string(page) + "/" + std::to_string(pageCount), 6.5,
               true, c),
      },
      std::vector<pdf::ElementPtr>{}, HeaderBox::Padding{4, 4, 4, 4}, 97);
}

pdf::ElementPtr keyBox(const Document& d, double width) {
  // The barcode gets the box width less its 5-point side paddings, and at least 1.
  const double barWidth = std::max(1.0, width - 10);
  const auto c = pdf::Align::Center;
  return std::make_shared<HeaderBox>(
      std::vector<pdf::ElementPtr>{
          pdf::code128(d.key, barWidth, 33, true),
          pdf::gap(3),
          line("CHAVE DE ACESSO", 5.3, true),
          line(d.keyGroups, 7.1, true, c),
      },
      std::vector<pdf::ElementPtr>{
          line("Consulta de autenticidade no portal nacional da NF-e", 5.6, false, c),
          line(d.portal, 5.8, false, c),
      },
      HeaderBox::Padding{5, 5, 6, 4}, 97);
}

// Adds the receipt stub on page 1 only. Then come the three boxes on 5, 3 and 6 fourteenths of the
// content width (about 204, 122 and 245 points), then the operation row and the issuer row.
std::vector<pdf::ElementPtr> header(const Document& d, int page, int pageCount) {
  std::vector<pdf::ElementPtr> out;
  if (page == 1) out = receiptStub(d);
  const double unit = kContentWidth / 14;
  // keyBox is given its own cell width because the barcode's width is fixed when the element is
  // built, before the row lays it out.
  out.push_back(pdf::row({{5 * unit, emitterBox(d)},
                          {3 * unit, danfeBox(d, page, pageCount)},
                          {6 * unit, keyBox(d, 6 * unit)}},
                         0, pdf::VAlign::Top));
  out.push_back(pairRow({{"Natureza da operacao", d.xml.val(d.ide, "natOp")},
                         {"Protocolo de autorizacao de uso", d.protocol}}));
  out.push_back(pairRow({{"Inscricao estadual", d.xml.val(d.emit, "IE")},
                         {"Inscricao estadual ST", d.xml.val(d.emit, "IEST")},
                         {"CNPJ / CPF", PdvNfe55Danfe::formattedDoc(d.xml.val(d.emit, "CNPJ"))}}));
  return out;
}

std::vector<pdf::ElementPtr> footer(const Document& d, int page, int pageCount) {
  std::vector<pdf::ElementPtr> additional{
      section("Dados adicionais"),
      labeledRow({{"Informacoes complementares", PdvNfe55Danfe::complementaryInfo(d.xml.val(d.infAdic, "infCpl")), 3},
                  {"Reservado ao fisco", "", 1}},
                 65, 7),
      pdf::gap(6),
  };
  std::vector<pdf::ElementPtr> out;
  // On the last page the additional data is drawn. On every other page a Reserved of the same
  // elements keeps that band empty, so each page gives the body the same height.
  if (page == pageCount)
    out = std::move(additional);
  else
    out.push_back(std::make_shared<Reserved>(std::move(additional)));
  out.push_back(pdf::row({{0, line("Velmora - DANFE NF-e autorizada", 6, false)},
                          {0, line("Pagina " + std::to_string(page) + " de " + std::to_string(pageCount), 6, false,
                                   pdf::Align::Right)}}));
  return out;
}

// ---------------------------------------------------------------- the body

constexpr std::array<const char*, 13> kItemHeadings{"CODIGO",  "DESCRICAO", "NCM / SH", "ORIG / CST", "CFOP",
                                                    "UN",      "QUANT.",    "V. UNIT.", "V. TOTAL",   "DESC.",
                                                    "BC ICMS", "V. ICMS",   "V. IPI"};
// Relative column widths, one per heading, summing to 21.3. itemTable scales them to the content
// width, so DESCRICAO gets 571.28 × 5.7 / 21.3, about 152.9 points.
constexpr std::array<double, 13> kItemShares{1.4, 5.7, 1.8, 1.4, 1.1, 0.8, 1.2, 1.4, 1.5, 1.2, 1.3, 1.3, 1.2};

// Builds one table row in heading order. ICMS is searched as a descendant, so the tax group under
// it (ICMSSN102 in the tests) needs no name. CSOSN wins over CST: orig 0 with CSOSN 102 reads
// 0/102. The quantity is printed as written, and every money column goes through money, so an
// absent vDesc prints 0,00.
std::vector<std::string> itemRow(const Source& x, int det) {
  const int prod = x.first(det, "prod");
  const int imposto = x.first(det, "imposto");
  const int icms = x.first(imposto, "ICMS");
  const std::string csosn = x.val(icms, "CSOSN");
  const auto m = [](const std::string& v) { return PdvNfe55Danfe::money(v); };
  return {x.val(prod, "cProd"),
          x.val(prod, "xProd"),
          x.val(prod, "NCM"),
          x.val(icms, "orig") + "/" + (csosn.empty() ? x.val(icms, "CST") : csosn),
          x.val(prod, "CFOP"),
          x.val(prod, "uCom"),
          x.val(prod, "qCom"),
          m(x.val(prod, "vUnCom")),
          m(x.val(prod, "vProd")),
          m(x.val(prod, "vDesc")),
          m(x.val(icms, "vBC")),
          m(x.val(icms, "vICMS")),
          m(x.val(imposto, "vIPI"))};
}

pdf::ElementPtr itemTable(const Document& d) {
  double total = 0;
  for (double s : kItemShares) total += s;
  std::vector<double> widths;
  // Each share is scaled by the same factor, so the columns fill exactly the content width.
  for (double s : kItemShares) widths.push_back(kContentWidth * s / total);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(d.items.size());
  for (int det : d.items) rows.push_back(itemRow(d.xml, det));
  pdf::TableStyle style;
  style.text = {5.1, false, {}};
  style.headingText = pdf::TextStyle{5.2, true, {}};
  style.headingAlign = pdf::Align::Center;
  style.bodyAtTop = true;
  style.headingBackground = {1, 1, 1};
  style.padX = 2;
  style.padY = 4;
  style.grid = 0.5;
  return pdf::table(std::move(widths), {kItemHeadings.begin(), kItemHeadings.end()}, std::move(rows), style);
}

std::vector<pdf::ElementPtr> body(const Document& d) {
  const Source& x = d.xml;
  // Read once because the exit date and the exit time both come from it.
  const std::string saida = x.val(d.ide, "dhSaiEnt");
  std::vector<pdf::ElementPtr> out{
      section("Destinatario / remetente"),
      pairRow({{"Nome / razao social", x.val(d.dest, "xNome")},
               {"CNPJ / CPF", PdvNfe55Danfe::formattedDoc(d.recipientDocument())},
               {"Data da emissao", PdvNfe55Danfe::date(x.val(d.ide, "dhEmi"))}}),
      pairRow({{"Endereco", x.val(d.enderDest, "xLgr") + ", " + x.val(d.enderDest, "nro") + " " +
                                x.val(d.enderDest, "xCpl")},
               {"Bairro / distrito", x.val(d.enderDest, "xBairro")},
               {"CEP", PdvNfe55Danfe::postal(x.val(d.enderDest, "CEP"))},
               {"Data da saida", PdvNfe55Danfe::date(saida)}}),
      pairRow({{"Municipio", x.val(d.enderDest, "xMun")},
               {"UF", x.val(d.enderDest, "UF")},
               {"Fone", x.val(d.enderDest, "fone")},
               {"Inscricao estadual", x.val(d.dest, "IE")},
               // Hours and minutes as written (characters 12 to 16).
               {"Hora da saida", saida.size() >= 16 ? saida.substr(11, 5) : std::string()}}),
  };

  if (!d.duplicates.empty()) {
    out.push_back(section("Fatura / duplicatas"));
    // Lays out the duplicates three to a row. A last row holding one or two fills the rest with
    // empty cells, so every cell keeps a third of the width: four duplicates give one full row,
    // then one duplicate and two gaps.
    for (size_t i = 0; i < d.duplicates.size(); i += 3) {
      std::vector<pdf::Cell> cells;
      for (size_t j = i; j < i + 3; ++j) {
        if (j >= d.duplicates.size()) {
          cells.push_back({0, pdf::gap(0)});  // the row completed with empty space
          continue;
        }
        const int dup = d.duplicates[j];
        cells.push_back({0, pairRow({{"Parcela " + x.val(dup, "nDup"), PdvNfe55Danfe::date(x.val(dup, "dVenc")) +
                                                                          "  R$ " +
                                                                          PdvNfe55Danfe::money(x.val(dup, "vDup"))}})});
      }
      out.push_back(pdf::row(std::move(cells)));
    }
  }

  // Every tax total is read from ICMSTot. Absent ones reach totalRow as empty text and print 0,00.
  const auto t = [&](const char* name) { return x.val(d.icmsTot, name); };
  out.push_back(section("Calculo do imposto"));
  out.push_back(totalRow({{"Base calc. ICMS", t("vBC")},
                          {"Valor ICMS", t("vICMS")},
                          {"Base ICMS ST", t("vBCST")},
                          {"Valor ICMS ST", t("vST")},
                          {"V. importacao", t("vII")},
                          {"V. FCP", t("vFCP")},
                          {"Tributos aprox.", t("vTotTrib")},
                          {"Total produtos", t("vProd")}}));
  out.push_back(totalRow({{"Frete", t("vFrete")},
                          {"Seguro", t("vSeg")},
                          {"Desconto", t("vDesc")},
                          {"Outras despesas", t("vOutro")},
                          {"IPI", t("vIPI")},
                          {"ICMS UF Dest.", t("vICMSUFDest")},
                          {"FCP UF Dest.", t("vFCPUFDest")},
                          {"Total da nota", t("vNF")}}));

  // A -1 when transp or veicTransp is absent, which leaves the ANTT, plate and vehicle UF cells
  // blank.
  const int vehicle = x.first(d.transp, "veicTransp");
  const std::string modFrete = x.val(d.transp, "modFrete");
  out.push_back(section("Transportador / volumes transportados"));
  // Only modFrete 9 is spelled out as "Sem frete"; any other code prints as written.
  out.push_back(pairRow({{"Nome / razao social", x.val(d.transporta, "xNome")},
                         {"Frete", modFrete == "9" ? std::string("Sem frete") : modFrete},
                         {"Codigo ANTT", x.val(vehicle, "RNTRC")},
                         {"Placa do veiculo", x.val(vehicle, "placa")},
                         {"UF", x.val(vehicle, "UF")},
                         {"CNPJ / CPF", PdvNfe55Danfe::formattedDoc(x.val(d.transporta, "CNPJ"))}}));
  out.push_back(pairRow({{"Endereco", x.val(d.transporta, "xEnder")},
                         {"Municipio", x.val(d.transporta, "xMun")},
                         {"UF", x.val(d.transporta, "UF")},
                         {"Inscricao estadual", x.val(d.transporta, "IE")}}));
  out.push_back(pairRow({{"Quantidade", x.val(d.vol, "qVol")},
                         {"Especie", x.val(d.vol, "esp")},
                         {"Marca", x.val(d.vol, "marca")},
                         {"Numeracao", x.val(d.vol, "nVol")},
                         {"Peso bruto", x.val(d.vol, "pesoB")},
                         {"Peso liquido", x.val(d.vol, "pesoL")}}));

  // The item table goes last, so it is the part that flows over further pages, breaking between
  // rows.
  out.push_back(section("Dados dos produtos / servicos"));
  out.push_back(itemTable(d));
  return out;
}

// The checks of the row and the reading of its XML, in their order.
Document readRow(const Json& row) {
  // The state is checked first, so any other state fails with this message whatever else is wrong
  // with the row.
  if (jsonFieldText(row, "state") != storedWord(Nfe55LedgerState::Autorizada))
    throwState("Somente NF-e 55 autorizada pode gerar DANFE.");
  const std::string protocol = text::trim(jsonFieldText(row, "protocolo"));
  const std::string key = jsonFieldText(row, "access_key");
  const std::string signedXml = jsonFieldText(row, "signed_xml");
  // The key must have 44 characters with 55 at offsets 20 and 21, and it must appear in the signed
  // XML. These row checks run before parsing, so text like <nfeProc/> fails here and not in the
  // parser.
  if (protocol.empty() || key.size() != 44 || key.compare(20, 2, "55") != 0 || signedXml.empty() ||
      signedXml.find(key) == std::string::npos)
    throwState("DANFE: XML assinado, chave ou protocolo ausente.");

  // Parse errors leave here as the reader's own error, before any element is looked up.
  Document d{Source(xml::Document::parse(signedXml))};
  const Source& x = d.xml;
  // Searching from -1 covers the whole document. Every other lookup hangs off infNFe, so a missing
  // infNFe makes all of them -1.
  d.infNFe = x.doc().firstDescendant(-1, "infNFe");
  d.ide = x.first(d.infNFe, "ide");
  d.emit = x.first(d.infNFe, "emit");
  d.dest = x.first(d.infNFe, "dest");
  d.icmsTot = x.first(d.infNFe, "ICMSTot");
  d.transp = x.first(d.infNFe, "transp");
  d.enderEmit = x.first(d.emit, "enderEmit");
  d.enderDest = x.first(d.dest, "enderDest");
  d.transporta = x.first(d.transp, "transporta");
  d.vol = x.first(d.transp, "vol");
  // A missing cobr gives -1, and childrenNamed then returns no duplicates, which drops the
  // duplicates section.
  d.duplicates = x.childrenNamed(x.first(d.infNFe, "cobr"), "dup");
  d.items = x.childrenNamed(d.infNFe, "det");
  d.infAdic = x.first(d.infNFe, "infAdic");
  // Only these are required. The addresses, transport, volumes and additional data may be absent
  // and print blank.
  if (d.infNFe < 0 || d.ide < 0 || d.emit < 0 || d.dest < 0 || d.icmsTot < 0 || d.items.empty())
    throwState("XML da NF-e incompleto para DANFE.");

  d.protocol = protocol;
  d.key = key;
  d.number = padded(jsonFieldText(row, "numero"), 9);
  d.series = padded(jsonFieldText(row, "serie"), 3);
  // Groups of four separated by single spaces: 44 characters give 11 groups, 54 characters in all.
  for (size_t i = 0; i < key.size(); i += 4) d.keyGroups += (i ? " " : "") + key.substr(i, 4);
  return d;
}

}  // namespace

std::string PdvNfe55Danfe::money(const std::string& text) {
  std::string s = text::trim(text);
  std::replace(s.begin(), s.end(), ',', '.');
  // Text that does not parse falls back to 0, so "abc" and "0x10" both print 0,00.
  return reaisOfRealWithoutSymbol(contract::parseDecimal(s).value_or(0));
}

std::string PdvNfe55Danfe::date(const std::string& text) {
  // The day as written: a timestamp with its offset names the issuer's local day, which a
  // conversion to UTC would move late in the evening.
  if (text.size() < 10 || !parseIso8601(text)) return text;
  // Slices the YYYY-MM-DD positions: 2026-03-05T22:30:09-03:00 gives 05/03/2026, although that
  // moment is already the 6th in UTC.
  return text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4);
}

std::string PdvNfe55Danfe::postal(const std::string& text) {
  const std::string d = text::digitsOnly(text);
  // Only digits are kept, so 01310-100 and 01310100 both give 01310-100. A 7-digit code comes back
  // exactly as given.
  return d.size() == 8 ? d.substr(0, 5) + "-" + d.substr(5) : text;
}

std::string PdvNfe55Danfe::formattedDoc(const std::string& text) {
  const std::string d = text::digitsOnly(text);
  // Digits are taken first, so an already punctuated document is rebuilt the same way.
  // 11222333000181 gives 11.222.333/0001-81.
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12);
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  return text;
}

std::string PdvNfe55Danfe::complementaryInfo(const std::string& text) {
  // Static, so the pattern compiles once. Unicode properties let case-insensitive matching cover ç
  // and Ç. A marker with no digits does not match and stays as written.
  static const QRegularExpression marker(QStringLiteral(u"or[cç]amento\\s+(?:velmora\\s+)?([0-9]+)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
  QString out = QString::fromStdString(text);
  // \1 keeps the captured digits, so "ver orçamento  45; pedido 9" becomes "ver Orçamento nº 45;
  // pedido 9".
  out.replace(marker, QStringLiteral(u"Orçamento nº \\1"));
  return out.toStdString();
}

std::string PdvNfe55Danfe::generate(const Json& row) {
  // The row and the XML are checked before the store is read, so every refusal comes before
  // preferences, fonts and layout.
  Document d = readRow(row);
  // Preferences, logo and fonts never fail the document.
  Json preferences = Json::object();
  // A failure leaves the empty object, so the logo is left out and the portal falls back to
  // kPortalAddress.
  try {
    preferences = _store.companyPreferences();
  } catch (...) {
  }
  d.logo = PdvPdfPageHelpers::decodeLogo(preferences, PdvPdfPageHelpers::LogoRule::Danfe);
  d.portal = text::trim(jsonFieldText(preferences, "company_danfe_nfe55_portal"));
  if (d.portal.empty()) d.portal = kPortalAddress;
  const pdf::Theme theme = PdvPdfPageHelpers::theme(true);

  // The header and footer lambdas capture d by reference. flow calls them with each page number
  // and the page count while d is still alive in this frame.
  return pdf::flow(
      theme, kPage, body(d), [&d](int page, int count) { return header(d, page, count); },
      [&d](int page, int count) { return footer(d, page, count); });
}

PdfPrintJob PdvNfe55Danfe::job(const Json& row) {
  // Generated before the job exists, so every refusal is raised before a print dialog can open.
  const std::string bytes = generate(row);
  PdfPrintJob job;
  job.name = kJobName;
  const double margin = pdf::mm(20);
  // A4 with 2 cm margins is only proposed. The layout below ignores whatever format the printer
  // reports.
  job.requested = pdf::PageFormat{kPage.width, kPage.height, margin, margin, margin, margin};
  // The document is laid out once: the same bytes whatever page the printer reports.
  job.layout = [bytes](const pdf::PageFormat&) { return bytes; };
  return job;
}

// Returns the port's answer as given. Errors from job propagate before the port is reached.
bool PdvNfe55Danfe::print(const Json& row, PdvPrintPort& port) { return port.print(job(row)); }

}  // namespace velmora
