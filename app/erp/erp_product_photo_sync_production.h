#pragma once
// ErpProductPhotoSyncProduction: after a catalogue import, the pictures of linked local
// products that have none yet, downloaded from the ERP's own file addresses and stored
// through ProductStore::copyProductImage; at most 35 per run, so later runs fill in the rest.
//
// Only approved addresses are ever requested (https, the ERP service host and its port,
// a path /api/files/produtos|produto_imagens/... of at least 4 segments, no user
// information, no fragment, no dot segments), and only they receive the bearer token.
// Each download: the head within 12 s, no gap in the body longer than the ERP client's,
// the whole answer within 72 s and the body at no less than 1,024 bytes a second over any
// 15 s (a peer sending a byte now and then cannot hold the catalogue run), no redirect,
// status 200, PNG, JPEG or WEBP, a `content-length` and a streamed body of at most
// 5,242,880 bytes, at least 10 bytes. The body streams into a file created exclusively
// (mode 0600, never through a link) in a private folder beside the images folder, locked
// while it is written; a run first removes the files of runs that died (unlocked ones).
// Before it is stored, the picture's header must be a PNG, JPEG or WEBP one declaring at
// most 4096 pixels a side (app/common/image_header.h; nothing is decoded here), so no
// stored picture costs the sale screen more than a bounded decode.
// Every download problem skips the product silently; only a failed database read fails
// the run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/platform/erp_service_address.h"

namespace velmora {

class LocalStore;
namespace platform {
class HttpClientFactory;
}

// Where the pictures come from and how long each may take.
struct ErpPhotoSource {
  const platform::HttpClientFactory& http;
  platform::ErpServiceAddress address;  // the ERP service host and port
  std::chrono::milliseconds head{12000};
  std::chrono::milliseconds body{60000};   // the gap the ERP client allows its bodies
  std::chrono::milliseconds total{72000};  // from the request to the end of the body
  // The least rate of the body over any window of rateWindow (from the head on).
  std::size_t minBytesPerSecond = 1024;
  std::chrono::milliseconds rateWindow{15000};
  // The whole step: no picture starts after it, the rest wait for the next run.
  std::chrono::milliseconds budget{60000};
};

class ErpProductPhotoSyncProduction {
 public:
  static constexpr int kMaxPerRun = 35;
  static constexpr uint64_t kMaxBytes = 5'242'880;
  static constexpr uint64_t kMinBytes = 10;
  static constexpr uint32_t kMaxSide = 4096;  // pixels, each side

  // The number of pictures stored. `token` may be empty (then no Authorization header).
  static int64_t importMissing(LocalStore& store, const std::string& token, const ErpPhotoSource& source,
                               const std::vector<Json>& products, const std::string& tenant);

  // Whether `url` is an approved picture address of `address`.
  static bool _approved(const std::string& url, const platform::ErpServiceAddress& address);

  // The private folder of the downloads in progress.
  static std::filesystem::path downloadFolder();
};

}  // namespace velmora
