/*
 * Drives SorvanePartnerBanner and its configure dialog. Company preferences live in an in-memory
 * store, and a loopback HTTPS server serves the logo answers. Each banner test saves preferences
 * through showBanner, builds a banner in a fresh host window with banner(), then checks the logo,
 * the layout or the cache folder on disk. The dialog tests open it through configure and read the
 * saved preferences back. The fixture's mutex, condition variable and released flag let a stalled
 * server handler block until teardown sets the flag.
 */
#include "app/shell/sorvane_partner_banner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "app/shell/shell_testing.h"
#include "app/store/operator_store.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

using namespace velmora;
using namespace velmora::shell;
using namespace velmora::ui;
using namespace velmora::shell_testing;
using namespace std::chrono_literals;
using testkit::TestServer;
using testkit::waitUntil;
namespace fs = std::filesystem;

namespace {

// Encodes a 40 by 20 image filled with one colour as PNG into memory, giving real decodable bytes
// for the logo route to serve.
std::string pngBytes() {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(QColor("#D9480F"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Permission bits of the path, masked with 07777 so the file-type bits drop out (a regular file at
// 0100600 reads 0600). A failed stat gives 0, so a missing file never matches an expected mode.
unsigned bannerFileMode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The main window, a company with its administrator, and a loopback HTTPS peer the
// services' HTTP clients trust.
class PartnerBannerTest : public ShellTest {
 protected:
  // The TLS server uses the shared test certificate, and the services' HTTP clients trust only the
  // matching test CA, so requests to the loopback peer pass certificate checks.
  PartnerBannerTest()
      : ShellTest({}, StorePlace::Memory),
        server(TestServer::Tls{testkit::sharedTestCerts().serverCert, testkit::sharedTestCerts().serverKey, {}}) {
    services.http().trustOnlyForTesting(testkit::sharedTestCerts().caCert);
  }
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany("11222333000181");
    // The operator id of the seeded administrator; every preference save in these tests is made as
    // this operator.
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  // Sets released under the lock and wakes all waiters before anything is torn down, so a handler
  // parked in waitRelease can finish before the host and the server go.
  ~PartnerBannerTest() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
    host.reset();
    server.stop();
  }

  void showBanner(const Json& prefs) {
    // Always turns the banner on; prefs are merged over that, so a caller can still pass
    // company_banner_enabled to override it.
    Json values = {{"company_banner_enabled", "true"}};
    values.update(prefs);
    store().saveCompanyPreferences(admin, values);
  }
  // A banner in a window `width` wide, once its preferences (and logo) are in.
  SorvanePartnerBanner* banner(int width, const platform::HttpLimits& limits = partner_banner::kLogoLimits) {
    // Replacing host destroys the previous window and the banner inside it, so a pointer from an
    // earlier call must not be used afterwards; the test that calls banner twice reassigns b.
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* b = new SorvanePartnerBanner(services, 0, nullptr, limits);
    column->addWidget(b);
    column->addStretch(1);
    host->resize(width, 300);
    host->show();
    // Returns once the banner is active and the logo fetch has ended, so callers can check the
    // logo state at once. A timeout is recorded as a failure, but the banner is still returned.
    EXPECT_TRUE(waitUntil([&] { return b->active() && !b->logo()->reading(); }));
    return b;
  }
  fs::path cache() const { return appData.path() / "Velmora" / "VelmoraPDV" / "velmora_partner_banner"; }
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form yields no entries when the folder does not exist, so a test that never
    // caches sees an empty list rather than an exception.
    for (const auto& e : fs::directory_iterator(cache(), ec)) names.push_back(e.path().filename().string());
    return names;
  }
  void waitRelease() {
    std::unique_lock lock(mutex);
    // Waits at most 60 seconds, so a stalled handler cannot hold its thread forever if teardown
    // never signals.
    cv.wait_for(lock, 60s, [&] { return released; });
  }

  // Declared before the server, so a handler still waiting wakes before they go.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::string admin;
  TestServer server;
  std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(PartnerBannerTest, KeepsAPngLogoAndShowsItAgainWithThePeerStopped) {
  const std::string png = pngBytes();
  server.route("GET", "/logo.png",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.start();
  const std::string address = server.url("/logo.png");
  showBanner({{"company_banner_name", "Padaria Sol"}, {"company_banner_logo", address}});

  SorvanePartnerBanner* b = banner(900);
  EXPECT_TRUE(b->logo()->showsLogo());
  // The cache name is the hex SHA-256 of the logo address plus .pngcache, so the same address
  // always maps to the same file.
  const fs::path file = cache() / (testkit::sha256Hex(address) + ".pngcache");
  EXPECT_EQ(cached(), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(testkit::readFile(file), png);
  EXPECT_EQ(bannerFileMode(file), 0600u);
  EXPECT_EQ(bannerFileMode(cache()), 0700u);

  server.stop();
  // With the server stopped, the new banner can only show the logo from the cached file. The
  // journal still holding a single request shows that no second fetch reached the server.
  b = banner(900);  // a new display, offline
  EXPECT_TRUE(b->logo()->showsLogo());
  EXPECT_EQ(server.journal().size(), 1u);
}

TEST_F(PartnerBannerTest, AnswersThatAreNoUsableImageLeaveTheShopFront) {
  server.route("GET", "/gif",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("GIF89a", "image/gif"); });
  server.route("GET", "/movido", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/gif");
  });
  server.route("GET", "/grande", [](const httplib::Request&, httplib::Response& res) {
    // A body of 3145728 plus one bytes, which the test expects to end with no logo shown.
    res.set_content(std::string(3145728 + 1, 'x'), "image/png");
  });
  server.route("GET", "/quebrada", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("nao e imagem", "image/jpeg");  // kept, but cannot be decoded
  });
  server.route("GET", "/parado", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&](size_t offset, httplib::DataSink& sink) {
      // Sends the first four bytes of a PNG signature, then stalls until teardown releases it.
      if (offset == 0) return sink.write("\x89PNG", 4);
      waitRelease();  // a sender silent for longer than the gap allowed
      sink.done();
      return true;
    });
  });
  server.start();
  // Only this test shortens bodyGap to 300 ms, so the stalled /parado answer times out quickly
  // instead of waiting out the default gap.
  platform::HttpLimits shortGap = partner_banner::kLogoLimits;
  shortGap.bodyGap = 300ms;
  // Each address gets a new banner; the logo keeps the address it was given, yet none of these
  // answers shows an image.
  for (const char* path : {"/gif", "/movido", "/grande", "/parado", "/quebrada"}) {
    SCOPED_TRACE(path);
    showBanner({{"company_banner_logo", server.url(path)}});
    SorvanePartnerBanner* b = banner(900, shortGap);
    EXPECT_EQ(b->logo()->address().toStdString(), server.url(path));
    EXPECT_FALSE(b->logo()->showsLogo());
  }
  // Only the undecodable JPEG answer reaches the cache: the wrong type, the redirect, the
  // oversized body and the stalled body leave nothing on disk.
  EXPECT_EQ(cached(), std::vector<std::string>{testkit::sha256Hex(server.url("/quebrada")) + ".pngcache"});
}

TEST_F(PartnerBannerTest, IsCompactBelow650AndTakesNoRoomWhenOff) {
  // No name is saved, so the banner falls back to Sua empresa. The phone's surrounding spaces are
  // expected to be trimmed in both layouts.
  showBanner({{"company_banner_phone", " 11 4000-1000 "},
              {"company_banner_whatsapp", "11 99999-0000"},
              {"company_banner_site", "padariasol.com.br"},
              {"company_banner_message", "Pães quentinhos toda hora"}});
  // 649 is one pixel below the width where the layout stops being compact; the later resize to 650
  // switches to the wide layout.
  SorvanePartnerBanner* b = banner(649);
  EXPECT_EQ(b->nameText(), "Sua empresa");
  EXPECT_EQ(b->messageText(), "Pães quentinhos toda hora");
  EXPECT_TRUE(b->compact());
  ASSERT_TRUE(b->compactContacts());
  // Compact mode joins phone, WhatsApp and site into one line with labels and bullet separators;
  // the wide layout puts each on its own label with no prefix.
  EXPECT_EQ(b->compactContacts()->fullText(), "Tel. 11 4000-1000  •  WhatsApp 11 99999-0000  •  padariasol.com.br");
  EXPECT_EQ(b->contactColumn(), nullptr);
  EXPECT_GE(b->height(), 74 + 8);
  EXPECT_EQ(b->logo()->address(), "");  // no logo address: the shop-front icon
  // Laid out as its content asks (the layout settles over a few posted requests).
  auto* box = b->findChild<QFrame*>("local_partner_banner");
  // Settled means the frame's height equals the larger of its minimum and its size hint; this is
  // polled because the layout updates through posted events.
  auto settled = [&] { return box->height() == std::max(box->minimumHeight(), box->sizeHint().height()); };
  ASSERT_TRUE(waitUntil(settled));
  const int compactHeight = b->height();
  // Switching the theme checks that re-polishing leaves the compact height alone; the second call
  // restores the original theme for the rest of the test.
  applyPdvTheme(buildPdvTheme(true));  // re-polishes every widget: the compact name keeps its size
  ASSERT_TRUE(waitUntil(settled));
  EXPECT_EQ(b->height(), compactHeight);
  applyPdvTheme(buildPdvTheme(false));

  host->resize(650, 300);
  ASSERT_TRUE(waitUntil([&] { return !b->compact(); }));
  EXPECT_EQ(b->compactContacts(), nullptr);
  ASSERT_TRUE(b->contactColumn());
  QStringList lines;
  for (QLabel* l : b->contactColumn()->findChildren<QLabel*>())
    if (!l->text().isEmpty()) lines << l->text();
  EXPECT_EQ(lines, QStringList({"11 4000-1000", "11 99999-0000", "padariasol.com.br"}));
  EXPECT_TRUE(waitUntil([&] { return b->height() >= 94 + 8; }));

  // Saving only the enabled flag leaves the other banner preferences in place.
  store().saveCompanyPreferences(admin, {{"company_banner_enabled", "false"}});
  // The test relies on a new refresh counter value to make the banner read its preferences again
  // and notice the disabled flag.
  b->setRefreshCounter(1);
  ASSERT_TRUE(waitUntil([&] { return !b->active(); }));
  EXPECT_TRUE(b->isHidden());  // hidden: its layout gives it no room
}

TEST_F(PartnerBannerTest, ConfigureChecksSavesAndAnswers) {
  QWidget screen;
  screen.resize(1000, 760);
  screen.show();
  std::optional<bool> answer;
  // Each open clears answer, calls configure and polls until a visible dialog appears as a child
  // of screen; it returns null if none shows in time.
  auto open = [&]() -> PdvPartnerBannerDialog* {
    answer.reset();
    SorvanePartnerBanner::configure(&screen, services, admin, [&](bool saved) { answer = saved; });
    PdvPartnerBannerDialog* dialog = nullptr;
    waitUntil([&] { return (dialog = screen.findChild<PdvPartnerBannerDialog*>()) && dialog->isVisible(); });
    return dialog;
  };

  PdvPartnerBannerDialog* d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Banner do parceiro - Sorvane");
  EXPECT_EQ(d->width(), 640);
  EXPECT_FALSE(d->enabledSwitch()->isChecked());
  EXPECT_EQ(d->switchSubtitle()->text(), "Nao - visual original");
  EXPECT_FALSE(d->fieldsBlock()->isVisibleTo(d));
  d->enabledSwitch()->setChecked(true);
  EXPECT_EQ(d->switchSubtitle()->text(), "Sim");
  EXPECT_EQ(d->logoField()->maxLength(), 900);
  EXPECT_EQ(d->nameField()->maxLength(), 100);

  // Refusals keep the dialog and store nothing.
  d->save();
  // With the switch on and no name, save refuses on the name before the logo is looked at.
  EXPECT_EQ(d->errorText(), "Informe o nome comercial do parceiro.");
  d->nameField()->setText("  Padaria Sol ");
  // A plain http link and an HTTPS link carrying user info are both refused with the same message.
  for (const char* logo : {"http://padariasol.com.br/logo.png", "https://ana@padariasol.com.br/logo.png"}) {
    d->logoField()->setText(logo);
    d->save();
    EXPECT_EQ(d->errorText(), "O link da logo precisa usar HTTPS valido.");
  }
  d->enabledSwitch()->setChecked(false);  // the logo rule holds with the banner off too
  d->save();
  EXPECT_EQ(d->errorText(), "O link da logo precisa usar HTTPS valido.");
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(answer);
  EXPECT_FALSE(store().companyPreferences().contains("company_banner_name"));

  // Off with an empty name saves "false" and the trimmed values.
  d->enabledSwitch()->setChecked(true);
  d->logoField()->setText(" https://padariasol.com.br/logo.png ");
  d->nameField()->clear();
  d->enabledSwitch()->setChecked(false);
  // A QPointer turns null once the dialog is deleted, which shows that a successful save closes
  // and frees it.
  QPointer<PdvPartnerBannerDialog> watched(d);
  d->save();
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
  Json prefs = store().companyPreferences();
  EXPECT_EQ(prefs["company_banner_enabled"], "false");
  EXPECT_EQ(prefs["company_banner_name"], "");
  EXPECT_EQ(prefs["company_banner_logo"], "https://padariasol.com.br/logo.png");

  // Reopened with the stored values; a store refusal shows in the error line.
  d = open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->logoField()->text(), "https://padariasol.com.br/logo.png");
  // Written straight to the store after the dialog loaded its fields, so the later cancel check
  // expects Mercado and not anything typed in the dialog.
  store().saveCompanyPreferences(admin, {{"company_banner_name", "Mercado"}});
  // An operator id the store does not know makes the save fail. saving() is polled because the
  // error text is only there once the save has finished.
  auto* other = new PdvPartnerBannerDialog(services, "operador-inexistente", {}, &screen);
  other->show();
  other->save();
  ASSERT_TRUE(waitUntil([&] { return !other->saving(); }));
  EXPECT_EQ(other->errorText().left(16), "Falha ao salvar:");
  other->close();

  // Cancel answers false and stores nothing.
  d->nameField()->setText("Outro");
  // Cancel answers false even though the name field was edited, and the stored name stays the one
  // written directly to the store.
  QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  EXPECT_EQ(store().companyPreferences()["company_banner_name"], "Mercado");
}

TEST_F(PartnerBannerTest, ConfigureAnswersFalseWhenTheScreenGoesFirst) {
  std::optional<bool> answer;
  {
    QWidget screen;
    // The screen is destroyed at the end of this block with the dialog still open; the callback
    // must already have answered false by then.
    SorvanePartnerBanner::configure(&screen, services, admin, [&](bool saved) { answer = saved; });
  }
  EXPECT_EQ(answer, false);
}
