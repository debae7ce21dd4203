#pragma once
// Icons drawn in code in one colour. Every family here is laid down by one routine: a
// drawing on a square grid (24 x 24 unless said otherwise) fitted to the icon, with a pen
// of round caps and joins and no brush.
#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

#include "app/ui/pdv_menu_icon.h"

class QLabel;
class QPainter;
class QPen;
class QRectF;
class QWidget;

namespace velmora::ui {

// ---- The painter ----------------------------------------------------------------

// `width` grid units wide in `color`, with round caps and joins.
QPen pdvIconPen(const QColor& color, double width = 2.0);
// Paints `draw` on a `grid` x `grid` grid fitted to `box`, antialiased, with `pen` and no
// brush; the painter's state is as before afterwards.
void pdvPaintOnGrid(QPainter& g, const QRectF& box, const QPen& pen, const std::function<void(QPainter&)>& draw,
                    double grid = 24);
// A transparent `size` x `size` pixmap at device pixel ratio `dpr` holding `draw` painted
// on the grid over the whole of it.
QPixmap pdvGridPixmap(int size, double dpr, const QPen& pen, const std::function<void(QPainter&)>& draw,
                      double grid = 24);
// An icon drawn by `draw` on the 24 x 24 grid with a round 2-unit pen of `color`, at 1x
// and 2x.
QIcon pdvDrawnIcon(const QColor& color, int size, const std::function<void(QPainter&)>& draw);

// ---- The start screens and the design elements ------------------------------------

enum class PdvIconKind {
  Login,
  PersonAdd,
  Person,
  Lock,
  Eye,
  EyeOff,
  Building,
  Info,
  Error,
  Shield,
  Keyboard,
  Support,
  Logout,
  Check,
  PersonOff,  // the person crossed out: an inactive seller
  Refresh     // a circling arrow: read again
};
QIcon pdvIcon(PdvIconKind kind, const QColor& color, int size);
// A label that shows one icon at `size`.
QLabel* pdvIconLabel(PdvIconKind kind, const QColor& color, int size, QWidget* parent = nullptr);

// ---- The workspace frame and its sidebar ----------------------------------------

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

// A box with an arrow leaving it by the top right corner: "in a window of its own"; made
// at 2x only.
QIcon pdvOpenInNewIcon(const QColor& color, int size);

// ---- Lists ----------------------------------------------------------------------

enum class PdvListIcon { Edit, Stock, Filter, FilterFilled, Columns, Previous, Next, Tag };
// Drawn once per kind, colour and size and kept.
QIcon pdvListIcon(PdvListIcon kind, const QColor& color, int size);

// ---- The registers home and the register pages -------------------------------------

// The registers home's tiles (the areas, and the chevron that leads into one) and the
// register pages' actions. Kinds the sidebar or the lists already draw are theirs.
enum class PdvRegisterIcon {
  InventoryBox,
  People,
  Badge,
  DeliveryTruck,
  Lorry,
  Category,
  Chevron,
  Plus,
  Edit,
  SwitchOn,
  SwitchOff,
  Search,
  Refresh
};
// Drawn once per kind, colour and size and kept.
QIcon pdvRegisterIcon(PdvRegisterIcon kind, const QColor& color, int size);

// ---- The sale screens -----------------------------------------------------------

// Drawn on fractions of their size (no 24 grid) with a pen of max(1.5, size / 11) and
// corners of radius 2, at 2x only.
enum class PdvGlyph {
  Search,
  Scanner,
  Box,
  Cart,
  Plus,
  Minus,
  Close,
  Cash,
  Pix,
  Card,
  Client,
  Pause,
  Play,
  Menu,
  Check,
  Split,
  Percent,
  Keyboard,
  Devices,
  Quote,
  Copy,
  Chat,
  Message,
  Printer,
  Receipt,
  Upload
};
QIcon pdvGlyph(PdvGlyph kind, const QColor& color, int size);

// ---- The partner banner ---------------------------------------------------------

enum class PdvBannerIcon { ShopFront, Phone, Chat, Globe };
// Painted into `box` of a painter already in use.
void pdvPaintBannerIcon(QPainter& g, PdvBannerIcon kind, const QRectF& box, const QColor& color);
// At 2x only.
QPixmap pdvBannerIcon(PdvBannerIcon kind, const QColor& color, int size);

// ---- Register page headers --------------------------------------------------------

// At 1x only, each with its own pen: a QR code (1.7, square ends), a box with its lid
// (1.8) and a framed landscape standing for a missing picture (1.6).
enum class PdvHeaderIcon { Qr, Box, Picture };
QPixmap pdvHeaderIcon(PdvHeaderIcon kind, const QColor& color, int size);

}  // namespace velmora::ui
