#pragma once
// PdvNfe55DocumentsPage: "Notas fiscais NF-e modelo 55" (workspace tab 25). Every NF-e 55
// of the window's company from the ledger, narrowed by state and a free-text search, one
// card each (a model, a view and a card delegate: never a widget per invoice), with the
// follow-up of each invoice: consultation by its own key, cancellation, the DANFE again,
// the DANFE by WhatsApp, the key copied, the billing dialog and "Retomar emissão" for an
// issue that stopped before its transmission. The page transmits nothing itself and
// writes nothing: every change is the issue service's, the billing's or the WhatsApp
// flow's, run off the UI thread; after each action the list is read again.
//
// One busy flag covers a load and an action: while it is set the refresh button and every
// card button but "Copiar chave" are disabled, and a request is dropped, not queued. A
// load or an action that ends after the page went away changes nothing and shows nothing.
// The first load shows the newest cards as soon as they are read, still busy, and the
// whole list after them.
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/nfe55/pdv_nfe55_document_rows.h"
#include "app/nfe55/pdv_nfe55_entry_points.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QToolButton;

namespace velmora {

class AppServices;
class PdvNfe55DocumentsModel;
namespace ui {
class PdvBusy;
class PdvPageContext;
}  // namespace ui

class PdvNfe55DocumentsPage : public QWidget {
 public:
  // `mayCancel`: the signed-in operator holds fiscal.cancel (the workspace's input); the
  // services check every right again. `points` goes on to the billing dialog.
  PdvNfe55DocumentsPage(ui::PdvPageContext& context, AppServices& services, PdvNfe55EntryPoints points,
                        std::string operatorId, bool mayCancel, QWidget* parent = nullptr);
  ~PdvNfe55DocumentsPage() override;

  enum class Action { Billing, Reprint, Whatsapp, CopyKey, Consult, Cancel, Resume };
  struct CardButton {
    Action action;
    QString text;
    bool enabled;
  };
  // The card's buttons, in order (the order of Action), as shown now.
  std::vector<CardButton> buttons(const Nfe55DocumentCard& card) const;
  // The actions of the card's buttons, bit 1 << Action each: what the buttons' layout
  // depends on (being busy only greys them), without making them.
  unsigned actionsOf(const Nfe55DocumentCard& card) const;
  // A card's button pressed (also from the card's keyboard menu).
  void act(const Nfe55DocumentCard& card, Action action);

  // Reads the list again (nothing when the page is not on screen).
  void reload();
  void setStateFilter(const std::string& value);
  void setSearch(const QString& text);

  bool busy() const;
  const QString& loadError() const { return _loadError; }
  // Loads of the whole list finished so far (each replaces the list shown). The page's
  // first load shows the newest cards first, still loading, and the whole list after them.
  int loads() const { return _loads; }
  PdvNfe55DocumentsModel& model() { return *_model; }
  // The list view shown now (none before the first load).
  QListView* list() const { return _list; }
  // "Nenhuma NF-e 55 neste filtro." under the list shown now.
  QLabel* emptyText() const { return _empty; }
  bool mayCancel() const { return _mayCancel; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class ReadView;
  void build();
  void updateBusy();
  // The list of a read put in place; `part`: the first cards only, the rest still read.
  QWidget* shownList(std::shared_ptr<const Nfe55DocumentRows> rows, std::string error, bool part);
  // "Nenhuma NF-e 55 neste filtro." applies: no card under the filter in the whole list.
  bool noneShown() const;
  // The action with busy set: `done` gets "" or the failure's message; then the failure is
  // shown, busy clears and the list is read again.
  using Done = std::function<void(const std::string& failure)>;
  void perform(std::function<void(Done)> action);
  void message(const QString& text, std::function<void()> closed);
  void consult(const Nfe55DocumentCard& card, Done done);
  void cancel(const Nfe55DocumentCard& card, Done done);
  void reprint(const Nfe55DocumentCard& card, Done done);
  void whatsapp(const Nfe55DocumentCard& card, Done done);
  void resume(const Nfe55DocumentCard& card, Done done);
  void copyKey(const Nfe55DocumentCard& card);

  ui::PdvPageContext& _context;
  AppServices& _services;
  const PdvNfe55EntryPoints _points;
  std::string _operator;
  bool _mayCancel;
  bool _mayEmit;

  bool _loading = false;
  bool _part = false;  // the list shown holds the first cards of the first read alone
  bool _shownOnce = false;
  int _loads = 0;
  QString _loadError;
  std::string _state = "todas";

  ui::PdvBusy* _actions = nullptr;
  PdvNfe55DocumentsModel* _model = nullptr;
  ReadView* _read = nullptr;
  QListView* _list = nullptr;
  QToolButton* _refresh = nullptr;
  QProgressBar* _progress = nullptr;
  QLineEdit* _search = nullptr;
  QComboBox* _filter = nullptr;
  QLabel* _error = nullptr;
  QLabel* _empty = nullptr;  // "Nenhuma NF-e 55 neste filtro." of the list shown
};

}  // namespace velmora
