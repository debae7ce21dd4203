/*
 * A modal dialog that parses product JSON rows, filters them by search text, lets the user choose
 * products and quantities, and builds a label PDF in the background for printing or preview. The
 * page owns the products, the visible indexes, the selection and the typed quantities, and it
 * serves as the model's PdvEtiquetasRows. Each state change ends in refresh(), which recomputes
 * the total and the enabled state of the buttons. _generating blocks overlapping runs; it is
 * cleared after printing, on failure, or when the preview dialog finishes.
 */
#include "app/registers/pdv_etiquetas_page.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>

#include "app/common/background.h"
#include "app/printing/pdv_print_port.h"
#include "app/registers/pdv_etiquetas_delegate.h"
#include "app/registers/pdv_etiquetas_model.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A missing key yields an empty string.
std::string textOf(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? "" : PdvClientFiscalData::valueText(*it);
}

}  // namespace


PdvEtiquetasPage::PdvEtiquetasPage(const std::vector<Json>& products, QWidget* parent, PdvPrintPort* port)
    : QDialog(parent), _port(port) {
  const auto colors = ui::pdvColors();
  setWindowTitle("Imprimir etiquetas de produtos");
  setModal(true);
  resize(910, 690);

  _products.reserve(products.size());
  for (const Json& row : products) {
    Product p;
    p.id = textOf(row, "id");
    p.name = textOf(row, "name");
    p.sku = textOf(row, "sku");
    p.barcode = textOf(row, "barcode");
    auto price = row.find("price_cents");
    // A missing or non-numeric price becomes 0.
    p.priceCents = price != row.end() && price->is_number() ? price->get<int64_t>() : 0;
    // Fields are joined by newlines, so a needle typed in the single-line search box cannot match
    // across two fields. Both this text and the needle are lower case, so the match ignores case.
    p.searchText = QString(q(p.name) + QChar('\n') + q(p.sku) + QChar('\n') + q(p.barcode) + QChar('\n') +
                           q(textOf(row, "brand_name")))
                       .toLower();
    _products.push_back(std::move(p));
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(18, 14, 18, 14);
  outer->setSpacing(10);

  auto* header = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(ui::pdvHeaderIcon(ui::PdvHeaderIcon::Qr, colors.brand, 28));
  header->addWidget(icon);
  auto* title = new QLabel(windowTitle(), this);
  title->setFont(ui::pdvFont(19, 800));
  header->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setText("✕");
  close->setToolTip("Fechar");
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  outer->addLayout(header);

  auto* controls = new QHBoxLayout();
  _search = new QLineEdit(this);
  ui::pdvTakesCodes(_search);
  _search->setPlaceholderText("Buscar produto / codigo de barras");
  _search->setAccessibleName("Buscar produto / codigo de barras");
  _search->setFixedWidth(285);
  _search->addAction(ui::pdvFrameIcon(ui::PdvFrameIcon::Search, colors.mutedText, 18),
                     QLineEdit::LeadingPosition);
  controls->addWidget(_search);
  _format = new QComboBox(this);
  for (const auto& f : EtiquetaFormato::all()) _format->addItem(q(f.label));
  // Index 1 is also the fallback that format() uses.
  _format->setCurrentIndex(1);
  controls->addWidget(_format);
  _total = new QLabel(this);
  _total->setFont(ui::pdvFont(14, 700));
  controls->addWidget(_total, 1, Qt::AlignRight | Qt::AlignVCenter);
  outer->addLayout(controls);

  auto* actions = new QHBoxLayout();
  auto* selectAll = new QPushButton("Selecionar itens filtrados", this);
  ui::setPdvRole(selectAll, "outlined");
  connect(selectAll, &QPushButton::clicked, this, &PdvEtiquetasPage::selectFiltered);
  actions->addWidget(selectAll);
  auto* clear = new QPushButton("Limpar selecao", this);
  ui::setPdvRole(clear, "outlined");
  connect(clear, &QPushButton::clicked, this, &PdvEtiquetasPage::clearSelection);
  actions->addWidget(clear);
  actions->addStretch(1);
  outer->addLayout(actions);

  // The model reads from this page, so it must exist before filter() runs.
  _model = new PdvEtiquetasModel(*this, this);
  _list = new QListView(this);
  _list->setObjectName("labelsList");
  _list->setUniformItemSizes(true);
  _list->setModel(_model);
  _list->setItemDelegate(newEtiquetasDelegate(this, _model));
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  // The editor opens only through the delegate's click on a selected field.
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setMouseTracking(true);
  outer->addWidget(_list, 1);

  auto* footer = new QHBoxLayout();
  auto* note = new QLabel(
      "Para impressoras termicas, configure o tamanho do papel no driver do sistema. Em A4, use escala 100% (sem "
      "ajustar a pagina).",
      this);
  note->setWordWrap(true);
  ui::setPdvRole(note, "muted");
  footer->addWidget(note, 1);
  _preview = new QPushButton("Pre-visualizar", this);
  ui::setPdvRole(_preview, "outlined");
  connect(_preview, &QPushButton::clicked, this, &PdvEtiquetasPage::preview);
  footer->addWidget(_preview);
  _print = new QPushButton("Imprimir etiquetas", this);
  ui::setPdvRole(_print, "filled");
  connect(_print, &QPushButton::clicked, this, &PdvEtiquetasPage::print);
  footer->addWidget(_print);
  outer->addLayout(footer);

  connect(_search, &QLineEdit::textChanged, this, &PdvEtiquetasPage::filter);
  connect(_format, &QComboBox::currentIndexChanged, this, &PdvEtiquetasPage::refresh);
  // With an empty needle, every product is shown. This call must come after _model, _total, _print
  // and _preview exist, because refresh uses them.
  filter();
  _search->setFocus();
}

PdvEtiquetasPage::~PdvEtiquetasPage() = default;

// No port is injected here, so port() later builds one through `ports`. The page deletes itself on
// close, and open() returns without waiting for the dialog.
PdvEtiquetasPage* PdvEtiquetasPage::open(QWidget* parent, const std::vector<Json>& products,
                                         std::function<std::unique_ptr<PdvPrintPort>(QWidget*)> ports) {
  auto* page = new PdvEtiquetasPage(products, parent, nullptr);
  page->_makePort = std::move(ports);
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->QDialog::open();
  return page;
}

// An id never typed counts as 1. Text that does not parse fully as an integer counts as 0.
// Examples: "12" gives 12, while "" and "-" both give 0.
int64_t PdvEtiquetasPage::quantity(const std::string& id) const {
  auto it = _quantities.find(id);
  if (it == _quantities.end()) return 1;
  const std::string text = it->second.toStdString();
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty() ? n : 0;
}

QString PdvEtiquetasPage::quantityText(const std::string& id) const {
  auto it = _quantities.find(id);
  return it == _quantities.end() ? QStringLiteral("1") : it->second;
}

// Items follow _products order, not the order of selection, and include chosen products the search
// hides.
std::vector<EtiquetaItem> PdvEtiquetasPage::items() const {
  std::vector<EtiquetaItem> out;
  if (_selection.empty()) return out;
  for (const Product& p : _products)
    if (_selection.count(p.id)) out.push_back({p.name, p.sku, p.barcode, p.priceCents, quantity(p.id)});
  return out;
}

// The total counts hidden chosen products too.
int64_t PdvEtiquetasPage::total() const {
  int64_t sum = 0;
  for (const auto& id : _selection) sum += quantity(id);
  return sum;
}

const EtiquetaFormato& PdvEtiquetasPage::format() const {
  const auto& all = EtiquetaFormato::all();
  // With no combo box, or an out-of-range index such as -1 from an empty combo, the format falls
  // back to index 1.
  const int i = _format ? _format->currentIndex() : 1;
  return all[static_cast<size_t>(i >= 0 && i < static_cast<int>(all.size()) ? i : 1)];
}

void PdvEtiquetasPage::toggle(const std::string& id) {
  // erase returns 0 when the id is absent, and then the id is inserted.
  if (!_selection.erase(id)) _selection.insert(id);
  _model->rowChanged(id);
  refresh();
}

void PdvEtiquetasPage::setQuantityText(const std::string& id, const QString& text) {
  // The raw text is stored. No row change is signalled because the editor already shows the text.
  _quantities[id] = text;
  refresh();
}

void PdvEtiquetasPage::selectFiltered() {
  // Only visible rows are added; any existing choices are kept.
  for (int row : _visible) _selection.insert(_products[static_cast<size_t>(row)].id);
  _model->allRowsChanged();
  refresh();
}

void PdvEtiquetasPage::clearSelection() {
  _selection.clear();
  _model->allRowsChanged();
  refresh();
}

void PdvEtiquetasPage::filter() {
  const QString needle = _search->text().trimmed().toLower();
  _model->reset([&] {
    _visible.clear();
    _visible.reserve(_products.size());
    for (size_t i = 0; i < _products.size(); ++i)
      if (needle.isEmpty() || _products[i].searchText.contains(needle)) _visible.push_back(static_cast<int>(i));
  });
  refresh();
}

void PdvEtiquetasPage::refresh() {
  const int64_t sum = total();
  _total->setText(QString("%1 etiquetas selecionadas").arg(sum));
  _print->setText(_generating ? "Gerando..." : "Imprimir etiquetas");
  // Printing and preview stay disabled while the quantities sum to 0, even when products are
  // chosen.
  _print->setEnabled(!_generating && sum != 0);
  _preview->setEnabled(!_generating && sum != 0);
}

void PdvEtiquetasPage::setGenerating(bool on) {
  _generating = on;
  refresh();
}

// Uses the port given to the constructor if there is one. Otherwise it builds one once through
// _makePort and keeps it in _ownPort, so _makePort must be set whenever no port was given.
PdvPrintPort& PdvEtiquetasPage::port() {
  if (!_port) {
    _ownPort = _makePort(this);
    _port = _ownPort.get();
  }
  return *_port;
}

void PdvEtiquetasPage::fail(const std::string& error) { ui::showPdvSnackBar(this, kFailurePrefix + q(error)); }

void PdvEtiquetasPage::print() { generate(false); }
void PdvEtiquetasPage::preview() { generate(true); }

void PdvEtiquetasPage::generate(bool toPreview) {
  // Ignores a second request while a run is in progress.
  if (_generating) return;
  setGenerating(true);
  // The items and the format are copied before the background run, so edits made during the run do
  // not change this batch.
  auto batch = items();
  const EtiquetaFormato chosen = format();
  runInBackground(
      this, [batch = std::move(batch), chosen] { return PdvEtiquetasPdf::gerar(batch, chosen); },
      [this, toPreview, chosen](std::string bytes) {
        // _generating stays set while the preview is open and is cleared when the preview dialog
        // finishes.
        if (toPreview) {
          showPreview(bytes, chosen);
          return;
        }
        sendToPrinter(bytes, chosen);
        setGenerating(false);
      },
      [this](const std::string& error) {
        fail(error);
        setGenerating(false);
      });
}

void PdvEtiquetasPage::sendToPrinter(const std::string& bytes, const EtiquetaFormato& chosen) {
  PdfPrintJob job;
  job.name = kJobName;
  // An A4 sheet is 210 x 297 mm; otherwise the page takes the label's own size.
  job.requested = chosen.a4Sheet ? pdf::PageFormat{pdf::mm(210), pdf::mm(297)}
                                 : pdf::PageFormat{pdf::mm(chosen.widthMm), pdf::mm(chosen.heightMm)};
  // The bytes are ready: the same document whatever page the printer reports.
  job.layout = [bytes](const pdf::PageFormat&) { return bytes; };
  // Any exception from printing becomes a snack-bar message instead of propagating.
  try {
    port().print(job);
  } catch (...) {
    fail(errorText(std::current_exception()));
  }
}

void PdvEtiquetasPage::showPreview(const std::string& bytes, const EtiquetaFormato& chosen) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName("labelsPreview");
  dialog->setWindowTitle("Pre-visualizar etiquetas");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->resize(900, 680);
  auto* layout = new QVBoxLayout(dialog);
  auto* document = new QPdfDocument(dialog);
  auto* buffer = new QBuffer(dialog);
  // The document and the buffer are parented to the dialog, so they live as long as the view does.
  buffer->setData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  buffer->open(QIODevice::ReadOnly);
  document->load(buffer);
  auto* view = new QPdfView(dialog);
  view->setPageMode(QPdfView::PageMode::MultiPage);
  view->setZoomMode(QPdfView::ZoomMode::FitInView);
  view->setDocument(document);
  layout->addWidget(view, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* printButton = new QPushButton("Imprimir", dialog);
  ui::setPdvRole(printButton, "filled");
  // Resends the same bytes to the printer and leaves the preview open.
  connect(printButton, &QPushButton::clicked, dialog, [this, bytes, chosen] { sendToPrinter(bytes, chosen); });
  row->addWidget(printButton);
  layout->addLayout(row);
  // Closing the preview re-enables the page's buttons.
  connect(dialog, &QDialog::finished, this, [this] {
    _previewDialog = nullptr;
    setGenerating(false);
  });
  // If the PDF cannot be loaded, the user gets a message, the dialog is discarded, and the buttons
  // are re-enabled.
  if (document->status() == QPdfDocument::Status::Error) {
    fail("o documento não pôde ser aberto.");
    dialog->deleteLater();
    setGenerating(false);
    return;
  }
  _previewDialog = dialog;
  dialog->open();
}

}  // namespace velmora
