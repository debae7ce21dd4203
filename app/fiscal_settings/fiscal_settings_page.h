#pragma once
// FiscalSettingsPage: the workspace's "Configuração fiscal e operacional" page (tab 11).
// One long form: the NFC-e settings row and the ERP series synchronisation, the manual
// contingency switch, the NF-e 55 defaults, the company tax defaults, the quote header,
// negative stock, the payment methods and the roll paper, and at its foot the issuer
// and certificate screen (FiscalIssuerPage), renewed at each choice of environment.
// The work runs off the UI thread through FiscalSettingsActions; one busy flag guards
// the page's long actions.
#include <QWidget>

#include <map>
#include <string>

#include "app/fiscal_settings/fiscal_settings_actions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora {

class AppServices;
class FiscalIssuerPage;
namespace ui {
class PdvBusy;
}

class FiscalSettingsPage : public QWidget {
 public:
  FiscalSettingsPage(AppServices& services, std::string operatorId, QWidget* parent = nullptr);

  bool loaded() const { return _loaded; }
  bool busy() const;
  QString statusMessage() const;
  FiscalIssuerPage* issuerPage() const { return _issuer; }
  // The page's values as they would be saved now.
  FiscalPageValues values() const;

  // The page's actions (buttons and switches call them).
  void save();
  void checkProductionReadiness();
  void toggleManualContingency(bool on);
  void syncFiscalTerminal();
  void saveNfe55Only();
  void saveQuoteHeader();
  void pickQuoteLogo();
  void addPaymentMethod();
  void togglePaymentMethod(const std::string& key, bool on);

 private:
  void load();
  void build(const FiscalSettingsActions::Loaded& loaded);
  void setStatus(const QString& text);
  void showProblem(const QString& text);
  void renewIssuer();
  void refreshNotice();
  void refreshLogo();
  void rebuildPayments();
  QLineEdit* entry(const QString& label, const QString& value, QVBoxLayout* into, const char* name = nullptr);

  AppServices& _services;
  std::string _operatorId;
  ui::PdvBusy* _busy;
  bool _loaded = false;
  int _issuerRevision = 0;

  // Values that are not held by a control.
  FiscalPageValues _values;
  bool _manualContingency = false;

  QVBoxLayout* _column;
  QWidget* _body = nullptr;
  QLabel* _status = nullptr;
  QLabel* _notice = nullptr;
  QLineEdit *_uf = nullptr, *_serie = nullptr, *_next = nullptr;
  QComboBox* _environment = nullptr;
  QCheckBox *_contingency = nullptr, *_enabled = nullptr, *_negativeStock = nullptr;
  QLabel *_contingencyText = nullptr, *_enabledText = nullptr;
  std::map<std::string, QLineEdit*> _nfeFields;
  std::map<std::string, QComboBox*> _nfeLists;
  QLabel* _nfeConfigured = nullptr;
  QLineEdit *_cfop = nullptr, *_csosn = nullptr, *_pis = nullptr, *_cofins = nullptr, *_origin = nullptr,
            *_unit = nullptr, *_phone = nullptr, *_email = nullptr;
  QLabel *_logoPreview = nullptr, *_logoName = nullptr;
  QPushButton* _removeLogo = nullptr;
  QComboBox *_quoteFormat = nullptr, *_paper = nullptr;
  QVBoxLayout* _paymentRows = nullptr;
  QVBoxLayout* _issuerHolder = nullptr;
  FiscalIssuerPage* _issuer = nullptr;
};

}  // namespace velmora
