#pragma once
// The engine's five command modes. Each reads one JSON request on standard input,
// writes one JSON answer line on standard output and returns the exit status.

namespace brantel {

int runLocalNFe55();
int runLocalA3();
int runLocalPrepare();
int runLocalSEFAZ();
int runLocalCertInfo();

}  // namespace brantel
