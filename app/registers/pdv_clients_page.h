#pragma once
// The clients tab, which is also the sale's client picker: the paged, searchable list of
// local clients, the person form for new and edited clients, the on/off switch,
// "Selecionar" while picking and the way back to the sale.
#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {
class LocalStore;
class PdvClientPickTarget;
class PdvRegisterLists;
struct PdvRegisterEntryPoints;
}  // namespace velmora

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora {

class PdvClientsPage : public QObject {
 public:
  // `points` are the register dialogs the page opens; they and `pick` outlive the page.
  PdvClientsPage(ui::PdvPageContext& context, LocalStore& store, PdvRegisterLists& lists,
                 const PdvRegisterEntryPoints& points, PdvClientPickTarget& pick, QObject* parent = nullptr);

  // The page of the tab, built anew on every showing.
  QWidget* page();
  void createClientComplete();
  void editClient(const Json& row);

  // A client row's cell under `title`, and a table line's buttons ("Selecionar" while
  // picking, edit, on/off), as for products.
  static QString cell(const Json& row, const std::string& title);
  QWidget* actions(std::function<Json()> record);
  static void showActions(QWidget* buttons, const Json& row);

 private:
  ui::PdvPageContext& _context;
  LocalStore& _store;
  PdvRegisterLists& _lists;
  const PdvRegisterEntryPoints& _points;
  PdvClientPickTarget& _pick;
};

}  // namespace velmora
