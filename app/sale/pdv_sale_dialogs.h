#pragma once
// The small dialogs of the sale: typed price, total quantity, manual weight, discount,
// freight or surcharge, and the workspace's administrator approval, removal reason and
// reason switch. Each opens over its owner window-modally and answers once through
// `done` (nothing when cancelled or closed); a refused text keeps the dialog open with
// its message and answers nothing.
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora::sale_ui {

// A dialog of a title line, a column of content, an error line and a row of buttons.
class PdvFormDialog : public QDialog {
 public:
  PdvFormDialog(QWidget* owner, const QString& title, int width);
  QVBoxLayout* body() const { return _body; }
  // A labelled one-line field; a starting `text` opens selected (ui::pdvStartWith).
  QLineEdit* addField(const QString& label, const QString& text = {}, const QString& hint = {});
  QLabel* addText(const QString& text, bool small = false);
  // The red line under the fields, hidden while empty.
  void setError(const QString& text);
  QLabel* errorLine() const { return _error; }
  QPushButton* addButton(const QString& text, bool filled);
  // Sizes, centres over the owner's window and opens.
  void showCentred();

 private:
  QVBoxLayout* _body;
  QLabel* _error;
  QHBoxLayout* _buttons;
};

// "Informe o valor deste item": cents from 1 to 999999999 read with pdvParseMoney.
void askZeroPrice(QWidget* owner, const QString& productName, std::function<void(std::optional<int64_t>)> done);
// "Alterar quantidade": a total above 0 and at most 100000.
void askQuantity(QWidget* owner, const QString& productName, double current,
                 std::function<void(std::optional<double>)> done);
// "Informar peso (<unit>)" after a failed scale reading: a finite weight above 0.
void askWeight(QWidget* owner, const QString& unit, const QString& failure,
               std::function<void(std::optional<double>)> done);
// "Desconto na venda": the discount in cents (the current one for "Cancelar", 0 for
// "Remover").
void askDiscount(QWidget* owner, int64_t grossCents, int64_t currentCents,
                 std::function<void(std::optional<int64_t>)> done);
// The freight or surcharge dialog titled `label`.
void askFreight(QWidget* owner, const QString& label, int64_t freightCents, int64_t grossCents, int64_t discountCents,
                std::function<void(std::optional<int64_t>)> done);
// The check of an administrator's credentials (the login trimmed, the password as
// typed), run off the UI thread: it returns when they are accepted and throws the
// refusal.
using PdvAdminCheck = std::function<void(const std::string& login, const std::string& password)>;
// "Autorização de administrador". Enter in the user field goes on to the password, and
// the dialog answers only with both filled: `check` runs, and while it runs the dialog
// keeps the keyboard (fields read-only, buttons disabled, every key its own, no
// closing), so nothing typed for it reaches the window behind. A refusal shows
// "Administrador não autorizou" with its text, then the password again, selected, for
// another try. `done` gets true once the check accepted, false for "Voltar", Escape or
// the window's close.
void askAdminApproval(QWidget* owner, PdvAdminCheck check, std::function<void(bool)> done);
// "Justificar retirada do item": the reason trimmed, as typed (the caller checks it).
void askRemovalReason(QWidget* owner, const QString& label, double before, double after,
                      std::function<void(std::optional<QString>)> done);
// "Retirada de itens": the switch's position on "Salvar".
void askRemovalSwitch(QWidget* owner, bool on, std::function<void(std::optional<bool>)> done);

}  // namespace velmora::sale_ui
