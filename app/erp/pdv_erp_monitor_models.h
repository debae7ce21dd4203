#pragma once
// The two lists of the ERP monitor: the company's tills and the sales the ERP received,
// each built from one verified monitor answer (ErpMulticaixaRoutes::monitorSnapshot).
// Entries that are not objects are left out; every text shown is made here, so the
// dialog only lays the rows out. Qt Core only.
#include <QAbstractTableModel>
#include <QString>

#include <utility>
#include <vector>

#include "app/common/json.h"

namespace velmora {

// "R$ " and the amount of a monitor value in cents (two decimals, decimal comma, no
// thousands separator); a value that is not a number counts as 0, a fraction of a cent
// is rounded half away from zero.
QString erpMonitorMoney(const Json& cents);
// A number or text of the answer as shown (numbers in decimal, a fraction with a comma);
// `missing` when absent or of another type.
QString erpMonitorValue(const Json& object, const char* key, const QString& missing);

// Column 0 the till's title (`label` or "-"), 1 the connection and cash line, 2 the
// cart line, 3 the last contact line.
class PdvErpMonitorTillModel : public QAbstractTableModel {
 public:
  explicit PdvErpMonitorTillModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The till objects of `terminals` (anything but a list: none).
  void reset(const Json& terminals);
  const Json* at(int row) const;
  // Only an online till with a cart list opens its cart.
  static bool canOpen(const Json& till);
  // The cart dialog's title, lines (name, "Quantidade: n", money) and total line.
  static QString cartTitle(const Json& till);
  struct CartLine {
    QString name;
    QString quantity;
    QString money;
  };
  static std::vector<CartLine> cartLines(const Json& till);
  static QString cartTotal(const Json& till);

 private:
  std::vector<Json> _tills;
};

// Column 0 the sale's title ("Venda #<n> · R$ ..." or the sale id when its number is 0),
// 1 "Terminal: <device> · <status>", 2 "Recebida: <time>".
class PdvErpMonitorSaleModel : public QAbstractTableModel {
 public:
  explicit PdvErpMonitorSaleModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void reset(const Json& sales);
  const Json* at(int row) const;
  // The expanded lines: one per item (name, "SKU: .. · Qtd: ..", money), then one per
  // payment ("Pagamento: <method>", "", money); a sale with neither has the single line
  // "Detalhes nao recebidos neste evento.".
  struct Detail {
    QString title;
    QString subtitle;
    QString money;
  };
  static std::vector<Detail> details(const Json& sale);

 private:
  std::vector<Json> _sales;
};

}  // namespace velmora
