#pragma once
// The multi-till mirror's work without its screen: one reload (the page of shared sales
// and the monitor snapshot, asked one after the other on one ERP client that is disposed
// at the end; the failure of one leaves the other), and the texts and tables the mirror
// shows and prints. Nothing here writes a local record or anything in the ERP.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;

namespace shared_sales {

// The trimmed text of `value`, or "-" when missing or empty.
std::string safe(const Json& value);
// The map entries of a list; empty for anything that is not a list.
std::vector<Json> records(const Json& value);
// The roll width: 58 when `company_paper_mm` is "58", else 80.
int paperMm(const Json& companyPreferences);
// A shared sale whose status is `cancelada` in any letter case.
bool cancelled(const Json& sale);
// The authorised NFC-e entry that may be reprinted (never for a cancelled sale).
std::optional<Json> printableFiscal(const Json& sale);
// "NFC-e: nº <numero> · Série <serie>", "sem número" / "não atribuída" when missing.
std::string fiscalLine(const Json& entry);

// One roll print: title (before the mirror's suffix), column heads and rows.
struct RollTable {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};
// The report of `tab` (0 sales of `page`, 1 tills, 2 and 3 closings).
RollTable report(int tab, int page, const Json& sales, const Json& monitor);
RollTable sale(const Json& sale);
RollTable closing(const Json& closing);
// Every roll title carries this suffix.
inline constexpr const char* kTitleSuffix = " - ESPELHO NAO FISCAL";

}  // namespace shared_sales

// One reload's outcome: the answers that arrived and the failures' own texts.
struct PdvSharedSalesLoad {
  std::optional<Json> sales;
  std::optional<std::string> salesError;
  std::optional<Json> monitor;
  std::optional<std::string> monitorError;
};

class PdvSharedSalesService {
 public:
  using ClientMaker = std::function<std::unique_ptr<ErpBridgeProduction>()>;
  explicit PdvSharedSalesService(ClientMaker makeClient) : _makeClient(std::move(makeClient)) {}

  // One reload of `page`: a new client, `sharedSales`, then `monitorSnapshot`, then the
  // client disposed, whatever happened.
  PdvSharedSalesLoad load(int page) const;
  // Whether `sale` was made on this till: linked, and the link's terminal equals the
  // sale's `terminal` text. Read on a client of its own, disposed at the end.
  bool ownSale(const Json& sale) const;

 private:
  ClientMaker _makeClient;
};

}  // namespace velmora
