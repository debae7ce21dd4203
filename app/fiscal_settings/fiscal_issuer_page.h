#pragma once
// FiscalIssuerPage: the issuer and certificate screen at the foot of the fiscal settings
// page: the issuer profile's twelve fields, the A1 password and the CSC token (masked,
// never filled from storage), the certificate choice (an A1 file or an A3 certificate
// through PdvA3Picker), the certificate's status line, the save, and the lookups and
// tests (ERP prefill, CNPJ registry, imported XMLs, SEFAZ status, A3 signature).
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QGridLayout;

namespace velmora {

class AppServices;

namespace ui {
class PdvBusy;
}

class FiscalIssuerPage : public QWidget {
 public:
  static constexpr const char* kKeys[] = {"ie",
                                          "crt",
                                          "municipality_code",
                                          "municipality",
                                          "address_street",
                                          "address_number",
                                          "address_district",
                                          "address_zip",
                                          "qr_url",
                                          "consulta_url",
                                          "certificate_path",
                                          "csc_id"};

  FiscalIssuerPage(AppServices& services, std::string operatorId, const QString& uf, int64_t environment,
                   QWidget* parent = nullptr);

  void setUf(const QString& uf);
  bool loaded() const { return _loaded; }
  bool busy() const;
  QString message() const;
  QString certificateStatusLine() const;
  QLineEdit* field(const std::string& key) const;
  QLineEdit* passwordField() const { return _password; }
  QLineEdit* cscField() const { return _csc; }

  // Actions.
  void suggestUrls();
  void copyPortalAddress();
  void chooseCertificate();
  void chooseA3();
  // Checks the certificate and writes the status line; `done` runs once the line is
  // written (at once when there is no certificate reference).
  void certificateStatus(std::function<void()> done = {});
  void save();
  void loadFromLinkedErp(bool automatic = false);
  void lookUpCnpj();
  void readFiscalFromImportedXml();
  void testSefaz();
  void testA3();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void load();
  void showForm();
  void layoutFields();
  void setMessage(const QString& text);
  void refreshCertificate();

  AppServices& _services;
  std::string _operatorId;
  QString _uf;
  int64_t _environment;
  ui::PdvBusy* _busy;
  bool _loaded = false;
  std::string _companyName;
  int _columns = 0;

  std::map<std::string, QLineEdit*> _fields;
  QLineEdit *_password = nullptr, *_csc = nullptr;
  QLabel *_ufLine = nullptr, *_message = nullptr, *_status = nullptr, *_certificateLine = nullptr;
  QLabel* _passwordCaption = nullptr;
  QWidget* _formHolder = nullptr;
  QGridLayout* _grid = nullptr;
  QProgressBar *_loading = nullptr, *_working = nullptr;
  QPushButton *_testA3 = nullptr, *_testSefaz = nullptr;
  std::map<std::string, QWidget*> _cells;
};

}  // namespace velmora
