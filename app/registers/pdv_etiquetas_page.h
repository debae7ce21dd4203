#pragma once
// PdvEtiquetasPage: the dialog "Imprimir etiquetas de produtos". The operator searches
// the product list, ticks products, types how many labels each one gets, picks a label
// format and prints the shelf labels or previews them. Selection and quantities are kept
// by product id in the page (a model over the list, drawn by a delegate: no widget per
// product), so filtering never loses or mixes them. One generation runs at a time; the
// PDF is built off the UI thread (PdvEtiquetasPdf) and goes to the print port as the job
// "Velmora-Etiquetas" whatever page the printer reports, or to a preview whose only
// action prints it. Nothing is stored.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/common/json.h"
#include "app/registers/pdv_etiquetas_model.h"
#include "app/registers/pdv_etiquetas_pdf.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace velmora {

class PdvPrintPort;
class PdvEtiquetasModel;

class PdvEtiquetasPage : public QDialog, public PdvEtiquetasRows {
 public:
  static constexpr const char* kJobName = "Velmora-Etiquetas";
  static constexpr const char* kFailurePrefix = "Nao foi possivel gerar as etiquetas: ";

  using Product = PdvEtiquetaProduct;

  // `products` as productsWithLocalClassification lists them; the labels go to `port`.
  PdvEtiquetasPage(const std::vector<Json>& products, QWidget* parent, PdvPrintPort* port);
  ~PdvEtiquetasPage() override;

  // Opens the page as a modal dialog over `parent`, deleted when it closes; it prints
  // through a port `ports` makes at the first print.
  static PdvEtiquetasPage* open(QWidget* parent, const std::vector<Json>& products,
                                std::function<std::unique_ptr<PdvPrintPort>(QWidget*)> ports);

  // The state, as the screen shows it.
  const std::vector<Product>& products() const override { return _products; }
  const std::vector<int>& visible() const override { return _visible; }
  bool selected(const std::string& id) const override { return _selection.count(id) > 0; }
  int64_t quantity(const std::string& id) const;
  QString quantityText(const std::string& id) const override;
  // One item per selected product in list order, with its quantity.
  std::vector<EtiquetaItem> items() const;
  int64_t total() const;
  const EtiquetaFormato& format() const;
  bool generating() const { return _generating; }

  // What the controls do.
  void toggle(const std::string& id);
  void setQuantityText(const std::string& id, const QString& text);
  void selectFiltered();
  void clearSelection();
  void print();
  void preview();

  QLineEdit* searchField() const { return _search; }
  QComboBox* formatChoice() const { return _format; }
  QLabel* totalLabel() const { return _total; }
  QListView* list() const { return _list; }
  QPushButton* printButton() const { return _print; }
  QPushButton* previewButton() const { return _preview; }
  // The preview while it is open.
  QDialog* previewDialog() const { return _previewDialog; }

 private:
  void filter();
  void refresh();
  void generate(bool toPreview);
  void sendToPrinter(const std::string& bytes, const EtiquetaFormato& format);
  void showPreview(const std::string& bytes, const EtiquetaFormato& format);
  void fail(const std::string& error);
  void setGenerating(bool on);
  PdvPrintPort& port();

  std::vector<Product> _products;
  std::vector<int> _visible;
  std::unordered_set<std::string> _selection;
  std::unordered_map<std::string, QString> _quantities;
  bool _generating = false;

  PdvPrintPort* _port;
  std::function<std::unique_ptr<PdvPrintPort>(QWidget*)> _makePort;
  std::unique_ptr<PdvPrintPort> _ownPort;
  PdvEtiquetasModel* _model = nullptr;
  QLineEdit* _search = nullptr;
  QComboBox* _format = nullptr;
  QLabel* _total = nullptr;
  QListView* _list = nullptr;
  QPushButton* _print = nullptr;
  QPushButton* _preview = nullptr;
  QDialog* _previewDialog = nullptr;
};

}  // namespace velmora
