#pragma once
// Icons of the workspace frame and its sidebar, drawn in code in one colour on a 24 x 24
// grid (the start screens' icons are pdvIcon of pdv_design.h).
#include <QColor>
#include <QIcon>

#include "app/shell/pdv_workspace_tabs.h"

class QLabel;
class QWidget;

namespace velmora::shell {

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
QIcon pdvMenuIcon(PdvMenuIcon kind, const QColor& color, int size);

}  // namespace velmora::shell
