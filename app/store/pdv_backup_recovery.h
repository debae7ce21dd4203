#pragma once
// Inspection of a backup file: whether it is a sound database of one company, read on
// a connection of its own without touching the database in use. There is no restore.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora {

struct PdvBackupInspection {
  std::string cnpj;
  int64_t sales = 0;
  int64_t schema = 0;
};

class PdvBackupRecovery {
 public:
  // The file must have at least 1,024 bytes ("Arquivo de backup ausente ou
  // incompleto."); then, read-only: integrity, user_version 15 to the current one, exactly one
  // company with a 14-digit CNPJ, the number of sales. Those failures come as
  // "Backup não passou na validação: <reason>". Synchronous.
  static PdvBackupInspection inspect(const std::filesystem::path& file);
};

}  // namespace velmora
