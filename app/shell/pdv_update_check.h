#pragma once
// The workspace's update flow on screen: PdvUpdateFlow runs off the UI thread and its
// prompts (offer, close-the-cash, verified installer, failure, snack bars) are shown on
// the UI thread while the flow waits for the answer. One per workspace; `running` is
// the update-running flag the updates page watches.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "app/shell/pdv_update_flow.h"

namespace velmora {
class AppServices;
}

namespace velmora::shell {

class PdvWorkspaceUpdates : public QObject {
  Q_OBJECT
 public:
  PdvWorkspaceUpdates(AppServices& services, PdvUpdateFlowSettings settings = {}, QObject* parent = nullptr);
  ~PdvWorkspaceUpdates() override;

  // The widget the dialogs belong to; the flow stops quietly once it is gone or hidden.
  void setDialogOwner(QWidget* owner) { _owner = owner; }
  bool running() const { return _flow->running() || _starting; }
  bool configured() const { return _flow->configured(); }
  // _checkAppUpdate: `done` runs on the UI thread when the run ends (also when it did
  // nothing).
  void check(bool silent, std::function<void()> done = {});

 Q_SIGNALS:
  void runningChanged(bool running);

 private:
  AppServices& _services;
  // Shared with a run still going when the workspace closes.
  std::shared_ptr<PdvUpdateFlow> _flow;
  QPointer<QWidget> _owner;
  // Set when the workspace goes: a run still going stops asking the screen.
  std::shared_ptr<std::atomic<bool>> _closed = std::make_shared<std::atomic<bool>>(false);
  bool _starting = false;
};

}  // namespace velmora::shell
