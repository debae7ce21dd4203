/*
 * Builds the coupon history list. `load` reads this till's fiscal receipts (page 0 only) and one
 * page of imported receipts through `ReceiptStore`, tags each row with its origin and sorts them
 * newest first by keys computed once per row. `pack` flattens the loaded rows into a lower-cased
 * status, an imported flag and one NUL-separated search text with start offsets, and `filter`
 * scans these for a chip and a search. The row tests map the status word to a `FiscalState`:
 * through `couponState` for display and chips, and through `fiscalStateFromWord` for the local
 * actions, which also require origin, key length and protocol. The remaining functions check form
 * input, pick the state's consultation page and run the store reads the dialogs need.
 */
#include "app/history/coupon_history_rows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <string_view>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/fiscal_settings/pdv_official_nfce_urls.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/sqlite_db.h"
#include "app/store/status_words.h"
#include "app/history/receipt_store.h"

namespace velmora {

namespace {

// The state a lower-cased coupon status names: this till's own word, or the word the ERP
// gives an imported document ("autorizada_na_origem", "autorizado", "cancelada_na_origem",
// "cancelado"); none for any other text.
std::optional<FiscalState> couponState(const std::string& lowered) {
  // The imported document's words are checked before falling back to the till's own words, so both
  // spellings reach the same state.
  if (lowered == "autorizada_na_origem" || lowered == "autorizado") return FiscalState::Autorizada;
  if (lowered == "cancelada_na_origem" || lowered == "cancelado") return FiscalState::Cancelada;
  return fiscalStateFromWord(lowered);
}

// The list shows authorised and cancelled documents and those whose cancellation waits
// for a consultation.
bool couponListed(const std::optional<FiscalState>& state) { return state && isIssued(*state); }

// "Autorizados" keeps the documents still authorised, a pending cancellation among them.
bool couponAuthorized(const std::optional<FiscalState>& state) {
  // Comparing an empty optional with a value yields false, so a row whose status maps to no state
  // is never counted as authorised.
  return state == FiscalState::Autorizada || state == FiscalState::CancelamentoPendenteConsulta;
}

// Lower-casing lets an imported "CANCELADA_NA_ORIGEM" match the same words as the stored
// lower-case statuses.
std::string couponLowerStatus(const Json& row) { return text::toLower(jsonFieldText(row, "status")); }

bool couponLocalRow(const Json& row) { return jsonFieldText(row, "origin") == "local"; }

bool couponHas(const Json& row, const char* key) {
  // A non-object row, a missing key and a null value all count as absent, so the date falls back
  // to `issued_at` in each of these cases.
  return row.is_object() && row.contains(key) && !row.at(key).is_null();
}

// An integer read from the whole text; 0 when it is not one.
int64_t couponIntegerOf(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A parse error, an out-of-range value and trailing or leading text (" 12", "12a") all give 0,
  // so such a row sorts as the smallest number.
  return ec == std::errc() && ptr == end ? value : 0;
}

// The trimmed text as an integer, or none.
std::optional<int64_t> couponReadInteger(const std::string& typed) {
  // Trimming first lets " 26 " read as 26, while `from_chars` itself would reject the leading
  // space.
  const std::string t = text::trim(typed);
  if (t.empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, value);
  // "1.5" stops parsing at the point, so it is refused here rather than truncated to 1.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The order's keys of a row, worked out once per row for a sort.
struct CouponOrderKey {
  // Empty when the chosen date is missing or unreadable; such rows sort after every dated row.
  std::optional<TimePoint> at;
  // The sale number, else the NFC-e number, read by `couponIntegerOf`, so it is 0 when the text is
  // not a whole integer.
  int64_t number = 0;
  std::string id;
};

CouponOrderKey couponOrderKey(const Json& row) {
  const std::string sale = jsonFieldText(row, "sale_number");
  // The NFC-e number is used only when the sale number's text is empty.
  return {PdvCouponHistoryOrder::timestamp(row), couponIntegerOf(sale.empty() ? jsonFieldText(row, "number") : sale),
          jsonFieldText(row, "id")};
}

int compareCouponKeys(const CouponOrderKey& a, const CouponOrderKey& b) {
  // Presence is checked first, so a dated row precedes an undated one whatever its other keys are.
  if (a.at.has_value() != b.at.has_value()) return a.at ? -1 : 1;
  if (a.at && *a.at != *b.at) return *a.at > *b.at ? -1 : 1;
  // Larger numbers first: a sale number of 41 precedes 40 even when the NFC-e numbers are 1 and
  // 99.
  if (a.number != b.number) return a.number > b.number ? -1 : 1;
  // Ids compare as text, descending, so "q2" precedes "q10" because '2' is greater than '1'.
  if (a.id != b.id) return a.id > b.id ? -1 : 1;
  // Zero only when all three keys are equal; `load`'s stable sort then keeps such rows in their
  // read order.
  return 0;
}

}  // namespace

std::optional<TimePoint> PdvCouponHistoryOrder::timestamp(const Json& row) {
  // `sort_at` is chosen whenever it is present and not null, even when its text does not parse;
  // `issued_at` is then not consulted and the row counts as undated.
  const char* key = couponHas(row, "sort_at") ? "sort_at" : "issued_at";
  const std::string value = text::trim(jsonFieldText(row, key));
  if (value.empty()) return std::nullopt;
  const auto parsed = parseIso8601(value);
  if (!parsed) return std::nullopt;
  // Converting to an instant lets a "Z" date and a "-03:00" date compare on one scale.
  return parsed->instant();
}

// Recomputes both keys, parsing the dates, on every call; `load` computes each row's key only once
// instead.
int PdvCouponHistoryOrder::compare(const Json& a, const Json& b) { return compareCouponKeys(couponOrderKey(a), couponOrderKey(b)); }

namespace coupon_history {

// Rows whose status maps to no state, or to a state `isIssued` rejects, never appear under any
// chip.
bool visible(const Json& row) { return couponListed(couponState(couponLowerStatus(row))); }

std::string statusLabel(const Json& row) {
  const std::optional<FiscalState> state = couponState(couponLowerStatus(row));
  // Without a known state or operator label, the stored status is shown in its original case.
  if (!state || operatorLabel(*state).empty()) return jsonFieldText(row, "status");
  std::string label(operatorLabel(*state));
  // The marker is appended only to an authorised row, never to a cancelled or pending one carrying
  // the same cStat.
  if (state == FiscalState::Autorizada && jsonFieldText(row, "sefaz_cstat") == "501")
    label += " · CANCELAMENTO FORA DO PRAZO";
  return label;
}

// The substring "cancelad" covers "cancelada", "cancelado" and "cancelada_na_origem", but not
// "cancelamento_pendente_consulta".
bool fiscalCancelled(const Json& row) { return hasText(couponLowerStatus(row), "cancelad"); }

bool canCancelLocal(const Json& row, bool canCancelFiscal) {
  // Reads the stored status as is, without lower-casing or the imported words; together with the
  // origin test, only the till's own rows qualify.
  const std::optional<FiscalState> state = fiscalStateFromWord(jsonFieldText(row, "status"));
  // Every condition must hold: the permission, local origin, a state `mayCancel` allows, a
  // 44-character key and a non-empty protocol.
  return canCancelFiscal && couponLocalRow(row) && state && mayCancel(*state) &&
         jsonFieldText(row, "access_key").size() == 44 && !jsonFieldText(row, "protocol").empty();
}

bool canReprintLocal(const Json& row) {
  const std::optional<FiscalState> state = fiscalStateFromWord(jsonFieldText(row, "status"));
  // Unlike cancellation, reprinting also requires a `sale_id`, so a row without one may be
  // cancellable but not reprintable.
  return couponLocalRow(row) && state && mayPrint(*state) && jsonFieldText(row, "access_key").size() == 44 &&
         !jsonFieldText(row, "protocol").empty() && !jsonFieldText(row, "sale_id").empty();
}

bool canWhatsapp(const Json& row, bool canExport) {
  // Only `ambiente` "1", which `portal` labels production, offers sending; rows in environment 2
  // never do.
  return canExport && couponLocalRow(row) && jsonFieldText(row, "ambiente") == "1" &&
         PdvWhatsappService::authorizedCoupon(row);
}

bool canConsult(const Json& row, bool canCancelFiscal) {
  // An exact, case-sensitive match with the stored word of a pending cancellation.
  return canCancelFiscal && couponLocalRow(row) &&
         jsonFieldText(row, "status") == storedWord(FiscalState::CancelamentoPendenteConsulta);
}

std::string cardTitle(const Json& row) {
  std::string title = couponLocalRow(row) ? "PDV · " : "Importado · ";
  title += "NFC-e nº " + jsonFieldText(row, "number");
  const std::string sale = jsonFieldText(row, "sale_number");
  // The sale suffix is added only when a sale number's text is present.
  if (!sale.empty()) title += " · Venda #" + sale;
  return title;
}

std::string cardStatusLine(const Json& row) {
  std::string line = statusLabel(row);
  // Separates a cancelled sale whose coupon is still fiscally active from one whose coupon is
  // cancelled too.
  if (jsonFieldText(row, "sale_status") == status_words::kSaleCancelled)
    line += fiscalCancelled(row) ? " · VENDA CANCELADA" : " · VENDA CANCELADA — CUPOM FISCAL ATIVO";
  return line;
}

std::string cardDateLine(const Json& row) {
  // The same choice of date key as `timestamp`, so the shown date is the one the row is ordered
  // by.
  const char* key = couponHas(row, "sort_at") ? "sort_at" : "issued_at";
  return formatPdvDateTime(jsonField(row, key)) + " · " + reais(jsonFieldInteger(row, "total_cents"));
}

std::string quantityText(double quantity) {
  std::array<char, 64> buffer{};
  // `to_chars` without a format writes the shortest text that reads back to the same double, e.g.
  // 1.005 stays "1.005".
  auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), quantity);
  std::string out(buffer.data(), ec == std::errc() ? ptr : buffer.data());
  // The suffix is added only to plain integers (1234567 becomes "1234567.0"); exponent forms,
  // "inf" and "nan" are left unchanged.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string pointReais(int64_t cents) {
  std::string out = reaisWithoutSymbol(cents);
  // Turns the comma decimal into a point: 1250 cents gives "12,50", then "12.50".
  std::replace(out.begin(), out.end(), ',', '.');
  return out;
}

Load load(LocalStore& store, const std::string& operatorId, int64_t page, const std::string& search) {
  Load out;
  // Own receipts are read only for page 0, so later pages hold imported rows alone.
  if (page == 0) {
    out.rows = ReceiptStore(store).localFiscalReceipts(operatorId);
    // The origin tag drives `couponLocalRow`, the card title and `pack`'s imported flag.
    for (Json& row : out.rows) row["origin"] = "local";
  }
  std::vector<Json> imported =
      ReceiptStore(store).importedReceipts(page * kCouponHistoryPage, operatorId, text::trim(search));
  // More rows than a page means another page exists; for example, 2,501 rows set `hasMore` and the
  // extra row is dropped.
  out.hasMore = int64_t(imported.size()) > kCouponHistoryPage;
  if (out.hasMore) imported.resize(size_t(kCouponHistoryPage));
  out.rows.reserve(out.rows.size() + imported.size());
  for (Json& row : imported) {
    row["origin"] = "imported";
    // Nulling these gives imported rows the same keys as local ones and makes their order key fall
    // back to the NFC-e number.
    row["sale_status"] = nullptr;
    row["sale_number"] = nullptr;
    out.rows.push_back(std::move(row));
  }
  // Keys are built once per row because each key parses an ISO date, which a comparator would
  // repeat on every comparison.
  std::vector<CouponOrderKey> keys;
  keys.reserve(out.rows.size());
  for (const Json& row : out.rows) keys.push_back(couponOrderKey(row));
  std::vector<uint32_t> order(out.rows.size());
  std::iota(order.begin(), order.end(), 0u);
  // Indexes are sorted rather than Json values; the sort is stable, so equal keys keep local rows
  // before imported ones.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](uint32_t a, uint32_t b) { return compareCouponKeys(keys[a], keys[b]) < 0; });
  std::vector<Json> sorted;
  sorted.reserve(order.size());
  // Each row is moved out of `out.rows` exactly once, in sorted order, before the vector is
  // replaced.
  for (uint32_t i : order) sorted.push_back(std::move(out.rows[i]));
  out.rows = std::move(sorted);
  return out;
}

Rows pack(Load load) {
  Rows out;
  out.rows = std::move(load.rows);
  out.hasMore = load.hasMore;
  out.status.reserve(out.rows.size());
  out.imported.reserve(out.rows.size());
  out.searchStart.reserve(out.rows.size() + 1);
  for (const Json& row : out.rows) {
    out.status.push_back(couponLowerStatus(row));
    out.imported.push_back(jsonFieldText(row, "origin") == "imported");
    // The row's fields start at this offset and end at the next entry, which is why one more
    // offset is pushed after the loop.
    out.searchStart.push_back(uint32_t(out.searchText.size()));
    for (const char* key : {"number", "sale_number", "access_key", "status"}) {
      out.searchText += text::toLower(jsonFieldText(row, key));
      // A NUL ends each field, so a row with sale number 120 and key "k" stores "120\0k\0" and the
      // search "20k" cannot span the two fields.
      out.searchText += '\0';
    }
  }
  // The closing offset gives the last row an end, so `searchStart` has `size() + 1` entries.
  out.searchStart.push_back(uint32_t(out.searchText.size()));
  return out;
}

std::vector<uint32_t> filter(const Rows& rows, const std::string& chip, const std::string& search) {
  // The needle is lower-cased and trimmed to match `pack`'s lower-cased text; " 12 " becomes "12".
  std::string needle = text::toLower(text::trim(search));
  std::erase(needle, '\0');  // the fields' separator never matches
  const std::string_view all(rows.searchText);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const std::string& s = rows.status[i];
    // A chip text other than the three tested passes all three chip checks, so it shows every
    // listed row.
    if (chip == kCouponChipImported && !rows.imported[i]) continue;
    const std::optional<FiscalState> state = couponState(s);
    if (chip == kCouponChipAuthorized && !couponAuthorized(state)) continue;
    // Uses the same substring test as `fiscalCancelled`, applied to the packed lower-cased status.
    if (chip == kCouponChipCancelled && !hasText(s, "cancelad")) continue;
    // Statuses the list never shows are dropped under every chip, after the chip's own test.
    if (!couponListed(state)) continue;
    // Searches only this row's slice of the shared text, never the neighbouring rows.
    if (!needle.empty() &&
        all.substr(rows.searchStart[i], rows.searchStart[i + 1] - rows.searchStart[i]).find(needle) ==
            std::string_view::npos)
      continue;
    out.push_back(i);
  }
  return out;
}

std::string pagerText(int64_t page) {
  // Pages count from 0 internally and are displayed from 1.
  return "Página " + std::to_string(page + 1) +
         " de cupons importados (até 2.500 por página). A busca consulta todo o histórico.";
}

std::string justificationRefusal(const std::string& justification) {
  // Trimming first means surrounding spaces do not count: 14 letters padded with spaces are still
  // refused.
  const int count = text::charCount(text::trim(justification));
  return count < 15 || count > 255 ? "Informe justificativa de 15 a 255 caracteres." : "";
}

VoidingForm readVoidingForm(const std::string& year, const std::string& first, const std::string& last,
                            const std::string& justification) {
  VoidingForm form;
  const auto y = couponReadInteger(year), f = couponReadInteger(first), l = couponReadInteger(last);
  // Any unreadable field gives the generic refusal before any range is checked.
  if (!y || !f || !l) {
    form.refusal = "Informe ano e números válidos.";
    return form;
  }
  form.year = *y;
  form.first = *f;
  form.last = *l;
  const int count = text::charCount(text::trim(justification));
  // Year 0 to 99, first at least 1, last not below first and at most 999,999,999, and at most
  // 1,000 numbers: 10 to 1009 passes, 10 to 1010 is refused. The numbers stay filled in even when
  // refused.
  if (form.year < 0 || form.year > 99 || form.first < 1 || form.last < form.first || form.last > 999'999'999 ||
      form.last - form.first > 999 || count < 15 || count > 255)
    form.refusal = "Ano, faixa ou justificativa inválidos (15 a 255 caracteres).";
  return form;
}

Portal portal(const Json& row) {
  Portal out;
  out.key = text::trim(jsonFieldText(row, "access_key"));
  // After trimming, the key must be exactly 44 digits; any other character or length is refused.
  if (out.key.size() != 44 || !text::isAllDigits(out.key)) {
    out.refusal = "Chave de acesso inválida para consulta.";
    return out;
  }
  const std::string ambiente = jsonFieldText(row, "ambiente");
  if (ambiente != "1" && ambiente != "2") {
    out.refusal = "Ambiente fiscal não identificado neste cupom.";
    return out;
  }
  const std::string code = out.key.substr(0, 2);
  // Only the prefixes 35 and 33 name a state here; any other prefix leaves the state empty and
  // refuses without calling `forState`.
  const std::string state = code == "35" ? "SP" : code == "33" ? "RJ" : "";
  // Environment "1" is passed as 1 and "2" as 2, the only two values left after the check above.
  const auto urls = state.empty() ? std::nullopt : PdvOfficialNfceUrls::forState(state, ambiente == "1" ? 1 : 2);
  if (!urls) {
    out.refusal = "Não há portal NFC-e oficial cadastrado para esta UF.";
    return out;
  }
  out.address = urls->consultaUrl;
  out.environment = ambiente == "1" ? "PRODUÇÃO" : "HOMOLOGAÇÃO";
  return out;
}

std::optional<Json> fiscalNumbering(LocalStore& store) {
  // `ORDER BY id LIMIT 1` takes the row with the lowest id when several exist.
  return store.database().queryOne("SELECT serie, ambiente, next_number FROM fiscal_settings ORDER BY id LIMIT 1");
}

std::vector<Json> saleItems(LocalStore& store, const std::string& saleId) {
  // The left join keeps items whose product row is gone, and `COALESCE` turns their missing sku
  // into "".
  return store.database().query(
      "SELECT si.*, COALESCE(p.sku, '') AS product_code FROM sale_items si "
      "LEFT JOIN products p ON p.id = si.product_id WHERE si.sale_id = ? ORDER BY si.rowid",
      {saleId});
}

std::string protocolledXml(LocalStore& store, const std::string& saleId, const std::string& key) {
  // `LIMIT 2` is enough to tell one row from several: anything other than exactly one row is
  // refused.
  const auto rows = store.database().query(
      "SELECT state, access_key, protocolo, xml_protocolado FROM fiscal_queue WHERE sale_id = ? LIMIT 2", {saleId});
  // The queue row must be authorised, carry the same access key and have a non-empty protocol.
  if (rows.size() != 1 || jsonFieldText(rows[0], "state") != storedWord(FiscalState::Autorizada) ||
      jsonFieldText(rows[0], "access_key") != key || jsonFieldText(rows[0], "protocolo").empty())
    throwState("Autorização fiscal não confirmada.");
  const std::string xml = jsonFieldText(rows[0], "xml_protocolado");
  // The XML must contain both the access key and "nfeProc"; an empty key is refused outright.
  if (key.empty() || !hasText(xml, key) || !hasText(xml, "nfeProc")) throwState("XML protocolado não disponível.");
  return xml;
}

}  // namespace coupon_history
}  // namespace velmora
