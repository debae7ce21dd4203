/*
 * Tests the update service against the fixture's HTTPS server and signing key. The fixture's offer
 * publishes a signed manifest and installer, serve re-signs a release with optional edits, and
 * setManifest serves raw bytes or a status. Each case calls check or download on a new service()
 * and compares the failure text. Folder assertions use releaseFolders and downloads() to confirm
 * that failures leave nothing behind.
 */
#include "app/shell/pdv_update_service.h"

#include <gtest/gtest.h>

#include "app/shell/pdv_update_flow.h"
#include "app/shell/update_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using update_testing::kUpdateHost;
using update_testing::UpdateChannelTest;

using PdvUpdateServiceTest = UpdateChannelTest;
using namespace std::chrono_literals;

// The notes carry a newline and markup to show they come back verbatim from check.
TEST_F(PdvUpdateServiceTest, SignedNewerReleaseDownloadsIntoItsOwnPrivateFolder) {
  offer("5.28.0", "Linha 1\n<b>não</b> é HTML");
  const auto release = service().check();
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->version, "5.28.0");
  EXPECT_EQ(release->size, static_cast<std::int64_t>(installerBody.size()));
  EXPECT_EQ(release->notes, "Linha 1\n<b>não</b> é HTML");

  const auto file = service().download(*release);
  EXPECT_EQ(file.filename(), "VelmoraPDV_5_28_0.exe");
  EXPECT_EQ(file.parent_path().parent_path(), downloads());
  EXPECT_EQ(file.parent_path().filename().string().rfind("release-", 0), 0u);
  EXPECT_EQ(testkit::sha256Hex(testkit::readFile(file)), release->sha256);
  // Only the owner bits may remain on the downloads folder, matching the 0700 it is created or
  // reset to.
  EXPECT_EQ(std::filesystem::status(downloads()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_NO_THROW(PdvUpdateService::verifyInstaller(file, *release));

  // A second download gets a folder of its own.
  service().download(*release);
  // Two downloads of the same release make two distinct release- folders.
  EXPECT_EQ(releaseFolders(), 2u);
}

TEST_F(PdvUpdateServiceTest, VersionsAndTheInstalledOne) {
  offer("5.27.89");
  // The offered version equals the installed one, so check verifies the signature and still
  // returns nothing.
  EXPECT_FALSE(service().check().has_value());  // signature verified, nothing newer
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {{"5.27.89.1", true}, {"5.27.89.0", false}, {"5.28.0", true}, {"5.28", true},
               {"5.27.88", false},  {"6", true},          {"5.a.1", false}, {"1.2.3.4.5", false}};
  for (const auto& c : cases) EXPECT_EQ(service().newer(c.version), c.newer) << c.version;
}

TEST_F(PdvUpdateServiceTest, AddressRule) {
  const std::string host = kUpdateHost;
  // The last address passes only because scheme and host are compared in lower case.
  for (const std::string& ok : std::vector<std::string>{"https://" + host + "/a?b=1", "https://" + host + ":443/x",
                                                        "HTTPS://UPDATES.velmora.test/x"})
    EXPECT_NO_THROW(service()._trusted(ok)) << ok;
  // Each bad address breaks one rule: scheme, port, user info, fragment, another host, a suffix on
  // the host, a blank, another scheme.
  for (const std::string& bad :
       std::vector<std::string>{"http://" + host + "/x", "https://" + host + ":8443/x", "https://u:p@" + host + "/x",
                                "https://" + host + "/x#f", "https://other.test/x", "https://" + host + ".evil.test/x",
                                "https://" + host + "/a b", "ftp://" + host + "/x"})
    EXPECT_EQ(testkit::failure([&] { service()._trusted(bad); }),
              "Atualização recusada: endereço não é o servidor oficial.")
        << bad;
}

TEST_F(PdvUpdateServiceTest, ManifestFaultsEndWithTheirText) {
  const PdvRelease good = offer("5.28.0");
  const std::string refused = "Atualização recusada: endereço não é o servidor oficial.";
  struct Case {
    const char* name;
    std::function<void()> serveIt;
    std::string message;
  } cases[] = {
      {"version changed after signing", [&] { serve(good, [](Json& m) { m["version"] = "5.28.1"; }); },
       "Assinatura digital do manifesto inválida."},
      {"size changed after signing", [&] { serve(good, [](Json& m) { m["size"] = 1000; }); },
       "Assinatura digital do manifesto inválida."},
      {"size over 450 MiB",
       [&] {
         auto r = good;
         // One byte over the 450 MiB cap of 471,859,200.
         r.size = 471859201;
         serve(r);
       },
       "Manifesto incompleto ou inválido."},
      {"size zero",
       [&] {
         auto r = good;
         r.size = 0;
         serve(r);
       },
       "Manifesto incompleto ou inválido."},
      {"size as text", [&] { serve(good, [](Json& m) { m["size"] = "1000"; }); }, "Manifesto incompleto ou inválido."},
      {"size with a fraction", [&] { serve(good, [](Json& m) { m["size"] = 1000.0; }); },
       "Manifesto incompleto ou inválido."},
      {"two-number version",
       [&] {
         // Two parts pass versionParts but not releaseVersion, which needs three or four.
         auto r = good;
         r.version = "5.28";
         serve(r);
       },
       "Manifesto incompleto ou inválido."},
      {"short sha256",
       [&] {
         auto r = good;
         r.sha256 = "abc";
         serve(r);
       },
       "Manifesto incompleto ou inválido."},
      {"url on 8443",
       [&] {
         auto r = good;
         r.url = std::string("https://") + kUpdateHost + ":8443/f";
         serve(r);
       },
       refused},
      {"url with user",
       [&] {
         auto r = good;
         r.url = std::string("https://u@") + kUpdateHost + "/f";
         serve(r);
       },
       refused},
      {"url over http",
       [&] {
         auto r = good;
         r.url = std::string("http://") + kUpdateHost + "/f";
         serve(r);
       },
       refused},
      {"signature not base64", [&] { serve(good, [](Json& m) { m["signature"] = "***"; }); },
       "Assinatura do manifesto fora do formato base64."},
      {"not an object", [&] { setManifest("[1,2]"); }, "Formato de manifesto inválido."},
      {"not JSON", [&] { setManifest("{\"version\":"); }, "Formato de manifesto inválido."},
      // Printed whole (a non-text version is read as its JSON text) it would recurse per level.
      {"version nested 32,000 deep, within 64 KiB",
       [&] { setManifest(R"({"version":)" + std::string(32'000, '[') + std::string(32'000, ']') + "}"); },
       "Formato de manifesto inválido."},
      {"nested a million deep",
       [&] { setManifest(R"({"version":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}"); },
       "Manifesto de atualização excede 64 KiB."},
      {"a redirect", [&] { setManifest("", 301); }, "Manifesto de atualização indisponível (HTTP 301)."},
      {"missing", [&] { setManifest("", 404); }, "Manifesto de atualização indisponível (HTTP 404)."},
  };
  for (const auto& c : cases) {
    c.serveIt();
    EXPECT_EQ(testkit::failure([&] { service().check(); }), c.message) << c.name;
  }
  // Versions of another shape, one as long as the manifest allows; one of the right shape
  // whose numbers are too long to compare offers nothing.
  for (const std::string& version : {std::string("5.28.0.1.2"), std::string("5.28.0."), std::string(40'000, '5')}) {
    PdvRelease r = good;
    r.version = version;
    serve(r);
    EXPECT_EQ(testkit::failure([&] { service().check(); }), "Manifesto incompleto ou inválido.")
        << version.substr(0, 20);
  }
  PdvRelease longVersion = good;
  // This one passes releaseVersion and the signature, but versionParts rejects a part of more than
  // 18 digits, so newer is false and check offers nothing.
  longVersion.version = "5.28." + std::string(40'000, '9');
  serve(longVersion);
  EXPECT_FALSE(service().check().has_value());
  // The exponent form of an integer is no plain integer either.
  std::string body = manifestBody;
  const std::string size = "\"size\":" + std::to_string(good.size);
  serve(good);
  body = manifestBody;
  // The same integer in exponent form, 2.048e5, parses as a double and is rejected.
  body.replace(body.find(size), size.size(), "\"size\":2.048e5");
  setManifest(body);
  EXPECT_EQ(testkit::failure([&] { service().check(); }), "Manifesto incompleto ou inválido.");
  // No installer path was ever requested: check itself never downloads.
  EXPECT_EQ(requestsFor("/files/"), 0u);
}

TEST_F(PdvUpdateServiceTest, ManifestSizeCapAndUnsignedNotesAndUpperCaseHash) {
  PdvRelease r = offer("5.28.0");
  r.sha256 = testkit::sha256Hex(installerBody);
  // Upper-case sha256 in the manifest, signed in its lower-case form.
  serve(r, [](Json& m) {
    std::string upper = m["sha256"].get<std::string>();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m["sha256"] = upper;
  });
  EXPECT_TRUE(service().check().has_value());

  // Notes are not signed: padding them to exactly 65,536 bytes still verifies.
  auto padded = [&](size_t total) {
    serve(r);
    const size_t base = manifestBody.size();
    // The notes are padded to reach an exact body size, and the signature still holds because
    // notes are unsigned.
    serve(r, [&](Json& m) { m["notes"] = r.notes + std::string(total - base, 'x'); });
    EXPECT_EQ(manifestBody.size(), total);
  };
  padded(65536);
  EXPECT_TRUE(service().check().has_value());
  // One byte over 65,536 gives the size error even with a valid signature.
  padded(65537);
  EXPECT_EQ(testkit::failure([&] { service().check(); }), "Manifesto de atualização excede 64 KiB.");
}

TEST_F(PdvUpdateServiceTest, ChannelNotConfiguredOrBadKey) {
  channel.publicKey = "";
  EXPECT_FALSE(service().configured());
  EXPECT_EQ(testkit::failure([&] { service().check(); }),
            "Canal de atualizações ainda não habilitado pelo administrador.");
  // An unconfigured channel refuses before any request reaches the server.
  EXPECT_TRUE(server.journal().empty());
  // Base64 of 31 bytes plus "AAAA" matches the configured pattern, but the decoded key is not 32
  // bytes.
  channel.publicKey = contract::base64Encode(std::string(31, 'k')) + "AAAA";
  EXPECT_TRUE(service().configured());
  EXPECT_EQ(testkit::failure([&] { service().check(); }), "Chave pública de atualização inválida.");
  // A valid key from another channel decodes fine, but verification fails.
  channel.publicKey = update_testing::ChannelKey().publicKey();  // another channel's key
  EXPECT_EQ(testkit::failure([&] { service().check(); }), "Assinatura digital do manifesto inválida.");
}

TEST_F(PdvUpdateServiceTest, DownloadFaultsLeaveNoReleaseFolder) {
  const PdvRelease good = offer("5.28.0");
  const std::string full = installerBody;
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"one byte short", full.substr(0, full.size() - 1), 200, "Arquivo incompleto."},
      {"one byte more", full + "x", 200, "Tamanho excede o manifesto."},
      {"other content", std::string(full.size(), 'z'), 200, "SHA-256 divergente; atualização bloqueada."},
      {"missing", "", 404, "Download HTTP 404"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      installerBody = c.body;
      installerStatus = c.status;
    }
    EXPECT_EQ(testkit::failure([&] { service().download(good); }), c.message) << c.name;
    // Each failure must have removed its release folder.
    EXPECT_EQ(releaseFolders(), 0u) << c.name;
  }
  PdvRelease elsewhere = good;
  elsewhere.url = "https://other.test/files/x";
  EXPECT_EQ(testkit::failure([&] { service().download(elsewhere); }),
            "Atualização recusada: endereço não é o servidor oficial.");
  // The URL is refused before the downloads folder or any release folder is made.
  EXPECT_EQ(releaseFolders(), 0u);  // refused before anything is made
}

TEST_F(PdvUpdateServiceTest, ADrippingPeerEndsWithinTheWholeAndRateLimits) {
  const PdvRelease r = offer("5.28.0");
  PdvUpdateLimits limits;
  limits.manifestTotal = 800ms;
  limits.installerRateWindow = 800ms;
  const PdvUpdateService slow(services->http(), channel, "5.27.89", downloads(), limits);
  // A 50 ms gap never trips the gap limits, so only the 800 ms total (manifest) or the least rate
  // over an 800 ms window (installer) can end the exchange.
  dripEvery(50ms);  // one byte every 50 ms: never a gap long enough to end it
  struct Case {
    const char* name;
    std::function<void()> run;
    platform::HttpError::Reason reason;
  } cases[] = {
      {"check", [&] { slow.check(); }, platform::HttpError::Reason::Deadline},
      {"download", [&] { slow.download(r); }, platform::HttpError::Reason::TooSlow},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    try {
      c.run();
      ADD_FAILURE() << c.name << " ended well";
    } catch (const platform::HttpError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.name;
      EXPECT_EQ(pdvUpdateFailureMessage(e),
                "Não foi possível conectar ao servidor de atualizações. Verifique sua internet e tente novamente.")
          << c.name;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // Neither limit may fire early, and both must end the exchange well before five seconds.
    EXPECT_GE(took, 800ms) << c.name;
    EXPECT_LT(took, 5s) << c.name;
  }
  EXPECT_EQ(releaseFolders(), 0u);
  // With the limits as they stand, both work against a peer that keeps pace.
  dripEvery(0ms);
  ASSERT_TRUE(slow.check().has_value());
  EXPECT_NO_THROW(slow.download(r));
}

TEST_F(PdvUpdateServiceTest, VerifyInstallerChecksSizeThenHash) {
  testkit::writeFile(folderOfTest / "i.exe", installerBody);
  PdvRelease r = offer("5.28.0");
  EXPECT_NO_THROW(PdvUpdateService::verifyInstaller(folderOfTest / "i.exe", r));
  r.size += 1;
  EXPECT_EQ(testkit::failure([&] { PdvUpdateService::verifyInstaller(folderOfTest / "i.exe", r); }),
            "Tamanho do instalador diverge do manifesto.");
  r.size -= 1;
  // Changing the first hex digit keeps the size right, so the hash check alone fails.
  r.sha256[0] = r.sha256[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(testkit::failure([&] { PdvUpdateService::verifyInstaller(folderOfTest / "i.exe", r); }),
            "SHA-256 divergente; atualização bloqueada.");
}

TEST_F(PdvUpdateServiceTest, DownloadsFolderOfAnotherKindIsRefused) {
  std::filesystem::create_directories(folderOfTest / "real");
  // The downloads path is a link to a real folder; lstat sees the link and the download is
  // refused.
  std::filesystem::create_directory_symlink(folderOfTest / "real", downloads());
  const PdvRelease r = offer("5.28.0");
  EXPECT_EQ(testkit::failure([&] { service().download(r); }),
            "Pasta de atualizações insegura: " + downloads().string() + ".");
  // Nothing was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(folderOfTest / "real"));
}

TEST_F(PdvUpdateServiceTest, PdvctlChecksAndDownloadsWithAChannelGivenOnTheCommandLine) {
  const PdvRelease r = offer("5.28.0");
  // Runs the command-line tool with the host, key, CA and downloads folder on its command line and
  // a private APPDATA. It parses stdout as JSON without throwing and checks the exit code.
  auto ctl = [&](const std::string& action, int status = 0) {
    testkit::ProcessOptions options;
    options.env["APPDATA"] = appData.path().string();
    auto result =
        network.run(testkit::binDir() / "pdvctl",
                    {"update", "action=" + action, std::string("host=") + kUpdateHost, "key=" + channel.publicKey,
                     "ca=" + update_testing::updateCerts().caCert.string(), "downloads=" + downloads().string()},
                    options);
    EXPECT_EQ(result.exitCode, status) << result.out << result.err;
    return Json::parse(result.out, nullptr, false);
  };
  Json checked = ctl("check");
  EXPECT_EQ(checked["release"]["version"], "5.28.0");
  EXPECT_EQ(checked["release"]["sha256"], r.sha256);
  Json downloaded = ctl("download");
  EXPECT_EQ(testkit::sha256Hex(testkit::readFile(downloaded["installer"].get<std::string>())), r.sha256);
  setManifest("", 404);
  // A failed check exits with status 1 and reports the same operator text that check throws.
  EXPECT_EQ(ctl("check", 1)["error"], "Manifesto de atualização indisponível (HTTP 404).");
}

}  // namespace
}  // namespace velmora
