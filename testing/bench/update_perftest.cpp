// update_perftest: download and verification of a 450 MiB installer from a loopback
// update server over HTTPS (PdvUpdateService::download, then verifyInstaller once
// more, as the hand-off does). The server listens on port 443 of a network namespace of
// the program's own, where the update host names 127.0.0.1 (needs root; without one the
// program ends with the reason). Reports the throughput, the process's peak resident
// memory before and after (getrusage), and the longest gap of a thread that ticks every
// 10 ms while the download runs on another one (the UI thread's view: the download
// never runs on it). A measuring program, never registered with CTest.
//
//   build/bin/update_perftest [MiB]      default 450
#include <openssl/evp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/common/json.h"
#include "app/platform/http_client.h"
#include "app/shell/pdv_update_service.h"
#include "contract/base64.h"
#include "testkit/host_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;
constexpr const char* kHost = "updates.velmora.test";

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The byte at `offset` of the generated installer.
inline char byteAt(std::size_t offset) { return static_cast<char>((offset * 131 + offset / 4099) & 0xff); }

void fill(std::string& buffer, std::size_t offset) {
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = byteAt(offset + i);
}

std::string sha256OfGenerated(std::size_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string piece(1 << 20, '\0');
  for (std::size_t offset = 0; offset < size; offset += piece.size()) {
    piece.resize(std::min<std::size_t>(1 << 20, size - offset));
    fill(piece, offset);
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 450;
  const std::size_t size = mib << 20;
  testkit::HostNamespace network({.hosts = {{kHost, "127.0.0.1"}}});
  testkit::HostNamespace::Inside inside(network);
  testkit::TempDir folder;
  const testkit::TestCerts certs = testkit::makeTestCerts(folder / "certs", {kHost});

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free);
  unsigned char raw[32];
  std::size_t rawLength = sizeof raw;
  EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength);

  testkit::TestServer server(testkit::TestServer::Tls{certs.serverCert, certs.serverKey, {}});
  server.route("GET", "/files/installer", [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::string piece(std::min<std::size_t>(length, 256 * 1024), '\0');
                               fill(piece, offset);
                               return sink.write(piece.data(), piece.size());
                             });
  });
  server.start(443);
  platform::HttpClientFactory http;
  http.trustOnlyForTesting(certs.caCert);

  PdvRelease release;
  release.version = "5.28.0";
  release.url = std::string("https://") + kHost + "/files/installer";
  release.size = static_cast<std::int64_t>(size);
  release.sha256 = sha256OfGenerated(size);
  PdvUpdateService service(http, {kHost, contract::base64Encode(std::string(reinterpret_cast<char*>(raw), 32))},
                           "5.27.89", folder / "VelmoraPdvUpdates");

  const long idlePeak = peakKilobytes();
  std::atomic<bool> done{false};
  long longestGapMs = 0;
  std::thread ticker([&] {
    auto last = Steady::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = Steady::now();
      longestGapMs =
          std::max<long>(longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      last = now;
    }
  });
  const auto start = Steady::now();
  const auto file = service.download(release);
  const double downloadSeconds = std::chrono::duration<double>(Steady::now() - start).count();
  const auto verifyStart = Steady::now();
  PdvUpdateService::verifyInstaller(file, release);
  const double verifySeconds = std::chrono::duration<double>(Steady::now() - verifyStart).count();
  done = true;
  ticker.join();

  Json report{{"installer_mib", mib},
              {"download_and_verify_s", downloadSeconds},
              {"download_mib_per_s", static_cast<double>(mib) / downloadSeconds},
              {"second_verify_s", verifySeconds},
              {"peak_kib_idle", idlePeak},
              {"peak_kib_after", peakKilobytes()},
              {"peak_growth_kib", peakKilobytes() - idlePeak},
              {"longest_tick_gap_ms", longestGapMs}};
  std::cout << report.dump(2) << std::endl;
  return 0;
} catch (const std::exception& e) {
  std::cerr << "update_perftest: " << e.what() << std::endl;
  return 1;
}
