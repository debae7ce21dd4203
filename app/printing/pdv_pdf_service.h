#pragma once
// The one PDF layout layer of the app, over libharu. Every PDF the system makes (roll
// documents, A4 documents, reports) is built here from a few elements stacked in a
// column: paragraphs of styled runs (wrapped to the width), rows of cells, rules, gaps,
// images, SVG drawings, QR codes, Code 128 and interleaved 2 of 5 barcodes and tables whose
// heading row repeats on every page.
//
// Units are PDF points (1 mm = 72 / 25.4 pt). Text is UTF-8 here and written in the
// WinAnsi encoding (CP1252), which holds every Portuguese letter; a character outside it
// prints as "?". Page dictionaries are written uncompressed, so the page box reads back as
// "/MediaBox [ 0 0 <w> <h> ]" in plain decimals; page content is compressed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pdf {

constexpr double kPointsPerMm = 72.0 / 25.4;
inline constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }
inline constexpr double toMm(double points) { return points / kPointsPerMm; }

// Page size and margins in points. A height of positive infinity makes the page exactly
// as tall as its content plus the top and bottom margins.
struct PageFormat {
  double width = 0;
  double height = 0;
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;

  static constexpr double kContentHeight = std::numeric_limits<double>::infinity();
  double printableWidth() const { return width - left - right; }
  double printableHeight() const { return height - top - bottom; }
};

// The fonts of a document: TrueType files embedded for regular and bold text (the same
// file may serve both), or, when either path is empty or cannot be loaded, the standard
// Helvetica and Helvetica-Bold.
struct Theme {
  std::string regularFile;
  std::string boldFile;

  bool trueType() const { return !regularFile.empty() && !boldFile.empty(); }
  static Theme standard() { return {}; }
};

struct Color {
  double r = 0, g = 0, b = 0;
  static Color gray(int hex) {
    return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
  }
};

struct TextStyle {
  double size = 8;
  bool bold = false;
  Color color{};
};

enum class Align { Left, Center, Right };

// UTF-8 text in WinAnsi (CP1252) bytes; control characters become blanks, anything the
// encoding lacks (and broken UTF-8) becomes "?".
std::string toWinAnsi(const std::string& utf8);

class Writer;

// An element of a column: measured for a width, then drawn with its top at `top`
// (points from the top of the page).
class Element {
 public:
  virtual ~Element() = default;
  virtual double height(Writer& writer, double width) = 0;
  virtual void draw(Writer& writer, double x, double top, double width) = 0;
};
using ElementPtr = std::shared_ptr<Element>;

struct Run {
  std::string text;
  TextStyle style;
};

// A paragraph of runs wrapped at blanks (a word wider than the line is cut); "\n" breaks
// the line. Lines are 1.2 times the largest size of the paragraph. With `maxLines` above
// 0, the lines after that many are dropped.
ElementPtr paragraph(std::vector<Run> runs, Align align = Align::Left, double spaceAbove = 0, double spaceBelow = 0,
                     int maxLines = 0);
ElementPtr text(const std::string& text, const TextStyle& style, Align align = Align::Left);
// Vertical space.
ElementPtr gap(double height);
// A horizontal rule across the width.
ElementPtr rule(double thickness, double spaceAbove, double spaceBelow, Color color = {});

struct Cell {
  double width = 0;  // 0 or less: an equal share of what the fixed cells and gaps leave
  ElementPtr content;
};
enum class VAlign { Top, Middle, Bottom };
// Cells side by side, `gap` points apart, aligned at the top (or middle, or bottom); as
// tall as the tallest.
ElementPtr row(std::vector<Cell> cells, double gap = 0, VAlign valign = VAlign::Top);

// An encoded image (PNG, JPEG, ... decoded with Qt) scaled to fit a box keeping its
// proportions, centred in the width. Bytes that do not decode draw nothing.
ElementPtr image(const std::string& encoded, double boxWidth, double boxHeight);
// A QR code of the text (UTF-8 bytes, level M), black squares drawn as vectors, `side`
// points square, centred. Throws std::runtime_error when the text cannot be encoded.
ElementPtr qrCode(const std::string& text, double side);
// A Code 128 barcode of the text as vector bars, `width` by `height` points, centred.
// With `quietZones`, the blank margins a scanner needs (ten modules each side) are part
// of `width`, so the bars stop short of its ends. Throws std::runtime_error when the text
// cannot be encoded.
ElementPtr code128(const std::string& text, double width, double height, bool quietZones = false);
// An interleaved 2 of 5 barcode of an even number of ASCII digits (the bank-slip symbol):
// no check character, no text under it, no quiet zone, its bars stretched to exactly
// `width` by `height` points, centred. An argument error when the text is empty, holds
// anything but digits or an odd number of them (zint would add a leading zero).
ElementPtr interleaved2of5(const std::string& digits, double width, double height);

// A path of a filled shape, in points with y from the top of the page.
struct PathOp {
  enum Kind { Move, Line, Curve, Close } kind = Move;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // control points of a cubic curve
  double x = 0, y = 0;                    // end point
};

// A vector drawing read from SVG markup, for the app's own artwork (the bank-slip logo).
// The reader takes the subset that artwork uses: <svg> with a viewBox (or width and
// height), <g> groups, <rect> (x, y, width, height) and <path> with the commands M, L, H,
// V, C and Z (relative forms too), each shape filled with a solid colour (`fill` as #rgb,
// #rrggbb, a few names or "none", inherited from the groups; `fill-rule` nonzero or
// evenodd). Strokes are not drawn; <title>, <desc>, <metadata> and <defs> are skipped.
// Reading fails with an input error: the XML reader's "XML inválido: ..." for markup that
// is not well-formed, "SVG inválido: <what>." for anything outside the subset (another
// root, another element, a transform, a path that does not parse, a size that is not a
// positive number). Markup above 1 MiB is refused before it is parsed.
class SvgPicture {
 public:
  static SvgPicture parse(std::string_view markup);
  // The file's markup read and parsed; a file that cannot be read is a state error
  // "Não foi possível ler o arquivo <path>.".
  static SvgPicture readFile(const std::filesystem::path& file);

  // The viewBox in user units: its origin and size.
  double minX() const;
  double minY() const;
  double width() const;
  double height() const;

  struct Shape {
    std::vector<PathOp> path;  // user units, y downwards
    Color fill;
    bool evenOdd = false;
  };
  const std::vector<Shape>& shapes() const;

 private:
  struct Data;
  std::shared_ptr<const Data> _data;
};
// The drawing scaled to fit `boxWidth` x `boxHeight` keeping its proportions (as tall as the
// scaled drawing), placed in the width by `align`.
ElementPtr svg(const SvgPicture& picture, double boxWidth, double boxHeight, Align align = Align::Left);

// A table: fixed column widths (0 or less: a share of the rest), a heading row drawn on
// a background, cells with padding and a grid. Across pages it breaks between rows and
// repeats its heading row on every page.
struct TableStyle {
  TextStyle text{7.5, false, {}};
  Color headingBackground = Color::gray(0xE9E9E9);
  double padX = 5, padY = 6;
  double grid = 0.6;
  // The heading row's text: none, the body's style in bold; aligned by `headingAlign`.
  std::optional<TextStyle> headingText;
  Align headingAlign = Align::Left;
  // Body cells at the top of their row instead of centred in its height.
  bool bodyAtTop = false;
};
ElementPtr table(std::vector<double> widths, std::vector<std::string> heading,
                 std::vector<std::vector<std::string>> rows, TableStyle style = {});

// A PDF in the making: fonts, pages and drawing primitives.
class Writer {
 public:
  explicit Writer(const Theme& theme);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Whether the theme's TrueType files were loaded (else the standard fonts are used).
  bool trueType() const;
  // Width of UTF-8 text in points.
  double textWidth(const std::string& utf8, const TextStyle& style);
  // Width of text already in WinAnsi bytes.
  double winAnsiWidth(const std::string& bytes, const TextStyle& style);

  // Starts a page; later drawing goes to it.
  void addPage(double width, double height);
  double pageHeight() const;
  // Drawing, with y measured from the top of the page.
  void drawWinAnsi(const std::string& bytes, double x, double baseline, const TextStyle& style);
  void fillRect(double x, double top, double width, double height, Color color);
  void strokeRect(double x, double top, double width, double height, double thickness, Color color);
  // The outline of a rectangle whose corners are quarter circles of `radius` (cubic
  // curves), the radius capped at half the shorter side; 0 gives square corners.
  void strokeRoundedRect(double x, double top, double width, double height, double radius, double thickness,
                         Color color);
  void line(double x1, double y1, double x2, double y2, double thickness, Color color);
  // A closed shape filled by the nonzero rule (or even-odd).
  void fillPath(const std::vector<PathOp>& path, Color color, bool evenOdd = false);
  // Raw 8-bit RGB pixels.
  void drawRgb(const std::string& rgb, int pixelWidth, int pixelHeight, double x, double top, double width,
               double height);

  // The finished document's bytes. Throws std::runtime_error when libharu reported an
  // error at any point.
  std::string save();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// Page content built per page: `page` from 1, `pageCount` the document's total.
using PagePart = std::function<std::vector<ElementPtr>(int page, int pageCount)>;

// One page of `format`'s width whose height is `format.height`, or, when that is
// infinite, the content's height plus the top and bottom margins.
// With `height`, the page's height is put there, and a page taller than the writer
// allows gives empty bytes instead of an error.
std::string singlePage(const Theme& theme, const PageFormat& format, const std::vector<ElementPtr>& body,
                       double* height = nullptr);
// The largest page side the PDF writer accepts, in points (200 inches).
constexpr double kMaxPageSide = 14400;

// A document whose body flows over as many pages of `format` as it needs, breaking
// between elements (and between the rows of a table); `header` and `footer` (either may
// be empty) are drawn on every page and know its number and the page count. Laid out
// twice: once to count the pages, once to draw.
std::string flow(const Theme& theme, const PageFormat& format, const std::vector<ElementPtr>& body,
                 const PagePart& header = {}, const PagePart& footer = {});

}  // namespace velmora::pdf

#include <filesystem>

#include "app/common/save_file_chooser.h"

namespace velmora {

class LocalStore;

// PdvPdfService: a table report (title, column headings, rows of texts) saved as an A4
// PDF file where the operator chooses. No state; reads the company row only.
class PdvPdfService {
 public:
  explicit PdvPdfService(LocalStore& store) : _store(store) {}

  // Proposes relatorio_<title in lower case, blanks as "_">.pdf (safeFileName: a date's
  // slashes as "-"); a cancelled dialog
  // gives none and nothing is laid out or written. Otherwise the file is replaced,
  // flushed, and its path given; a failed write is a state error with the system's text.
  std::optional<std::filesystem::path> saveReport(const std::vector<std::string>& headers,
                                                  const std::vector<std::vector<std::string>>& rows,
                                                  const std::string& title, const SaveFileChooser& chooseFile);
  // The report's bytes, generated at `generatedAt` ("2024-03-09 14:05:07").
  std::string reportPdf(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                        const std::string& title, const std::string& generatedAt);
  static std::string suggestedName(const std::string& title);

 private:
  LocalStore& _store;
};

}  // namespace velmora
