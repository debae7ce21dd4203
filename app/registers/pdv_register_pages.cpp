/*
 * Builds the lists' state and both pages as children of this object, and hands the pages the lists
 * and a reference to _points. _points is declared before the page pointers, so it exists before
 * the pages receive the reference, and setEntryPoints reaches them without rebuilding.
 */
#include "app/registers/pdv_register_pages.h"

#include "app/registers/pdv_clients_page.h"
#include "app/registers/pdv_products_page.h"
#include "app/registers/pdv_register_lists.h"

namespace velmora {

PdvRegisterPages::PdvRegisterPages(ui::PdvPageContext& context, LocalStore& store, platform::Preferences& preferences,
                                   PdvClientPickTarget& pick, QObject* parent)
    : QObject(parent),
      _lists(new PdvRegisterLists(context, store, preferences, this)),
      _products(new PdvProductsPage(context, store, *_lists, _points, this)),
      _clients(new PdvClientsPage(context, store, *_lists, _points, pick, this)) {}

PdvRegisterPages::~PdvRegisterPages() {
  // The pages hold the entry points: they go first.
  delete _clients;
  delete _products;
  delete _lists;
}

void PdvRegisterPages::setEntryPoints(PdvRegisterEntryPoints points) {
  _points = std::move(points);
  // The signal goes out after the new points are stored, so listeners read the new set.
  Q_EMIT entryPointsChanged();
}

}  // namespace velmora
