#pragma once
// The registers pages of the workspace: the registers home (tab 14), a grid of tiles
// leading to the register areas, and the page of one auxiliary register kind (tabs 15 to
// 18: suppliers, carriers, brands, categories), which lists, searches, creates, edits,
// activates and deactivates the kind's entries through PdvAuxCadastrosStore. Suppliers
// and carriers are edited in the person form (an entry point the workspace hands in);
// brands and categories in a small dialog of their own.
#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/registers/pdv_register_entry_points.h"

class QComboBox;
class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

namespace velmora {
class LocalStore;
class PdvAuxCadastroModel;
}  // namespace velmora

namespace velmora::ui {
class PdvBusy;
class PdvPageContext;
}  // namespace velmora::ui

namespace velmora {

// ---- The registers home ----------------------------------------------------------------

// One tile: the tab it opens, its title, subtitle and icon (a PdvRegisterIcon).
struct PdvCadastroItem {
  int tab;
  QString title;
  QString subtitle;
  int icon;
};
// The six tiles, in order: products, clients, staff, suppliers, carriers, categories.
const std::vector<PdvCadastroItem>& pdvCadastroItems();

class PdvCadastrosHome : public QWidget {
 public:
  // `onOpen` switches the workspace to a tab; `canOpen` says whether the operator may
  // open it (a tile it refuses is shown and does nothing).
  PdvCadastrosHome(std::function<void(int)> onOpen, std::function<bool(int)> canOpen, QWidget* parent = nullptr);

  // Columns of tiles for an available width: 3 from 920 logical pixels, 2 from 580, else 1.
  static int columnsFor(int width);
  int columns() const { return _columns; }
  const std::vector<QAbstractButton*>& tiles() const { return _tiles; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layTiles(int columns);

  QGridLayout* _grid;
  std::vector<QAbstractButton*> _tiles;
  int _columns = 0;
};

// ---- The register page of one kind ---------------------------------------------------------

// What outlives the page's widgets while its tab stays open (a rebuild of the workspace
// with the same kind keeps it; the workspace starts a new one for another tab): the
// kind's last read, the search, the status filter and the busy flag of its writes.
class PdvAuxCadastroPageState : public QObject {
  Q_OBJECT
 public:
  // Starts the first read.
  PdvAuxCadastroPageState(LocalStore& store, std::string kind, QObject* parent = nullptr);

  const std::string& kind() const { return _kind; }
  LocalStore& store() const { return _store; }
  ui::PdvBusy& busy() const { return *_busy; }

  const QString& query() const { return _query; }
  const QString& status() const { return _status; }
  void setQuery(const QString& query) { _query = query; }
  void setStatus(const QString& status) { _status = status; }

  // A read of the kind's entries runs.
  bool loading() const { return _loading; }
  // The last read's entries, or its failure; neither before the first read ended.
  const std::optional<std::vector<Json>>& rows() const { return _rows; }
  const std::optional<std::string>& error() const { return _error; }
  // Reads the kind's entries again off the UI thread; only the newest read is kept.
  void reload();

 Q_SIGNALS:
  // A read started or ended.
  void loadChanged();

 private:
  LocalStore& _store;
  std::string _kind;
  ui::PdvBusy* _busy;
  QString _query;
  QString _status = QStringLiteral("Todos");
  bool _loading = false;
  int _generation = 0;
  std::optional<std::vector<Json>> _rows;
  std::optional<std::string> _error;
};

// The fixed line under the page's title: every kind keeps its entries on this till, and
// all but brands also queue their changes for the ERP.
QString pdvAuxCadastroNote(const std::string& kind);

class PdvAuxCadastroPage : public QWidget {
 public:
  using PersonForm = decltype(PdvRegisterEntryPoints::personForm);

  // `state` (of the page's kind) outlives the page; `operatorId` acts in every write,
  // which needs `canManage` (settings.manage; without it the page only lists).
  // `personForm` edits suppliers and carriers (empty: their "Novo cadastro" and edit
  // buttons stay disabled).
  PdvAuxCadastroPage(ui::PdvPageContext& context, PdvAuxCadastroPageState& state, std::string operatorId,
                     bool canManage, PersonForm personForm, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return _search; }
  QComboBox* statusChoice() const { return _statusChoice; }
  QToolButton* refreshButton() const { return _refresh; }
  // "Novo cadastro", or nullptr without canManage.
  QPushButton* newButton() const { return _new; }
  QTableView* table() const { return _view; }
  PdvAuxCadastroModel* model() const { return _model; }
  // The buttons' cell of a table line ("pdvAuxEdit" and "pdvAuxToggle" inside).
  QWidget* actionsAt(int line) const;
  // The error or empty text, hidden while the table shows.
  QLabel* messageLabel() const { return _message; }
  // The progress bar, shown while a read runs.
  QWidget* progress() const { return _progress; }

  // Creates an entry (no row) or edits one: the person form for suppliers and carriers,
  // the name dialog for brands and categories. Nothing without canManage.
  void edit(const std::optional<Json>& row);
  // Activates an inactive entry or deactivates an active one. Nothing without canManage.
  void toggle(const Json& row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showLoad();
  void showRows();
  void fitColumns();
  QWidget* makeActions(int line);
  void showActions(QWidget* cell, const Json& row);
  // Runs one store write off the UI thread under the state's busy flag: `done` and a
  // new read on success, `failed` + the failure's text as an error otherwise.
  void write(std::function<void()> work, const QString& done, const QString& failed);
  void notify(const QString& text, bool error = false);

  ui::PdvPageContext& _context;
  PdvAuxCadastroPageState& _state;
  std::string _operatorId;
  bool _canManage;
  PersonForm _personForm;
  QLineEdit* _search = nullptr;
  QComboBox* _statusChoice = nullptr;
  QToolButton* _refresh = nullptr;
  QPushButton* _new = nullptr;
  QWidget* _progress = nullptr;
  QLabel* _message = nullptr;
  QTableView* _view = nullptr;
  PdvAuxCadastroModel* _model = nullptr;
  std::vector<QWidget*> _lines;
};

// The brands' and categories' dialog titled `title` over `owner`: "Nome *" (focused,
// at most 160 characters, with a counter) and "Observações (opcional)" (three lines),
// filled with `name` and `notes`. "Salvar" with a blank name shows "Informe o nome."
// under the field and stays; otherwise the dialog closes and `saved` gets both texts as
// typed. "Cancelar" (or closing it) gives nothing. It deletes itself when closed.
QDialog* openPdvAuxNameDialog(QWidget* owner, const QString& title, const QString& name, const QString& notes,
                              std::function<void(const QString& name, const QString& notes)> saved);

}  // namespace velmora
