#pragma once
// ErpSharedFiscalXmlPanel: the read-only view of the fiscal XMLs every till of the
// company shared with the linked ERP. It lists them by period and page, saves one XML
// after checking its SHA-256, exports the period into a ZIP file and uploads this
// till's own backlog (ErpFiscalXmlShared); it never transmits an NFC-e. Every action
// makes its own ERP client off the UI thread; results reach the panel only while it
// is shown.
#include <QDate>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

#include "app/common/json.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppServices;

class ErpSharedFiscalXmlPanel : public QWidget {
 public:
  explicit ErpSharedFiscalXmlPanel(AppServices& services, QWidget* parent = nullptr);
  ~ErpSharedFiscalXmlPanel() override;

  // ---- state, for the tests ----
  QDate startDate() const { return _start; }
  QDate endDate() const { return _end; }
  int page() const { return _page; }
  bool loading() const { return _loading; }
  bool exporting() const { return _exporting; }
  bool syncing() const { return _syncing; }
  QString errorText() const { return _error; }
  const std::optional<Json>& listing() const { return _listing; }
  int loads() const { return _loads; }

  // ---- actions ----
  void load(int page = 1);
  void setStartDate(const QDate& date);
  void setEndDate(const QDate& date);
  void chooseStart();
  void chooseEnd();
  void downloadOne(const Json& item);
  void exportZip();
  void syncHistory();
  void requestStop();

 private:
  void build();
  void redraw();
  void chooseDate(bool start);

  AppServices& _services;
  QDate _start, _end;
  int _page = 1;
  std::optional<Json> _listing;
  bool _loading = false, _exporting = false, _syncing = false;
  std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
  int _exported = 0, _sent = 0, _loads = 0;
  QString _error;

  QPushButton* _startButton = nullptr;
  QPushButton* _endButton = nullptr;
  QPushButton* _consult = nullptr;
  QPushButton* _export = nullptr;
  QPushButton* _sync = nullptr;
  QPushButton* _stopButton = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _exportLine = nullptr;
  QLabel* _syncLine = nullptr;
  QLabel* _errorLabel = nullptr;
  QLabel* _empty = nullptr;
  QVBoxLayout* _cards = nullptr;
  QPushButton* _previous = nullptr;
  QLabel* _pageLabel = nullptr;
  QPushButton* _next = nullptr;
};

}  // namespace velmora
