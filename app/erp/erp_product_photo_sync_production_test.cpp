#include "app/erp/erp_product_photo_sync_production.h"

#include <gtest/gtest.h>

#include "app/erp/erp_catalog_sync_production.h"
#include "app/erp/erp_testing.h"
#include "app/store/local_store.h"
#include "app/store/product_store.h"
#include "contract/base64.h"

namespace velmora {
namespace {

using erp_testing::ErpStoreTest;
using erp_testing::linkScenario;
namespace fs = std::filesystem;

constexpr const char* kPhotoTenant = "EMPRESA_01";

TEST(ProductPhotoAddress, OnlyTheErpsOwnFileFoldersAreApproved) {
  const platform::ErpServiceAddress erp{"erp.exemplo.com.br", 443};
  struct Case {
    const char* url;
    bool approved;
  };
  const Case cases[] = {
      {"https://erp.exemplo.com.br/api/files/produtos/abc123/foto.png", true},
      {"https://ERP.exemplo.com.br:443/api/files/produto_imagens/abc/x/foto.jpg?thumb=1", true},
      {"HTTPS://erp.exemplo.com.br/api/files/produtos/abc/foto.png", true},
      {"http://erp.exemplo.com.br/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br:8443/api/files/produtos/abc/foto.png", false},
      {"https://outro.exemplo.com.br/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br.evil.com/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br/api/files/clientes/abc/foto.png", false},
      {"https://erp.exemplo.com.br/api/files/produtos", false},
      {"https://erp.exemplo.com.br/api/files/produtos/", false},
      {"https://erp.exemplo.com.br/api/arquivos/produtos/abc/foto.png", false},
      {"https://user:senha@erp.exemplo.com.br/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br/api/files/produtos/abc/foto.png#frag", false},
      {"https://erp.exemplo.com.br/api/files/produtos/../../collections/users", false},
      {"https://erp.exemplo.com.br/api/files/produtos/%2e%2e/%2E%2E/x", false},
      {"https://erp.exemplo.com.br/api/files/produtos//foto.png", false},
      {"https://erp.exemplo.com.br/api/files/produtos/a b/foto.png", false},
      {"https://erp.exemplo.com.br:/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br:99999/api/files/produtos/abc/foto.png", false},
      {"https://erp.exemplo.com.br?x=/api/files/produtos/abc/foto.png", false},
      {"//erp.exemplo.com.br/api/files/produtos/abc/foto.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ErpProductPhotoSyncProduction::_approved(c.url, erp), c.approved) << c.url;
  // In tests the configured address carries the fake's port.
  EXPECT_TRUE(ErpProductPhotoSyncProduction::_approved("https://127.0.0.1:8443/api/files/produtos/a/b.png",
                                                       {"127.0.0.1", 8443}));
}

class ProductPhotoTest : public ErpStoreTest {
 protected:
  void SetUp() override {
    ErpStoreTest::SetUp();
    link(scenario(Json::object()));
  }
  static Json scenario(const Json& pictures) {
    Json s = linkScenario();
    s["pictures"] = pictures;
    return s;
  }
  // Local products PROD_0001.. linked, with no picture yet.
  std::vector<Json> products(int count) {
    std::vector<Json> out;
    for (int i = 1; i <= count; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "PROD_%04d", i);
      out.push_back(Json{{"id", id}, {"code", std::string("C-") + id}, {"name", id}, {"price", 1},
                         {"image_url", url(std::string("/api/files/produtos/") + id + "/foto.png")}});
    }
    ErpCatalogSyncProduction::importCatalog(store(), {}, out, kPhotoTenant, false);
    return out;
  }
  std::string url(const std::string& path) { return "https://" + fake->address() + path; }
  int64_t run(const std::vector<Json>& list, const std::string& token = "tok_Q9w8e7r6t5y4") {
    ErpPhotoSource source{http, *platform::parseErpServiceAddress(fake->address())};
    return ErpProductPhotoSyncProduction::importMissing(store(), token, source, list, kPhotoTenant);
  }
  std::vector<Json> pictureRequests() {
    std::vector<Json> out;
    for (const Json& r : fake->journal())
      if (r["path"].get<std::string>().rfind("/api/files/", 0) == 0) out.push_back(r);
    return out;
  }
  std::string imageOf(const std::string& erpId) {
    return store()
        .database()
        .queryValue(
            "SELECT p.image_path FROM products p JOIN erp_catalog_links l ON l.local_id = p.id WHERE l.erp_id = ?",
            {erpId})
        .get<std::string>();
  }
  size_t filesIn(const fs::path& folder) {
    size_t n = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
  }
};

TEST_F(ProductPhotoTest, ThirtyFivePicturesARunAndTheRestOnTheNext) {
  const auto list = products(50);
  EXPECT_EQ(run(list), 35);
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 35u);
  EXPECT_EQ(run(list), 15);
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 50u);
  EXPECT_EQ(run(list), 0);
  // Products with a picture are never asked again; nothing stays in the download folder.
  EXPECT_EQ(pictureRequests().size(), 50u);
  EXPECT_EQ(filesIn(ErpProductPhotoSyncProduction::downloadFolder()), 0u);
  const std::string path = imageOf("PROD_0001");
  EXPECT_EQ(fs::path(path).parent_path(), ProductStore::productImagesFolder());
  EXPECT_EQ(fs::file_size(path), 100u);
  EXPECT_EQ(pictureRequests()[0]["headers"]["Authorization"], "Bearer tok_Q9w8e7r6t5y4");
}

TEST_F(ProductPhotoTest, AddressesOutsideTheRuleAreNeverRequested) {
  auto list = products(6);
  const std::string host = fake->address();
  list[0]["image_url"] = url("/api/files/clientes/PROD_0001/foto.png");
  list[1]["image_url"] = url("/api/files/produtos");
  list[2]["image_url"] = "https://eu:senha@" + host + "/api/files/produtos/PROD_0003/foto.png";
  list[3]["image_url"] = url("/api/files/produtos/PROD_0004/foto.png#x");
  list[4]["image_url"] = "http://" + host + "/api/files/produtos/PROD_0005/foto.png";
  list[5]["image_url"] = "https://localhost:" + std::to_string(fake->port()) + "/api/files/produtos/PROD_0006/a.png";
  EXPECT_EQ(run(list), 0);
  EXPECT_TRUE(pictureRequests().empty());
  // A product whose local row already has a picture is not asked either.
  auto one = products(7);
  store().database().run(
      "UPDATE products SET image_path = '/x.png' WHERE id = (SELECT local_id FROM erp_catalog_links WHERE erp_id = "
      "'PROD_0007')");
  EXPECT_EQ(run({one[6]}), 0);
  EXPECT_TRUE(pictureRequests().empty());
}

TEST_F(ProductPhotoTest, TypesSizesAndRedirectsDecideWhatIsStored) {
  const auto list = products(11);
  const std::string p = "/api/files/produtos/";
  startFake(scenario({
      {p + "PROD_0001/foto.png", {{"type", "image/gif"}}},
      {p + "PROD_0002/foto.png", {{"status", 302}, {"location", "/api/files/produtos/PROD_0003/foto.png"}}},
      {p + "PROD_0003/foto.png", {{"bytes", 5'242'881}}},
      {p + "PROD_0004/foto.png", {{"bytes", 9}}},
      {p + "PROD_0005/foto.png", {{"bytes", 10}}},
      {p + "PROD_0006/foto.png", {{"type", "image/png; charset=binary"}}},
      {p + "PROD_0007/foto.png", {{"bytes", 5'242'881}, {"chunked", true}}},
      {p + "PROD_0008/foto.png", {{"bytes", 5'242'880}, {"chunked", true}}},
      {p + "PROD_0009/foto.png", {{"type", "image/jpeg"}}},
      {p + "PROD_0010/foto.png", {{"type", "image/webp"}, {"status", 404}}},
      {p + "PROD_0011/foto.png", {{"type", "IMAGE/PNG"}}},
  }));
  std::vector<Json> moved = list;
  for (auto& item : moved)
    item["image_url"] = url(p + item["id"].get<std::string>() + "/foto.png");
  EXPECT_EQ(run(moved), 3);
  EXPECT_EQ(imageOf("PROD_0001"), "");
  EXPECT_EQ(imageOf("PROD_0002"), "");
  EXPECT_EQ(imageOf("PROD_0003"), "");
  EXPECT_EQ(imageOf("PROD_0004"), "");
  // Ten bytes are enough in size, but they end before the PNG says how large it is.
  EXPECT_EQ(imageOf("PROD_0005"), "");
  EXPECT_TRUE(imageOf("PROD_0006").ends_with(".png"));
  EXPECT_EQ(imageOf("PROD_0007"), "");
  EXPECT_EQ(fs::file_size(imageOf("PROD_0008")), 5'242'880u);
  EXPECT_TRUE(imageOf("PROD_0009").ends_with(".jpg"));
  EXPECT_EQ(imageOf("PROD_0010"), "");
  EXPECT_EQ(imageOf("PROD_0011"), "");
  // The redirect was not followed: product 3's address was asked once, for itself.
  size_t third = 0;
  for (const Json& r : pictureRequests()) third += r["path"] == p + "PROD_0003/foto.png";
  EXPECT_EQ(third, 1u);
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 3u);
  EXPECT_EQ(filesIn(ErpProductPhotoSyncProduction::downloadFolder()), 0u);
}

TEST_F(ProductPhotoTest, PicturesDeclaringMoreThan4096PixelsASideAreNotStored) {
  const auto list = products(6);
  const std::string p = "/api/files/produtos/";
  startFake(scenario({
      {p + "PROD_0001/foto.png", {{"width", 60000}, {"height", 60000}, {"bytes", 69}}},
      {p + "PROD_0002/foto.png", {{"width", 4096}, {"height", 4096}}},
      {p + "PROD_0003/foto.png", {{"width", 4097}, {"height", 1}}},
      {p + "PROD_0004/foto.png", {{"width", 1}, {"height", 4097}}},
      // The header decides, not the content type: a PNG sent as a JPEG is read as a PNG.
      {p + "PROD_0005/foto.png", {{"width", 5600}, {"height", 5600}, {"type", "image/jpeg"}}},
      {p + "PROD_0006/foto.png", {{"width", 800}, {"height", 600}, {"type", "image/webp"}}},
  }));
  std::vector<Json> moved = list;
  for (auto& item : moved) item["image_url"] = url(p + item["id"].get<std::string>() + "/foto.png");
  EXPECT_EQ(run(moved), 2);
  for (const char* refused : {"PROD_0001", "PROD_0003", "PROD_0004", "PROD_0005"})
    EXPECT_EQ(imageOf(refused), "") << refused;
  EXPECT_TRUE(imageOf("PROD_0002").ends_with(".png"));
  EXPECT_TRUE(imageOf("PROD_0006").ends_with(".webp"));
  EXPECT_EQ(pictureRequests().size(), 6u);
  EXPECT_EQ(filesIn(ProductStore::productImagesFolder()), 2u);
  EXPECT_EQ(filesIn(ErpProductPhotoSyncProduction::downloadFolder()), 0u);
  // A refused picture is asked again at the next run, like any other failed one.
  EXPECT_EQ(run(moved), 0);
  EXPECT_EQ(pictureRequests().size(), 10u);
}

TEST_F(ProductPhotoTest, APeerSendingAByteNowAndThenIsCutAtTheDeadlineOrTheLeastRate) {
  const std::string p = "/api/files/produtos/";
  const std::string body = contract::base64Encode(std::string(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\0\0\0\0\x3a\x7e\x9b\x55", 33) +
                                                  std::string(27, '\0'));
  auto slow = [&](const char* id, int everyMs) {
    return Json{{"path", p + id + "/foto.png"},
                {"body_base64", body},
                {"content_type", "image/png"},
                {"trickle_ms", everyMs}};
  };
  Json s = scenario(Json::object());
  // 60 bytes: a byte every 5 s (5 minutes in all), and a byte every 100 ms (6 s in all).
  s["routes"] = Json::array({slow("PROD_0001", 5000), slow("PROD_0002", 100)});
  startFake(s);
  const auto list = products(3);
  ErpPhotoSource source{http, *platform::parseErpServiceAddress(fake->address())};
  const auto timed = [&](const std::vector<Json>& some) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErpProductPhotoSyncProduction::importMissing(store(), "", source, some, kPhotoTenant),
              static_cast<int64_t>(some.size()) - 1);
    return std::chrono::steady_clock::now() - started;
  };
  // The whole answer's deadline (the least rate's window is longer).
  source.total = std::chrono::milliseconds(1500);
  const auto deadline = timed({list[0]});
  EXPECT_GE(deadline, std::chrono::milliseconds(1500));
  EXPECT_LT(deadline, std::chrono::milliseconds(3500));
  // Within the deadline, but under 1,024 bytes a second over a whole window.
  source.total = std::chrono::seconds(60);
  source.rateWindow = std::chrono::milliseconds(1000);
  const auto slowest = timed({list[1], list[2]});
  EXPECT_GE(slowest, std::chrono::milliseconds(1000));
  EXPECT_LT(slowest, std::chrono::milliseconds(3500));
  EXPECT_EQ(imageOf("PROD_0001"), "");
  EXPECT_EQ(imageOf("PROD_0002"), "");
  EXPECT_FALSE(imageOf("PROD_0003").empty());
  EXPECT_EQ(filesIn(ErpProductPhotoSyncProduction::downloadFolder()), 0u);

  // Many slow pictures end the step at its budget, not one deadline after another.
  source.total = std::chrono::milliseconds(800);
  source.budget = std::chrono::milliseconds(1000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErpProductPhotoSyncProduction::importMissing(store(), "", source, {list[0], list[0], list[0], list[0]},
                                                         kPhotoTenant),
            0);
  const auto budgeted = std::chrono::steady_clock::now() - started;
  EXPECT_GE(budgeted, std::chrono::milliseconds(1000));
  EXPECT_LT(budgeted, std::chrono::milliseconds(2500));
}

TEST_F(ProductPhotoTest, AnEmptyTokenSendsNoAuthorizationAndDeadDownloadsAreCleared) {
  const auto list = products(1);
  // A file a killed run left behind (nobody holds its lock) goes at the next run.
  const fs::path folder = ErpProductPhotoSyncProduction::downloadFolder();
  fs::create_directories(folder);
  testkit::writeFile(folder / "velmora_photo_1_abc.png", "parcial");
  EXPECT_EQ(run(list, ""), 1);
  ASSERT_EQ(pictureRequests().size(), 1u);
  EXPECT_FALSE(pictureRequests()[0]["headers"].contains("Authorization"));
  EXPECT_EQ(filesIn(folder), 0u);
}

}  // namespace
}  // namespace velmora
