#pragma once
// VizArezavQuotesPage: the full page "Orçamentos do ERP Online". It lists the linked
// company's quotes as held in the local quote cache, so they can be read offline after one
// synchronisation, and refreshes that cache every 5 s while shown. From a card the
// operator receives an approved quote (ERP order, sale and NFC-e), sends the quote's PDF by
// WhatsApp after checking it against a fresh download, or prepares an NF-e 55 from its
// current revision.
//
// Two flags keep the actions apart: `busy` covers the synchronisations and the WhatsApp
// preparation, `action` a receipt or an NF-e 55 preparation. Quote buttons need both clear;
// "Sincronizar ERP" only `busy`. Every service call runs off the UI thread and its result
// is applied only while the page exists.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/quotes/pdv_quote_entry_points.h"

class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace velmora {

class AppServices;
class ErpQuoteCardsModel;

class VizArezavQuotesPage : public QWidget {
 public:
  // `points` lends the page the screens of other areas it opens.
  VizArezavQuotesPage(AppServices& services, std::string operatorId, PdvQuoteEntryPoints points,
                      QWidget* parent = nullptr);
  ~VizArezavQuotesPage() override;

  // The cache read (link, list, sync record), off the UI thread.
  void loadCache();
  // A forced full synchronisation, then a cache read; `quiet` keeps the status line.
  void sync(bool quiet = false);
  // The card actions on a shown quote record (`receive` asks for confirmation first).
  void receive(const Json& quote);
  void shareErpQuote(const Json& quote);
  void prepareErpNfe55(const Json& quote);
  // ISO-8601 text as dd/MM/yyyy in local time; anything else unchanged, none as empty.
  static QString date(const Json& value);
  // The receipt's result dialog: its title and its lines, from the receipt's result record.
  static QString resultTitle(const Json& result);
  static QStringList resultLines(const Json& result);

  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  bool actionRunning() const { return _action; }
  const std::optional<std::string>& tenant() const { return _tenant; }
  const std::vector<Json>& quotes() const { return _quotes; }
  QString statusMessage() const { return _status; }
  ErpQuoteCardsModel& cards() { return *_model; }
  // The card shown expanded (its quote's id; empty when none).
  void expand(const std::string& quoteId);
  const std::string& expanded() const { return _expanded; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct CacheRead;
  void tick();
  void refresh();
  void rebuildExpanded();
  bool shown() const;
  void setQuotes(std::vector<Json> quotes);
  void applyRead(const CacheRead& read);
  void confirmReceipt(const Json& quote, const std::vector<std::string>& methods);
  void runReceipt(const Json& quote, const std::string& method, bool print);
  void showResult(const Json& quote, const Json& result);
  void shareOrder(const Json& quote, const std::string& orderCode);
  void cardActivated(const QModelIndex& index);

  AppServices& _services;
  std::string _operatorId;
  const PdvQuoteEntryPoints _points;
  std::vector<Json> _quotes;
  bool _loading = true;
  bool _busy = false;
  bool _action = false;
  bool _shownOnce = false;
  std::string _expanded;
  QString _status;
  std::optional<std::string> _tenant;
  std::optional<std::string> _lastSync;
  ErpQuoteCardsModel* _model = nullptr;

  QTimer* _timer = nullptr;
  QPushButton* _syncButton = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _statusLabel = nullptr;
  QLineEdit* _search = nullptr;
  QLabel* _count = nullptr;
  QLabel* _lastSyncLabel = nullptr;
  QStackedWidget* _listArea = nullptr;
  QListView* _list = nullptr;
  QScrollArea* _expandedArea = nullptr;
};

}  // namespace velmora
