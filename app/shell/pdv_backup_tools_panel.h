#pragma once
// "Segurança e recuperação de dados": the export of the day's verified backup to a
// folder, the automatic external copy (on or off) and the inspection of a backup file,
// for administrators. One action at a time; its result becomes the status line.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace velmora {
class AppServices;
}

namespace velmora::shell {

class PdvBackupToolsPanel : public QWidget {
 public:
  PdvBackupToolsPanel(AppServices& services, bool admin, QWidget* parent = nullptr);

  QLabel* destinationLine() const { return _destination; }
  QLabel* statusLine() const { return _status; }
  QPushButton* exportButton() const { return _export; }
  QPushButton* enableButton() const { return _enable; }
  QPushButton* disableButton() const { return _disable; }
  QPushButton* inspectButton() const { return _inspect; }
  bool busy() const { return _busy; }

 private:
  // Runs `work` off the UI thread; its text (or "Operação não concluída: <falha>")
  // becomes the status line.
  void act(std::function<std::string()> work, std::function<void()> after = {});
  void showState();

  AppServices& _services;
  bool _admin;
  bool _busy = false;
  std::optional<std::string> _folder;
  QLabel* _destination = nullptr;
  QLabel* _status = nullptr;
  QPushButton* _export = nullptr;
  QPushButton* _enable = nullptr;
  QPushButton* _disable = nullptr;
  QPushButton* _inspect = nullptr;
};

}  // namespace velmora::shell
