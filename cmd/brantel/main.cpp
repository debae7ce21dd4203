// brantel_sorvane: one mode argument, one JSON request in, one JSON answer out.
// This edition has no service mode: any other command line is refused with one dated
// line on standard error, followed there by the usage, and exit status 1.
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "contract/write_all.h"
#include "sorvane_cli.h"

namespace {

struct Mode {
  const char* argument;
  int (*run)();
  const char* purpose;
};

// Tested in this order; the comparison is exact, byte for byte.
constexpr Mode kModes[] = {
    {"--sorvane-nfe55", brantel::runLocalNFe55, "NF-e modelo 55: preparar, transmitir, consultar ou cancelar"},
    {"--sorvane-a3", brantel::runLocalA3, "certificados A3 (token ou cartão): listar, consultar, testar"},
    {"--sorvane-preparar", brantel::runLocalPrepare, "monta, assina e valida uma NFC-e ou NF-e"},
    {"--sorvane-sefaz", brantel::runLocalSEFAZ, "NFC-e na SEFAZ: status, transmitir, consultar, cancelar, inutilizar"},
    {"--sorvane-cert-info", brantel::runLocalCertInfo, "titular, CNPJ e validade de um certificado"},
};

std::string usage() {
  std::string text =
      "Uso: brantel_sorvane <modo> < requisicao.json\n"
      "Um modo por execução: a requisição JSON chega pela entrada padrão e a resposta sai\n"
      "em uma linha JSON na saída padrão.\n"
      "Modos:\n";
  for (const Mode& mode : kModes) {
    std::string line = "  " + std::string(mode.argument);
    line.resize(23, ' ');
    text += line + mode.purpose + "\n";
  }
  return text;
}

int refuse() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  const std::string text = std::string(stamp) +
                           " Esta edição do motor fiscal é exclusiva do Sorvane: modo servidor HTTP "
                           "desabilitado.\n" +
                           usage();
  // A closed or failing standard error loses the text; the status stays 1.
  [[maybe_unused]] const int failed = velmora::contract::writeAll(STDERR_FILENO, text);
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
