#pragma once
// The host's one top-level window: restored geometry 1280 x 720 at (10, 10) in
// logical pixels, created hidden, shown maximised once the app's root is in place
// and the event loop runs.
#include <QMainWindow>

namespace velmora::host {

class HostWindow : public QMainWindow {
 public:
  HostWindow();
  // Puts the app's root widget in the window and schedules the maximised show.
  void attachApp(QWidget* root);
};

}  // namespace velmora::host
