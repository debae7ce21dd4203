/*
 * Tests the tile picture loader on its own and inside the sale screen. The checks cover decodes of
 * a wide PNG, a tall JPEG and an unreadable file, the size, device pixel ratio and centre colour
 * of the results, and failures being remembered. They also show that results are dropped when the
 * owner is destroyed first, that the wait queue is bounded, and that a product's picture finally
 * appears in the sale screen's catalogue grid. Each check waits for the background pool with
 * testkit::waitForBackgroundIdle before reading results.
 */
#include "app/sale/pdv_tile_pictures.h"

#include <QImage>
#include <QTableView>

#include <gtest/gtest.h>

#include "app/common/image_header.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/shell/shell_testing.h"
#include "app/store/local_store.h"
#include "testkit/testkit.h"
#include "testkit/ui_testing.h"

using namespace velmora;
using namespace velmora::sale_ui;

namespace {

// A tile's picture box in logical pixels; decoded pixmaps are twice this size.
const QSize kTile(76, 66);

QString pathOf(const testkit::TempDir& dir, const char* name) {
  return QString::fromStdString((dir / name).string());
}

// A picture of one colour, saved by Qt in the format its name says.
QString savedPicture(const testkit::TempDir& dir, const char* name, QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  const QString path = pathOf(dir, name);
  EXPECT_TRUE(image.save(path)) << name;
  return path;
}

TEST(TilePictures, DecodedOffTheUiThreadAtTheTileSizeOrRememberedAsFailed) {
  testkit::TempDir dir;
  const QString wide = savedPicture(dir, "largo.png", QSize(2000, 1000), Qt::red);
  // The JPEG goes through the reader's scaled decode. Its tall shape is cropped at the top and
  // bottom, where the wide one is cropped at the sides.
  const QString tall = savedPicture(dir, "alto.jpg", QSize(600, 1800), Qt::blue);
  testkit::writeFile(dir / "quebrada.png", "não é uma imagem");
  // The store's header reader agrees with what Qt wrote.
  EXPECT_EQ(imageFileDimensions(dir / "largo.png"), (ImageDimensions{2000, 1000}));
  EXPECT_EQ(imageFileDimensions(dir / "alto.jpg"), (ImageDimensions{600, 1800}));

  QObject owner;
  int ready = 0;
  auto* pictures = new PdvTilePictures(&owner, [&] { ++ready; });
  // It starts as true, so the EXPECT_FALSE below proves that picture() writes false for a key not
  // yet known to fail.
  bool failed = true;
  for (const QString& path : {wide, tall, pathOf(dir, "quebrada.png")}) {
    // Nothing is decoded while the tile paints: the placeholder shows meanwhile.
    EXPECT_TRUE(pictures->picture(path, kTile, &failed).isNull());
    EXPECT_FALSE(failed);
    EXPECT_TRUE(pictures->picture(path, kTile, &failed).isNull());  // asked twice, queued once
  }
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  // There is one ready call per distinct path, although each path was asked twice; the unreadable
  // file counts too.
  EXPECT_EQ(ready, 3);
  struct Expected {
    QString path;
    QColor colour;
  };
  for (const Expected& e : {Expected{wide, Qt::red}, Expected{tall, Qt::blue}}) {
    const QPixmap pm = pictures->picture(e.path, kTile, &failed);
    ASSERT_FALSE(pm.isNull()) << e.path.toStdString();
    EXPECT_FALSE(failed);
    EXPECT_EQ(pm.size(), kTile * 2);
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    // Pixel (76, 66) of the 152x132 image is its centre. JPEG compression shifts colours slightly,
    // hence the tolerance of 24 on red plus blue.
    const QColor centre = pm.toImage().pixelColor(kTile.width(), kTile.height());
    EXPECT_LT(std::abs(centre.red() - e.colour.red()) + std::abs(centre.blue() - e.colour.blue()), 24)
        << e.path.toStdString();
  }
  EXPECT_TRUE(pictures->picture(pathOf(dir, "quebrada.png"), kTile, &failed).isNull());
  EXPECT_TRUE(failed);
  // Asking again after the decodes finished hits either the cache or the failed set, so no job is
  // started.
  EXPECT_EQ(backgroundJobsPending(), 0);  // nothing is decoded twice

  // A picture declaring 60000 x 60000 in 69 bytes decodes to nothing, at once.
  const std::string huge = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\xEA\x60\0\0\xEA\x60\x08\0\0\0\0", 29) +
                           std::string("\xA5\xB9\x2A\x9E", 4) + std::string(36, '\0');
  testkit::writeFile(dir / "enorme.png", huge);
  EXPECT_EQ(imageFileDimensions(dir / "enorme.png"), (ImageDimensions{60000, 60000}));
  // decode is called directly here, without going through the queue.
  EXPECT_TRUE(PdvTilePictures::decode(pathOf(dir, "enorme.png"), kTile).isNull());
}

TEST(TilePictures, ResultsReachOnlyAnOwnerStillThereAndTheQueueIsBounded) {
  testkit::TempDir dir;
  const QString path = savedPicture(dir, "foto.png", QSize(300, 300), Qt::green);
  int ready = 0;
  bool failed = false;
  {
    QObject owner;
    auto* pictures = new PdvTilePictures(&owner, [&] { ++ready; });
    // The owner, and the loader it parents, are destroyed while this decode still runs, so the
    // result must not reach the callback and ready stays 0.
    pictures->picture(path, kTile, &failed);
  }
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(ready, 0);

  // One decode at a time; of the rest, only the latest kMaxQueued wait.
  QObject owner;
  auto* pictures = new PdvTilePictures(&owner, [&] { ++ready; });
  // There are 70 missing files. The first starts decoding at once and the other 69 queue while no
  // result is handled; the 5 oldest waiting (falta_1 to falta_5) are dropped, leaving 64, hence 1
  // + 64 ready calls.
  for (int i = 0; i < PdvTilePictures::kMaxQueued + 6; ++i)
    pictures->picture(pathOf(dir, ("falta_" + std::to_string(i) + ".png").c_str()), kTile, &failed);
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  EXPECT_EQ(ready, 1 + PdvTilePictures::kMaxQueued);
  // Those given up are not failed: painted again, they are asked again.
  pictures->picture(pathOf(dir, "falta_1.png"), kTile, &failed);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(testkit::waitForBackgroundIdle());
  pictures->picture(pathOf(dir, "falta_1.png"), kTile, &failed);
  // The file does not exist, so its decode fails and the key ends up in the failed set.
  EXPECT_TRUE(failed);
}

class SaleTilePicturesTest : public shell_testing::ShellTest {
 protected:
  SaleTilePicturesTest() : ShellTest(shell_testing::companyWindow(), shell_testing::StorePlace::Memory) {}
};

TEST_F(SaleTilePicturesTest, TheSaleScreensTileShowsThePictureOnceDecoded) {
  setUpCompany(shell_testing::kWindowCnpj);
  testkit::TempDir dir;
  const QString path = savedPicture(dir, "produto.png", QSize(1200, 900), Qt::red);
  // The product row's image_path points at the saved red picture, which the catalogue tile loads
  // through the picture loader.
  store().database().run("INSERT INTO products(id, sku, name, price_cents, stock, image_path) VALUES (?,?,?,?,?,?)",
                         {"p1", "S1", "Produto com foto", 500, 3, path.toStdString()});
  PdvSaleFields f;
  f.canSell = true;
  PdvSaleScreen screen(services, f);
  ASSERT_TRUE(shell_testing::showActive(&screen, QSize(1366, 700)));
  ASSERT_TRUE(testkit::waitUntil([&] { return screen.loaded(); }));
  QTableView* grid = screen.catalogView();
  const QRect tile = grid->visualRect(grid->model()->index(0, 0));
  // The point taken as the picture's centre is the tile's top-left, plus a 13-pixel inset, plus
  // half the box.
  const QPoint pictureCentre = tile.topLeft() + QPoint(13 + kTile.width() / 2, 13 + kTile.height() / 2);
  const auto shown = [&] {
    // The viewport is grabbed anew on each poll, so the check only passes once the tile has
    // repainted with the decoded picture.
    const QColor c = grid->viewport()->grab().toImage().pixelColor(pictureCentre);
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
  };
  EXPECT_TRUE(testkit::waitUntil(shown));
}

}  // namespace
