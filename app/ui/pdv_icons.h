#pragma once
// Icons of the workspace frame and its sidebar, drawn in code in one colour on a 24 x 24
// grid (the start screens' icons are pdvIcon of pdv_design.h).
#include <QColor>
#include <QIcon>

#include <functional>

#include "app/ui/pdv_menu_icon.h"

class QLabel;
class QPainter;
class QWidget;

namespace velmora::ui {

enum class PdvFrameIcon {
  Sun,
  Moon,
  Upload,
  Download,
  Camera,
  Save,
  FoldUp,
  FoldDown,
  Search,
  Blocked,
  CheckCircle,
  Megaphone,
  Gear
};

QIcon pdvFrameIcon(PdvFrameIcon kind, const QColor& color, int size);
// An icon drawn by `draw` on the 24 x 24 grid with a round 2-unit pen of `color`, at 1x
// and 2x: how every icon here is made.
QIcon pdvDrawnIcon(const QColor& color, int size, const std::function<void(QPainter&)>& draw);
QIcon pdvMenuIcon(PdvMenuIcon kind, const QColor& color, int size);

}  // namespace velmora::ui
