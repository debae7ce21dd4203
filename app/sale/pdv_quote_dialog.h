#pragma once
// The quote dialog of the sale screen's quote mode ("Salvar orçamento", or "Atualizar
// orçamento" for a quote being edited): notes, validity, carrier, freight, payment
// condition and instalment days over the cart's summary. Freight and instalment problems
// stay in the dialog under their fields; once the checks pass, the save runs off the UI
// thread while its button shows busy, and the dialog closes with its answer.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QWidget;

namespace velmora::ui {
class PdvBusy;
}

namespace velmora::sale_ui {

// What the dialog starts from.
struct PdvQuoteDialogInput {
  bool editing = false;
  // Carriers offered (id, name), in order; the current one among them when it still exists.
  std::vector<std::pair<std::string, std::string>> carriers;
  std::string carrierId;  // empty: "Sem transportadora"
  std::string notes;
  int64_t freightCents = 0;
  std::string paymentCondition;  // "", "14" or "15"
  std::string installmentDays = "15,30";
  int64_t subtotalCents = 0;
  int64_t discountCents = 0;
  bool hasClient = false;
  // The local date and time the instalments are checked from ("YYYY-MM-DDTHH:MM:SS").
  std::string issueDate;
};

// What the operator chose, once the checks passed.
struct PdvQuoteDialogValues {
  std::string notes;
  int64_t validityDays = 15;
  std::string carrierId;
  int64_t freightCents = 0;
  std::string paymentCondition;
  std::string installmentDays;
};

class PdvQuoteDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 430;
  static constexpr int kMaxNotes = 1500;

  // Called on the UI thread with the checked values; gives the work that saves the quote
  // off the UI thread and returns the stored quote.
  using Save = std::function<std::function<Json()>(const PdvQuoteDialogValues&)>;
  // The dialog's end: the stored quote; or nothing with the save's failure text; or
  // nothing and an empty text when the operator went back ("Voltar", Escape).
  using Finished = std::function<void(std::optional<Json> stored, const std::string& failure)>;

  PdvQuoteDialog(PdvQuoteDialogInput input, Save save, Finished finished, QWidget* parent = nullptr);

  // Opens over `owner`'s window with the focus in the first field.
  static PdvQuoteDialog* ask(QWidget* owner, PdvQuoteDialogInput input, Save save, Finished finished);

  // The freight as the dialog reads it now (none when refused).
  std::optional<int64_t> parsedFreight() const;
  // The live texts as shown (for the screen's tests).
  QString totalText() const;
  QString freightError() const;
  QString installmentError() const;
  QLineEdit* freightField() const { return _freight; }
  QLineEdit* installmentField() const { return _days; }
  QComboBox* conditionChoice() const { return _condition; }
  QComboBox* carrierChoice() const { return _carrier; }
  QComboBox* validityChoice() const { return _validity; }
  QPlainTextEdit* notesField() const { return _notes; }
  QPushButton* saveButton() const { return _saveButton; }
  // "Salvar orçamento": the checks, then the save.
  void confirm();
  // "Voltar" and Escape: ends without saving (not while the save runs).
  void reject() override;

 private:
  int64_t totalBeforeFreight() const;
  void freightChanged();
  void conditionChanged();
  void showError(QLabel* error, QWidget* field, const QString& text);
  void clearError(QLabel* error, QWidget* field);
  void end(std::optional<Json> stored, const std::string& failure);

  PdvQuoteDialogInput _input;
  Save _save;
  Finished _finished;
  bool _ended = false;
  ui::PdvBusy* _busy = nullptr;
  QScrollArea* _scroll = nullptr;
  QPlainTextEdit* _notes = nullptr;
  QComboBox* _validity = nullptr;
  QComboBox* _carrier = nullptr;
  QLineEdit* _freight = nullptr;
  QLabel* _freightError = nullptr;
  QComboBox* _condition = nullptr;
  QWidget* _daysBox = nullptr;
  QLineEdit* _days = nullptr;
  QLabel* _daysError = nullptr;
  QLabel* _total = nullptr;
  QPushButton* _saveButton = nullptr;
};

}  // namespace velmora::sale_ui
