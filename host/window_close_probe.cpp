// window_close_probe: the app's window as the host runs it, with work that would hold the
// end of the process, for host_tests. Its window closes once the file <close-file>
// appears; then it ends as the host does (endProcessWork).
//
//   window_close_probe <peer-url> <close-file> <recorded-file>
//
// At start, on the background lane: a request to <peer-url> with time limits longer than
// any test waits (it prints "troca interrompida" when it is cut), and a job that never
// ends. When the window closes, a write on the operator lane: it writes "gravado" to
// <recorded-file> a moment later, so it is in flight when the event loop ends.
#include <QMainWindow>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/common/background.h"
#include "app/platform/http_client.h"
#include "app/shell/main.h"
#include "app/shell/pdv_diagnostics.h"
#include "contract/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("uso: window_close_probe <peer-url> <close-file> <recorded-file>\n", stderr);
    return 2;
  }
  const std::string peer = argv[1];
  const std::filesystem::path closeFile = argv[2], recordedFile = argv[3];

  velmora::shell::PdvApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(true);
  QMainWindow window;
  QWidget* root = velmora::appMain({}, &window);
  if (!root) return 1;
  window.setCentralWidget(root);
  window.show();

  velmora::platform::HttpClientFactory http;
  velmora::startInBackground([&http, peer] {
    using namespace std::chrono_literals;
    auto client = http.make({.connect = 600'000ms, .head = 600'000ms, .bodyGap = 600'000ms});
    try {
      client->send({.url = peer});
      std::puts("resposta");
    } catch (const velmora::platform::HttpError& e) {
      std::puts(e.reason() == velmora::platform::HttpError::Reason::Cancelled ? "troca interrompida" : e.what());
    }
    std::fflush(stdout);
  });
  velmora::startInBackground([] {
    for (;;) QThread::msleep(50);
  });

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &window, [&] {
    if (!std::filesystem::exists(closeFile)) return;
    poll.stop();
    velmora::runForOperator(
        &window,
        [recordedFile] {
          QThread::msleep(300);
          const std::string problem = velmora::contract::writeFileAtomically(recordedFile, "gravado", 0644);
          if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        },
        [] {});
    window.close();
  });
  poll.start(20);

  const int status = application.exec() == 0 ? 0 : 1;
  velmora::endProcessWork(status);
  return status;
}
