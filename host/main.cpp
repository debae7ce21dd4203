// VelmoraPDV: one window per company. The company comes from the last
// --empresa= argument ("principal" without one); a second start for a company
// whose window is open ends at once with status 1.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/common/background.h"
#include "app/platform/company_lock.h"
#include "app/platform/malloc_arenas.h"
#include "app/shell/main.h"
#include "app/shell/pdv_diagnostics.h"
#include "host/host_arguments.h"
#include "host/host_window.h"

namespace {

bool displayAvailable(const std::vector<std::string>& arguments) {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* v = std::getenv(var); v && *v) return true;
  }
  for (const std::string& a : arguments)
    if (a == "-platform" || a.rfind("-platform=", 0) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the pool's threads share the allocator's few heaps.
  velmora::platform::limitMallocArenas();
  // Copy the arguments before Qt sees (and strips) any of them.
  std::vector<std::string> arguments(argv + 1, argv + argc);

  // A window of this company is already open: end silently with status 1.
  velmora::platform::CompanyLock lock;
  switch (lock.tryAcquire(velmora::host::companyIdFromArguments(arguments))) {
    case velmora::platform::CompanyLock::Result::Acquired:
      break;
    case velmora::platform::CompanyLock::Result::HeldElsewhere:
      return 1;
    case velmora::platform::CompanyLock::Result::Unavailable:
      std::fprintf(stderr, "VelmoraPDV: pasta de travas inacessível: %s\n",
                   velmora::platform::CompanyLock::lockFolder().c_str());
      return 1;
  }

  if (!displayAvailable(arguments)) {
    std::fputs("VelmoraPDV: nenhuma tela disponível (defina DISPLAY ou WAYLAND_DISPLAY).\n", stderr);
    return 1;
  }

  // The app's application object: an exception escaping a handler is logged, not fatal.
  velmora::shell::PdvApplication application(argc, argv);
  QApplication::setApplicationName("PDV VELMORA");
  QApplication::setApplicationVersion(VELMORA_VERSION "+89");
  QApplication::setQuitOnLastWindowClosed(true);

  velmora::host::HostWindow window;
  QWidget* root = velmora::appMain(arguments, &window);
  if (!root) return 1;
  window.attachApp(root);

  const int status = application.exec() == 0 ? 0 : 1;
  // The window is gone: the work still running gets a moment to end, then the process
  // ends without waiting for it. The lock is held until then.
  velmora::endProcessWork(status);
  lock.release();
  return status;
}
