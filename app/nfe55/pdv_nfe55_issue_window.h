#pragma once
// The NF-e 55 issue dialog itself (opened through PdvNfe55IssueDialog::open): its form,
// its load, the emission and the consultation, the outcome dialog, the recipient chooser
// and the address completion. Declared here for its tests; screens open it through
// pdv_nfe55_issue_dialog.h.
//
// State: the draft and the operator (fixed), the form's texts, the choices, busy (an
// emission or consultation runs), refreshing (the ERP address refresh runs), the message
// line, the ledger row of the quote, whether the defaults were read and whether they
// were usable (ready). Every wait runs through runInBackground with the dialog as owner,
// so a result that comes back after it closed is dropped.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfe55/pdv_nfe55_entry_points.h"
#include "app/store/nfe55_ledger_record.h"

class QCloseEvent;
class QComboBox;
class QKeyEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace velmora {

class AppServices;
namespace ui {
class PdvBusy;
class PdvField;
}  // namespace ui

class PdvNfe55IssueWindow : public QDialog {
  Q_OBJECT

 public:
  // The form's 17 text fields, in the order of the form map.
  static const std::vector<std::string>& formKeys();
  // The seven tax fields of an item, in their order on the card.
  static const std::vector<std::string>& itemKeys();

  PdvNfe55IssueWindow(AppServices& services, PdvNfe55EntryPoints points, Json draft, std::string operatorId,
                      QWidget* owner);

  bool busy() const;
  bool ready() const { return _ready; }
  bool refreshing() const { return _refreshing; }
  bool loading() const { return _loads > 0; }
  QString message() const { return _message; }
  const Nfe55LedgerRecord& ledger() const { return _ledger; }
  const Json& ledgerRow() const { return _ledger.row; }
  // The form's text field of `key` (a key of formKeys()).
  QLineEdit* formField(const std::string& key) const;
  // The tax field of item `index` and `key`.
  QLineEdit* itemField(size_t index, const std::string& key) const;

  // The form map the emission receives.
  Json _form() const;
  // Reads the defaults (once), completes the address, reads the ledger row.
  void _load();
  // "Assinar e transmitir NF-e 55".
  void _issue();
  // "Consultar SEFAZ".
  void _consult();
  // "Calcular parcelas".
  void _calculateInstallments();
  // "Buscar cliente": the chooser of the client register.
  void _chooseClient();
  // Fills the blank address fields from the client's fiscal record (by id when given,
  // else by the document's digits).
  void _fillClientAddress(const std::string& document, const std::string& clientId = {});
  // "Atualizar enderecos do ERP" (silent: the load's own, unforced and without the
  // starting message).
  void _refreshAllAddresses(bool silent = false);
  // Brings every control up to date with the state.
  void redraw();
  // The outcome dialog of an emission or consultation result, after the ledger row is
  // read again; `closed` runs once it is closed (or when nothing could be shown).
  void _showFiscalOutcome(const Json& result, std::function<void()> closed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  // Tab follows the layout, from the recipient down to the actions and round again.
  bool focusNextPrevChild(bool next) override;

 private:
  void build();
  QWidget* buildItemCard(size_t index, const Json& item);
  QWidget* buildInstallmentCard();
  void setMessage(const QString& text);
  void applyDefaults(const Json& defaults);
  // The address fields filled from `record`; true when one was.
  bool applyAddress(const Json& record);
  void redrawPreview();
  void printDanfe(const Json& row, bool fromOutcome, QWidget* owner);
  void showNotConcluded(const QString& failure, std::function<void()> closed);
  void finishAction();
  std::string paymentCode() const;
  bool deferred() const;
  int64_t totalCents() const;
  std::string issueTime() const;

  AppServices& _services;
  const PdvNfe55EntryPoints _points;
  const Json _draft;
  const std::string _operator;
  ui::PdvBusy* _busy;
  bool _refreshing = false;
  bool _defaultsLoaded = false;
  bool _ready = false;
  int _loads = 0;
  QString _message;
  // Why the sign button stays disabled for good (no series, refused defaults): shown
  // beside the actions whatever the message line says since.
  QString _signBlocked;
  Nfe55LedgerRecord _ledger;
  std::string _freightModality;

  std::map<std::string, ui::PdvField*> _fields;
  std::vector<std::map<std::string, ui::PdvField*>> _items;
  QScrollArea* _scroll = nullptr;
  QWidget* _statusRow = nullptr;
  QLabel* _statusIcon = nullptr;
  QLabel* _statusText = nullptr;
  QLabel* _ledgerCard = nullptr;
  QPushButton* _chooseButton = nullptr;
  QPushButton* _refreshButton = nullptr;
  QProgressBar* _refreshProgress = nullptr;
  QComboBox* _ie = nullptr;
  QComboBox* _payment = nullptr;
  QComboBox* _environment = nullptr;
  QComboBox* _finalConsumer = nullptr;
  QComboBox* _freight = nullptr;
  QWidget* _installmentCard = nullptr;
  QPushButton* _calculate = nullptr;
  QLabel* _preview = nullptr;
  QLabel* _messageLine = nullptr;
  QLabel* _signReason = nullptr;
  QPushButton* _close = nullptr;
  QPushButton* _print = nullptr;
  QPushButton* _consultButton = nullptr;
  QPushButton* _sign = nullptr;
};

}  // namespace velmora
