/*
 * Lays out a commercial quote as an A4 PDF from six JSON objects: company, quote details, issuer,
 * preferences, header and client. generate checks their shapes and derives every text and amount
 * first. It then builds a page header (logo, company identity, print date), a body of boxes with
 * an item table and totals, and a footer, and hands them to pdf::flow, which repeats the header
 * and footer on each page. quantityText and situationLabel are the public helpers it uses to
 * format quantities and the status label.
 */
#include "app/quotes/pdv_quote_a4_pdf.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <charconv>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/printing/pdv_pdf_blocks.h"

namespace velmora {

namespace {


// Size in points of the box the logo is drawn into.
constexpr double kLogoWidth = 90, kLogoHeight = 62;
const pdf::Color kRuleGray = pdf::Color::gray(0xB7B7B7);
const pdf::Color kFooterGray = pdf::Color::gray(0x757575);

pdf::TextStyle regular(double size = 8) { return {size, false, {}}; }
pdf::TextStyle bold(double size) { return {size, true, {}}; }

// The member, or null when absent.
const Json& member(const Json& record, const char* key) { return jsonField(record, key); }

// The member as text, or `fallback` when it is absent (missing or null).
std::string textOr(const Json& record, const char* key, const std::string& fallback) {
  const Json& value = member(record, key);
  return value.is_null() ? fallback : jsonText(value);
}

// The first present (not null) member among `keys`, else 0.
Json amountOf(const Json& record, std::initializer_list<const char*> keys) {
  // Keys are tried in order, so gross_cents wins over total_cents when both are present, and a
  // value of 0 still counts as present.
  for (const char* key : keys)
    if (const Json& value = member(record, key); !value.is_null()) return value;
  return 0;
}

// The height the logo takes inside its box, to centre it there; 0 when it does not read.
double logoHeight(const std::string& bytes) {
  // The bytes are wrapped in an in-memory buffer so the image reader can be asked for the pixel
  // size alone.
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QSize size = QImageReader(&buffer).size();
  // An unreadable or empty size is treated as filling the whole box height, which makes the
  // centring offset 0.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return kLogoHeight;
  // Scales to the box width and caps the result at the box height. A 300×100 image gives
  // 90·100/300 = 30 and sits 16 points down; a 100×200 image would need 180 and is held at 62.
  return std::min(kLogoHeight, kLogoWidth * size.height() / size.width());
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) {
    // Empty parts are dropped along with their separator, so {"", "a@b"} gives "a@b".
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

pdf::ElementPtr line(const std::string& value) { return pdf::text(value, regular()); }

// A totals line: label at the left, amount at the right, 3 points above and below.
pdf::ElementPtr totalLine(const std::string& label, const std::string& amount, const pdf::TextStyle& style) {
  return pdf::row({{0, pdf::paragraph({{label, style}}, pdf::Align::Left, 3, 3)},
                   {0, pdf::paragraph({{amount, style}}, pdf::Align::Right, 3, 3)}});
}

}  // namespace

std::string PdvQuoteA4Pdf::quantityText(const Json& quantity) {
  if (quantity.is_number_float()) {
    char buffer[64];
    // to_chars writes the shortest text that reads back to the same double, so 2.0 comes out as
    // "2".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, quantity.get<double>());
    std::string s(buffer, result.ptr);
    // ".0" is added only when the text has no point, no exponent and no 'n' (as in inf and nan),
    // so 2.0 shows as "2.0" while 1e+21 and inf stay as they are. Integer JSON values go through
    // jsonText unchanged.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  }
  return jsonText(quantity);
}

std::string PdvQuoteA4Pdf::situationLabel(const Json& status) {
  // Null counts as open, and the comparison ignores case. Every other word, including "aprovado"
  // or an empty string, is labelled "Convertido".
  const std::string word = status.is_null() ? "aberto" : text::toLower(jsonText(status));
  if (word == "aberto") return "Orçamento";
  if (word == "cancelado") return "Cancelado";
  return "Convertido";
}

std::string PdvQuoteA4Pdf::generate(const Json& company, const Json& details, const Json& issuer,
                                    const Json& preferences, const Json& header, const Json& client,
                                    TimePoint printedAt) {
  // All six inputs must be objects, while items and freight_cents are only checked for type and
  // may be absent.
  for (const Json* record : {&company, &details, &issuer, &preferences, &header, &client})
    if (!record->is_object()) throwArgument("Dados do documento do orçamento inválidos.");
  const Json& items = member(details, "items");
  if (!items.is_null() && !items.is_array()) throwArgument("Itens do orçamento devem ser uma lista.");
  const Json& freightValue = member(details, "freight_cents");
  if (!freightValue.is_null() && !freightValue.is_number()) throwArgument("Valor de frete do orçamento inválido.");

  // Derived values.
  const std::string companyName = pick(company, {"name"});
  const std::string companyCnpj = formatDocument(member(company, "cnpj"));
  const std::string ie = pick(issuer, {"ie"});
  Json merged = issuer;
  // Company keys overwrite issuer keys of the same name, so the address uses the company's fields
  // first and takes the rest from the issuer.
  for (auto& [key, value] : company.items()) merged[key] = value;
  const std::string companyAddress = fullAddress(merged);
  const std::string quotePhone = pick(preferences, {"company_quote_phone"});
  const std::string quoteEmail = pick(preferences, {"company_quote_email"});
  const auto logo = decodeLogo(preferences);

  // The client record's own keys come first, then the copy held in the quote details.
  std::string clientName = pick(client, {"name", "client_name"});
  if (clientName.empty()) clientName = pick(details, {"client_name"});
  std::string clientDocument = pick(client, {"document", "client_document"});
  if (clientDocument.empty()) clientDocument = pick(details, {"client_document"});
  const std::string clientAddress = fullAddress(client, true);
  const std::string clientPhone = pick(client, {"phone", "telefone", "celular"});
  const std::string clientEmail = pick(client, {"email", "e_mail"});

  std::string number = textOr(header, "number", textOr(details, "code", ""));
  // The number comes from header.number, else from the details' code, and is left-padded with
  // zeros to six bytes. "42" becomes "000042", and longer numbers stay as they are.
  if (number.size() < 6) number.insert(0, 6 - number.size(), '0');
  const std::string documentDate = date(member(header, "created_at"));
  const std::string printDate = date(isoLocal(printedAt));
  const std::string situation = situationLabel(member(header, "status"));
  // The subtotal falls back to the total when the details carry no gross_cents, and a missing
  // discount or increase shows as 0.
  const Json gross = amountOf(details, {"gross_cents", "total_cents"});
  const Json discount = amountOf(details, {"discount_cents"});
  const Json increase = amountOf(details, {"increase_cents"});
  const Json freight = freightValue.is_null() ? Json(0) : freightValue;
  const Json total = amountOf(details, {"total_cents"});
  const std::string notes = text::trim(textOr(details, "notes", ""));
  // The freight line in the totals and the freight amount in the transport box appear only for a
  // positive freight_cents.
  const bool withFreight = freight.get<double>() > 0;

  // Header of every page.
  std::vector<pdf::ElementPtr> identity{pdf::text(companyName, bold(15)),
                                        line("CNPJ: " + companyCnpj + (ie.empty() ? "" : "  |  IE: " + ie))};
  if (!companyAddress.empty()) identity.push_back(line(companyAddress));
  if (!quotePhone.empty() || !quoteEmail.empty())
    identity.push_back(line(joined({quotePhone.empty() ? "" : "Tel.: " + quotePhone, quoteEmail}, "  |  ")));
  identity.push_back(pdf::gap(5));
  identity.push_back(pdf::text("Pedido de Venda", bold(11)));
  std::vector<pdf::Cell> headerCells;
  if (logo) {
    // Vertical offset that centres the scaled logo in its 62-point box.
    const double top = (kLogoHeight - logoHeight(*logo)) / 2;
    headerCells.push_back({kLogoWidth, pdf::stack({pdf::gap(top), pdf::image(*logo, kLogoWidth, kLogoHeight)})});
  }
  headerCells.push_back({0, pdf::stack(std::move(identity))});
  headerCells.push_back({60, pdf::text(printDate, regular(), pdf::Align::Right)});
  const std::vector<pdf::ElementPtr> pageHeader{pdf::row(std::move(headerCells), 12), pdf::gap(7),
                                                pdf::rule(0.8, 0, 0, kRuleGray), pdf::gap(7)};

  // Body.
  std::vector<pdf::ElementPtr> order{line("Número: " + number + " | Situação: " + situation + " | Data: " + documentDate),
                                     line("Natureza: " + textOr(details, "natureza", "Venda de mercadoria") +
                                          " | Consumidor final: " + textOr(details, "consumidor_final", "Sim"))};
  if (const std::string validity = textOr(details, "valid_until", ""); !validity.empty())
    order.push_back(line("Validade: " + date(member(details, "valid_until"))));
  std::vector<pdf::ElementPtr> person{line(clientName.empty() ? "CONSUMIDOR FINAL" : clientName)};
  if (!clientDocument.empty()) person.push_back(line("CNPJ/CPF: " + formatDocument(clientDocument)));
  if (!clientAddress.empty()) person.push_back(line(clientAddress));
  if (!clientPhone.empty() || !clientEmail.empty())
    person.push_back(line(joined(
        {clientPhone.empty() ? "" : "Tel.: " + clientPhone, clientEmail.empty() ? "" : "E-mail: " + clientEmail},
        "  |  ")));

  std::vector<std::vector<std::string>> rows;
  if (items.is_array()) {
    for (const Json& item : items) {
      // Items that are not objects are skipped; a blank kind becomes "PA" and a blank unit becomes
      // "-".
      if (!item.is_object()) continue;
      const std::string kind = text::toUpper(pick(item, {"kind", "type"}));
      const std::string unit = pick(item, {"unit", "tax_unit"});
      rows.push_back({kind.empty() ? "PA" : kind, pick(item, {"name", "description"}), unit.empty() ? "-" : unit,
                      quantityText(member(item, "quantity")), money(member(item, "unit_cents")),
                      money(amountOf(item, {"discount_cents"})), money(member(item, "total_cents"))});
    }
  }

  std::vector<pdf::ElementPtr> totals{totalLine("Subtotal", money(gross), regular()),
                                      totalLine("Desconto", money(discount), regular()),
                                      totalLine("Acréscimo", money(increase), regular())};
  if (withFreight) totals.push_back(totalLine("Taxa de entrega / Frete", money(freight), regular()));
  totals.push_back(pdf::rule(0.8, 2, 1));
  totals.push_back(totalLine("TOTAL", money(total), bold(10)));

  // When freight is not positive, the details' freight text is shown, or "Sem frete" when there is
  // none.
  std::vector<pdf::ElementPtr> transport{
      line("Frete: " + (withFreight ? money(freight) : textOr(details, "freight", "Sem frete")))};
  if (const std::string carrier = textOr(details, "carrier_name", ""); !carrier.empty())
    transport.push_back(line("Transportadora: " + carrier));

  std::vector<pdf::ElementPtr> body{
      pdf::row({{0, pdf::box("Pedido", std::move(order))}, {0, pdf::box("Cliente", std::move(person))}}, 8),
      pdf::gap(14),
      pdf::text("Produtos / Matérias-primas / Serviços", bold(10)),
      pdf::gap(5),
      pdf::table({35, 0, 56, 38, 67, 61, 67}, {"Tipo", "Item", "Un.", "Qtd.", "Valor unit.", "Desc.", "Total"},
                 std::move(rows)),
      pdf::gap(9),
      pdf::row({{0, pdf::gap(0)}, {225, pdf::stack(std::move(totals))}}),
      pdf::gap(12),
      pdf::box("Transporte", std::move(transport)),
      pdf::gap(7),
      pdf::box("Financeiro", {line("Total: " + money(total))}),
  };
  if (!notes.empty()) {
    body.push_back(pdf::gap(7));
    body.push_back(pdf::box("Observações", {line(notes)}));
  }

  // 595.28 by 841.89 points is the A4 page size.
  const pdf::PageFormat a4{595.28, 841.89, 19, 24, 20, 20};
  const pdf::TextStyle footerStyle{7, false, kFooterGray};
  // The header lambda ignores its page arguments and returns the same elements for every page.
  // Both lambdas capture locals by reference, and those locals stay alive for the whole flow call.
  return pdf::flow(
      theme(), a4, body, [&](int, int) { return pageHeader; },
      [&](int page, int pages) {
        return std::vector<pdf::ElementPtr>{pdf::row(
            {{0, pdf::text("Orçamento comercial — sem valor fiscal", footerStyle)},
             {0, pdf::text("Página " + std::to_string(page) + " de " + std::to_string(pages), footerStyle,
                           pdf::Align::Right)}})};
      });
}

}  // namespace velmora
