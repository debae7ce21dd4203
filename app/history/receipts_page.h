#pragma once
// ReceiptsPage: the coupon history tab ("Cupons fiscais · histórico"). One timeline,
// newest first, of this till's NFC-e and the company's imported historic documents, with
// filter chips, a search, paging of the imported documents, a card per document and its
// detail dialog; the historic XML import (preview or bulk), the number-range voiding with
// its list, the period export of the XMLs, and per NFC-e the fiscal actions
// (cancellation, consultation of a pending cancellation, reprint, WhatsApp, the state's
// consultation page).
//
// The page is its own state: one busy flag shared by every action, one status line, the
// list read again when an action asks for it. Every store or engine call runs off the UI
// thread; what comes back is applied only while the page exists.
#include <QDate>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/receipt_import_service.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velmora {
class AppServices;
class CouponHistoryModel;
class PdvAddressOpener;
}  // namespace velmora

namespace velmora::ui {
class PdvBusy;
class PdvChipRow;
class PdvPageContext;
}  // namespace velmora::ui

namespace velmora {

// What the workspace gives the page, fixed for its life: the operator and the rights
// that decide which controls appear (the store checks each again).
struct ReceiptsPageOptions {
  std::string operatorId;
  bool canImport = false;
  bool canExport = false;
  bool canCancelFiscal = false;
  bool canInvalidate = false;
  // The period question of the export; empty: the app's dialog (a test scripts it).
  std::function<void(QWidget* over, std::function<void(std::optional<std::pair<QDate, QDate>>)>)> pickPeriod;
  // Where the consultation page opens; null: the system's browser.
  PdvAddressOpener* opener = nullptr;
  // The time limit of the cancellation's and the consultation's engine runs; zero: the
  // engine's SEFAZ limit (tests shorten it).
  std::chrono::milliseconds sefazLimit{0};
};

// The options from the workspace's rights.
ReceiptsPageOptions receiptsPageOptions(const std::string& operatorId, const std::function<bool(const std::string&)>& can);

class ReceiptsPage : public QWidget {
 public:
  ReceiptsPage(ui::PdvPageContext& context, AppServices& services, ReceiptsPageOptions options,
               QWidget* parent = nullptr);
  ~ReceiptsPage() override;

  // ---- the list ----
  // Reads the list again with the same page, chip and search.
  void refreshHistory();
  void chooseChip(const QString& label);
  void setSearch(const QString& text);
  void previousPage();
  void nextPage();
  void copyKey(const Json& row);

  // ---- the actions of one coupon ----
  void cancelLocalCoupon(const Json& row);
  void consultLocalCancellation(const Json& row);
  void reprintNfce(const Json& row);
  void whatsappNfce(const Json& row, bool xml);
  void openSefazPortal(const Json& row);
  // The detail dialog of the row's kind.
  void openDetail(const Json& row);
  void detail(const Json& row);
  void detailLocal(const Json& row);
  void saveOriginalXml(const Json& row);

  // ---- the toolbar ----
  void invalidateNumberRange();
  void showInvalidationHistory(bool confirmedOnly);
  void exportPeriod();
  void select(bool productsOnly);
  // The flow once the files are chosen (the file dialog's answer).
  void selectFiles(bool productsOnly, const std::vector<std::filesystem::path>& chosen);
  void apply();
  void dropPreview();

  // ---- state (tests and screenshots) ----
  bool busy() const;
  bool loading() const;
  const QString& statusLine() const { return _statusLine; }
  int64_t page() const { return _page; }
  const QString& filter() const { return _filter; }
  CouponHistoryModel* model() const { return _model; }
  QListView* list() const { return _list; }
  const std::optional<ReceiptImportPreview>& preview() const { return _preview; }
  const std::optional<ReceiptImportResult>& importResult() const { return _importResult; }
  const std::optional<ProductXmlSyncResult>& productSync() const { return _productSync; }
  const std::optional<ReceiptBulkProgress>& bulkProgress() const { return _bulkProgress; }
  QCheckBox* importProductsBox() const { return _importProducts; }
  QCheckBox* importClientsBox() const { return _importClients; }
  QLineEdit* searchBox() const { return _search; }

 private:
  class LoadView;
  void build();
  void redraw();
  void setStatus(const QString& text);
  QWidget* shownList(std::shared_ptr<const coupon_history::Rows> rows);
  void showCards();
  // The commercial-only offer after a refused or consulted cancellation; runs `after`
  // once it is answered (its failure reaches `failed`).
  void offerCommercialOnly(const Json& row, const std::string& message, const std::string& justification,
                           bool couponCancelled, std::function<void()> after,
                           std::function<void(const std::string&)> failed);
  void askCancelSale(const Json& row, const std::string& message, const std::string& justification,
                     std::function<void()> after);
  void bulkImport(std::vector<std::string> files);
  void runVoiding(const coupon_history::VoidingForm& form, const std::string& justification);

  ui::PdvPageContext& _context;
  AppServices& _services;
  ReceiptsPageOptions _options;
  std::unique_ptr<PdvAddressOpener> _systemOpener;
  const ReceiptImportService _import{};

  // The page's state.
  QString _statusLine;
  bool _productsOnly = false;
  std::optional<ReceiptImportPreview> _preview;
  std::optional<ReceiptBulkProgress> _bulkProgress;
  std::optional<ProductXmlSyncResult> _productSync;
  std::optional<ReceiptImportResult> _importResult;
  int64_t _page = 0;
  QString _filter = QStringLiteral("Todos");

  ui::PdvBusy* _busy = nullptr;
  CouponHistoryModel* _model = nullptr;
  LoadView* _view = nullptr;
  QListView* _list = nullptr;
  QLineEdit* _search = nullptr;
  ui::PdvChipRow* _chips = nullptr;
  QCheckBox* _importProducts = nullptr;
  QCheckBox* _importClients = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _bulkLine = nullptr;
  QLabel* _status = nullptr;
  QWidget* _cards = nullptr;  // preview and result cards, made anew by redraw
  QVBoxLayout* _cardsLayout = nullptr;
};

}  // namespace velmora
