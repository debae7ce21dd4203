#pragma once
// "Central de Atualizações": the installed version, the update channel, the last check
// and its result, the daily automatic check switch, "Verificar atualizações agora" (the
// workspace's update flow, not silent) and the newest 15 entries of the update history.
// It reads its state when it opens, after its own check and on "Atualizar informações".
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/shell/pdv_update_history.h"

class QBoxLayout;
class QProgressBar;
class QVBoxLayout;

namespace velmora {
class AppServices;
}

namespace velmora::shell {

struct PdvUpdatesPageParams {
  QString installedVersion;
  bool configured = false;
  // Runs the workspace's update flow with silent false; `done` when it ends.
  std::function<void(std::function<void()> done)> check;
  // The workspace's update-running flag.
  std::function<bool()> updateRunning;
};

class PdvUpdatesPage : public QWidget {
 public:
  PdvUpdatesPage(AppServices& services, PdvUpdatesPageParams params, QWidget* parent = nullptr);

  void _refresh();
  void _check();
  void _setAutomatic(bool value);

  bool checking() const { return _checking; }
  bool loaded() const { return _loaded; }
  QLabel* lastCheckValue() const { return _lastCheck; }
  QLabel* lastResultText() const { return _lastResult; }
  QLabel* channelValue() const { return _channel; }
  QCheckBox* automaticSwitch() const { return _automatic; }
  QPushButton* checkButton() const { return _checkButton; }
  QPushButton* reloadButton() const { return _reload; }
  QWidget* historyPanel() const { return _historyBody; }
  // The rows of the history shown (at most 15).
  int historyRows() const { return _rows; }
  // Cards side by side (wider than 900) or stacked.
  bool cardsSideBySide() const;

  // Re-reads the workspace's update-running flag (the workspace calls it on changes).
  void updateButtons();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void show_();
  void layOutCards();

  AppServices& _services;
  PdvUpdatesPageParams _params;
  bool _checking = false;
  bool _automaticValue = true;
  bool _loaded = false;
  std::int64_t _lastCheckMs = 0;
  QString _lastResultValue = QStringLiteral("Nenhuma verificação registrada neste computador.");
  std::vector<PdvUpdateEntry> _history;
  int _rows = 0;

  QBoxLayout* _cards = nullptr;
  QLabel* _channel = nullptr;
  QLabel* _lastCheck = nullptr;
  QLabel* _lastResult = nullptr;
  QCheckBox* _automatic = nullptr;
  QPushButton* _checkButton = nullptr;
  QPushButton* _reload = nullptr;
  QProgressBar* _checkProgress = nullptr;
  QWidget* _historyBody = nullptr;
  QVBoxLayout* _historyLayout = nullptr;
};

}  // namespace velmora::shell
