// verify_perftest: the check of a company's database at the first open of every window's
// store (PdvProductionBootstrap::verifyExisting: a file that was never set up is left to
// the open, any other is verified by _verify: integrity_check, foreign_key_check, the
// version), timed on a company file on disk. A company window's store runs it on its own
// folder's database; the main window's runs the same check inside
// PdvProductionBootstrap::prepare.
//
//   build/bin/verify_perftest FILE [--runs=5]
//
// FILE is a company database, for instance sale_perftest's filled file of a company window
// with 100,000 earlier sales ($TMPDIR/velmora-sale-perftest/company-v3-100000.db). The file
// is only read. It prints one JSON object: the file's size, each run's wall time and CPU
// time in ms with their p50, p95 and worst, and the machine's load before and after. The
// first run reads the file from the disk unless the system's cache still holds it; later
// runs read it from that cache.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/store/pdv_production_bootstrap.h"
#include "perf_report.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path file;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      const char* first = arg.data() + 7;
      const char* last = arg.data() + arg.size();
      if (std::from_chars(first, last, runs).ptr != last) runs = 0;
    } else {
      file = arg;
    }
  }
  if (file.empty() || runs < 1 || !fs::is_regular_file(file)) {
    std::fprintf(stderr, "usage: verify_perftest FILE [--runs=5]\n");
    return 2;
  }
  velmora::Json report{{"file", file.string()}, {"bytes", fs::file_size(file)}, {"load_before", machineLoad()}};
  std::vector<double> wall, cpu;
  for (int run = 0; run < runs; ++run) {
    const double cpuStart = threadCpuMs();
    bool verified = false;
    wall.push_back(timed([&] { verified = velmora::PdvProductionBootstrap::verifyExisting(file, false); }));
    cpu.push_back(threadCpuMs() - cpuStart);
    if (!verified) {
      std::fprintf(stderr, "verify_perftest: %s was never set up; nothing to verify\n", file.c_str());
      return 2;
    }
  }
  report["wall_ms"] = wall;
  report["cpu_ms"] = cpu;
  report["wall"] = summary(wall, PerfGoal{});
  report["cpu"] = summary(cpu, PerfGoal{});
  report["load_after"] = machineLoad();
  std::printf("%s\n", report.dump().c_str());
  return 0;
}
