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
#include "app/registers/pdv_etiquetas_model.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string textOf(const Json& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? "" : PdvClientFiscalData::valueText(*it);
}


constexpr int kRowHeight = 58;
constexpr int kQuantityWidth = 85;

}  // namespace

namespace {

// Paints a row (check box, name, codes and price, "Qtd." with its number field) and
// edits the quantity of a selected product in place.
class EtiquetasDelegate final : public QStyledItemDelegate {
 public:
  EtiquetasDelegate(PdvEtiquetasPage* page, PdvEtiquetasModel* model)
      : QStyledItemDelegate(page), _page(page), _model(model) {}

  static QRect quantityRect(const QRect& row) {
    return QRect(row.right() - 12 - kQuantityWidth, row.top() + (row.height() - 36) / 2, kQuantityWidth, 36);
  }
  static QRect checkRect(const QRect& row) { return QRect(row.left() + 12, row.center().y() - 9, 18, 18); }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {400, kRowHeight}; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto colors = ui::pdvColors();
    const auto& product = _model->product(index);
    const bool on = _page->selected(product.id);
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_HasFocus) painter->fillRect(row, colors.field);
    painter->setPen(colors.border);
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    // Check box.
    const QRect box = checkRect(row);
    painter->setPen(QPen(on ? colors.brand : colors.mutedText, 1.6));
    painter->setBrush(on ? colors.brand : Qt::NoBrush);
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (on) {
      painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->drawPolyline(
          QPolygonF({QPointF(box.left() + 4, box.center().y()), QPointF(box.left() + 7.5, box.bottom() - 4),
                     QPointF(box.right() - 3.5, box.top() + 4.5)}));
    }

    // Texts.
    const QRect quantity = quantityRect(row);
    const int textLeft = box.right() + 14;
    const int textWidth = quantity.left() - 54 - textLeft;
    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(colors.text);
    const QFontMetrics nameMetrics(nameFont);
    painter->drawText(QRect(textLeft, row.top() + 8, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(q(product.name), Qt::ElideRight, textWidth));
    painter->setFont(option.font);
    painter->setPen(colors.mutedText);
    const QString details = QString("Codigo: %1   |   GTIN: %2   |   R$ %3")
                                .arg(q(product.sku), q(product.barcode), reaisFieldText(product.priceCents));
    painter->drawText(QRect(textLeft, row.top() + 30, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(details, Qt::ElideRight, textWidth));

    // "Qtd." and the number field, greyed while the product is not selected.
    painter->setPen(on ? colors.text : colors.mutedText);
    painter->drawText(QRect(quantity.left() - 48, row.top(), 42, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                      "Qtd.");
    painter->setPen(QPen(on ? colors.border : colors.border.darker(110), 1));
    painter->setBrush(on ? colors.field : colors.bar);
    painter->drawRoundedRect(QRectF(quantity).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setPen(on ? colors.text : colors.mutedText);
    painter->drawText(quantity.adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      _page->quantityText(product.id));
    painter->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const std::string id = _model->product(index).id;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      if (quantityRect(option.rect).contains(mouse->position().toPoint())) {
        if (_page->selected(id)) _page->list()->edit(index);
        return true;
      }
      _page->toggle(id);
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Space) {
        _page->toggle(id);
        return true;
      }
    }
    return false;
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName("quantityEditor");
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,6}"), editor));
    editor->setStyleSheet("QLineEdit { padding: 4px 9px; border-radius: 8px; }");
    const std::string id = _model->product(index).id;
    QObject::connect(editor, &QLineEdit::textEdited, _page,
                     [page = _page, id](const QString& text) { page->setQuantityText(id, text); });
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* line = static_cast<QLineEdit*>(editor);
    if (!line->hasFocus() || line->text().isEmpty()) line->setText(index.data(Qt::EditRole).toString());
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(quantityRect(option.rect));
  }

 private:
  PdvEtiquetasPage* _page;
  PdvEtiquetasModel* _model;
};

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
    p.priceCents = price != row.end() && price->is_number() ? price->get<int64_t>() : 0;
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
  _search->setPlaceholderText("Buscar produto / codigo de barras");
  _search->setAccessibleName("Buscar produto / codigo de barras");
  _search->setFixedWidth(285);
  _search->addAction(ui::pdvFrameIcon(ui::PdvFrameIcon::Search, colors.mutedText, 18),
                     QLineEdit::LeadingPosition);
  controls->addWidget(_search);
  _format = new QComboBox(this);
  for (const auto& f : EtiquetaFormato::all()) _format->addItem(q(f.label));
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

  _model = new PdvEtiquetasModel(*this, this);
  _list = new QListView(this);
  _list->setObjectName("labelsList");
  _list->setUniformItemSizes(true);
  _list->setModel(_model);
  _list->setItemDelegate(new EtiquetasDelegate(this, _model));
  _list->setSelectionMode(QAbstractItemView::NoSelection);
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
  filter();
  _search->setFocus();
}

PdvEtiquetasPage::~PdvEtiquetasPage() = default;

PdvEtiquetasPage* PdvEtiquetasPage::open(QWidget* parent, const std::vector<Json>& products,
                                         std::function<std::unique_ptr<PdvPrintPort>(QWidget*)> ports) {
  auto* page = new PdvEtiquetasPage(products, parent, nullptr);
  page->_makePort = std::move(ports);
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->QDialog::open();
  return page;
}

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

std::vector<EtiquetaItem> PdvEtiquetasPage::items() const {
  std::vector<EtiquetaItem> out;
  if (_selection.empty()) return out;
  for (const Product& p : _products)
    if (_selection.count(p.id)) out.push_back({p.name, p.sku, p.barcode, p.priceCents, quantity(p.id)});
  return out;
}

int64_t PdvEtiquetasPage::total() const {
  int64_t sum = 0;
  for (const auto& id : _selection) sum += quantity(id);
  return sum;
}

const EtiquetaFormato& PdvEtiquetasPage::format() const {
  const auto& all = EtiquetaFormato::all();
  const int i = _format ? _format->currentIndex() : 1;
  return all[static_cast<size_t>(i >= 0 && i < static_cast<int>(all.size()) ? i : 1)];
}

void PdvEtiquetasPage::toggle(const std::string& id) {
  if (!_selection.erase(id)) _selection.insert(id);
  _model->rowChanged(id);
  refresh();
}

void PdvEtiquetasPage::setQuantityText(const std::string& id, const QString& text) {
  _quantities[id] = text;
  refresh();
}

void PdvEtiquetasPage::selectFiltered() {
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
  _print->setEnabled(!_generating && sum != 0);
  _preview->setEnabled(!_generating && sum != 0);
}

void PdvEtiquetasPage::setGenerating(bool on) {
  _generating = on;
  refresh();
}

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
  if (_generating) return;
  setGenerating(true);
  auto batch = items();
  const EtiquetaFormato chosen = format();
  runInBackground(
      this, [batch = std::move(batch), chosen] { return PdvEtiquetasPdf::gerar(batch, chosen); },
      [this, toPreview, chosen](std::string bytes) {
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
  job.requested = chosen.a4Sheet ? pdf::PageFormat{pdf::mm(210), pdf::mm(297)}
                                 : pdf::PageFormat{pdf::mm(chosen.widthMm), pdf::mm(chosen.heightMm)};
  // The bytes are ready: the same document whatever page the printer reports.
  job.layout = [bytes](const pdf::PageFormat&) { return bytes; };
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
  connect(printButton, &QPushButton::clicked, dialog, [this, bytes, chosen] { sendToPrinter(bytes, chosen); });
  row->addWidget(printButton);
  layout->addLayout(row);
  connect(dialog, &QDialog::finished, this, [this] {
    _previewDialog = nullptr;
    setGenerating(false);
  });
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
