#pragma once
// The control through which the operator opens another company's window: a building
// button that opens the dialog "Abrir outra empresa" (the CNPJ field, the companies
// already started on this computer, "Abrir janela independente").
//
// Placing it: first setup's top bar, the login's company row and the workspace's top bar
// each add one, as any button:
//   row->addWidget(new PdvCompanyWindowLauncher(services.hostProgram()));
// The workspace gives it its own tooltip: launcher->setToolTip("Perfil: " + label).
#include <QDialog>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace velmora::ui {
class PdvBusy;
}

namespace velmora::shell {

class PdvCompanyWindowLauncher : public QToolButton {
 public:
  // `program`: the program the other window is started from.
  explicit PdvCompanyWindowLauncher(std::filesystem::path program, QWidget* parent = nullptr);

  // Reads the known companies off the UI thread, then opens the dialog (a child of this
  // button, closed with it). A failure to read them opens nothing and goes to the
  // failure log.
  void openDialog();

 private:
  std::filesystem::path _program;
};

// "Abrir outra empresa". Enter in the field opens the window; a row of the list (click or
// Enter) puts its CNPJ into the field. Deleted when closed.
class PdvCompanyWindowDialog : public QDialog {
 public:
  PdvCompanyWindowDialog(const std::vector<std::string>& knownCompanies, std::filesystem::path program,
                         QWidget* parent);

  QLineEdit* cnpjField() const { return _cnpj; }
  // nullptr when no company is known.
  QListWidget* knownList() const { return _known; }
  QPushButton* openButton() const { return _open; }
  QPushButton* cancelButton() const { return _cancel; }
  bool busy() const;

  // Starts the window of the field's CNPJ off the UI thread: success closes the dialog,
  // a refusal shows its message in the window's message line and keeps the dialog.
  void openWindow();

 private:
  QLineEdit* _cnpj;
  QListWidget* _known = nullptr;
  QPushButton* _open;
  QPushButton* _cancel;
  ui::PdvBusy* _busy;
  std::filesystem::path _program;
};

}  // namespace velmora::shell
