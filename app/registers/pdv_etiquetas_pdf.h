#pragma once
// PdvEtiquetasPdf: shelf labels as one PDF. Each label holds the product's name, its
// price, a Code 128 barcode of its GTIN (else of its internal code) and that code as
// text. Label-printer formats make one page of exactly the label's size per label; the
// A4 format puts 24 labels (8 rows of 3) on each sheet. No state; no printing here.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

namespace pdf {
class Writer;
}

// One product's label and how many copies of it.
struct EtiquetaItem {
  std::string name;
  std::string sku;
  std::string barcode;
  int64_t priceCents = 0;
  int64_t quantity = 1;
};

// A label size in millimetres; `a4Sheet` puts the labels on A4 sheets of 8 x 3.
struct EtiquetaFormato {
  std::string label;
  double widthMm = 0;
  double heightMm = 0;
  bool a4Sheet = false;

  // Narrower than 50 mm: smaller texts, barcode and margins.
  bool small() const { return widthMm < 50; }
  // The five formats offered, in order; the second is the default.
  static const std::vector<EtiquetaFormato>& all();
  // The format labelled `label`; an argument error for an unknown label.
  static const EtiquetaFormato& byLabel(const std::string& label);
};

class PdvEtiquetasPdf {
 public:
  static constexpr int kMaxLabels = 500;
  static constexpr int kPerSheet = 24;

  // The document's bytes. Argument errors, nothing built: "Selecione pelo menos um
  // produto.", "O lote deve conter de 1 a 500 etiquetas." (a total outside 1..500 or an
  // item below 1), "Produto <name>: sem GTIN ou codigo interno imprimivel.".
  static std::string gerar(const std::vector<EtiquetaItem>& items, const EtiquetaFormato& format);

  // What the item's barcode encodes: its GTIN, else its sku, each reduced to printable
  // ASCII and used when 1 to 35 characters long; else the argument error above.
  static std::string codigoBarras(const EtiquetaItem& item);

  // The text without any character outside printable ASCII (space to tilde), trimmed.
  static std::string _ascii(const std::string& text);

  // "R$ 1234,56" (no thousands separators).
  static std::string priceText(int64_t cents);

  // Draws one label with its top left corner at (x, top), in points from the top left of
  // the page.
  static void _etiqueta(pdf::Writer& writer, const EtiquetaItem& item, const EtiquetaFormato& format, double x,
                        double top);
};

}  // namespace velmora
