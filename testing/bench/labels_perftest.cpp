// labels_perftest: shelf labels. 500 labels on 50 x 30 mm (500 pages) and 500 on A4 (21
// sheets), each built with the fonts embedded (goal 1 s each, each font embedded once);
// the labels page over 50,000 products opened and shown (goal 1 s) and a keystroke in its
// search that filters and repaints (goal 16 ms). Offscreen; reports the best and the
// median of several runs as JSON.
//
//   QT_QPA_PLATFORM=offscreen build/bin/labels_perftest
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/printing/pdv_print_port.h"
#include "app/registers/pdv_etiquetas_page.h"
#include "app/registers/pdv_etiquetas_pdf.h"
#include "perf_report.h"

namespace {

using namespace velmora;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// How many times a font file is embedded (one FontFile2 stream per embedded TrueType font).
int embeddedFonts(const std::string& pdf) {
  int n = 0;
  for (size_t at = pdf.find("/FontFile2"); at != std::string::npos; at = pdf.find("/FontFile2", at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Json report = Json::object();

  // 50 items of 10 copies each: 500 labels with 50 different codes.
  std::vector<EtiquetaItem> items;
  for (int i = 0; i < 50; ++i)
    items.push_back({"Produto de teste numero " + std::to_string(i) + " com nome comprido para quebrar",
                     "SKU-" + std::to_string(i), i % 2 ? "789100031550" + std::to_string(i % 10) : "", 199 + i, 10});
  for (const auto* label : {"50 x 30 mm (termica)", "A4 - 24 etiquetas (3 colunas)"}) {
    std::vector<double> runs;
    std::string bytes;
    for (int run = 0; run < 5; ++run) {
      runs.push_back(timed([&] { bytes = PdvEtiquetasPdf::gerar(items, EtiquetaFormato::byLabel(label)); }));
    }
    Json one = summary(runs, 1000);
    one["bytes"] = bytes.size();
    one["embedded_font_files"] = embeddedFonts(bytes);
    report[std::string("gerar_500_") + (label[0] == 'A' ? "a4" : "50x30")] = one;
  }

  std::vector<Json> products;
  products.reserve(50000);
  for (int i = 0; i < 50000; ++i) {
    char barcode[16];
    std::snprintf(barcode, sizeof barcode, "789%010d", i);
    products.push_back(Json{{"id", "p" + std::to_string(i)},
                            {"name", "Produto " + std::to_string(i) + " embalagem"},
                            {"sku", "SKU" + std::to_string(i)},
                            {"barcode", barcode},
                            {"price_cents", 100 + i},
                            {"brand_name", "Marca " + std::to_string(i % 40)}});
  }
  PdvPrintSink sink(std::nullopt);
  std::vector<double> opens;
  for (int run = 0; run < 3; ++run) {
    const auto start = Steady::now();
    PdvEtiquetasPage page(products, nullptr, &sink);
    page.show();
    page.repaint();
    opens.push_back(since(start));
  }
  report["page_open_50000"] = summary(opens, 1000);

  PdvEtiquetasPage page(products, nullptr, &sink);
  page.show();
  QTest::qWaitForWindowExposed(&page);
  std::vector<double> keys;
  for (int run = 0; run < 5; ++run) {
    page.searchField()->clear();
    for (QChar c : QString("produto 4")) {
      keys.push_back(timed([&] {
        QTest::keyClick(page.searchField(), c.toLatin1());
        page.list()->viewport()->repaint();
      }));
    }
  }
  report["keystroke_filter_and_repaint_50000"] = summary(keys, 16);
  std::cout << report.dump(2) << std::endl;
  return 0;
}
