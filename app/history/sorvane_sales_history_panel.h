#pragma once
// SorvaneSalesHistoryPanel: the till's sales, newest first, 100 to a page, narrowed by a
// text search, a status filter, a payment filter and a period of whole Brasília civil
// days; per sale its receipt or DANFE print, the WhatsApp send, the NFC-e issue of that
// sale and the cancellation; a selection issued together; for administrators viewing the
// full history, the best-selling products of a day on the roll.
//
// The list is read off the UI thread (SorvaneSalesHistoryService, newest read wins) into
// a model painted by a card delegate; the issues run SorvaneHistoryIssueService off the
// UI thread and hold the panel's busy flag meanwhile. The pages that show the panel make
// it anew on every change of the refresh counter (sorvaneSalesHistoryPlace).
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"
#include "app/history/sorvane_sales_history_service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace velmora {
class AppServices;
class SorvaneSalesHistoryModel;
}

namespace velmora::ui {
class PdvBusy;
class PdvPageContext;
}

namespace velmora {

using SorvaneDayRange = std::pair<std::chrono::year_month_day, std::chrono::year_month_day>;

// What the page that shows the panel gives it, fixed for its life.
struct SorvaneSalesHistoryOptions {
  std::string operatorId;
  bool isAdmin = false;
  bool canEmit = false;
  bool openCashOnly = true;
  // The workspace's sale-cancellation prompt, with the row.
  std::function<void(const Json& row)> onCancelSale;
  // The questions the panel asks; each answers through its callback, none when
  // cancelled. `choosePayment` is the fiscal payment question the page lends
  // (PdvHistoryEntryPoints::fiscalPaymentChoice): empty, no sale is offered for issue.
  // The other two, empty: the panel's own dialogs (a test scripts them).
  std::function<void(QWidget* over, int count, std::function<void(std::optional<std::string>)>)> choosePayment;
  std::function<void(QWidget* over, std::optional<SorvaneDayRange> current,
                     std::function<void(std::optional<SorvaneDayRange>)>)>
      pickRange;
  std::function<void(QWidget* over, std::chrono::year_month_day today,
                     std::function<void(std::optional<std::chrono::year_month_day>)>)>
      pickDay;
};

class SorvaneSalesHistoryPanel : public QWidget {
 public:
  SorvaneSalesHistoryPanel(ui::PdvPageContext& context, AppServices& services, SorvaneSalesHistoryOptions options,
                           QWidget* parent = nullptr);
  ~SorvaneSalesHistoryPanel() override;

  // ---- the operations ----
  void reload();
  // A filter change: refused while busy; page 0, selection emptied, list read again.
  void applyFilters(const std::string& query, const std::string& status, const std::string& payment,
                    std::optional<SorvaneDayRange> period);
  void chooseRange();
  void printSale(const Json& row);
  void shareSale(const Json& row);
  void printBestDay();
  void oneIssue(const Json& row);
  void batchIssue();
  bool eligible(const Json& row) const;
  bool convertible(const Json& row) const;
  void setSelected(const std::string& saleId, bool on);
  // A card's action by the card's row index: "share", "print", "issue", "cancel".
  void cardAction(int index, const QString& action);

  // ---- state ----
  bool busy() const;
  bool loading() const;
  const std::set<std::string>& selection() const { return _selection; }
  int64_t page() const { return _filter.page; }
  const SorvaneSalesFilter& filter() const { return _filter; }
  const QString& message() const { return _message; }
  int done() const { return _done; }
  int total() const { return _total; }
  // The rows of the last finished read (at most 101), and its failure.
  const std::vector<Json>& rows() const { return _rows; }
  SorvaneSalesHistoryModel* model() const { return _model; }

  // ---- controls (tests) ----
  QLineEdit* searchBox() const { return _search; }
  QComboBox* statusFilter() const { return _status; }
  QComboBox* paymentFilter() const { return _payment; }
  QPushButton* previousButton() const { return _previous; }
  QPushButton* nextButton() const { return _next; }
  QPushButton* issueButton() const { return _issue; }
  QPushButton* periodButton() const { return _period; }
  QCheckBox* selectAllBox() const { return _selectAll; }
  QLabel* pageLabel() const { return _pageLabel; }
  QLabel* progressLabel() const { return _progressText; }
  QProgressBar* progressBar() const { return _progressBar; }
  QListView* list() const;

 private:
  class LoadView;
  void build();
  void redraw();
  void resetAndReload();
  std::vector<Json> shownRows() const;
  // The widget of a finished read, on the UI thread.
  QWidget* shown(std::vector<Json> rows);
  QWidget* failed(const std::string& error);

  ui::PdvPageContext& _context;
  AppServices& _services;
  SorvaneSalesHistoryOptions _options;
  SorvaneSalesFilter _filter;
  std::set<std::string> _selection;
  std::vector<Json> _rows;
  bool _failed = false;
  int _done = 0;
  int _total = 0;
  QString _message;

  ui::PdvBusy* _busy = nullptr;
  SorvaneSalesHistoryModel* _model = nullptr;
  LoadView* _view = nullptr;
  QListView* _list = nullptr;
  QLineEdit* _search = nullptr;
  QToolButton* _searchButton = nullptr;
  QComboBox* _status = nullptr;
  QComboBox* _payment = nullptr;
  QPushButton* _clearFilters = nullptr;
  QPushButton* _period = nullptr;
  QPushButton* _clearPeriod = nullptr;
  QCheckBox* _selectAll = nullptr;
  QPushButton* _bestDay = nullptr;
  QPushButton* _issue = nullptr;
  QPushButton* _previous = nullptr;
  QPushButton* _next = nullptr;
  QLabel* _pageLabel = nullptr;
  QWidget* _progress = nullptr;
  QProgressBar* _progressBar = nullptr;
  QLabel* _progressText = nullptr;
};

// The panel's place on a page: a holder that makes the panel anew, with `options()`, on
// every change of the refresh counter.
QWidget* sorvaneSalesHistoryPlace(ui::PdvPageContext& context, AppServices& services,
                                  std::function<SorvaneSalesHistoryOptions()> options);

}  // namespace velmora
