#pragma once
// The coupon history's rows: this till's NFC-e (origin "local") merged with the company's
// imported historic documents (origin "imported"), their order, labels and the tests
// that decide which action a row offers; the read of one page of the list, kept with the
// lower-cased search text of every row, and the chips' and search's filter over it; the
// texts and checks of the coupon actions that do not need a screen.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"

namespace velmora {

class LocalStore;

// Imported documents to a page of the list (one more is read to know that more exist).
inline constexpr int64_t kCouponHistoryPage = 2500;

// The chips of the list ("Inutilizados" opens the voidings instead of filtering).
inline constexpr const char* kCouponChipAll = "Todos";
inline constexpr const char* kCouponChipAuthorized = "Autorizados";
inline constexpr const char* kCouponChipCancelled = "Cancelados";
inline constexpr const char* kCouponChipImported = "Importados";
inline constexpr const char* kCouponChipVoided = "Inutilizados";

// The newest-first order of the merged list.
class PdvCouponHistoryOrder {
 public:
  // `sort_at`, else `issued_at`, trimmed, read as ISO 8601 (without a zone: local time);
  // none when missing or unreadable.
  static std::optional<TimePoint> timestamp(const Json& row);
  // Negative when `a` comes first: dated rows before undated, later first; then the
  // larger sale number (else NFC-e number); then the larger id as text.
  static int compare(const Json& a, const Json& b);
};

namespace coupon_history {

// The status of a row is one the list shows.
bool visible(const Json& row);
// "NFC-e CANCELADA", "CANCELAMENTO: CONSULTAR SEFAZ", "NFC-e AUTORIZADA" (with
// " · CANCELAMENTO FORA DO PRAZO" after a refused cancellation, cStat 501), else the
// status as stored.
std::string statusLabel(const Json& row);
bool fiscalCancelled(const Json& row);
bool canCancelLocal(const Json& row, bool canCancelFiscal);
bool canReprintLocal(const Json& row);
bool canWhatsapp(const Json& row, bool canExport);
bool canConsult(const Json& row, bool canCancelFiscal);

// The card's lines: "PDV · NFC-e nº 12 · Venda #40"; the status label with the sale's
// cancellation; the date and " · R$ 12,50".
std::string cardTitle(const Json& row);
std::string cardStatusLine(const Json& row);
std::string cardDateLine(const Json& row);

// A quantity in its shortest form that reads back to the same value, ".0" after a whole
// number (1.0, 2.5); a unit price as reais with a point (12.50).
std::string quantityText(double quantity);
std::string pointReais(int64_t cents);

// One page of the list as read from the store, in the list's order.
struct Load {
  std::vector<Json> rows;
  bool hasMore = false;
};
// Page `page` (from 0): the own NFC-e on page 0 only, then up to 2,501 imported rows from
// page x 2,500 matching the trimmed `search`, merged and ordered.
Load load(LocalStore& store, const std::string& operatorId, int64_t page, const std::string& search);

// A load kept for filtering: per row its lower-cased status, whether it is imported and
// its searched fields (number, sale number, access key, status) lower-cased, each ended
// by a NUL, one text for the whole list.
struct Rows {
  std::vector<Json> rows;
  bool hasMore = false;
  std::vector<std::string> status;
  std::vector<char> imported;
  std::string searchText;
  std::vector<uint32_t> searchStart;  // size() + 1 entries
  size_t size() const { return rows.size(); }
};
Rows pack(Load load);
// The indexes of the rows that pass chip `chip` and the search, in their order.
std::vector<uint32_t> filter(const Rows& rows, const std::string& chip, const std::string& search);

// The pager's text of page `page` (from 0).
std::string pagerText(int64_t page);

// The refusal of a cancellation justification (trimmed, 15 to 255 code points), or "".
std::string justificationRefusal(const std::string& justification);

// The voiding form as typed: the refusal ("Informe ano e números válidos." or the range
// message) or the numbers.
struct VoidingForm {
  int64_t year = 0, first = 0, last = 0;
  std::string refusal;
};
VoidingForm readVoidingForm(const std::string& year, const std::string& first, const std::string& last,
                            const std::string& justification);

// The state's consultation page of a row: the address and the environment's label, or
// the refusal for the status line.
struct Portal {
  std::string key, address, environment, refusal;
};
Portal portal(const Json& row);

// ---- store reads of the page's dialogs ----
// The fiscal settings' `serie`, `ambiente` and `next_number`; none without the row.
std::optional<Json> fiscalNumbering(LocalStore& store);
// Every column of the sale's items, in the order they were added, each with its
// product's `sku` as `product_code` ("" when the product is gone). Needs no right.
std::vector<Json> saleItems(LocalStore& store, const std::string& saleId);
// The protocolled XML of the sale's authorised NFC-e with access key `key`: state
// errors "Autorização fiscal não confirmada." and "XML protocolado não disponível.".
std::string protocolledXml(LocalStore& store, const std::string& saleId, const std::string& key);

}  // namespace coupon_history
}  // namespace velmora
