#pragma once
// The products and clients tabs as the workspace holds them: the state of both lists, the
// two pages and the register dialogs they open.
#include <QObject>

#include "app/registers/pdv_register_entry_points.h"

namespace velmora {
class LocalStore;
class PdvClientPickTarget;
class PdvClientsPage;
class PdvProductsPage;
class PdvRegisterLists;
namespace platform {
class Preferences;
}
}  // namespace velmora

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora {

class PdvRegisterPages : public QObject {
  Q_OBJECT
 public:
  // `context`, `store`, `preferences` and `pick` outlive the pages.
  PdvRegisterPages(ui::PdvPageContext& context, LocalStore& store, platform::Preferences& preferences,
                   PdvClientPickTarget& pick, QObject* parent = nullptr);
  ~PdvRegisterPages() override;

  PdvRegisterLists& lists() const { return *_lists; }
  PdvProductsPage& products() const { return *_products; }
  PdvClientsPage& clients() const { return *_clients; }

  // The register dialogs the pages open. An entry point left empty keeps its buttons
  // shown and disabled.
  void setEntryPoints(PdvRegisterEntryPoints points);
  const PdvRegisterEntryPoints& entryPoints() const { return _points; }

 Q_SIGNALS:
  // The entry points changed: a shown page is built again.
  void entryPointsChanged();

 private:
  PdvRegisterEntryPoints _points;
  PdvRegisterLists* _lists;
  PdvProductsPage* _products;
  PdvClientsPage* _clients;
};

}  // namespace velmora
