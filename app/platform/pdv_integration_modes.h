#pragma once
// The integration flags of this installation: the cloud ERP link (`erp`) and the
// multi-till mode (`multicaixa`), switched on by the file pdv_integracoes.json in the
// host program's folder:
//
//   {"schema": 1, "erp": true, "multicaixa": false}
//
// The file is read again at every query (no cache), never written. `schema` must be
// the number 1; a flag is on only when its member is the JSON value true. A missing,
// unreadable, oversized (4,097 bytes or more) or malformed file gives both off;
// nothing here ever fails. Safe from any thread.
#include <filesystem>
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

  // Reads and parses the file now.
  static PdvIntegrationFlags current();
  // The flags of a file's text.
  static PdvIntegrationFlags parse(std::string_view text);
  static bool erp();
  static bool multicaixa();
  // erp, or else a second reading's multicaixa.
  static bool any();
  // The file: the host program's folder and pdv_integracoes.json.
  static std::filesystem::path file();

  // Tests only: the folder searched instead of the program's own (empty restores it).
  static void setFolderForTesting(const std::filesystem::path& folder);
};

}  // namespace velmora
