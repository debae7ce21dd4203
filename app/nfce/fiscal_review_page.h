#pragma once
// FiscalReviewPage: "Central de conferência fiscal", the list of the fiscal queue's
// requests with their state and the operator's actions on them (issue or consult one,
// print, take out of the queue and show again, issue no NFC-e, restore, close a
// document the authority never received) and the controls of the background
// transmission. The page changes nothing itself: every change goes through
// FiscalReviewService, the NFC-e emission on the lane's interactive side, or the batch
// controls handed in.
//
// The list is a model, a view and a card delegate (up to 2,000 rows, never one widget
// per card); the store is read off the UI thread. The workspace creates the page with
// the operator's id and the two flags its permission map gives (`fiscal.retry`,
// `fiscal.emit`); the services check the permissions again on every call.
#include <QWidget>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/fiscal_review_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace velmora {

class AppServices;
struct PdvBackgroundBatchState;
namespace ui {
class PdvBusy;
}

// The background transmission as the page drives it: `start` with the operator's id
// (its refusal is an AppError) and `stopAfterCurrent`. Its state is read from
// AppServices::batchStatus().
struct FiscalReviewBatchControls {
  std::function<void(const std::string& operatorId)> start;
  std::function<void()> stopAfterCurrent;
};

// How the page prints a sale's documents (the DANFE NFC-e and the non-fiscal receipt);
// a failure is an AppError. Empty: the app's print dialog through PdvPrintActions, the
// document read and built off the UI thread.
struct FiscalReviewPrinting {
  std::function<void(const std::string& saleId)> nfce;
  std::function<void(const std::string& saleId)> receipt;
};

// The words of the page, shared by the list, the details and the tests (its rules are
// in fiscal_review_rules.h, the card's title in fiscal_review_model.h).
namespace fiscal_review {
QString stateLabel(const std::string& state);
// The issue-or-consult button's text for the row, or empty when it offers none.
QString issueLabel(const FiscalReviewRow& row, bool canEmit, bool consultWord);
// "Lote: <processed>/<total>" and the state's message on the next line.
QString batchPanelText(const PdvBackgroundBatchState& state);
// The state label, " · " and the time of the local check in local time
// ("31/01/2025 20:59:59"), or "Não conferida".
QString cardCheckLine(const FiscalReviewRow& row);
// The line of the take-out warning for `count` protected documents.
QString protectedWarning(int count);

enum class CardAction { Print, TakeOut, ShowAgain, Restore, Close217, Issue, None };
struct CardButton {
  CardAction action;
  QString text;  // empty for the print icon and the plain arrow
  QString tooltip;
};
// The trailing actions of a card, in order.
std::vector<CardButton> cardButtons(const FiscalReviewRow& row, bool canManageQueue, bool canEmit);
}  // namespace fiscal_review

class FiscalReviewModel;

class FiscalReviewPage : public QWidget {
 public:
  FiscalReviewPage(AppServices& services, std::string operatorId, bool canManageQueue, bool canEmit,
                   FiscalReviewBatchControls batch, FiscalReviewPrinting printing = {}, QWidget* parent = nullptr);
  ~FiscalReviewPage() override;

  // ---- state, for the view and the tests ----
  bool busy() const;
  bool loaded() const { return _loads > 0; }
  int loads() const { return _loads; }
  const std::vector<FiscalReviewRow>& rows() const { return _rows; }
  std::vector<const FiscalReviewRow*> visibleRows() const;
  const std::set<std::string>& selection() const { return _selection; }
  bool canManageQueue() const { return _canManage; }
  bool canEmit() const { return _canEmit; }
  bool selectable(const FiscalReviewRow& row) const;
  QString errorText() const;
  QListView* list() const { return _list; }

  // ---- the page's actions (buttons, chips and cards call them) ----
  void reload();
  void setFilter(const std::string& key);  // todas, novos, pendentes, conferidos
  void setSearch(const QString& text);
  void setArchivedView(bool on);
  void setIncludeFinal(bool on);
  void setSelected(const std::string& id, bool on);
  void setAllVisibleSelected(bool on);
  void takeOutSelection();
  void issueNoNfce();
  void startBackground();
  void stopBackground();
  // A card's button for the row `id`.
  void cardAction(const std::string& id, fiscal_review::CardAction action);
  // Tapping a card: the details of the row `id`.
  void openDetails(const std::string& id);
  // The issue-or-consult flow for a row (the card's and the details' button).
  void issueOrConsult(const FiscalReviewRow& row);
  // The item correction of the details.
  void correctItem(const Json& item);

 private:
  void build();
  void redraw();
  void redrawBatch();
  void applyLoad(std::vector<FiscalReviewRow> rows);
  void message(const QString& text);
  void afterAction();
  void print(const FiscalReviewRow& row);
  void showAgain(const FiscalReviewRow& row);
  void restore(const FiscalReviewRow& row);
  void close217(const FiscalReviewRow& row);
  const FiscalReviewRow* row(const std::string& id) const;

  AppServices& _services;
  std::string _operator;
  bool _canManage;
  bool _canEmit;
  FiscalReviewBatchControls _batch;
  FiscalReviewPrinting _printing;
  int _batchSubscription = 0;

  std::vector<FiscalReviewRow> _rows;
  std::set<std::string> _selection;
  std::string _filter = "todas";
  QString _search;
  bool _archivedView = false;
  bool _includeFinal = false;
  QString _error;
  int _loads = 0;

  ui::PdvBusy* _busy = nullptr;
  FiscalReviewModel* _model = nullptr;
  QListView* _list = nullptr;
  QPushButton* _refresh = nullptr;
  QHBoxLayout* _batchControls = nullptr;
  QPushButton* _startBatch = nullptr;
  QPushButton* _stopBatch = nullptr;
  QProgressBar* _busyBar = nullptr;
  QWidget* _batchPanel = nullptr;
  QProgressBar* _batchProgress = nullptr;
  QLabel* _batchText = nullptr;
  QLabel* _errorLabel = nullptr;
  QLabel* _counters[3] = {nullptr, nullptr, nullptr};
  QPushButton* _archivedChip = nullptr;
  QPushButton* _finalChip = nullptr;
  QCheckBox* _selectAll = nullptr;
  QLabel* _selectedCount = nullptr;
  QPushButton* _noNfce = nullptr;
  QPushButton* _takeOut = nullptr;
  QLineEdit* _searchField = nullptr;
  std::vector<std::pair<std::string, QPushButton*>> _filterChips;
  QLabel* _empty = nullptr;
};

}  // namespace velmora
