// The DANFE NFC-e on the roll: PdvPrintActions::nfcePdf, nfceJob and nfce.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_sale_item_code.h"
#include "app/common/text.h"
#include "app/common/xml_reader.h"
#include "app/printing/pdv_nfce_danfe_info.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/common/json_fields.h"
#include "contract/cents.h"

namespace velmora {

namespace {

constexpr const char* kNotIntact = "XML fiscal não está íntegro para impressão de DANFE.";

int64_t danfeCentsOf(const Json& value) { return Money::fromJsonCents(value).cents(); }

// Non-finite amounts such as NaN or infinity print as an empty Money instead of reaching
// fromReais.
std::string moneyOfReais(double value) { return (std::isfinite(value) ? Money::fromReais(value) : Money()).text(); }

// A stored quantity in its plain decimal form, always with a point: 2.0, 0.5, 1.235.
std::string danfeQuantityText(const Json& value) {
  // A value that is not a number prints as 0.0.
  double q = 0;
  if (value.is_number()) q = value.get<double>();
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, q);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // to_chars gives the shortest form, so 2 prints as 2 and gets .0. Text that already has a point,
  // an exponent, or the n of nan/inf is left as it is, so 0.5 stays 0.5.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

bool startsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  // A word that would run past the end of s never matches.
  if (at + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

bool danfeWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// After "<" or "</" at `at`: an optional "prefix:" and "qrCode"; the position after it.
size_t qrNameAt(std::string_view s, size_t at) {
  size_t i = at;
  size_t j = i;
  while (j < s.size() && danfeWordChar(s[j])) ++j;
  // A run of word characters followed by ':' is a prefix, and qrCode must follow it directly: for
  // nfe:qrCode the result is the position right after qrCode.
  if (j > i && j < s.size() && s[j] == ':') {
    if (startsWithNoCase(s, j + 1, "qrcode")) return j + 1 + 6;
  }
  // Without a prefix, the name must start exactly at `at`; only its six letters are checked, and
  // the caller judges what follows them.
  if (startsWithNoCase(s, i, "qrcode")) return i + 6;
  return std::string::npos;
}

// The first qrCode element's content, as the pattern
// <(?:\w+:)?qrCode[^>]*>([\s\S]*?)</(?:\w+:)?qrCode> (without regard to case) finds it.
std::optional<std::string> qrContent(std::string_view xml) {
  // Each '<' is tried in turn, and the first one that names qrCode decides the result.
  for (size_t open = xml.find('<'); open != std::string_view::npos; open = xml.find('<', open + 1)) {
    const size_t name = qrNameAt(xml, open + 1);
    if (name == std::string_view::npos) continue;
    // An opening tag with no '>' means nothing after it can close.
    const size_t close = xml.find('>', name);
    if (close == std::string_view::npos) return std::nullopt;
    // Takes the first closing qrCode tag after the opening, as the lazy group of the pattern does;
    // a closing name counts only when '>' follows it directly.
    for (size_t end = xml.find("</", close + 1); end != std::string_view::npos; end = xml.find("</", end + 1)) {
      const size_t after = qrNameAt(xml, end + 2);
      if (after != std::string_view::npos && after < xml.size() && xml[after] == '>')
        return std::string(xml.substr(close + 1, end - close - 1));
    }
    // No closing tag after this opening: a later opening has none either.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement is not scanned again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The amount of the first vNF of the first ICMSTot, in cents; none when missing or unreadable.
std::optional<int64_t> documentTotalCents(const std::string& xmlText) {
  const xml::Document doc = xml::Document::parse(xmlText);
  const int totals = doc.firstDescendant(-1, "ICMSTot");
  // The search looks only inside the first ICMSTot, so a vNF elsewhere is ignored; -1 marks a
  // missing node.
  const int vnf = totals < 0 ? -1 : doc.firstDescendant(totals, "vNF");
  if (vnf < 0) return std::nullopt;
  // Whitespace around the amount is trimmed before it is parsed into cents.
  return contract::parseCentsText(text::trim(doc.textContent(vnf)));
}

}  // namespace

pdf::PageFormat PdvPrintActions::danfePage(int64_t items, int paper) {
  // Height starts at 145 mm and grows per item (15 mm on 58 mm paper, 11 mm otherwise), clamped to
  // 200–900 mm. On 80 mm paper, 4 items give 189 mm, raised to 200 mm, and 60 items give 805 mm.
  const double k = paper == 58 ? 15 : 11;
  const double heightMm = std::clamp(145.0 + static_cast<double>(items) * k, 200.0, 900.0);
  const double margin = pdf::mm(2.5);
  return {pdf::mm(paper), pdf::mm(heightMm), margin, margin, margin, margin};
}

std::string PdvPrintActions::nfcePdf(const std::string& saleId) {
  auto& db = _store.database();
  // One row per sale joined to its fiscal queue entry; a sale without a queue entry counts as not
  // found.
  const auto row = db.queryOne(
      "SELECT s.number, s.total_cents, s.created_at, q.state, q.numero, q.serie, q.ambiente, q.access_key, "
      "q.protocolo, q.emission_mode, q.issued_at, q.xml, q.xml_protocolado FROM sales s "
      "JOIN fiscal_queue q ON q.sale_id=s.id WHERE s.id=? LIMIT 1",
      {saleId});
  if (!row) throwState("NFC-e não encontrada.");
  const std::string state = jsonFieldText(*row, "state");
  // Contingency printing needs both the pending state and emission mode 9; either one alone is
  // refused.
  const bool contingency =
      isState(state, FiscalState::ContingenciaPendente) && jsonFieldText(*row, "emission_mode") == "9";
  const bool authorised = isState(state, FiscalState::Autorizada);
  if (!contingency && !authorised)
    throwState("Documento não autorizado nem emitido em contingência offline. Imprima apenas recibo não fiscal.");

  const std::string key = jsonFieldText(*row, "access_key");
  const std::string protocol = jsonFieldText(*row, "protocolo");
  // Authorised documents print from xml_protocolado, contingency ones from xml; a null or non-text
  // column is refused as not intact.
  const Json& xmlValue = (*row)[authorised ? "xml_protocolado" : "xml"];
  if (!xmlValue.is_string()) throwState(kNotIntact);
  const std::string xmlText = xmlValue.get<std::string>();
  // The key must be 44 characters long and must appear in the XML. An authorised document also
  // needs a protocol, and a contingency one must declare tpEmis 9 in its XML.
  if (text::utf16Length(key) != 44 || xmlText.find(key) == std::string::npos || (authorised && protocol.empty()) ||
      (contingency && xmlText.find("<tpEmis>9</tpEmis>") == std::string::npos))
    throwState(kNotIntact);

  // A missing qrCode element gives empty text, which fails the https check below.
  std::string qr = qrContent(xmlText).value_or("");
  // CDATA markers and the escaped ampersand are removed, so the QR code holds the plain URL text.
  qr = replaceAll(replaceAll(qr, "<![CDATA[", ""), "]]>", "");
  qr = text::trim(replaceAll(qr, "&amp;", "&"));
  if (!qr.starts_with("https://"))
    throwState(
        "O XML protocolado nao contem QR Code fiscal valido. Consulte/recupere o XML antes de imprimir o DANFE "
        "NFC-e.");

  // The printed total is the sale's: it must be the one the document states.
  const int64_t totalCents = danfeCentsOf((*row)["total_cents"]);
  // An optional is compared with a value, so a missing or unreadable vNF never matches; a sale of
  // 1050 cents against a vNF worth 1049 cents is refused.
  if (documentTotalCents(xmlText) != totalCents) throwState(kNotIntact);

  // A missing company row leaves an empty object, so the fallback issuer name reads as empty.
  const Json company = db.queryOne("SELECT name FROM company LIMIT 1").value_or(Json::object());
  const PdvNfceDanfeInfo info = PdvNfceDanfeInfo::fromXml(xmlText);
  const auto codes = PdvSaleItemCode::codesFromAuthorizedXml(xmlText);
  // An item keeps the fiscal name it was sold under; one recorded without it shows the
  // product's name.
  std::vector<Json> items = db.query(
      "SELECT i.quantity, i.unit_cents, i.total_cents, NULLIF(i.fiscal_name, '') AS fiscal_name, p.name AS name, "
      "COALESCE(p.sku, '') AS product_code FROM sale_items i LEFT JOIN products p ON p.id=i.product_id "
      "WHERE i.sale_id=? ORDER BY i.rowid",
      {saleId});
  // Codes are keyed by 1-based item position and matched to rows in rowid order; items without a
  // code keep their SKU or empty text.
  for (size_t p = 0; p < items.size(); ++p)
    if (auto it = codes.find(static_cast<int>(p + 1)); it != codes.end()) items[p]["product_code"] = it->second;

  const int paper = _paper();
  // The base font size is 6 pt on 58 mm paper and 7.5 pt otherwise; the other sizes are offsets
  // from it.
  const double b = paper == 58 ? 6 : 7.5;
  const pdf::TextStyle regular{b, false, {}}, bold{b, true, {}};
  auto centred = [](const std::string& t, const pdf::TextStyle& s) { return pdf::text(t, s, pdf::Align::Center); };
  auto separator = [] { return pdf::rule(0.5, 3, 3); };

  std::vector<pdf::ElementPtr> body;
  // The issuer name from the XML takes precedence over the company row.
  std::string issuer = info.issuerName.empty() ? jsonFieldText(company, "name") : info.issuerName;
  body.push_back(centred(text::toUpper(issuer), {b + 2, true, {}}));
  body.push_back(centred("CNPJ: " + info.issuerCnpj, regular));
  if (!info.issuerIe.empty()) body.push_back(centred("IE: " + info.issuerIe, regular));
  if (!info.addressLine.empty()) body.push_back(centred(info.addressLine, {b - 0.5, false, {}}));
  if (!info.cityLine.empty()) body.push_back(centred(info.cityLine, {b - 0.5, false, {}}));
  body.push_back(separator());
  body.push_back(centred("DANFE NFC-e - DOCUMENTO AUXILIAR", bold));
  if (contingency) {
    body.push_back(centred("EMITIDA EM CONTINGENCIA - PENDENTE DE AUTORIZACAO", {b + 1, true, {}}));
    body.push_back(
        pdf::text("NFC-e em contingencia offline (tpEmis=9). XML ainda nao autorizado pela SEFAZ.", regular));
  }
  if (jsonFieldText(*row, "ambiente") == "2") body.push_back(centred("HOMOLOGACAO - SEM VALOR FISCAL", bold));
  body.push_back(
      centred("NFC-e: " + jsonFieldText(*row, "numero") + "  Serie: " + jsonFieldText(*row, "serie"), regular));
  // Falls back to the sale's creation time when the fiscal issue time is null.
  const Json issued = (*row)["issued_at"].is_null() ? (*row)["created_at"] : (*row)["issued_at"];
  body.push_back(pdf::text("Emissao: " + formatPdvDateTime(issued, true), regular));
  body.push_back(separator());
  for (const Json& item : items) {
    body.push_back(pdf::text(PdvSaleItemCode::label(item), regular));
    // A two-cell row with the quantity times the unit price on the left and the item total
    // right-aligned.
    body.push_back(
        pdf::row({{0, pdf::text(danfeQuantityText(item["quantity"]) + " x " + reais(danfeCentsOf(item["unit_cents"])), regular)},
                  {0, pdf::text(reais(danfeCentsOf(item["total_cents"])), regular, pdf::Align::Right)}},
                 4));
  }
  body.push_back(separator());
  body.push_back(pdf::text("TOTAL: " + reais(totalCents), {b + 1, true, {}}));
  // Charges, discount and change come from the XML as reais in doubles and are shown only when
  // positive.
  if (info.otherCharges > 0) body.push_back(pdf::text("ACRÉSCIMOS: " + moneyOfReais(info.otherCharges), regular));
  if (info.discount > 0) body.push_back(pdf::text("DESCONTO: " + moneyOfReais(info.discount), regular));
  body.push_back(pdf::gap(5));
  body.push_back(pdf::text(info.consumerLine, regular));
  if (!info.paymentLines.empty()) {
    body.push_back(pdf::text("PAGAMENTO", bold));
    for (const auto& line : info.paymentLines) body.push_back(pdf::text(line, regular));
    if (info.change > 0) body.push_back(pdf::text("TROCO: " + moneyOfReais(info.change), regular));
  }
  body.push_back(pdf::gap(4));
  body.push_back(pdf::text("CHAVE DE ACESSO:", regular));
  // The key gets its own type size, 5 pt on 58 mm paper and 6.5 pt otherwise.
  body.push_back(pdf::text(key, {paper == 58 ? 5.0 : 6.5, false, {}}));
  if (authorised)
    body.push_back(pdf::text("PROTOCOLO: " + protocol, regular));
  else
    body.push_back(pdf::text("PROTOCOLO PENDENTE - TRANSMISSAO OBRIGATORIA", bold));
  body.push_back(pdf::gap(6));
  body.push_back(pdf::gap(pdf::mm(3.2)));
  // A 32 mm QR code, with 3.2 mm of space above and below it.
  body.push_back(pdf::qrCode(qr, pdf::mm(32)));
  body.push_back(pdf::gap(pdf::mm(3.2)));
  body.push_back(centred("Consulte a NFC-e na SEFAZ", regular));

  // The page of the height rule; content taller than that page makes the page as tall as
  // the content, so the key, the protocol and the QR code are always on it.
  pdf::PageFormat format = danfePage(static_cast<int64_t>(items.size()), paper);
  double content = 0;
  {
    // Heights are measured with a separate writer over the printable width. Example: 700 pt of
    // content on a 200 mm page (566.93 pt) with 7.09 pt margins makes the page 714.17 pt tall.
    pdf::Writer measure(pdf::Theme::standard());
    for (const auto& e : body) content += e->height(measure, format.printableWidth());
  }
  format.height = std::max(format.height, content + format.top + format.bottom);
  return pdf::singlePage(pdf::Theme::standard(), format, body);
}

bool PdvPrintActions::nfce(const std::string& saleId) { return _port.print(nfceJob(saleId)); }

PdfPrintJob PdvPrintActions::nfceJob(const std::string& saleId) {
  const std::string bytes = nfcePdf(saleId);
  // The item count sets the requested page; a result that is not an integer counts as zero items.
  const Json count = _store.database().queryValue("SELECT COUNT(*) AS n FROM sale_items WHERE sale_id=?", {saleId});
  PdfPrintJob job;
  job.name = kDanfeJob;
  // Only the width and margins of this format are kept; the height is replaced on the next line
  // from the built document.
  job.requested = danfePage(count.is_number_integer() ? count.get<int64_t>() : 0, _paper());
  // A page grown to its content is asked for at the document's own size.
  job.requested.height = PdvQuoteThermalPdf::printFormat(bytes).height;
  // The layout ignores the printer's page and returns the prebuilt bytes.
  job.layout = [bytes](const pdf::PageFormat&) { return bytes; };
  return job;
}

}  // namespace velmora
