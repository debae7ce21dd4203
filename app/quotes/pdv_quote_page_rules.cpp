/*
 * Turns quote rows, local or from the ERP, into search texts, totals, payment choices and card
 * buttons for the quotes page. A search is prepared once by prepareQuery into a lowercased text
 * and, when it looks like a document or phone number, its digits; matchesQuote and
 * QuoteCardSet::filter test these first against a record's texts and then against its digit-only
 * documents. QuoteCardSet keeps the records with their status class and packs all search texts
 * into two shared buffers with per-record offsets, so filtering scans slices instead of rebuilding
 * strings.
 */
#include "app/quotes/pdv_quote_page_rules.h"

#include <QDateTime>
#include <QString>

#include <charconv>
#include <cmath>

#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/quotes/erp_quote_texts.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/store/pdv_erp_quote_status.h"

namespace velmora::quotes_page {

namespace {

// Characters a typed document or phone may hold: digits, brackets, plus, dot, dash, slash and
// whitespace.
bool documentPunctuation(char c) {
  return (c >= '0' && c <= '9') || c == '(' || c == ')' || c == '+' || c == '.' || c == '-' || c == '/' || c == ' ' ||
         c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string detailsText(const Json& quote, const char* key) { return jsonFieldText(jsonField(quote, "details"), key); }

// Cents of a number; nothing for anything else or a real beyond what a quote can total.
std::optional<int64_t> wholeCents(const Json& value) {
  // The negated comparison also rejects NaN, since any comparison with NaN is false; infinity
  // fails the 9e15 bound.
  if (!value.is_number() || (value.is_number_float() && !(std::fabs(value.get<double>()) <= 9e15))) return std::nullopt;
  return Money::fromJsonCents(value).cents();
}

}  // namespace

QuoteQuery prepareQuery(std::string_view search) {
  QuoteQuery q;
  q.lower = text::toLower(text::trim(search));
  // The digit search applies only when every character is document punctuation: "123.456-7" gives
  // digits "1234567", while "rua 12" gives none because of its letters.
  bool pattern = !q.lower.empty();
  for (char c : q.lower) {
    if (!documentPunctuation(c)) pattern = false;
    if (c >= '0' && c <= '9') q.digits.push_back(c);
  }
  // An empty search starts with pattern false, so it also ends with no digits.
  if (!pattern) q.digits.clear();
  return q;
}

bool matchesQuote(const QuoteQuery& query, const std::vector<std::string>& texts,
                  const std::vector<std::string>& documentFields) {
  // An empty query matches every record.
  if (query.empty()) return true;
  for (const auto& t : texts)
    if (text::toLower(t).find(query.lower) != std::string::npos) return true;
  // Digits are tried only after no text matched: "(11) 9876" yields "119876", found in the phone
  // "+55 11 98765-4321" reduced to "5511987654321".
  if (query.digits.empty()) return false;
  for (const auto& d : documentFields)
    if (text::digitsOnly(d).find(query.digits) != std::string::npos) return true;
  return false;
}

bool matchesQuote(std::string_view search, const std::vector<std::string>& texts,
                  const std::vector<std::string>& documentFields) {
  return matchesQuote(prepareQuery(search), texts, documentFields);
}

std::vector<std::string> localTexts(const Json& quote) {
  const Json& details = jsonField(quote, "details");
  const Json& total = jsonField(details, "total_cents");
  // The total is searched as its formatted money text, so typing the amount as displayed finds the
  // quote.
  return {jsonFieldText(quote, "number"),     detailsText(quote, "client_name"),
          detailsText(quote, "carrier_name"), detailsText(quote, "client_document"),
          detailsText(quote, "client_phone"), PdvQuoteService::money(wholeCents(total))};
}

std::vector<std::string> localDocuments(const Json& quote) {
  return {detailsText(quote, "client_document"), detailsText(quote, "client_phone")};
}

std::vector<std::string> erpTexts(const Json& record) {
  // Code, client name and status form one text joined by spaces, so a search such as "123 maria"
  // can span code and name.
  return {jsonFieldText(record, "code") + " " + jsonFieldText(record, "client_name") + " " +
              PdvErpQuoteStatus::status(record),
          jsonFieldText(record, "client_document"), jsonFieldText(record, "client_phone"),
          PdvQuoteService::money(erpSearchTotal(record))};
}

std::vector<std::string> erpDocuments(const Json& record) {
  return {jsonFieldText(record, "client_document"), jsonFieldText(record, "client_phone")};
}

std::optional<int64_t> erpSearchTotal(const Json& record) {
  const Json& total = jsonField(record, "total_cents");
  if (total.is_number()) return wholeCents(total);
  // A text total must parse whole as a number: "1500" gives 1500, while "15,00" stops at the comma
  // and gives nothing.
  const std::string typed = text::trim(jsonText(total));
  double value = 0;
  const auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), value);
  // from_chars also accepts "inf" and "nan"; wholeCents then returns nothing for them.
  if (typed.empty() || error != std::errc() || end != typed.data() + typed.size()) return std::nullopt;
  return wholeCents(Json(value));
}

// Cards show 0 for a missing or unusable total, where search gets no amount.
int64_t erpCardTotal(const Json& record) { return wholeCents(jsonField(record, "total_cents")).value_or(0); }

std::string date(const Json& value) {
  const std::string typed = jsonText(value);
  // An empty or unreadable date gives an empty text.
  if (typed.empty()) return "";
  return localDayText(QString::fromStdString(typed)).value_or(QString()).toStdString();
}

std::vector<std::string> paymentKeys(const Json& preferences) {
  std::string list = "dinheiro,pix,cartao_credito,cartao_debito";
  // A present key wins even when empty, so a company can end up with no payment keys.
  if (preferences.is_object() && preferences.contains("company_payment_methods"))
    list = jsonFieldText(preferences, "company_payment_methods");
  std::vector<std::string> keys;
  size_t start = 0;
  // Splits on commas and drops empty pieces: "pix,,dinheiro," gives pix and dinheiro; pieces are
  // not trimmed, and clamping to the size makes the last piece count.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) keys.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return keys;
}

std::string preselectedKey(const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (k == "dinheiro") return k;
  // Cash is preselected when offered; otherwise the first key, or an empty text when there are
  // none.
  return keys.empty() ? std::string() : keys.front();
}

std::string localPaymentLabel(const std::string& key) {
  if (key == "dinheiro") return "Dinheiro";
  if (key == "pix") return "Pix";
  if (key == "cartao_credito") return "Cartão de crédito";
  if (key == "cartao_debito") return "Cartão de débito";
  // Other keys take their labels from PdvPaymentMethods.
  return PdvPaymentMethods::label(key);
}

std::string erpQuoteFileName(const Json& record) {
  return erp_quote_text::plainFileName("orcamento_erp_", jsonFieldText(record, "code"), ".pdf");
}

std::vector<CardButton> localButtons(const Json& quote, bool maySell, bool busy) {
  const std::string status = jsonFieldText(quote, "status");
  const bool fromErp = detailsText(quote, "source") == "erp";
  // Save and print are offered for any status; WhatsApp is disabled for a cancelled quote.
  std::vector<CardButton> buttons{
      {CardAction::SavePdf, "Salvar PDF", !busy},
      {CardAction::Print, "Imprimir", !busy},
      {CardAction::Whatsapp, "Enviar WhatsApp", !busy && status != quote_status::kCancelled}};
  // Edit, convert, NF-e and cancel appear only for open local quotes that did not come from the
  // ERP, and only when the operator may sell.
  if (maySell && status == quote_status::kOpen && !fromErp) {
    buttons.push_back({CardAction::Edit, "Editar", !busy});
    buttons.push_back({CardAction::Convert, "Converter em venda", !busy, true});
    buttons.push_back({CardAction::PrepareNfe55, "Preparar NF-e 55", !busy});
    buttons.push_back({CardAction::Cancel, "Cancelar", !busy});
  }
  return buttons;
}

std::vector<CardButton> erpButtons(bool maySell, bool busy) {
  // ERP cards always list all six buttons; editing in the ERP and preparing NF-e 55 also need
  // maySell, while converting needs only that nothing runs.
  return {{CardAction::SavePdf, "Salvar PDF", !busy},
          {CardAction::Print, "Imprimir", !busy},
          {CardAction::Whatsapp, "Enviar WhatsApp", !busy},
          {CardAction::ErpEdit, "Editar no ERP", !busy && maySell},
          {CardAction::PrepareNfe55, "Preparar NF-e 55", !busy && maySell},
          {CardAction::Convert, "Converter em venda", !busy, true}};
}

void QuoteCardSet::add(const std::vector<std::string>& texts, const std::vector<std::string>& documents) {
  // Each lowercased text ends with a NUL, so a query without one cannot match across two fields.
  for (const auto& t : texts) {
    _searchText += text::toLower(t);
    _searchText.push_back('\0');
  }
  // One end offset per record: filter reads record i between entries i and i+1, so add must run
  // once per record, in record order.
  _searchStart.push_back(static_cast<uint32_t>(_searchText.size()));
  for (const auto& d : documents) {
    // Documents are stored as digits only, the form the digit query is compared with.
    _digitText += text::digitsOnly(d);
    _digitText.push_back('\0');
  }
  _digitStart.push_back(static_cast<uint32_t>(_digitText.size()));
}

QuoteCardSet QuoteCardSet::local(std::vector<Json> quotes) {
  QuoteCardSet set;
  set._records = std::move(quotes);
  set._class.reserve(set._records.size());
  for (const auto& q : set._records) {
    const std::string status = jsonFieldText(q, "status");
    // Statuses not listed fall into Other.
    set._class.push_back(status == quote_status::kOpen            ? Open
                         : status == quote_status::kConverted     ? Converted
                         : status == quote_status::kInvoicedNfe55 ? Invoiced
                         : status == quote_status::kCancelled     ? Cancelled
                                                                  : Other);
    set.add(localTexts(q), localDocuments(q));
  }
  return set;
}

QuoteCardSet QuoteCardSet::erp(std::vector<Json> records) {
  QuoteCardSet set;
  set._erp = true;
  for (auto& r : records) {
    // Only ERP records that PdvErpQuoteStatus counts as budgets are kept, all classed Open; add
    // runs before the record is moved out.
    if (!PdvErpQuoteStatus::isBudget(r)) continue;
    set.add(erpTexts(r), erpDocuments(r));
    set._class.push_back(Open);
    set._records.push_back(std::move(r));
  }
  return set;
}

std::vector<uint32_t> QuoteCardSet::filter(const QuoteQuery& query, std::string_view status) const {
  std::vector<uint32_t> out;
  const bool all = status == kFilterAll;
  // ERP sets answer only the all and open filters; any other status gives no cards.
  if (_erp && !all && status != kFilterOpen) return out;
  // A filter name not listed here looks for Other, so it shows only quotes with an unrecognised
  // status.
  const Class wanted = status == kFilterOpen        ? Open
                       : status == kFilterConverted ? Converted
                       : status == kFilterCancelled ? Cancelled
                                                    : Other;
  const std::string_view texts(_searchText), digits(_digitText);
  for (uint32_t i = 0; i < _records.size(); ++i) {
    if (!_erp && !all) {
      const Class c = static_cast<Class>(_class[i]);
      // The converted filter also shows quotes invoiced as NF-e 55.
      if (!(c == wanted || (wanted == Converted && c == Invoiced))) continue;
    }
    if (!query.empty()) {
      const std::string_view mine = texts.substr(_searchStart[i], _searchStart[i + 1] - _searchStart[i]);
      // Text is tried first; the digit slice only when the query has digits.
      if (mine.find(query.lower) == std::string_view::npos) {
        if (query.digits.empty()) continue;
        const std::string_view numbers = digits.substr(_digitStart[i], _digitStart[i + 1] - _digitStart[i]);
        if (numbers.find(query.digits) == std::string_view::npos) continue;
      }
    }
    // Indexes into the record list are returned, in record order.
    out.push_back(i);
  }
  return out;
}

}  // namespace velmora::quotes_page
