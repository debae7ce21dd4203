#pragma once
// PdvCnabPage: "Boletos e CNAB — ERP". The bank-slip cycle with the ERP's CNAB wallets:
// a receivable title gets a bank slip, slips are gathered into a remittance file, stored
// remittances are saved again, the bank's return file is imported and validated
// liquidations are settled; a slip's Bradesco PDF is saved or sent by WhatsApp. Everything
// shown comes from one CNAB snapshot, read again after every change; nothing is stored on
// the till. Loads and actions run off the UI thread, one at a time, each on its own ERP
// client (PdvCnabCycle does the work); their results reach the page only while it exists.
// The actions that change bank or ERP data need the acting operator's "settings.manage".
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/common/json.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;

namespace velmora {

class AppServices;
class ErpBridgeProduction;
class PdvCnabListModel;
namespace ui {
class PdvBusy;
}

class PdvCnabPage : public QWidget {
 public:
  enum class Section { Titulos, Boletos, Remessas, Retornos };

  // `operatorId` is the signed-in operator; `initialSlipIds` and `initialWalletId` come
  // from a caller that has just prepared slips (else empty and none).
  PdvCnabPage(AppServices& services, std::string operatorId, std::set<std::string> initialSlipIds = {},
              std::optional<std::string> initialWalletId = std::nullopt, QWidget* parent = nullptr);

  // Whether `wallet` may be used with its account among `accounts`: the problem, or none.
  static std::optional<std::string> walletConfigProblem(const Json& wallet, const Json& accounts);

  // Reads the snapshot again (nothing while busy).
  void load();
  void showSection(Section section);

  // The actions (the buttons call them).
  void prepare(const Json& title);
  void remit();
  void downloadRemittance(const Json& remittance);
  void importReturn();
  void settle(const Json& event);
  void saveBradescoBoleto(const Json& slip);
  void whatsappBoleto(const Json& slip, bool fromNotice = false);

  bool busy() const;
  Section section() const { return _section; }
  const std::optional<Json>& snapshot() const { return _snapshot; }
  const std::set<std::string>& selection() const { return _selection; }
  QString messageLine() const;
  PdvCnabListModel& model() { return *_model; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The drawn icons in the active theme's colours.
  void paintIcons();
  using Action = std::function<Json(ErpBridgeProduction&)>;
  // The one path for changes: the action on a new ERP client off the UI thread; `done`
  // gets its answer. A failure shows the operation's dialog.
  void run(Action action, std::function<void(Json)> done);
  // The operation's failure dialog; `posted`: a change had been asked of the ERP (the
  // client's postLeft), so the dialog asks to look there before repeating.
  void failed(const std::string& error, bool posted);
  // A failure outside the runner (a file that cannot be read or written) in the message line.
  void showFailureLine(const std::string& error);
  // The wallet dialog over the current snapshot's wallets; `chosen` gets the id.
  void walletChoice(const QString& title, std::function<void(std::string)> chosen);
  void applySnapshot(Json fresh);
  void redraw();
  void updateControls();
  Json currentRow() const;

  AppServices& _services;
  std::string _operator;
  std::set<std::string> _initialSlips;
  std::optional<std::string> _initialWallet;

  std::optional<Json> _snapshot;
  std::set<std::string> _selection;
  std::set<std::string> _notified;
  Section _section = Section::Titulos;
  bool _preselected = false;
  QString _message;

  ui::PdvBusy* _busy = nullptr;
  PdvCnabListModel* _model = nullptr;
  QToolButton* _refresh = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _messageLabel = nullptr;
  QPushButton* _chips[4] = {};
  QPushButton* _remit = nullptr;
  QPushButton* _importReturn = nullptr;
  QLabel* _empty = nullptr;
  QTableView* _table = nullptr;
  QPushButton* _prepare = nullptr;
  QPushButton* _savePdf = nullptr;
  QPushButton* _whatsapp = nullptr;
  QPushButton* _download = nullptr;
  QPushButton* _settle = nullptr;
};

}  // namespace velmora
