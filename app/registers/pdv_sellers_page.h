#pragma once
// The sellers' screens: PdvSellersPage ("Vendedores e comissões", on the employees tab)
// lists, creates and edits the sellers and switches the rule that every sale names one;
// PdvSellerCommissionReport ("Comissões por vendedor", on the reports tab) shows the sales
// and commission totals per seller and copies them as CSV. Both keep no data of their
// own: every read and write is a PdvSellers call run off the UI thread.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/registers/pdv_sellers.h"

class QDialog;
class QLabel;

namespace velmora::ui {

class PdvBusy;
class PdvPageContext;
class PdvReadView;
class PdvSwitch;

class PdvSellersPage : public QWidget {
 public:
  // `onChanged` runs after every stored change (the workspace reloads what the sale
  // screen offers).
  PdvSellersPage(PdvPageContext& context, LocalStore& store, std::function<void()> onChanged,
                 QWidget* parent = nullptr);
  ~PdvSellersPage() override;

  // Raised by one after every stored change; the flag and the list are read again.
  int version() const { return _version; }
  // The last failure's text ("" until one happens); a later success keeps it.
  const QString& error() const { return _error; }
  // The edit dialog open now, if any.
  QDialog* dialog() const { return _dialog.data(); }

  // Opens the edit dialog for `row` (none: a new seller).
  void edit(const std::optional<Json>& row);
  // Stores the seller-required switch.
  void toggle(bool required);

 private:
  void load();
  void readFlag();
  void save(const std::optional<std::string>& id, const PdvSellerInput& input);
  void changed();
  void fail(const std::string& error);
  QWidget* list(const std::vector<Json>& rows);

  PdvPageContext& _context;
  PdvSellers _sellers;
  std::function<void()> _onChanged;
  int _version = 0;
  QString _error;
  int _flagRead = 0;
  std::optional<bool> _required;
  PdvSwitch* _switch;
  QLabel* _errorLabel;
  PdvReadView* _list;
  PdvBusy* _busy;
  QPointer<QDialog> _dialog;
};

class PdvSellerCommissionReport : public QWidget {
 public:
  PdvSellerCommissionReport(PdvPageContext& context, LocalStore& store, QWidget* parent = nullptr);
  ~PdvSellerCommissionReport() override;

  int version() const { return _version; }
  // Reads the report again ("Atualizar relatório").
  void refresh();

 private:
  QWidget* lines(const std::vector<Json>& rows);
  void copy(const std::vector<Json>& rows);

  PdvSellers _sellers;
  int _version = 0;
  PdvReadView* _view;
};

}  // namespace velmora::ui
