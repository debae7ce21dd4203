#pragma once
// PdvPersonFiscalForm: the dialog in which an operator enters or corrects a person's
// complete register (client, supplier or carrier): name, CPF or CNPJ, full address with
// the IBGE municipality code, state registration, contact and, for partners, notes and
// the carrier's RNTRC. It only collects and checks: "Salvar cadastro" closes it with the
// 16 normalised values, and the caller saves them.
//
// Two public lookups fill fields: the CNPJ registry ("Buscar CNPJ", and by itself 550 ms
// after the document field last changed into a valid CNPJ) fills only empty fields; the
// CEP service ("Buscar CEP") overwrites the address fields it answers, except those the
// operator changed while it ran. One lookup runs at a time, off the UI thread; an answer
// is applied only while the dialog is open and the looked-up field holds the same digits
// (otherwise its "Consultando" line goes too). A CNPJ whose wait ends while a lookup runs
// is looked up after it.
#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"
#include "app/registers/pdv_register_entry_points.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace velmora {

namespace platform {
class HttpClientFactory;
class Preferences;
}  // namespace platform

namespace ui {
class PdvBusy;
}

// The two lookups the form calls, off the UI thread.
struct PdvPersonFormLookups {
  // The CNPJ registry: 14 digits to the object of name, logradouro, numero, complemento,
  // bairro, cidade, uf, cep, ibge, phone, email; a refusal or failure throws with the
  // reason the operator reads.
  std::function<Json(const std::string& cnpjDigits)> cnpj;
  // The CEP service: 8 digits to the object of the non-empty logradouro, bairro, cidade,
  // uf and ibge; none on every kind of failure.
  std::function<std::optional<Json>(const std::string& cepDigits)> cep;

  // The public services at the base addresses the preferences hold (read at each lookup).
  // Both must outlive every form that uses the lookups.
  static PdvPersonFormLookups publicServices(const platform::HttpClientFactory& http,
                                             const platform::Preferences& preferences);
};

class PdvPersonFiscalForm : public QDialog {
 public:
  static constexpr int kKeys = 16;
  // The keys of the fields and of the result, in order.
  static const std::array<const char*, kKeys> keys;
  // From the last change of the document field to the automatic CNPJ lookup.
  static constexpr int kAutoLookupMs = 550;

  PdvPersonFiscalForm(PdvPersonFormLookups lookups, const std::string& title, const Json& initial,
                      PdvRegisterEntryPoints::PersonFormOptions options, QWidget* parent = nullptr);
  ~PdvPersonFiscalForm() override;

  // Opens the form over `parent` (deleted when it closes); `done` gets the 16 values, or
  // none when it was cancelled (also by a click beside it).
  static PdvPersonFiscalForm* show(QWidget* parent, PdvPersonFormLookups lookups, const std::string& title,
                                   const Json& initial, PdvRegisterEntryPoints::PersonFormOptions options,
                                   PdvRegisterEntryPoints::PersonFormDone done);
  using QDialog::show;

  // The 16 values once "Salvar cadastro" accepted them.
  const std::optional<Json>& result() const { return _result; }

  // "Buscar CNPJ" and "Buscar CEP" (the automatic lookup runs the first).
  void consultCnpj();
  void consultCep();
  // "Salvar cadastro": the checks in order; the first failing one shows its message and
  // the dialog stays open.
  void save();

  QLineEdit* field(const std::string& key) const;
  // The message line's text ("" while hidden).
  QString message() const;
  bool cnpjRunning() const;
  bool cepRunning() const;
  bool autoLookupPending() const { return _autoLookup.isActive(); }

 protected:
  void done(int code) override;
  void changeEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  int indexOf(const std::string& key) const;
  std::string text(const std::string& key) const;
  void documentChanged();
  void autoLookupDue();
  void lookupEnded();
  void dropStatus(const QString& asking);
  void setMessage(const QString& text, bool error);
  void refreshIndicators();
  void refreshLook();

  PdvPersonFormLookups _lookups;
  std::array<QLineEdit*, kKeys> _fields{};
  QLabel* _message = nullptr;
  QScrollArea* _scroll = nullptr;
  QPushButton* _cnpjButton = nullptr;
  QPushButton* _cepButton = nullptr;
  ui::PdvBusy* _cnpjBusy = nullptr;
  ui::PdvBusy* _cepBusy = nullptr;
  QTimer _autoLookup;
  QTimer _spin;
  int _spinStep = 0;
  QString _border;
  bool _closed = false;
  // The automatic lookup came due while a lookup ran: it waits for that one to end.
  bool _autoLookupDeferred = false;
  std::string _askedCnpj;
  std::optional<Json> _result;
};

}  // namespace velmora
