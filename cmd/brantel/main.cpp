// brantel_sorvane: one mode argument, one JSON request in, one JSON answer out.
// This edition has no service mode: any other command line is refused with one
// dated line on standard error and exit status 1.
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "sorvane_cli.h"

namespace {

struct Mode {
  const char* argument;
  int (*run)();
};

// Tested in this order; the comparison is exact, byte for byte.
constexpr Mode kModes[] = {
    {"--sorvane-nfe55", brantel::runLocalNFe55},        {"--sorvane-a3", brantel::runLocalA3},
    {"--sorvane-preparar", brantel::runLocalPrepare},   {"--sorvane-sefaz", brantel::runLocalSEFAZ},
    {"--sorvane-cert-info", brantel::runLocalCertInfo},
};

int refuse() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) +
                     " Esta edição do motor fiscal é exclusiva do Sorvane: modo servidor HTTP "
                     "desabilitado.\n";
  // One write; a closed or failing standard error loses the line, the status stays 1.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2) {
    for (const Mode& mode : kModes) {
      if (std::strcmp(argv[1], mode.argument) == 0) return mode.run();
    }
  }
  return refuse();
}
