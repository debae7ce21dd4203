#pragma once
// The products tab: the paged list of local products with their classification, the
// product form for new and edited products, the on/off switch, the stock adjustment and
// the shelf labels.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QWidget;

namespace velmora {
class LocalStore;
class PdvRegisterLists;
struct PdvRegisterEntryPoints;
}  // namespace velmora

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora {

class PdvProductsPage : public QObject {
 public:
  // `points` are the register dialogs the page opens; they outlive the page.
  PdvProductsPage(ui::PdvPageContext& context, LocalStore& store, PdvRegisterLists& lists,
                  const PdvRegisterEntryPoints& points, QObject* parent = nullptr);

  // The page of the tab, built anew on every showing.
  QWidget* page();
  // "Novo": the registers' lists, then the product form; its values to saveProduct.
  void newProduct();
  void editProduct(const Json& row);
  void adjustStock(const Json& row);
  // "Imprimir etiquetas": a fresh read of the products, then the labels page.
  void printLabels();

  // A product row's cell under `title`, and a table line's buttons (edit, stock, on/off):
  // `record` gives the line's product when one is pressed; showActions sets them for the
  // product the line shows.
  static QString cell(const Json& row, const std::string& title);
  QWidget* actions(std::function<Json()> record);
  static void showActions(QWidget* buttons, const Json& row);

 private:
  // The registers' lists, then the product form for `row` (none: a new product); its
  // texts go to `save` through the context's `run`.
  void openForm(std::optional<Json> row,
                std::function<void(LocalStore&, const std::vector<std::string>&, const std::string&)> save);

  ui::PdvPageContext& _context;
  LocalStore& _store;
  PdvRegisterLists& _lists;
  const PdvRegisterEntryPoints& _points;
};

}  // namespace velmora
