#pragma once
// "Ajuste de estoque": the justified entry, exit or count of one product's stock, opened
// from the product list. It shows the balance of the row as loaded, previews the new
// balance on every keystroke and change of kind, lists the last 7 moves, and closes only
// with a quantity that reads as a number and a reason of at least 5 characters.
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velmora {

// What "Registrar ajuste" gives: the quantity, the kind ("entrada", "saida" or
// "contagem") and the trimmed reason.
struct PdvStockAdjustRequest {
  double amount = 0;
  std::string kind;
  std::string reason;
};

// A quantity with three decimals after a point ("12.500", "-2.500").
std::string pdvStockBalanceText(double value);

class PdvStockAdjustDialog : public QDialog {
  Q_OBJECT

 public:
  // `history`: the product's moves, newest first, as stockHistory gives them.
  PdvStockAdjustDialog(const QString& productName, double balance, const std::vector<Json>& history,
                       QWidget* parent = nullptr);

  QComboBox* kindChoice() const { return _kind; }
  QLineEdit* quantityField() const { return _quantity; }
  QLabel* quantityLabel() const { return _quantityLabel; }
  QPlainTextEdit* reasonField() const { return _reason; }
  QLabel* previewLabel() const { return _preview; }
  QLabel* noticeLabel() const { return _notice; }
  QPushButton* registerButton() const { return _register; }
  // The lines under "Últimas movimentações".
  const QStringList& historyLines() const { return _historyLines; }
  const std::optional<PdvStockAdjustRequest>& request() const { return _request; }

  // "Registrar ajuste": closes with the request, or shows the notice for 4 seconds.
  void submit();

 private:
  std::string kind() const;
  void updatePreview();

  double _balance;
  QComboBox* _kind;
  QLabel* _quantityLabel;
  QLineEdit* _quantity;
  QLabel* _preview;
  QPlainTextEdit* _reason;
  QLabel* _notice;
  QTimer* _noticeTimer;
  QPushButton* _register;
  QStringList _historyLines;
  std::optional<PdvStockAdjustRequest> _request;
};

}  // namespace velmora
