/*
 * Checks storePdvAvatar at and just past its 5 MiB limit. A picture of exactly kPdvAvatarMaxBytes
 * is copied with private modes and recorded under the company-scoped key, and a second picture
 * replaces it. One byte more, or an id that is not a plain stem, is refused with nothing written.
 */
#include "app/shell/pdv_operator_avatar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/platform/preferences.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::shell;

namespace {

mode_t avatarModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps only the permission bits, so modes compare directly against 0600 and 0700.
  return st.st_mode & 0777;
}

class OperatorAvatar : public store_testing::StaffedStoreTest {
 protected:
  std::filesystem::path picture(const std::string& name, size_t bytes) {
    const auto file = appData.path() / name;
    // The content is filler; only the size and the extension of the name matter to storePdvAvatar.
    testkit::writeFile(file, std::string(bytes, 'x'));
    return file;
  }
  platform::Preferences prefs{appData.path() / "preferences.ini"};
};

}  // namespace

TEST_F(OperatorAvatar, FiveMebibytesAreStoredPrivatelyUnderTheOperatorsId) {
  // Under umask 022 a plain create would give 0644 and 0755, so the 0600 and 0700 expected below
  // come from the code.
  umask(022);
  const auto stored = storePdvAvatar(store(), prefs, cashier, picture("a.PNG", 5242880));
  EXPECT_EQ(stored, folder() / "avatars" / (cashier + ".png"));
  EXPECT_EQ(std::filesystem::file_size(stored), 5242880u);
  EXPECT_EQ(avatarModeOf(stored), 0600u);
  EXPECT_EQ(avatarModeOf(folder() / "avatars"), 0700u);
  EXPECT_EQ(loadPdvAvatar(prefs, cashier), stored.string());
  // scopedKey appends ".empresa." and the window's CNPJ to the bare key.
  EXPECT_EQ(pdvAvatarKey(cashier), "pdv.operator.avatar." + cashier + ".empresa." + store_testing::kWindowCnpj);

  // Another picture replaces it; a name ending in jpeg is kept as .jpg.
  const auto jpg = storePdvAvatar(store(), prefs, cashier, picture("foto.jpeg", 10));
  EXPECT_EQ(jpg.filename(), cashier + ".jpg");
  EXPECT_EQ(loadPdvAvatar(prefs, cashier), jpg.string());
}

TEST_F(OperatorAvatar, OneByteMoreIsRefusedAndNothingIsStored) {
  EXPECT_EQ(testkit::failure([&] { storePdvAvatar(store(), prefs, cashier, picture("a.png", 5242881)); }),
            "Foto maior que 5 MB.");
  // The size is refused before the folder is made or anything is written, so neither a copy nor a
  // preference exists.
  EXPECT_FALSE(std::filesystem::exists(folder() / "avatars" / (cashier + ".png")));
  EXPECT_FALSE(loadPdvAvatar(prefs, cashier));
  // An id that is not the store's never names a file.
  EXPECT_EQ(testkit::failure([&] { storePdvAvatar(store(), prefs, "../x", picture("b.png", 10)); }),
            "Operador inválido.");
  // Had the id been used as a name, the copy would have landed one level up as x.png.
  EXPECT_FALSE(std::filesystem::exists(folder() / "x.png"));
}
