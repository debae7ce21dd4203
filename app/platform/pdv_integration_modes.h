#pragma once
// The integration flags of this installation: the cloud ERP link (`erp`) and the
// multi-till mode (`multicaixa`), switched on by the file pdv_integracoes.json in the
// host program's folder:
//
//   {"schema": 1, "erp": true, "multicaixa": false}
//
// The file is never written here. `schema` must be the number 1; a flag is on only when
// its member is the JSON value true. A missing, unreadable, oversized (4,097 bytes or
// more) or malformed file gives both off; nothing here ever fails.
//
// One object per process (AppServices::integrationModes()). It reads the file at the
// first query and again only when the file changed: every query compares the file's
// status (identity, size, modification and change times) with the one of the last
// reading, which costs one stat. A rewrite that keeps the size within one tick of the
// file system's clock shows at the next change. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace velmora {

struct PdvIntegrationFlags {
  bool erp = false;
  bool multicaixa = false;
  bool operator==(const PdvIntegrationFlags&) const = default;
};

class PdvIntegrationModes {
 public:
  static constexpr const char* kFileName = "pdv_integracoes.json";

  // The file in the host program's folder.
  PdvIntegrationModes();
  // The file in `folder` (empty: the host program's folder).
  explicit PdvIntegrationModes(const std::filesystem::path& folder);
  ~PdvIntegrationModes();
  PdvIntegrationModes(const PdvIntegrationModes&) = delete;
  PdvIntegrationModes& operator=(const PdvIntegrationModes&) = delete;

  // The flags of the file as it is now.
  PdvIntegrationFlags current() const;
  bool erp() const { return current().erp; }
  bool multicaixa() const { return current().multicaixa; }
  bool any() const {
    const PdvIntegrationFlags flags = current();
    return flags.erp || flags.multicaixa;
  }
  // The file: the folder and pdv_integracoes.json (empty when the folder is unknown).
  const std::filesystem::path& file() const { return _file; }
  // How many times the file was opened and read.
  std::uint64_t reads() const;

  // The flags of a file's text.
  static PdvIntegrationFlags parse(std::string_view text);

 private:
  struct State;
  std::filesystem::path _file;
  std::unique_ptr<State> _state;
};

}  // namespace velmora
