#pragma once
// PdvTilePictures: the product pictures of the sale screen's catalogue tiles. A picture is
// decoded off the UI thread (runInBackground), already scaled to cover the tile at twice
// its size (QImageReader::setScaledSize, so a JPEG is never decoded whole), cropped to
// it and kept in the pixmap cache; the tile shows its placeholder until then. Decodes
// run one at a time, in the order the tiles asked, so a screen full of large pictures
// holds one decode's memory; at most kMaxQueued wait, the oldest (the tiles scrolled past)
// giving way, to be asked again when painted again. A result that arrives after its
// owner is gone is dropped. A picture that cannot be read is remembered as failed.
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

#include <deque>
#include <functional>

namespace velmora::sale_ui {

class PdvTilePictures : public QObject {
 public:
  static constexpr int kMaxQueued = 64;

  // `ready` runs on the UI thread whenever a picture was decoded or failed (the tiles
  // repaint then).
  PdvTilePictures(QObject* parent, std::function<void()> ready);

  // The picture of `path` cropped to `box` (device pixel ratio 2) when it is decoded;
  // otherwise a null pixmap, with `failed` telling a picture that could not be read from
  // one still on its way (whose decode this call queues, once).
  QPixmap picture(const QString& path, QSize box, bool* failed);

  // The decode itself, safe on any thread: the picture at `path` covering box * 2, cropped
  // to it from the centre; a null image when the file is not a readable picture.
  static QImage decode(const QString& path, QSize box);

 private:
  struct Wanted {
    QString path;
    QSize box;
    QString key;
  };
  void startNext();

  std::function<void()> _ready;
  std::deque<Wanted> _queue;
  QSet<QString> _queued;  // keys queued or decoding
  QSet<QString> _failed;
  bool _decoding = false;
};

}  // namespace velmora::sale_ui
