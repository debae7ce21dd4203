#pragma once
// PdvNfe55BillingDialog: "Gerar boletos da NF-e", the billing dialog that
// PdvNfe55Billing::open shows. It holds the ledger row as read when it opened, one ERP
// client for its life (closed with it; a request on its way finishes on its own and then
// changes nothing here) and one busy flag, set while the wallets load and during each
// run of "Gerar boletos" and "Imprimir boletos Itaú". The work is PdvNfe55BillingSteps,
// off the UI thread; the print dialogs are the only thing on it.
#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_entry_points.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AppServices;
class ErpScreenClient;
namespace ui {
class PdvBusy;
}

class PdvNfe55BillingDialog : public QDialog {
 public:
  PdvNfe55BillingDialog(AppServices& services, PdvNfe55EntryPoints points, std::string accessKey, Json row,
                        std::string operatorId, QWidget* parent);
  ~PdvNfe55BillingDialog() override;

  // The dialog's operations (its buttons call them).
  void load();
  void generate();
  void printRegistered();
  void saveXml();
  void printDanfe();
  void openCnabPage();
  // Chooses the wallet `id` (only while not busy and before any slip was prepared).
  bool selectWallet(const std::string& id);

  bool busy() const;
  const QString& message() const { return _message; }
  const std::vector<Json>& wallets() const { return _wallets; }
  const std::vector<Json>& slips() const { return _slips; }
  const std::optional<std::string>& selectedWallet() const { return _wallet; }
  const std::vector<PdvNfe55Billing::Installment>& installments() const { return _installments; }

 private:
  void build();
  void setMessage(const QString& text, bool failure = false);
  void redraw();
  void printNext(std::shared_ptr<std::vector<std::string>> documents, size_t next, size_t sent);

  AppServices& _services;
  PdvNfe55EntryPoints _points;
  std::string _key;
  Json _row;
  std::string _operator;
  std::vector<PdvNfe55Billing::Installment> _installments;
  std::shared_ptr<ErpScreenClient> _erp;

  std::vector<Json> _wallets;
  std::vector<Json> _slips;
  std::optional<std::string> _wallet;
  QString _message;
  bool _messageIsFailure = false;
  int _run = 0;  // the generation of "Gerar boletos" whose slips show

  ui::PdvBusy* _busy = nullptr;
  QScrollArea* _scroll = nullptr;
  QComboBox* _walletBox = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _messageLabel = nullptr;
  QVBoxLayout* _slipLines = nullptr;
  QPushButton* _cnab = nullptr;
  QPushButton* _printSlips = nullptr;
  QPushButton* _generate = nullptr;
};

}  // namespace velmora
