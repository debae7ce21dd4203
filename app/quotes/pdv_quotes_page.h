#pragma once
// PdvQuotesPage: the full page on which the operator finds and acts on quotes. No tab holds
// it: the sale tab shows it over the workspace and takes its one result when it closes.
//
// One scrolling list shows the till's own quotes (PdvQuoteService::list) followed by the
// linked ERP company's quotes as the offline cache holds them (VizArezavQuoteStore), with
// a search field and a status filter. Opening starts three reads at once (the local list,
// the ERP cache, a forced ERP sync followed by the cache); each keeps only its newest read
// and writes only its own part of the page. Both lists are kept packed with their searched
// texts (quotes_page::QuoteCardSet), so a keystroke filters an index and repaints.
//
// Card actions run one at a time under the busy flag (every card button disabled, a second
// start ignored), off the UI thread, and apply only while the page exists; a failure shows
// in the message line. Every ERP action but the document first refreshes the quote from the
// ERP and refuses a copy the ERP changed or withdrew.
//
// The result: the page closes itself with {"edit_quote": <local quote id>} ("Editar") or
// {"sale_number": <n>, "non_fiscal": <bool>} (a completed local conversion); its back control
// closes it with none. `onFinished` receives that, once, from the event loop; the receiver may then delete the page.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/quotes/pdv_quote_entry_points.h"
#include "app/quotes/pdv_quote_page_rules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velmora {

class AppServices;
class PdvQuoteCardsModel;
namespace ui {
class PdvBusy;
}

class PdvQuotesPage : public QWidget {
 public:
  using Finished = std::function<void(const std::optional<Json>& result)>;
  using Done = std::function<void()>;
  using Failed = std::function<void(const std::string& error)>;

  // `maySell`: the operator holds "sales.create" (the workspace decides). `points` lends
  // the page (and the ERP quotes page it opens) the screens of other areas.
  PdvQuotesPage(AppServices& services, std::string operatorId, bool maySell, PdvQuoteEntryPoints points,
                QWidget* parent = nullptr);
  ~PdvQuotesPage() override;

  // Receives the page's one result (none: closed by the back control).
  void onFinished(Finished finished) { _finished = std::move(finished); }

  // The reads (also started at opening and by the refresh control).
  void load();
  void loadErpCache(Done then = {});
  void syncErp();

  // The search text and the status filter ("aberto", "convertido", "cancelado", "todos").
  void setSearch(const QString& text);
  void setStatusFilter(const std::string& status);

  // A card button, as a click on it does (nothing while busy or when disabled).
  void press(int row, quotes_page::CardAction action);
  // The buttons the card at `row` shows, and where one is drawn (viewport coordinates).
  std::vector<quotes_page::CardButton> cardButtons(int row) const;
  QRect cardButtonRect(int row, quotes_page::CardAction action) const;
  // Opens or closes the card's item section.
  void toggleItems(int row);
  bool itemsOpen(int row) const;

  bool busy() const;
  bool syncing() const { return _syncing; }
  bool finished() const { return _done; }
  QString erpWarning() const { return _erpWarning; }
  QString loadError() const { return _loadError; }
  bool maySell() const { return _maySell; }
  // The loaded quotes (all, before filtering).
  std::vector<Json> localQuotes() const;
  std::vector<Json> erpQuotes() const;
  PdvQuoteCardsModel& cards() { return *_model; }
  QListView* list() const { return _list; }

  // The card button highlighted for the keyboard on the current card.
  int keyboardButton() const { return _keyButton; }
  void setKeyboardButton(int index);

 private:
  using Op = std::function<void(Done ok, Failed fail)>;
  // Runs a card action with the busy flag, then reloads the local list.
  void runAction(Op op);
  void refilter();
  void finish(std::optional<Json> result);
  void redrawCards();
  void listsReplaced();
  void showErpWarning(const QString& text);

  void convertLocal(const Json& quote, Done ok, Failed fail);
  void askLocalConversion(const Json& quote, const std::vector<std::string>& keys, Done ok, Failed fail);
  void askErpConversion(const Json& fresh, const std::vector<std::string>& keys, Done ok, Failed fail);
  void cancelLocal(const Json& quote, Done ok, Failed fail);
  void prepareLocalNfe55(const Json& quote, Done ok, Failed fail);
  // Forced sync and re-read of one ERP quote; `then` gets the fresh record.
  void freshErpQuote(const Json& record, std::function<void(Json)> then, Failed fail);
  void erpConvert(const Json& record, Done ok, Failed fail);
  void erpEdit(const Json& record, Done ok, Failed fail);
  void erpPdf(const Json& record, bool print, Done ok, Failed fail);
  void erpWhatsapp(const Json& record, Done ok, Failed fail);
  void prepareErpNfe55(const Json& record, Done ok, Failed fail);
  // The DANFE NFC-e of a sale just received, printed with only the dialog on the UI thread.
  void printDanfe(const std::string& saleId);
  void openErpQuotesPage();
  void openCnabPage();
  // A full page over this one in a window of its own, closed by its "Voltar".
  void showOver(QWidget* page, const QString& title);

  AppServices& _services;
  const std::string _operatorId;
  const bool _maySell;
  const PdvQuoteEntryPoints _points;
  Finished _finished;
  bool _done = false;

  std::shared_ptr<const quotes_page::QuoteCardSet> _local, _erp;
  int _localRead = 0, _erpRead = 0;
  bool _syncing = false;
  QString _erpWarning, _loadError;
  std::string _search;
  std::string _status = quotes_page::kFilterOpen;
  std::set<std::string> _openItems;
  int _keyButton = 0;

  std::unique_ptr<PdvQuoteCardsModel> _model;
  ui::PdvBusy* _busy = nullptr;
  QLineEdit* _searchField = nullptr;
  QComboBox* _filter = nullptr;
  QToolButton* _refresh = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _warning = nullptr;
  QLabel* _error = nullptr;
  QStackedWidget* _area = nullptr;
  QListView* _list = nullptr;

  friend class QuoteCardDelegate;
  friend class QuoteCardList;
};

}  // namespace velmora
