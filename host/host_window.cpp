#include "host/host_window.h"

#include <QTimer>

namespace velmora::host {

HostWindow::HostWindow() {
  setWindowTitle("PDV VELMORA");
  // Qt works in logical pixels and scales per monitor itself.
  setGeometry(10, 10, 1280, 720);
}

void HostWindow::attachApp(QWidget* root) {
  setCentralWidget(root);
  root->setFocus();
  QTimer::singleShot(0, this, [this] { showMaximized(); });
}

}  // namespace velmora::host
