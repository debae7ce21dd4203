#pragma once
// The quotes page's rules without widgets: the search rule over quote cards, the cards of
// one list kept packed with their searched texts (so a keystroke only filters an index),
// the status filter, the card buttons with their visibility and enabling, the payment keys
// of the conversion dialogs, the cards' date text and the plain file name of a document
// whose name comes from ERP data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace velmora {

namespace quotes_page {

// The status filter's values, in the selector's order.
inline constexpr const char* kFilterOpen = "aberto";
inline constexpr const char* kFilterConverted = "convertido";
inline constexpr const char* kFilterCancelled = "cancelado";
inline constexpr const char* kFilterAll = "todos";

// A search text made ready once per keystroke: trimmed and in lower case; the digits of
// it, kept only when the whole query is digits, blanks and the punctuation of a document
// or phone number ("()+.-/").
struct QuoteQuery {
  std::string lower;
  std::string digits;
  bool empty() const { return lower.empty(); }
};
QuoteQuery prepareQuery(std::string_view search);

// The search rule: an empty query matches; else any text (in lower case) containing the
// query; else, for a digit query, any document field whose digits contain the query's.
bool matchesQuote(const QuoteQuery& query, const std::vector<std::string>& texts,
                  const std::vector<std::string>& documentFields);
bool matchesQuote(std::string_view search, const std::vector<std::string>& texts,
                  const std::vector<std::string>& documentFields);

// The searched texts and document fields of a local quote row (PdvQuoteService::list) and
// of a cached ERP quote record (VizArezavQuoteStore::list).
std::vector<std::string> localTexts(const Json& quote);
std::vector<std::string> localDocuments(const Json& quote);
std::vector<std::string> erpTexts(const Json& record);
std::vector<std::string> erpDocuments(const Json& record);

// The total of an ERP record as the search reads it: `total_cents` when a number (rounded
// to whole cents), else its text read as a number; none when unreadable.
std::optional<int64_t> erpSearchTotal(const Json& record);
// The total an ERP card shows: `total_cents` when a number, else 0.
int64_t erpCardTotal(const Json& record);

// An ISO date-time as "dd/MM/yyyy" in local time; "" when unreadable.
std::string date(const Json& value);

// The payment keys of the conversion dialogs from the company preferences: the
// comma-separated `company_payment_methods` (absent: the four built-in keys), empty pieces
// dropped, pieces not trimmed. The preselected key: "dinheiro" when listed, else the first.
std::vector<std::string> paymentKeys(const Json& preferences);
std::string preselectedKey(const std::vector<std::string>& keys);
// The label of a key in the local conversion dialog: "Dinheiro", "Pix", "Cartão de crédito",
// "Cartão de débito" for the built-in keys, else PdvPaymentMethods::label.
std::string localPaymentLabel(const std::string& key);

// "orcamento_erp_" + code made a plain file name (erp_quote_text::plainFileName) + ".pdf".
std::string erpQuoteFileName(const Json& record);

// What a card button does.
enum class CardAction { SavePdf, Print, Whatsapp, Edit, Convert, PrepareNfe55, Cancel, ErpEdit };

struct CardButton {
  CardAction action;
  std::string text;
  bool enabled = true;
  bool primary = false;
};

// The buttons a local quote's card shows, in order, for the may-sell flag and the busy flag.
std::vector<CardButton> localButtons(const Json& quote, bool maySell, bool busy);
// The six buttons of an ERP card.
std::vector<CardButton> erpButtons(bool maySell, bool busy);

// One list's cards (the local quotes, or the ERP quotes), kept with what the filters read:
// every card's searched texts in lower case, each ended by a NUL (card i's part is
// searchText[searchStart[i], searchStart[i + 1])), the digits of its document fields kept
// the same way, and the card's filter class.
class QuoteCardSet {
 public:
  // The local quotes, in the store's order.
  static QuoteCardSet local(std::vector<Json> quotes);
  // The ERP quotes, in the cache's order; records that are not budgets are left out.
  static QuoteCardSet erp(std::vector<Json> records);

  bool isErp() const { return _erp; }
  size_t size() const { return _records.size(); }
  const Json& at(size_t i) const { return _records[i]; }
  const std::vector<Json>& records() const { return _records; }

  // The indexes of the cards that pass the status filter and the search, in order.
  std::vector<uint32_t> filter(const QuoteQuery& query, std::string_view status) const;

 private:
  enum Class : uint8_t { Open, Converted, Invoiced, Cancelled, Other };
  void add(const std::vector<std::string>& texts, const std::vector<std::string>& documents);

  bool _erp = false;
  std::vector<Json> _records;
  std::vector<uint8_t> _class;
  std::string _searchText;
  std::vector<uint32_t> _searchStart{0};
  std::string _digitText;
  std::vector<uint32_t> _digitStart{0};
};

}  // namespace quotes_page

}  // namespace velmora
