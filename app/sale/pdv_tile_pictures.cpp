/*
 * Loads catalogue tile pictures without blocking the UI thread. picture() looks up a key made from
 * the path and the box, first in the failed set and then in QPixmapCache; on a miss it appends a
 * request to a bounded queue. startNext() runs at most one decode at a time through
 * runInBackground. Each completion, success or error, clears the decoding flag, drops the key from
 * the queued set, records the pixmap or the failure, starts the next request and then calls the
 * ready callback. decode() is static and touches no member, so it can run on the worker thread.
 */
#include "app/sale/pdv_tile_pictures.h"

#include <QImageReader>
#include <QPixmapCache>

#include <cmath>
#include <utility>

#include "app/common/background.h"

namespace velmora::sale_ui {

PdvTilePictures::PdvTilePictures(QObject* parent, std::function<void()> ready)
    : QObject(parent), _ready(std::move(ready)) {}

QImage PdvTilePictures::decode(const QString& path, QSize box) {
  // The box is in logical pixels and the image is built for device pixel ratio 2, so a 76x66 box
  // yields a 152x132 image.
  const QSize target = box * 2;
  QImageReader reader(path);
  const QSize full = reader.size();
  // An unreadable header gives an invalid size and a zero box gives an empty target; both end as a
  // null image, which the caller records as failed.
  if (!full.isValid() || full.isEmpty() || target.isEmpty()) return {};
  // The smallest size that still covers the tile: decoders that can (JPEG) read only that.
  const double factor = std::max(static_cast<double>(target.width()) / full.width(),
                                 static_cast<double>(target.height()) / full.height());
  // Only shrinking is asked of the reader; a smaller source is read whole and enlarged below.
  // Example: 2000x1000 into 152x132 gives factor max(0.076, 0.132) = 0.132 and a scaled size of
  // 264x132, which covers the target in both dimensions.
  if (factor < 1.0)
    reader.setScaledSize(QSize(std::max(target.width(), static_cast<int>(std::ceil(full.width() * factor))),
                               std::max(target.height(), static_cast<int>(std::ceil(full.height() * factor)))));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // If the reader ignored the scaled size or rounded differently, KeepAspectRatioByExpanding still
  // scales so that both sides are at least the target's.
  if (image.size() != target)
    image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Centre crop: for 264x132 the offset is (56, 0), which keeps the middle 152x132.
  return image.copy(QRect((image.width() - target.width()) / 2, (image.height() - target.height()) / 2,
                          target.width(), target.height()));
}

QPixmap PdvTilePictures::picture(const QString& path, QSize box, bool* failed) {
  // The key includes the box, so the same file at another tile size is decoded and cached
  // separately.
  const QString key = QStringLiteral("pdvTile:%1:%2x%3").arg(path).arg(box.width()).arg(box.height());
  *failed = _failed.contains(key);
  QPixmap pm;
  // A failed key is never retried. A cache hit returns without touching the queue. If QPixmapCache
  // evicts the entry, the next call queues the decode again.
  if (*failed || QPixmapCache::find(key, &pm)) return pm;
  // _queued still holds the key while it decodes, so asking again during a decode does not queue
  // it twice.
  if (!_queued.contains(key)) {
    _queued.insert(key);
    _queue.push_back({path, box, key});
    // Dropping the front discards the oldest request. Its key leaves _queued but is not added to
    // _failed, so a later paint asks for it again.
    if (_queue.size() > static_cast<size_t>(kMaxQueued)) {
      _queued.remove(_queue.front().key);
      _queue.pop_front();
    }
    startNext();
  }
  return {};
}

void PdvTilePictures::startNext() {
  // _decoding keeps decodes serial, and each completion calls startNext again, so the queue drains
  // one entry at a time.
  if (_decoding || _queue.empty()) return;
  Wanted next = std::move(_queue.front());
  _queue.pop_front();
  _decoding = true;
  runInBackground(
      this, [path = next.path, box = next.box] { return decode(path, box); },
      [this, key = next.key](QImage image) {
        _decoding = false;
        _queued.remove(key);
        if (image.isNull()) {
          _failed.insert(key);
        } else {
          QPixmap pm = QPixmap::fromImage(std::move(image));
          // This matches the factor of 2 used in decode, so the pixmap paints at the box's logical
          // size.
          pm.setDevicePixelRatio(2);
          QPixmapCache::insert(key, pm);
        }
        // The next decode is started before ready runs, so a repaint triggered by ready already
        // finds that key queued.
        startNext();
        if (_ready) _ready();
      },
      [this, key = next.key](const std::string&) {
        _decoding = false;
        _queued.remove(key);
        // A thrown error is handled like an unreadable picture: the key is remembered as failed
        // and is not asked again.
        _failed.insert(key);
        startNext();
        if (_ready) _ready();
      });
}

}  // namespace velmora::sale_ui
