#pragma once
// Test helpers of the printing area (tests only): a PDF read back through poppler-utils
// (pdfinfo, pdftotext, pdffonts, pdftoppm) and zbarimg, as a person would check it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/printing/pdv_print_port.h"
#include "contract/decimal.h"
#include "testkit/testkit.h"

namespace velmora::printing_testing {

// A print port that hands every job to `target`, which the test keeps alive.
class PrintPortRef final : public PdvPrintPort {
 public:
  explicit PrintPortRef(PdvPrintPort& target) : _target(target) {}
  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override { return _target.choose(job); }
  void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) override {
    _target.send(job, target, bytes);
  }

 private:
  PdvPrintPort& _target;
};

struct PdfCheck {
  int pages = 0;
  double width = 0;   // first page, points
  double height = 0;  // first page, points
  std::string text;   // all pages, pdftotext's reading order
  std::string fonts;  // pdffonts' table
};

// A number of a tool's output (a point as decimal sign, whatever the C locale).
inline double toolNumber(const std::string& text) { return contract::parseDecimal(text).value_or(-1); }

inline std::string runTool(const std::string& program, const std::vector<std::string>& args) {
  auto result = testkit::runProcess("/usr/bin/" + program, args);
  EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
  return result.out;
}

inline PdfCheck readPdf(const std::string& bytes) {
  testkit::TempDir dir;
  const auto file = dir / "doc.pdf";
  testkit::writeFile(file, bytes);
  PdfCheck check;
  const std::string info = runTool("pdfinfo", {file.string()});
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) check.pages = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)")))
    check.width = toolNumber(m[1]), check.height = toolNumber(m[2]);
  check.text = runTool("pdftotext", {"-enc", "UTF-8", file.string(), "-"});
  check.fonts = runTool("pdffonts", {file.string()});
  return check;
}

// The text as `pdftotext -layout` places it (columns kept on their lines).
inline std::string layoutText(const std::string& bytes) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "doc.pdf", bytes);
  return runTool("pdftotext", {"-layout", "-enc", "UTF-8", (dir / "doc.pdf").string(), "-"});
}

// Sizes of every page ("w x h" in points, two decimals), in order.
inline std::vector<std::string> pageSizes(const std::string& bytes) {
  testkit::TempDir dir;
  const auto file = dir / "doc.pdf";
  testkit::writeFile(file, bytes);
  const std::string info = runTool("pdfinfo", {"-f", "1", "-l", "100000", file.string()});
  std::vector<std::string> sizes;
  std::regex size(R"(Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
  for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it) {
    sizes.push_back(contract::fixedText(toolNumber((*it)[1]), 2) + " x " + contract::fixedText(toolNumber((*it)[2]), 2));
  }
  return sizes;
}

// The texts of the barcodes zbarimg reads on the first page rendered at 300 dpi; with
// `withType`, each as zbarimg names it ("I2/5:<digits>").
inline std::vector<std::string> barcodes(const std::string& bytes, bool withType = false) {
  testkit::TempDir dir;
  const auto file = dir / "doc.pdf";
  testkit::writeFile(file, bytes);
  runTool("pdftoppm", {"-r", "300", "-f", "1", "-l", "1", "-png", file.string(), (dir / "page").string()});
  std::string png;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().extension() == ".png") png = entry.path().string();
  auto result = testkit::runProcess("/usr/bin/zbarimg", {withType ? "-q" : "--raw", "-q", png});
  std::vector<std::string> out;
  size_t start = 0;
  while (start < result.out.size()) {
    size_t end = result.out.find('\n', start);
    if (end == std::string::npos) end = result.out.size();
    if (end > start) out.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first page rendered at `dpi` (pdftoppm), as PNG bytes.
inline std::string renderPage(const std::string& bytes, int dpi) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "doc.pdf", bytes);
  runTool("pdftoppm", {"-r", std::to_string(dpi), "-f", "1", "-l", "1", "-png", "-singlefile",
                       (dir / "doc.pdf").string(), (dir / "page").string()});
  return testkit::readFile(dir / "page.png");
}

// Occurrences of `needle` in `haystack`.
inline int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace velmora::printing_testing
