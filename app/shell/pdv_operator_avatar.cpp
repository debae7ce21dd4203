/*
 * Copies an operator's chosen picture into the avatars folder under the store's data folder and
 * records its path in the preferences under a company-scoped key, which loadPdvAvatar reads back.
 * storePdvAvatar checks the id first, then the file's existence and size, then the bytes actually
 * read. It writes the preference only after the atomic write succeeds, so a throw at any step
 * leaves the stored path as it was.
 */
#include "app/shell/pdv_operator_avatar.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "app/common/app_error.h"
#include "app/platform/preferences.h"
#include "app/store/company_files.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "contract/atomic_file.h"
#include "contract/system_error.h"

namespace fs = std::filesystem;

namespace velmora::shell {

namespace {

// Operator ids are the store's UUIDs; anything else never names a file here.
bool safeFileStem(const std::string& id) {
  // The id becomes a file name, so only letters, digits, '-' and '_' pass, up to 64 characters;
  // "../x" fails on its first '.'.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Compares the last four characters in lower case: "a.PNG" matches, while "foto.jpeg" does not and
// is saved as .jpg.
bool endsWithPng(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

}  // namespace

std::string pdvAvatarKey(const std::string& operatorId) {
  return PdvCompanyProfile::scopedKey("pdv.operator.avatar." + operatorId);
}

std::optional<std::string> loadPdvAvatar(const platform::Preferences& preferences, const std::string& operatorId) {
  return preferences.getString(pdvAvatarKey(operatorId));
}

fs::path storePdvAvatar(LocalStore& store, platform::Preferences& preferences, const std::string& operatorId,
                        const fs::path& chosen) {
  if (!safeFileStem(operatorId)) throwInput("Operador inválido.");
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) throwState("Arquivo da foto não encontrado.");
  // Checking the size first refuses a large file without reading it; ec is set when the size
  // cannot be read.
  const auto size = fs::file_size(chosen, ec);
  if (ec) throwState("Não foi possível ler a foto: " + contract::systemErrorText(ec.value()) + ".");
  if (size > kPdvAvatarMaxBytes) throwInput("Foto maior que 5 MB.");
  std::ifstream in(chosen, std::ios::binary);
  if (!in) throwState("Não foi possível ler a foto.");
  // Read at most one byte past the limit: a file that grew meanwhile is still refused.
  std::string bytes(kPdvAvatarMaxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throwState("Não foi possível ler a foto.");
  // Reaching the end of the file sets eof and fail but not bad, so a short file is not an error;
  // gcount trims the buffer to what was read, 10 bytes for a 10-byte file.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kPdvAvatarMaxBytes) throwInput("Foto maior que 5 MB.");

  const fs::path folder = store.dataFolder() / "avatars";
  try {
    // The private folder is made before the copy is written; a filesystem_error becomes a state
    // error that carries its text.
    company_files::makePrivateFolder(folder);
  } catch (const fs::filesystem_error& e) {
    throwState("Não foi possível criar a pasta das fotos: " + std::string(e.what()));
  }
  const fs::path target = folder / (operatorId + (endsWithPng(chosen.filename().string()) ? ".png" : ".jpg"));
  // An empty result means the write succeeded; any other text is the failure. Mode 0600 keeps the
  // copy private.
  const std::string failed = contract::writeFileAtomically(target, bytes, 0600);
  if (!failed.empty()) throwState("Não foi possível gravar a foto: " + failed);
  preferences.setString(pdvAvatarKey(operatorId), target.string());
  return target;
}

}  // namespace velmora::shell
