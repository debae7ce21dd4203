/*
 * Builds the one-page thermal PDF of a quote or a non-fiscal sale receipt, and reads page size and
 * page count back from PDF bytes. generate fills a Layout with the header, client, items and
 * totals, plus payments for a receipt. It fits a page to the roll and printer with fitPaper,
 * writes one page whose height follows the content, then checks that the bytes hold exactly one
 * page whose length the printer and the roll limit accept. printFormat and pageCount scan the raw
 * bytes for "/MediaBox" and "/Type /Page". requestedPrintFormat adds a feed allowance to a roll
 * page. rollPage is the roll-or-sheet test this file and the Qt print port share.
 */
#include "app/printing/pdv_quote_thermal_pdf.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/common/app_error.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/printing/pdv_pdf_page_helpers.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/status_words.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

using pdf::mm;
using pdf::PageFormat;
using Pdf = PdvPdfPageHelpers;

// The longest page accepted: 3276 mm in points. requestedPrintFormat caps heights here, and
// generate refuses output longer than this.
constexpr double kMaxRollPoints = 3276 * pdf::kPointsPerMm;

// The whitespace characters the byte scanners skip between tokens.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Lets pageCount reject "/Pages" or "/Page_1" as a match for "/Page".
bool quoteWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "/MediaBox" followed by "[0 0 <w> <h>]" (zeros possibly written 0.0); the two sizes'
// texts, else none.
std::optional<std::pair<std::string, std::string>> mediaBoxAt(const std::string& s, size_t i) {
  const size_t n = s.size();
  // With required set, it fails unless at least one whitespace character was skipped, so "00" is
  // never read as two zeros.
  auto skip = [&](bool required) {
    const size_t from = i;
    while (i < n && space(s[i])) ++i;
    return !required || i > from;
  };
  // Accepts "0", "0.0" or "0.000". "0.5" leaves the index on the dot, and the required whitespace
  // check after it then fails.
  auto zero = [&]() {
    if (i >= n || s[i] != '0') return false;
    ++i;
    if (i < n && s[i] == '.' && i + 1 < n && s[i + 1] == '0') {
      ++i;
      while (i < n && s[i] == '0') ++i;
    }
    return true;
  };
  // Takes any run of digits and dots, such as "226.77" or "1.2.3"; parseSize rejects the second
  // later.
  auto number = [&](std::string& out) {
    const size_t from = i;
    while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    out = s.substr(from, i - from);
    return !out.empty();
  };
  // The caller passes the index of a found "/MediaBox", so its nine characters are skipped
  // unchecked.
  i += 9;  // "/MediaBox"
  skip(false);
  if (i >= n || s[i] != '[') return std::nullopt;
  ++i;
  skip(false);
  std::string w, h;
  // For example, "/MediaBox [0 0 226.77 340.16]" yields ("226.77", "340.16"). A box with a nonzero
  // origin, such as "[10 10 ...]", yields none, and the caller tries the next occurrence.
  if (!zero() || !skip(true) || !zero() || !skip(true) || !number(w) || !skip(true) || !number(h)) return std::nullopt;
  skip(false);
  if (i >= n || s[i] != ']') return std::nullopt;
  return std::make_pair(w, h);
}

double parseSize(const std::string& text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "1.2.3" stops at the second dot and raises an input error.
  if (ec != std::errc() || ptr != text.data() + text.size()) throwInput("Número inválido no tamanho do PDF: " + text);
  return value;
}

// A value as a number: numbers as they are, text read as a number, else 0.
double numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return 0;
  // Text is trimmed and read as a decimal; unreadable text counts as 0.
  return contract::parseDecimal(text::trim(value.get<std::string>())).value_or(0);
}

// The value at `key`, else at `fallback`, else 0.
Json valueOr(const Json& map, const char* key, const char* fallback = nullptr) {
  if (map.is_object()) {
    auto it = map.find(key);
    // A null value counts as absent, so the fallback key is tried next.
    if (it != map.end() && !it->is_null()) return *it;
    if (fallback) {
      it = map.find(fallback);
      if (it != map.end() && !it->is_null()) return *it;
    }
  }
  // Returns the number 0, not null, when neither key holds a value or the map is no object.
  return 0;
}

Json listAt(const Json& map, const char* key) {
  if (!map.is_object()) return Json::array();
  auto it = map.find(key);
  return it != map.end() && it->is_array() ? *it : Json::array();
}

// 2.0 -> "2", 1.5 -> "1,5", 0.25 -> "0,25".
std::string quoteQuantityText(const Json& quantity) {
  std::string s;
  if (quantity.is_number_float()) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, quantity.get<double>());
    s.assign(buffer, result.ptr);
  } else {
    s = PdvClientFiscalData::valueText(quantity);
  }
  // The part after the last dot is dropped only when it is all zeros, so "3.000" becomes "3" while
  // "1.50" keeps its digits as "1,50".
  const size_t point = s.rfind('.');
  if (point != std::string::npos && point + 1 < s.size() && s.find_first_not_of('0', point + 1) == std::string::npos)
    s.erase(point);
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// An item's discount: its text read as an integer, else as a decimal number, else 0.
double discountOf(const Json& item) { return numberOf(valueOr(item, "discount_cents")); }

class Layout {
 public:
  // The base font size is 7 on 58 mm and 8 on 80 mm; bold(add) adds to it, so the company name is
  // 9.5 on 80.
  explicit Layout(int paper) : b(paper == 58 ? 7 : 8) {}

  pdf::TextStyle regular() const { return {b, false, {}}; }
  pdf::TextStyle bold(double add = 0) const { return {b + add, true, {}}; }

  void plain(const std::string& value, bool strong = false, double add = 0, pdf::Align align = pdf::Align::Left) {
    body.push_back(pdf::text(value, strong ? bold(add) : regular(), align));
  }
  void centre(const std::string& value, bool strong = false, double add = 0) {
    plain(value, strong, add, pdf::Align::Center);
  }
  void line(const std::string& label, const std::string& value, bool strong = false) {
    const auto style = strong ? bold() : regular();
    // The label sits on the left and the value is right-aligned in the same row.
    body.push_back(pdf::row({{0, pdf::text(label, style)}, {0, pdf::text(value, style, pdf::Align::Right)}}, 4));
  }
  void description(const std::string& label, const std::string& value) {
    body.push_back(pdf::paragraph({{label + ": ", bold()}, {value, regular()}}, pdf::Align::Left, 1, 1));
  }
  void separator() { body.push_back(pdf::rule(0.7, 4, 4)); }
  void gap(double h) { body.push_back(pdf::gap(h)); }

  double b;
  std::vector<pdf::ElementPtr> body;
};

std::string padNumber(const std::string& number) {
  // Pads to six digits, so "42" becomes "000042"; longer numbers are kept as they are.
  return number.size() >= 6 ? number : std::string(6 - number.size(), '0') + number;
}

}  // namespace

PageFormat PdvQuoteThermalPdf::fitPaper(int paper, const std::optional<PageFormat>& printer, double contentHeightMm) {
  // A printer page that is no roll is refused before any margin is computed.
  if (printer && !rollPage(*printer))
    throwState("Selecione uma impressora térmica com papel de 58 ou 80 mm no sistema.");
  PageFormat f;
  f.width = mm(paper);
  // The paper width, but never wider than the printer's page: an 80 mm roll on a 72 mm page gets
  // 72 mm.
  if (printer) f.width = std::min(f.width, printer->width);
  f.left = std::max(printer ? printer->left : 0.0, mm(3));
  const double base = paper == 58 ? mm(8) : mm(12);
  // The width past the printer's printable right edge, plus 2 mm. For an 80 mm page with a 15 mm
  // right margin this is 15 + 2 = 17 mm, which beats the 12 mm base. With a 3 mm margin it is 5
  // mm, and the base wins.
  const double edge = printer ? std::max(0.0, f.width - (printer->width - printer->right)) + mm(2) : 0.0;
  f.right = std::max(base, edge);
  f.top = std::max(printer ? printer->top : 0.0, mm(3));
  // The printer's bottom margin plus 2 mm, never under 3 mm; without a printer it is 3 mm.
  f.bottom = std::max(printer ? std::max(0.0, printer->bottom) + mm(2) : 0.0, mm(3));
  f.height = mm(contentHeightMm);
  // Checked on the margins just chosen and the height the caller passes (150 mm from generate).
  if (f.printableWidth() < mm(28) || f.printableHeight() < mm(25))
    throwState("Área imprimível insuficiente. Confira o papel configurado.");
  return f;
}

bool PdvQuoteThermalPdf::rollPage(const PageFormat& page) {
  const double w = page.width, h = page.height;
  // 40 to 100 mm wide and at least 45 mm high, with NaN and infinity refused. 80 x 120 and 58 x
  // 3000 pass; A4 at 210 mm wide does not.
  return std::isfinite(w) && w >= mm(40) && w <= mm(100) && std::isfinite(h) && h >= mm(45);
}

PageFormat PdvQuoteThermalPdf::printFormat(const std::string& pdfBytes) {
  // The first "/MediaBox" that parses wins; malformed ones are skipped.
  for (size_t at = pdfBytes.find("/MediaBox"); at != std::string::npos; at = pdfBytes.find("/MediaBox", at + 1)) {
    auto box = mediaBoxAt(pdfBytes, at);
    if (!box) continue;
    const double w = parseSize(box->first), h = parseSize(box->second);
    // A zero, negative or non-finite size is a state error rather than a page.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) throwState("Dimensões do orçamento inválidas.");
    return PageFormat{w, h, 0, 0, 0, 0};
  }
  throwState("Não foi possível conferir o tamanho do PDF.");
}

PageFormat PdvQuoteThermalPdf::requestedPrintFormat(const std::string& pdfBytes) {
  PageFormat f = printFormat(pdfBytes);
  // Pages wider than 100 mm are sheets and are returned unchanged.
  if (f.width > mm(100)) return f;
  // Adds 8% or 8 mm, whichever is larger, up to the roll limit: 100 mm becomes 108 mm, and 200 mm
  // becomes 216 mm.
  f.height = std::min(f.height + std::max(f.height * 0.08, mm(8)), kMaxRollPoints);
  return f;
}

int PdvQuoteThermalPdf::selectedPaper(const Json& preferences) {
  std::string value = "a4";
  if (preferences.is_object()) {
    auto it = preferences.find("company_quote_paper_format");
    if (it != preferences.end() && !it->is_null()) value = PdvClientFiscalData::valueText(*it);
  }
  // Only the exact texts "58" and "80" pick a roll; the "a4" default and anything else give 0.
  return value == "58" ? 58 : value == "80" ? 80 : 0;
}

int PdvQuoteThermalPdf::pageCount(const std::string& pdfBytes) {
  int count = 0;
  // Counts "/Type" followed by "/Page" with or without whitespace between them, but not "/Pages".
  // A one-page file with one "/Type /Page" and one "/Type /Pages" counts 1.
  for (size_t at = pdfBytes.find("/Type"); at != std::string::npos; at = pdfBytes.find("/Type", at + 1)) {
    size_t i = at + 5;
    while (i < pdfBytes.size() && space(pdfBytes[i])) ++i;
    if (pdfBytes.compare(i, 5, "/Page") != 0) continue;
    i += 5;
    if (i < pdfBytes.size() && quoteWordChar(pdfBytes[i])) continue;
    ++count;
  }
  return count;
}

std::string PdvQuoteThermalPdf::generate(const Json& company, const Json& details, const Json& issuer, int paper,
                                         const Json& preferences, const std::optional<PageFormat>& printerFormat,
                                         const Json& record, const Json& client, bool receipt) {
  // Any other width is an argument error before anything is laid out.
  if (paper != 58 && paper != 80) throwArgument("Bobina deve ser 58 ou 80 mm.");
  const pdf::Theme theme = Pdf::theme();
  Layout L(paper);
  const double logoW = paper == 58 ? 90 : 115, logoH = paper == 58 ? 37 : 47;
  const double qrSide = paper == 58 ? 55 : 70;

  // Header values.
  const std::string companyName = Pdf::pick(company, {"name"});
  const std::string companyCnpj = Pdf::formatDocument(company.is_object() ? valueOr(company, "cnpj") : Json());
  const std::string ie = Pdf::pick(issuer, {"ie"});
  Json merged = issuer.is_object() ? issuer : Json::object();
  // Company keys overwrite issuer keys, so the address prefers the company's fields.
  if (company.is_object())
    for (auto& [key, value] : company.items()) merged[key] = value;
  const std::string companyAddress = Pdf::fullAddress(merged);
  const std::string phone = Pdf::pick(preferences, {"company_quote_phone"});
  const std::string email = Pdf::pick(preferences, {"company_quote_email"});
  const auto logo = Pdf::decodeLogo(preferences);

  std::string clientName = Pdf::pick(client, {"name", "client_name"});
  // The client record comes first; the quote's own client fields fill a gap.
  if (clientName.empty()) clientName = Pdf::pick(details, {"client_name"});
  std::string clientDocument = Pdf::pick(client, {"document", "client_document"});
  if (clientDocument.empty()) clientDocument = Pdf::pick(details, {"client_document"});
  const std::string clientAddress = Pdf::fullAddress(client, true);
  const std::string clientPhone = Pdf::pick(client, {"phone", "telefone", "celular"});
  const std::string clientEmail = Pdf::pick(client, {"email", "e_mail"});

  const std::string notes = Pdf::pick(details, {"notes"});
  // Falls back to the total, so without gross_cents the Subtotal line further down is skipped.
  const Json gross = valueOr(details, "gross_cents", "total_cents");
  const Json discount = valueOr(details, "discount_cents");
  const Json increase = valueOr(details, "increase_cents");
  const Json freight = valueOr(details, "freight_cents");
  const Json total = valueOr(details, "total_cents");

  std::string number = Pdf::pick(record, {"number"});
  if (number.empty()) number = Pdf::pick(details, {"code"});
  std::string status = Pdf::pick(record, {"status"});
  // With this default, the Situação line below always appears.
  if (status.empty()) status = "aberto";
  const std::string validity = Pdf::pick(details, {"valid_until"});
  // Only a receipt can show the cancelled-sale notices.
  const bool cancelledSale = receipt && status == status_words::kSaleCancelled;

  // The document.
  if (logo) L.body.push_back(pdf::image(*logo, logoW, logoH));
  L.centre(companyName, true, 1.5);
  L.centre("CNPJ: " + companyCnpj);
  if (!ie.empty()) L.centre("IE: " + ie);
  if (!companyAddress.empty()) L.centre(companyAddress);
  if (!phone.empty()) L.centre("Tel.: " + phone);
  if (!email.empty()) L.centre(email);
  L.separator();
  // A missing created_at passes null to the date formatters.
  const Json createdAt = record.is_object() && record.contains("created_at") ? record["created_at"] : Json();
  L.line((receipt ? "Venda: " : "Pedido: ") + padNumber(number),
         receipt ? formatPdvDateTime(createdAt, false) : Pdf::date(createdAt));
  if (!validity.empty()) L.description("Validade", Pdf::date(validity));
  if (!status.empty()) L.description("Situação", status);
  if (receipt) {
    const std::string operatorName = Pdf::pick(details, {"operator_name"});
    if (!operatorName.empty()) L.description("Operador", operatorName);
  }
  const std::string seller = Pdf::pick(details, {"seller_name", "vendedor_nome"});
  if (!seller.empty()) L.description("Vendedor", seller);
  L.separator();
  // With no client name from either source, "CONSUMIDOR FINAL" is printed.
  L.plain(clientName.empty() ? "CONSUMIDOR FINAL" : clientName, true);
  if (!clientDocument.empty()) L.description("CPF/CNPJ", Pdf::formatDocument(clientDocument));
  if (!clientAddress.empty()) L.plain(clientAddress);
  if (!clientPhone.empty()) L.description("Tel.", clientPhone);
  if (!clientEmail.empty()) L.description("E-mail", clientEmail);
  L.separator();
  L.centre(receipt ? "RECIBO NÃO FISCAL" : "ORÇAMENTO", true, 1.5);
  if (receipt) L.centre("SEM VALOR FISCAL", true);
  if (cancelledSale) L.centre("VENDA CANCELADA", true, 1.5);
  L.separator();
  if (!notes.empty()) {
    L.description("OBS", notes);
    L.separator();
  }
  // Entries that are not objects are skipped; a missing items list prints no items.
  for (const auto& item : listAt(details, "items")) {
    if (!item.is_object()) continue;
    const std::string code = Pdf::pick(item, {"sku", "product_code"});
    const std::string name = Pdf::pick(item, {"name", "description"});
    L.plain(code.empty() ? name : code + "  " + name, true);
    L.gap(1);
    L.line(quoteQuantityText(item.contains("quantity") ? item["quantity"] : Json()) + " x " +
               Pdf::money(valueOr(item, "unit_cents")),
           Pdf::money(valueOr(item, "total_cents")));
    const double itemDiscount = discountOf(item);
    // The line appears only for a positive discount, whether given as a number or as text.
    if (itemDiscount > 0) L.line("Desconto", Pdf::money(valueOr(item, "discount_cents")));
    L.gap(5);
  }
  L.separator();
  // Shown only when gross and total differ, for example 10000 against 9000 after a discount.
  if (numberOf(gross) != numberOf(total)) L.line("Subtotal", Pdf::money(gross));
  // Desconto total and Frete / entrega always print, even when zero.
  L.line("Desconto total", Pdf::money(discount));
  if (numberOf(increase) > 0) L.line("Acréscimo", Pdf::money(increase));
  L.line("Frete / entrega", Pdf::money(freight));
  L.gap(3);
  L.line("VALOR TOTAL", Pdf::money(total), true);
  const std::string carrier = Pdf::pick(details, {"carrier_name"});
  if (!carrier.empty()) L.description("Transportadora", carrier);
  if (receipt) {
    L.separator();
    L.plain(cancelledSale ? "PAGAMENTOS ORIGINAIS (VENDA CANCELADA)" : "FORMA DE PAGAMENTO", true);
    for (const auto& payment : listAt(details, "payments")) {
      if (!payment.is_object()) continue;
      const std::string method = PdvClientFiscalData::valueText(payment.value("method", Json()));
      L.line(PdvPaymentMethods::label(method), Pdf::money(valueOr(payment, "amount_cents")));
    }
    // Cash tendered and change print only when stored as numbers; text values are ignored here.
    if (details.is_object() && details.contains("tendered_cash_cents") && details["tendered_cash_cents"].is_number())
      L.line("Dinheiro recebido", Pdf::money(details["tendered_cash_cents"]));
    if (details.is_object() && details.contains("change_cents") && details["change_cents"].is_number())
      L.line("Troco", Pdf::money(details["change_cents"]));
    // A cancelled sale gets neither the receipt QR nor the thanks.
    if (!cancelledSale) {
      const std::string qr = Pdf::pick(details, {"receipt_qr"});
      if (!qr.empty()) {
        L.gap(5);
        L.body.push_back(pdf::qrCode(qr, qrSide));
        L.centre("QR DO COMPROVANTE - NÃO FISCAL");
      }
      L.centre("Obrigado pela preferência!");
    }
  }
  const std::string deferred = Pdf::pick(details, {"deferred_payment"});
  if (!receipt && !deferred.empty()) {
    L.separator();
    // "14" prints as duplicata; any other non-empty value prints as boleto.
    L.description("Pagamento", deferred == "14" ? "Duplicata mercantil" : "Boleto bancário");
    L.description("Prazos (dias)", Pdf::pick(details, {"installment_days"}));
  }
  L.separator();
  if (receipt) {
    L.centre("RECIBO NÃO FISCAL", true);
    L.centre("NÃO SUBSTITUI DOCUMENTO FISCAL");
  } else {
    L.centre("ORÇAMENTO - SEM VALOR FISCAL", true);
  }

  // 150 mm only lets fitPaper's printable-height check pass; the real length comes from the
  // written page, read back below.
  PageFormat format = fitPaper(paper, printerFormat, 150);
  format.height = PageFormat::kContentHeight;
  // A page taller than the PDF writer allows is never written: its measured height
  // fails the length checks below all the same.
  double height = 0;
  // The writer reports a height through this pointer, which is used as it stands when no bytes
  // come back.
  std::string bytes = pdf::singlePage(theme, format, L.body, &height);
  if (!bytes.empty()) {
    if (pageCount(bytes) != 1) throwState("O orçamento térmico deve possuir uma única página.");
    // With bytes written, the height is taken from their own MediaBox, after the one-page check.
    height = printFormat(bytes).height;
  }
  // Allows half a point of rounding. The message rounds the content up and the paper down, so
  // 120.2 mm of content on a 120 mm page reads 121 against 120.
  if (printerFormat && height > printerFormat->height + 0.5) {
    throwState("O comprimento do orçamento (" + std::to_string(static_cast<long long>(std::ceil(pdf::toMm(height)))) +
               " mm) excede o papel aceito pelo driver (" +
               std::to_string(static_cast<long long>(std::floor(pdf::toMm(printerFormat->height)))) +
               " mm). Configure bobina contínua ou comprimento personalizado na impressora e tente novamente.");
  }
  // Even without a printer, nothing longer than the roll limit is returned.
  if (height > kMaxRollPoints)
    throwState("Orçamento longo demais para o formato térmico do sistema. Utilize o formato A4.");
  return bytes;
}

}  // namespace velmora
