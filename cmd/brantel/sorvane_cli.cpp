#include "sorvane_cli.h"

#include <cstdio>

namespace brantel {
namespace {

// Placeholder answer until the mode's own implementation is wired in.
int notAvailable() {
  std::fputs("{\"ok\":false,\"error\":\"Modo ainda não disponível nesta versão do motor.\"}\n", stdout);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int runLocalNFe55() { return notAvailable(); }
int runLocalA3() { return notAvailable(); }
int runLocalPrepare() { return notAvailable(); }
int runLocalSEFAZ() { return notAvailable(); }
int runLocalCertInfo() { return notAvailable(); }

}  // namespace brantel
