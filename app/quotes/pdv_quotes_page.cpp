#include "app/quotes/pdv_quotes_page.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_payment_methods.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/finance/pdv_cnab_page.h"
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/erp_quote_background_sync_production.h"
#include "app/quotes/pdv_erp_quote_share_pdf.h"
#include "app/quotes/pdv_online_quote_store.h"
#include "app/quotes/pdv_quote_cards_model.h"
#include "app/quotes/pdv_quote_completion.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/quotes/pdv_remote_quote_receipt_service.h"
#include "app/store/local_store.h"
#include "app/store/pdv_erp_quote_status.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "contract/atomic_file.h"

namespace velmora {

using namespace ui;
using quotes_page::CardAction;
using quotes_page::CardButton;

namespace {

QString qpage(const std::string& s) { return QString::fromStdString(s); }

constexpr double kPageRollWidth = 283.46456692913387;  // 100 mm: a roll document

// The tenant of the link, or none when the till is not linked; the client is disposed.
std::optional<std::string> linkedTenant(AppServices& services) {
  ErpBridgeProduction erp(services);
  std::optional<Json> link = erp.linkInfo();
  erp.dispose();
  if (!link) return std::nullopt;
  return jsonFieldText(*link, "tenant");
}

bool eitherFlag(AppServices& services) {
  const PdvIntegrationFlags flags = services.integrationModes().current();
  return flags.erp || flags.multicaixa;
}

// Geometry of one card, from its record and the list's width.
struct CardGeometry {
  QRect card;
  int heading = 0, line = 0, total = 0, carrier = -1, note = -1, noteHeight = 0, toggle = 0, items = -1;
  int buttons = 0, erpNote = -1, erpNoteHeight = 0;
  QRect toggleRect;
  std::vector<std::pair<CardButton, QRect>> placed;
};

constexpr int kPad = 16;
constexpr int kItemRow = 40;
constexpr int kButtonHeight = 32;

const QString kErpOriginNote =
    QStringLiteral("Pedido originado no ERP: use Orçamentos ERP Online para receber e emitir a NFC-e.");

int wrappedHeight(const QString& text, int width, const QFont& font) {
  if (text.isEmpty()) return 0;
  return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(40, width), 10000), Qt::TextWordWrap, text).height();
}

}  // namespace

// ---- the cards ----

class QuoteCardDelegate : public QStyledItemDelegate {
 public:
  QuoteCardDelegate(PdvQuotesPage* page, QListView* view) : QStyledItemDelegate(page), _page(page), _view(view) {}

  CardGeometry geometry(const QRect& rect, const Json& record, bool erp, bool open) const {
    CardGeometry g;
    g.card = rect.adjusted(4, 5, -4, -5);
    const int inner = g.card.width() - 2 * kPad;
    int y = g.card.top() + 12;
    g.heading = y;
    y += 24;
    g.line = y;
    y += 22;
    g.total = y;
    y += 32;
    const Json& details = jsonField(record, "details");
    if (!erp && !jsonFieldText(details, "carrier_name").empty()) {
      g.carrier = y;
      y += 22;
    }
    const QString note = erp ? QString() : quote_cards::localStatusNote(record);
    if (!note.isEmpty()) {
      g.note = y;
      g.noteHeight = cachedWrap(note, inner);
      y += g.noteHeight + 6;
    }
    g.toggle = y;
    g.toggleRect = QRect(g.card.left() + kPad - 4, y, std::min(inner, 260), 26);
    y += 30;
    if (open) {
      g.items = y;
      const Json& items = erp ? jsonField(record, "items") : jsonField(details, "items");
      int rows = 0;
      if (items.is_array())
        for (const auto& item : items)
          if (item.is_object()) ++rows;
      y += rows * kItemRow;
      if (!erp && !jsonFieldText(details, "notes").empty())
        y += wrappedHeight(qpage(jsonFieldText(details, "notes")), inner, pdvFont(13)) + 8;
      y += 4;
    }
    // The buttons, left to right, wrapping onto more rows when the card is narrow.
    const std::vector<CardButton> buttons =
        erp ? quotes_page::erpButtons(_page->maySell(), _page->busy())
            : quotes_page::localButtons(record, _page->maySell(), _page->busy());
    g.buttons = y;
    const QFontMetrics fm(pdvFont(13, 600));
    int x = g.card.left() + kPad;
    for (const auto& b : buttons) {
      const int w = fm.horizontalAdvance(qpage(b.text)) + 28;
      if (x + w > g.card.right() - kPad && x > g.card.left() + kPad) {
        x = g.card.left() + kPad;
        y += kButtonHeight + 8;
      }
      g.placed.push_back({b, QRect(x, y, w, kButtonHeight)});
      x += w + 8;
    }
    y += kButtonHeight;
    if (!erp && jsonFieldText(details, "source") == "erp") {
      g.erpNote = y + 8;
      g.erpNoteHeight = cachedWrap(kErpOriginNote, inner);
      y = g.erpNote + g.erpNoteHeight;
    }
    y += 14;
    g.card.setBottom(y);
    return g;
  }

  // Heights are measured once per card and width: a keystroke over thousands of cards only
  // looks them up. The page forgets them when its lists are replaced or a section opens.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    bool erp = false;
    const Json* record = _page->cards().at(index.row(), &erp);
    const int width = std::max(320, _view->viewport()->width());
    if (!record) return {width, 0};
    if (width != _heightsWidth) {
      _heights.clear();
      _heightsWidth = width;
    }
    const bool open = _page->itemsOpen(index.row());
    const auto key = std::make_pair(record, open);
    auto it = _heights.find(key);
    if (it == _heights.end()) {
      const CardGeometry g = geometry(QRect(0, 0, width, 10000), *record, erp, open);
      it = _heights.emplace(key, g.card.bottom() + 5 + 1).first;
    }
    return {width, it->second};
  }
  void forgetHeights() { _heights.clear(); }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    bool erp = false;
    const Json* record = _page->cards().at(index.row(), &erp);
    if (!record) return;
    const PdvPalette c = pdvColors();
    const bool open = _page->itemsOpen(index.row());
    const CardGeometry g = geometry(option.rect, *record, erp, open);
    const int inner = g.card.width() - 2 * kPad;
    const int left = g.card.left() + kPad;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool focused = (option.state & QStyle::State_HasFocus) && _view->hasFocus();
    p->setPen(QPen(focused ? c.brand : c.border, focused ? 2 : 1));
    p->setBrush(c.surface);
    p->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const Json& details = jsonField(*record, "details");
    p->setPen(c.text);
    p->setFont(pdvFont(15, 700));
    QFontMetrics hf(p->font());
    const QString heading = erp ? quote_cards::erpHeading(*record) : quote_cards::localHeading(*record);
    p->drawText(QRect(left, g.heading, inner, 22), Qt::AlignLeft | Qt::AlignVCenter,
                hf.elidedText(heading, Qt::ElideRight, inner));
    p->setFont(pdvFont(13));
    QFontMetrics sf(p->font());
    p->setPen(c.mutedText);
    const QString line = erp ? quote_cards::erpLine(*record) : quote_cards::localLine(*record);
    p->drawText(QRect(left, g.line, inner, 20), Qt::AlignLeft | Qt::AlignVCenter,
                sf.elidedText(line, Qt::ElideRight, inner));
    p->setPen(c.text);
    p->setFont(pdvFont(22, 700));
    const int64_t total = erp ? quotes_page::erpCardTotal(*record) : jsonFieldInteger(details, "total_cents");
    p->drawText(QRect(left, g.total, inner, 30), Qt::AlignLeft | Qt::AlignVCenter,
                qpage(PdvQuoteService::money(total)));
    p->setFont(pdvFont(13));
    if (g.carrier >= 0) {
      p->setPen(c.text);
      p->drawText(QRect(left, g.carrier, inner, 20), Qt::AlignLeft | Qt::AlignVCenter,
                  sf.elidedText(QStringLiteral("Transportadora: ") + qpage(jsonFieldText(details, "carrier_name")),
                                Qt::ElideRight, inner));
    }
    if (g.note >= 0) {
      p->setPen(c.mutedText);
      p->drawText(QRect(left, g.note, inner, g.noteHeight), Qt::TextWordWrap, quote_cards::localStatusNote(*record));
    }
    // The item section's heading: a chevron and the count.
    p->setPen(QPen(c.brand, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF m(left + 6, g.toggle + 13);
    if (open) {
      p->drawLine(m + QPointF(-5, -3), m + QPointF(0, 2));
      p->drawLine(m + QPointF(0, 2), m + QPointF(5, -3));
    } else {
      p->drawLine(m + QPointF(-2, -5), m + QPointF(3, 0));
      p->drawLine(m + QPointF(3, 0), m + QPointF(-2, 5));
    }
    p->setFont(pdvFont(13, 600));
    p->setPen(c.brand);
    p->drawText(QRect(left + 18, g.toggle, inner - 18, 26), Qt::AlignLeft | Qt::AlignVCenter,
                quote_cards::itemsHeading(*record, erp));
    if (open) {
      const Json& items = erp ? jsonField(*record, "items") : jsonField(details, "items");
      int y = g.items;
      QFontMetrics bf(pdvFont(13, 600));
      if (items.is_array())
        for (const auto& item : items) {
          if (!item.is_object()) continue;
          QString right;
          if (!erp) right = qpage(reais(jsonFieldInteger(item, "total_cents")));
          const int rightWidth = right.isEmpty() ? 0 : bf.horizontalAdvance(right) + 12;
          p->setFont(pdvFont(13, 600));
          p->setPen(c.text);
          p->drawText(QRect(left + 18, y, inner - 18 - rightWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      bf.elidedText(quote_cards::itemTitle(item, erp ? "product_code" : "sku"), Qt::ElideRight,
                                    inner - 18 - rightWidth));
          if (!right.isEmpty()) p->drawText(QRect(left, y, inner, 20), Qt::AlignRight | Qt::AlignVCenter, right);
          p->setFont(pdvFont(13));
          p->setPen(c.mutedText);
          p->drawText(QRect(left + 18, y + 18, inner - 18, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      quote_cards::itemSubtitle(item));
          y += kItemRow;
        }
      if (!erp && !jsonFieldText(details, "notes").empty()) {
        p->setPen(c.text);
        p->setFont(pdvFont(13));
        const QString notes = qpage(jsonFieldText(details, "notes"));
        p->drawText(QRect(left + 18, y + 4, inner - 18, wrappedHeight(notes, inner, pdvFont(13))), Qt::TextWordWrap,
                    notes);
      }
    }
    // The buttons; the one the keyboard points at is outlined thicker on the current card.
    const bool current = option.state & QStyle::State_HasFocus;
    p->setFont(pdvFont(13, 600));
    int i = 0;
    for (const auto& [button, r] : g.placed) {
      const bool on = button.enabled;
      const bool keyed = current && _view->hasFocus() && i == _page->keyboardButton();
      const QColor ink = on ? c.brand : c.mutedText;
      if (button.primary) {
        p->setPen(Qt::NoPen);
        QColor fill = on ? c.brand : c.border;
        p->setBrush(fill);
        p->drawRoundedRect(QRectF(r), 8, 8);
        p->setPen(on ? QColor(Qt::white) : c.mutedText);
      } else {
        p->setPen(QPen(ink, 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p->setPen(ink);
      }
      p->drawText(r, Qt::AlignCenter, qpage(button.text));
      if (keyed) {
        p->setPen(QPen(c.text, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(-3, -3, 3, 3), 10, 10);
      }
      ++i;
    }
    if (g.erpNote >= 0) {
      p->setFont(pdvFont(13));
      p->setPen(c.mutedText);
      p->drawText(QRect(left, g.erpNote, inner, g.erpNoteHeight), Qt::TextWordWrap, kErpOriginNote);
    }
    p->restore();
  }

  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    bool erp = false;
    const Json* record = _page->cards().at(index.row(), &erp);
    if (!record) return false;
    const CardGeometry g = geometry(option.rect, *record, erp, _page->itemsOpen(index.row()));
    const QPoint at = mouse->position().toPoint();
    if (g.toggleRect.contains(at)) {
      _page->toggleItems(index.row());
      return true;
    }
    for (const auto& [button, r] : g.placed)
      if (r.contains(at)) {
        _page->press(index.row(), button.action);
        return true;
      }
    return false;
  }

  void widthChanged() { _wrapCache.clear(); }

 private:
  int cachedWrap(const QString& text, int width) const {
    const QString key = QString::number(width) + QLatin1Char('|') + text;
    auto it = _wrapCache.find(key);
    if (it != _wrapCache.end()) return *it;
    const int h = wrappedHeight(text, width, pdvFont(13));
    _wrapCache.insert(key, h);
    return h;
  }

  PdvQuotesPage* _page;
  QListView* _view;
  mutable QHash<QString, int> _wrapCache;
  mutable std::map<std::pair<const Json*, bool>, int> _heights;
  mutable int _heightsWidth = -1;
};

// The list: arrows move between cards, Left and Right between the current card's buttons,
// Enter presses that button, Space opens or closes the item section, the menu key (or
// Shift+F10) lists the card's buttons.
class QuoteCardList : public QListView {
 public:
  explicit QuoteCardList(PdvQuotesPage* page) : _page(page) {}
  QuoteCardDelegate* delegate = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const int row = currentIndex().row();
    const auto buttons = _page->cardButtons(row);
    if (row >= 0 && !buttons.empty()) {
      if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) {
        const int step = e->key() == Qt::Key_Left ? -1 : 1;
        _page->setKeyboardButton(std::clamp(_page->keyboardButton() + step, 0, int(buttons.size()) - 1));
        return;
      }
      if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        const int k = std::clamp(_page->keyboardButton(), 0, int(buttons.size()) - 1);
        _page->press(row, buttons[size_t(k)].action);
        return;
      }
      if (e->key() == Qt::Key_Space) {
        _page->toggleItems(row);
        return;
      }
      if (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier)) {
        auto* menu = new QMenu(this);
        menu->setObjectName("pdvCardActions");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<PdvQuotesPage> page(_page);
        for (const auto& b : buttons) {
          QAction* a = menu->addAction(qpage(b.text), this, [page, row, action = b.action] {
            if (page) page->press(row, action);
          });
          a->setEnabled(b.enabled);
        }
        const QRect card = visualRect(currentIndex());
        menu->popup(viewport()->mapToGlobal(card.isValid() ? card.center() : QPoint()));
        return;
      }
    }
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(e);
    if (currentIndex() != before) _page->setKeyboardButton(0);
  }
  void resizeEvent(QResizeEvent* e) override {
    if (delegate) delegate->widthChanged();
    QListView::resizeEvent(e);
    doItemsLayout();
  }

 private:
  PdvQuotesPage* _page;
};

// ---- the page ----

PdvQuotesPage::PdvQuotesPage(AppServices& services, std::string operatorId, bool maySell, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operatorId(std::move(operatorId)),
      _maySell(maySell),
      _model(std::make_unique<PdvQuoteCardsModel>()) {
  setObjectName("pdvQuotesPage");
  _busy = new PdvBusy(this);
  const PdvPalette colors = pdvColors();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(10);

  // Title bar: back, title, the two pages, the refresh control.
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("quotesBack");
  setPdvRole(back, "text");
  connect(back, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  bar->addWidget(back);
  auto* title = new QLabel(QStringLiteral("Orçamentos"));
  title->setObjectName("quotesTitle");
  setPdvRole(title, "title");
  bar->addWidget(title);
  bar->addStretch(1);
  auto* online = new QPushButton(QStringLiteral("Orçamentos ERP Online"));
  online->setObjectName("openErpQuotes");
  setPdvRole(online, "outlined");
  connect(online, &QPushButton::clicked, this, [this] { openErpQuotesPage(); });
  bar->addWidget(online);
  auto* cnab = new QPushButton(QStringLiteral("Boletos / CNAB"));
  cnab->setObjectName("openCnab");
  setPdvRole(cnab, "outlined");
  connect(cnab, &QPushButton::clicked, this, [this] { openCnabPage(); });
  bar->addWidget(cnab);
  _refresh = new QToolButton;
  _refresh->setObjectName("sync_erp_quotes");
  _refresh->setToolTip(QStringLiteral("Atualizar orçamentos locais e ERP"));
  _refresh->setAccessibleName(QStringLiteral("Atualizar orçamentos locais e ERP"));
  _refresh->setIcon(pdvIcon(PdvIconKind::Refresh, colors.brand, 22));
  _refresh->setIconSize(QSize(22, 22));
  _refresh->setAutoRaise(true);
  connect(_refresh, &QToolButton::clicked, this, [this] {
    load();
    syncErp();
  });
  bar->addWidget(_refresh);
  column->addLayout(bar);

  // Search and status filter.
  auto* filters = new QHBoxLayout;
  _searchField = new QLineEdit;
  _searchField->setObjectName("quotesSearch");
  _searchField->setPlaceholderText(QStringLiteral("Número, cliente, telefone, CPF/CNPJ ou valor"));
  _searchField->setAccessibleName(QStringLiteral("Número, cliente, telefone, CPF/CNPJ ou valor"));
  _searchField->setClearButtonEnabled(true);
  _searchField->setMinimumHeight(38);
  connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
    _search = text.toStdString();
    refilter();
  });
  filters->addWidget(_searchField, 1);
  _filter = new QComboBox;
  _filter->setObjectName("quotesStatus");
  _filter->setAccessibleName(QStringLiteral("Situação"));
  _filter->addItem(QStringLiteral("Em aberto"), QStringLiteral("aberto"));
  _filter->addItem(QStringLiteral("Pedidos / faturados"), QStringLiteral("convertido"));
  _filter->addItem(QStringLiteral("Cancelados"), QStringLiteral("cancelado"));
  _filter->addItem(QStringLiteral("Todos"), QStringLiteral("todos"));
  _filter->setMinimumHeight(38);
  _filter->setMinimumWidth(200);
  connect(_filter, &QComboBox::currentIndexChanged, this, [this](int) {
    _status = _filter->currentData().toString().toStdString();
    refilter();
  });
  filters->addWidget(_filter);
  column->addLayout(filters);

  _progress = new QProgressBar;
  _progress->setObjectName("quotesProgress");
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  _progress->hide();
  column->addWidget(_progress);
  _warning = new QLabel;
  _warning->setObjectName("quotesErpWarning");
  _warning->setWordWrap(true);
  _warning->setTextFormat(Qt::PlainText);
  // Orange, darker in the light theme so it stays readable on the page.
  _warning->setStyleSheet(pdvLightTheme() ? QStringLiteral("color: #A84300;") : QStringLiteral("color: #FFA040;"));
  _warning->hide();
  column->addWidget(_warning);
  _error = new QLabel;
  _error->setObjectName("quotesLoadError");
  _error->setWordWrap(true);
  _error->setTextFormat(Qt::PlainText);
  setPdvRole(_error, "error");
  _error->hide();
  column->addWidget(_error);

  _area = new QStackedWidget;
  auto* list = new QuoteCardList(this);
  _list = list;
  _list->setObjectName("quotesList");
  _list->setModel(_model.get());
  auto* delegate = new QuoteCardDelegate(this, _list);
  list->delegate = delegate;
  _list->setItemDelegate(delegate);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setFrameShape(QFrame::NoFrame);
  _list->setResizeMode(QListView::Adjust);
  _list->setMouseTracking(true);
  connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex&, const QModelIndex&) { _keyButton = 0; });
  auto* empty = new QLabel(QStringLiteral("Nenhum orçamento neste filtro."));
  empty->setObjectName("quotesEmpty");
  empty->setAlignment(Qt::AlignCenter);
  setPdvRole(empty, "muted");
  _area->addWidget(_list);
  _area->addWidget(empty);
  _area->setCurrentIndex(1);
  column->addWidget(_area, 1);

  _busy->onChange([this](bool) {
    _progress->setVisible(_busy->busy() || _syncing);
    redrawCards();
  });

  // Opening: three reads at once, none waited for.
  load();
  loadErpCache();
  syncErp();
}

PdvQuotesPage::~PdvQuotesPage() = default;

bool PdvQuotesPage::busy() const { return _busy->busy(); }

std::vector<Json> PdvQuotesPage::localQuotes() const { return _local ? _local->records() : std::vector<Json>{}; }
std::vector<Json> PdvQuotesPage::erpQuotes() const { return _erp ? _erp->records() : std::vector<Json>{}; }

void PdvQuotesPage::setSearch(const QString& text) { _searchField->setText(text); }

void PdvQuotesPage::setStatusFilter(const std::string& status) {
  const int i = _filter->findData(qpage(status));
  if (i >= 0) _filter->setCurrentIndex(i);
}

void PdvQuotesPage::refilter() {
  const quotes_page::QuoteQuery query = quotes_page::prepareQuery(_search);
  std::vector<uint32_t> localRows, erpRows;
  if (_local) localRows = _local->filter(query, _status);
  if (_erp) erpRows = _erp->filter(query, _status);
  _keyButton = 0;
  _model->reset(_local, std::move(localRows), _erp, std::move(erpRows));
  _area->setCurrentIndex(_model->rowCount() > 0 ? 0 : 1);
}

void PdvQuotesPage::listsReplaced() {
  // The card heights were measured on records of the lists just replaced.
  static_cast<QuoteCardList*>(_list)->delegate->forgetHeights();
}

void PdvQuotesPage::redrawCards() {
  _list->doItemsLayout();
  _list->viewport()->update();
}

void PdvQuotesPage::showErpWarning(const QString& text) {
  _erpWarning = text;
  _warning->setText(text);
  _warning->setVisible(!text.isEmpty());
}

void PdvQuotesPage::load() {
  const int read = ++_localRead;
  LocalStore* store = &_services.store();
  runInBackground(
      this, [store] { return std::make_shared<const quotes_page::QuoteCardSet>(quotes_page::QuoteCardSet::local(PdvQuoteService(*store).list())); },
      [this, read](std::shared_ptr<const quotes_page::QuoteCardSet> set) {
        if (read != _localRead) return;  // a newer read is under way
        _local = std::move(set);
        listsReplaced();
        _loadError.clear();
        _error->hide();
        refilter();
      },
      [this, read](const std::string& error) {
        if (read != _localRead) return;
        _loadError = qpage(error);
        _error->setText(_loadError);
        _error->show();
      });
}

void PdvQuotesPage::loadErpCache(Done then) {
  const int read = ++_erpRead;
  AppServices* services = &_services;
  runInBackground(
      this,
      [services]() -> std::shared_ptr<const quotes_page::QuoteCardSet> {
        const std::optional<std::string> tenant = linkedTenant(*services);
        if (!tenant) return nullptr;  // not linked: the ERP quotes stay as they were
        return std::make_shared<const quotes_page::QuoteCardSet>(
            quotes_page::QuoteCardSet::erp(VizArezavQuoteStore(services->store()).list(*tenant)));
      },
      [this, read, then](std::shared_ptr<const quotes_page::QuoteCardSet> set) {
        if (read == _erpRead && set) {
          _erp = std::move(set);
          listsReplaced();
          refilter();
        }
        if (then) then();
      },
      [this, read, then](const std::string& error) {
        if (read == _erpRead) showErpWarning(QStringLiteral("Não foi possível ler orçamentos ERP locais: ") + qpage(error));
        if (then) then();
      });
}

void PdvQuotesPage::syncErp() {
  if (_syncing || !eitherFlag(_services)) return;
  _syncing = true;
  _refresh->setEnabled(false);
  _progress->show();
  showErpWarning({});
  AppServices* services = &_services;
  auto finished = [this] {
    _syncing = false;
    _refresh->setEnabled(true);
    _progress->setVisible(_busy->busy());
  };
  runInBackground(
      this, [services] { services->erpQuoteJob().runOnce(true); },
      [this, finished] { loadErpCache(finished); },
      [this, finished](const std::string& error) {
        showErpWarning(QStringLiteral("Orçamentos ERP não atualizados: ") + qpage(error) +
                       QStringLiteral(". Exibindo o último cache válido."));
        finished();
      });
}

void PdvQuotesPage::finish(std::optional<Json> result) {
  if (_done) return;
  _done = true;
  if (_finished) _finished(result);
}

bool PdvQuotesPage::itemsOpen(int row) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  return record && _openItems.count((erp ? "erp:" : "local:") + jsonFieldText(*record, "id")) > 0;
}

void PdvQuotesPage::toggleItems(int row) {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return;
  const std::string key = (erp ? "erp:" : "local:") + jsonFieldText(*record, "id");
  if (!_openItems.erase(key)) _openItems.insert(key);
  redrawCards();
}

void PdvQuotesPage::setKeyboardButton(int index) {
  _keyButton = index;
  _list->viewport()->update();
}

std::vector<CardButton> PdvQuotesPage::cardButtons(int row) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return {};
  return erp ? quotes_page::erpButtons(_maySell, busy()) : quotes_page::localButtons(*record, _maySell, busy());
}

QRect PdvQuotesPage::cardButtonRect(int row, CardAction action) const {
  bool erp = false;
  const Json* record = _model->at(row, &erp);
  if (!record) return {};
  auto* delegate = static_cast<QuoteCardList*>(_list)->delegate;
  const CardGeometry g = delegate->geometry(_list->visualRect(_model->index(row)), *record, erp, itemsOpen(row));
  for (const auto& [button, r] : g.placed)
    if (button.action == action) return r;
  return {};
}

void PdvQuotesPage::press(int row, CardAction action) {
  bool erp = false;
  const Json* found = _model->at(row, &erp);
  if (!found || busy() || _done) return;
  const auto buttons = cardButtons(row);
  const auto it = std::find_if(buttons.begin(), buttons.end(), [action](const CardButton& b) { return b.action == action; });
  if (it == buttons.end() || !it->enabled) return;
  const Json record = *found;  // the card's copy: the lists may be replaced meanwhile
  if (!erp) {
    switch (action) {
      case CardAction::SavePdf:
      case CardAction::Print: {
        const bool print = action == CardAction::Print;
        runAction([this, record, print](Done ok, Failed fail) {
          PdvQuoteCompletion::pdf(this, _services, record, print, ok, fail);
        });
        return;
      }
      case CardAction::Whatsapp:
        runAction([this, record](Done ok, Failed fail) { PdvQuoteCompletion::whatsapp(this, _services, record, ok, fail); });
        return;
      case CardAction::Edit:
        finish(Json{{"edit_quote", jsonFieldText(record, "id")}});
        return;
      case CardAction::Convert:
        runAction([this, record](Done ok, Failed fail) { convertLocal(record, ok, fail); });
        return;
      case CardAction::PrepareNfe55:
        runAction([this, record](Done ok, Failed fail) { prepareLocalNfe55(record, ok, fail); });
        return;
      case CardAction::Cancel:
        runAction([this, record](Done ok, Failed fail) { cancelLocal(record, ok, fail); });
        return;
      case CardAction::ErpEdit:
        return;
    }
    return;
  }
  switch (action) {
    case CardAction::SavePdf:
    case CardAction::Print: {
      const bool print = action == CardAction::Print;
      runAction([this, record, print](Done ok, Failed fail) { erpPdf(record, print, ok, fail); });
      return;
    }
    case CardAction::Whatsapp:
      runAction([this, record](Done ok, Failed fail) { erpWhatsapp(record, ok, fail); });
      return;
    case CardAction::ErpEdit:
      runAction([this, record](Done ok, Failed fail) { erpEdit(record, ok, fail); });
      return;
    case CardAction::PrepareNfe55:
      runAction([this, record](Done ok, Failed fail) { prepareErpNfe55(record, ok, fail); });
      return;
    case CardAction::Convert:
      runAction([this, record](Done ok, Failed fail) { erpConvert(record, ok, fail); });
      return;
    default:
      return;
  }
}

void PdvQuotesPage::runAction(Op op) {
  if (!_busy->begin()) return;
  QPointer<PdvQuotesPage> self(this);
  // Each ends the action once; a completion after the page closed changes nothing.
  auto ended = std::make_shared<bool>(false);
  Done ok = [self, ended] {
    if (!self || *ended) return;
    *ended = true;
    if (!self->_done) self->load();
    self->_busy->end();
  };
  Failed fail = [self, ended](const std::string& error) {
    if (!self || *ended) return;
    *ended = true;
    showPdvErrorSnackBar(self, qpage(error));
    self->_busy->end();
  };
  try {
    op(ok, fail);
  } catch (...) {
    fail(errorText(std::current_exception()));
  }
}

// ---- local quotes ----

void PdvQuotesPage::convertLocal(const Json& quote, Done ok, Failed fail) {
  const std::vector<std::string> keys = quotes_page::paymentKeys(_services.store().companyPreferences());
  if (keys.empty()) return fail("Configure uma forma de pagamento.");
  const Json& details = jsonField(quote, "details");
  const bool freight = jsonFieldInteger(details, "freight_cents") > 0;
  PdvDialogFrame frame = pdvDialogFrame(this, {.objectName = "quoteConvertDialog",
                                               .title = QStringLiteral("Converter orçamento #") +
                                                        qpage(jsonFieldText(quote, "number")) +
                                                        QStringLiteral(" em venda?"),
                                               .minimumWidth = 420,
                                               .maximumWidth = 520});
  auto* total = new QLabel(QStringLiteral("Total: ") +
                           qpage(PdvQuoteService::money(jsonFieldInteger(details, "total_cents"))) +
                           QStringLiteral(". O caixa precisa estar aberto."));
  total->setWordWrap(true);
  frame.column->addWidget(total);
  auto* paymentLabel = new QLabel(QStringLiteral("Pagamento"));
  frame.column->addWidget(paymentLabel);
  auto* payment = new QComboBox;
  payment->setObjectName("quotePayment");
  payment->setAccessibleName(QStringLiteral("Pagamento"));
  for (const auto& k : keys) payment->addItem(qpage(quotes_page::localPaymentLabel(k)), qpage(k));
  payment->setCurrentIndex(payment->findData(qpage(quotes_page::preselectedKey(keys))));
  paymentLabel->setBuddy(payment);
  frame.column->addWidget(payment);
  auto* switchRow = new QHBoxLayout;
  auto* receipt = new PdvSwitch(true);
  receipt->setObjectName("quoteReceiptOnly");
  receipt->setAccessibleName(QStringLiteral("Somente recibo (não fiscal)"));
  receipt->setFocusPolicy(Qt::StrongFocus);
  switchRow->addWidget(receipt);
  auto* switchLabel = new QLabel(QStringLiteral("Somente recibo (não fiscal)"));
  switchRow->addWidget(switchLabel, 1);
  frame.column->addLayout(switchRow);
  if (freight) {
    auto* freightNote = new QLabel(QStringLiteral(
        "Na NFC-e, o valor comercial será lançado como acréscimo, sem alterar o total. Para frete efetivo, confira o "
        "enquadramento fiscal."));
    freightNote->setObjectName("quoteFreightNote");
    freightNote->setWordWrap(true);
    setPdvRole(freightNote, "muted");
    frame.column->addWidget(freightNote);
  }
  auto* note = new QLabel(QStringLiteral("A venda movimentará estoque e caixa e entrará na sincronização com o ERP."));
  note->setWordWrap(true);
  setPdvRole(note, "muted");
  frame.column->addWidget(note);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* backButton = new QPushButton(QStringLiteral("Voltar"));
  backButton->setObjectName("quoteConvertBack");
  setPdvRole(backButton, "text");
  auto* confirm = new QPushButton(QStringLiteral("Confirmar venda"));
  confirm->setObjectName("quoteConvertConfirm");
  setPdvRole(confirm, "filled");
  confirm->setDefault(true);
  buttons->addWidget(backButton);
  buttons->addWidget(confirm);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  connect(backButton, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<PdvQuotesPage> self(this);
  const std::string id = jsonFieldText(quote, "id");
  connect(dialog, &QDialog::finished, this, [self, dialog, payment, receipt, id, ok, fail](int answer) {
    if (!self) return;
    if (answer != QDialog::Accepted) return ok();
    const bool receiptOnly = receipt->isChecked();
    const std::string key = payment->currentData().toString().toStdString();
    (void)dialog;
    if (!self->isVisible()) return ok();
    LocalStore* store = &self->_services.store();
    const std::string actor = self->_operatorId;
    runInBackground(
        self.data(), [store, id, receiptOnly, actor, key] { return PdvQuoteService(*store).convert(id, !receiptOnly, actor, key); },
        [self, receiptOnly, ok](int64_t sale) {
          self->finish(Json{{"sale_number", sale}, {"non_fiscal", receiptOnly}});
          ok();
        },
        fail);
  });
  dialog->open();
  payment->setFocus();
}

void PdvQuotesPage::cancelLocal(const Json& quote, Done ok, Failed fail) {
  const std::string id = jsonFieldText(quote, "id");
  QPointer<PdvQuotesPage> self(this);
  QDialog* ask = pdvAskDestructive(this, QStringLiteral("Cancelar orçamento?"),
                    QStringLiteral("O registro continuará no histórico. Nenhuma venda será criada."),
                    {QStringLiteral("Voltar"), QStringLiteral("Cancelar orçamento")}, [self, id, ok, fail](int answer) {
                      if (!self) return;
                      if (answer != 1) return ok();
                      LocalStore* store = &self->_services.store();
                      const std::string actor = self->_operatorId;
                      runInBackground(
                          self.data(), [store, id, actor] { PdvQuoteService(*store).cancel(id, actor); }, ok, fail);
                    });
  ask->setObjectName("quoteCancelDialog");
}

void PdvQuotesPage::prepareLocalNfe55(const Json& quote, Done ok, Failed fail) {
  if (!_maySell) return fail("Operador sem permissão fiscal.");
  const std::string id = jsonFieldText(quote, "id");
  LocalStore* store = &_services.store();
  const std::string actor = _operatorId;
  QPointer<PdvQuotesPage> self(this);
  runInBackground(
      this, [store, actor, id] { return PdvQuoteNfe55DraftService(*store).prepareLocal(actor, id); },
      [self, ok](Json draft) {
        if (!self || !self->isVisible()) return ok();
        // The draft review and issue dialogs open here once they are part of the app; the
        // draft is stored either way.
        (void)draft;
        ok();
      },
      fail);
}

// ---- ERP quotes ----

void PdvQuotesPage::freshErpQuote(const Json& record, std::function<void(Json)> then, Failed fail) {
  const std::string tenant = jsonFieldText(record, "tenant");
  if (tenant.empty() || !eitherFlag(_services)) return fail("Conecte o PDV ao ERP para executar esta operação.");
  AppServices* services = &_services;
  const std::string id = jsonFieldText(record, "id");
  const std::string revision = jsonFieldText(record, "revision");
  struct Fresh {
    std::vector<Json> list;
    std::optional<Json> entry;
  };
  QPointer<PdvQuotesPage> self(this);
  runInBackground(
      this,
      [services, tenant, id] {
        services->erpQuoteJob().runOnce(true);
        Fresh fresh{VizArezavQuoteStore(services->store()).list(tenant), std::nullopt};
        int found = 0;
        for (const auto& q : fresh.list)
          if (jsonFieldText(q, "id") == id) {
            ++found;
            fresh.entry = q;
          }
        if (found != 1) throwState("Este orçamento não está mais disponível no ERP.");
        return fresh;
      },
      [self, revision, then, fail](Fresh fresh) {
        if (!self) return;
        if (!revision.empty() && jsonFieldText(*fresh.entry, "revision") != revision) {
          ++self->_erpRead;  // this list is newer than any read still on its way
          self->_erp = std::make_shared<const quotes_page::QuoteCardSet>(quotes_page::QuoteCardSet::erp(std::move(fresh.list)));
          self->listsReplaced();
          self->refilter();
          return fail("O orçamento foi alterado no ERP. Confira a versão atualizada.");
        }
        then(std::move(*fresh.entry));
      },
      fail);
}

void PdvQuotesPage::erpPdf(const Json& record, bool print, Done ok, Failed fail) {
  LocalStore* store = &_services.store();
  if (print) {
    std::shared_ptr<PdvPrintPort> port;
    try {
      port = _services.printPorts()(window());
    } catch (...) {
      return fail(errorText(std::current_exception()));
    }
    if (!port) return fail("Impressão indisponível neste computador.");
    const std::string name = "Orçamento ERP #" + jsonFieldText(record, "code");
    printInBackground(
        this, port,
        [store, record, name](PdvPrintPort&) {
          const std::string first = PdvErpQuoteSharePdf(*store).generate(record);
          PdfPrintJob job;
          job.name = name;
          job.requested = PdvQuoteThermalPdf::requestedPrintFormat(first);
          const bool roll = PdvQuoteThermalPdf::printFormat(first).width <= kPageRollWidth;
          job.layout = [store, record, first, roll](const pdf::PageFormat& printer) {
            return roll ? PdvErpQuoteSharePdf(*store).generate(record, std::nullopt, printer) : first;
          };
          return job;
        },
        [ok](bool) { ok(); }, fail);
    return;
  }
  QPointer<PdvQuotesPage> self(this);
  const QString suggested = qpage(quotes_page::erpQuoteFileName(record));
  runInBackground(
      this, [store, record] { return PdvErpQuoteSharePdf(*store).generate(record); },
      [self, suggested, ok, fail](std::string bytes) {
        if (!self) return;
        const auto target = self->_services.fileDialogs().chooseSaveFile(self, QStringLiteral("Salvar PDF"), suggested,
                                                                        QStringLiteral("PDF"), QStringLiteral("pdf"));
        if (!self) return;
        if (!target) return ok();
        runInBackground(
            self.data(),
            [bytes = std::move(bytes), path = *target] {
              const std::string problem = contract::writeFileAtomically(path, bytes, 0644);
              if (!problem.empty()) throwState(problem);
            },
            ok, fail);
      },
      fail);
}

void PdvQuotesPage::erpWhatsapp(const Json& record, Done ok, Failed fail) {
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok, fail](Json fresh) {
        if (!self || !self->isVisible()) return ok();
        LocalStore* store = &self->_services.store();
        const std::string code = jsonFieldText(fresh, "code");
        const std::string money = PdvQuoteService::money(quotes_page::erpCardTotal(fresh));
        PdvWhatsappService::sharePdf(
            self, self->_services, [store, fresh] { return PdvErpQuoteSharePdf(*store).generate(fresh); },
            "Orçamento ERP #" + code + " - Total " + money + ". Documento comercial sem valor fiscal.",
            quotes_page::erpQuoteFileName(fresh), "orçamento ERP #" + code, [ok](bool) { ok(); }, fail, "",
            {{"cliente", jsonFieldText(fresh, "client_name")}, {"numero", code}, {"valor", money}});
      },
      fail);
}

void PdvQuotesPage::erpEdit(const Json& record, Done ok, Failed fail) {
  if (!_maySell) return fail("Operador sem permissão para edição.");
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok](Json fresh) {
        if (!self || !self->isVisible()) return ok();
        // The ERP quote editor opens here once it is part of the app.
        (void)fresh;
        ok();
      },
      fail);
}

void PdvQuotesPage::prepareErpNfe55(const Json& record, Done ok, Failed fail) {
  if (!_maySell) return fail("Operador sem permissão fiscal.");
  QPointer<PdvQuotesPage> self(this);
  AppServices* services = &_services;
  const std::string actor = _operatorId;
  freshErpQuote(
      record,
      [self, services, actor, ok, fail](Json fresh) {
        if (!self) return;
        runInBackground(
            self.data(),
            [services, actor, fresh] {
              const std::optional<std::string> tenant = linkedTenant(*services);
              if (!tenant || *tenant != jsonFieldText(fresh, "tenant"))
                throwState("Orçamento pertence a outra empresa ERP.");
              return PdvQuoteNfe55DraftService(services->store()).prepareErp(actor, fresh, *tenant);
            },
            [self, ok](Json draft) {
              if (!self || !self->isVisible()) return ok();
              // The draft review and issue dialogs open here once they are part of the app.
              (void)draft;
              ok();
            },
            fail);
      },
      fail);
}

void PdvQuotesPage::erpConvert(const Json& record, Done ok, Failed fail) {
  QPointer<PdvQuotesPage> self(this);
  freshErpQuote(
      record,
      [self, ok, fail](Json fresh) {
        if (!self) return;
        if (!PdvErpQuoteStatus::canConvert(fresh))
          return fail(PdvErpQuoteStatus::isLegacyAwaitingApproval(fresh)
                          ? "Este orçamento da rotina antiga do ERP precisa ser aprovado no ERP antes de virar pedido."
                          : "Este documento não é mais um orçamento disponível. Atualize a lista; pedidos não "
                            "aparecem aqui.");
        std::vector<std::string> keys;
        try {
          keys = quotes_page::paymentKeys(self->_services.store().companyPreferences());
        } catch (...) {
          return fail(errorText(std::current_exception()));
        }
        if (keys.empty()) return fail("Configure uma forma de pagamento.");
        const std::string code = jsonFieldText(fresh, "code");
        PdvDialogFrame frame =
            pdvDialogFrame(self, {.objectName = "erpQuoteConvertDialog",
                                  .title = QStringLiteral("Converter orçamento ERP #") + qpage(code) +
                                           QStringLiteral(" em venda?"),
                                  .minimumWidth = 440,
                                  .maximumWidth = 540});
        auto* total = new QLabel(QStringLiteral("Total: ") +
                                 qpage(PdvQuoteService::money(quotes_page::erpCardTotal(fresh))) +
                                 QStringLiteral(". O caixa deve estar aberto e a série fiscal autorizada."));
        total->setWordWrap(true);
        frame.column->addWidget(total);
        auto* payment = new QComboBox;
        payment->setObjectName("erpQuotePayment");
        payment->setAccessibleName(QStringLiteral("Pagamento"));
        for (const auto& k : keys) payment->addItem(qpage(PdvPaymentMethods::label(k)), qpage(k));
        payment->setCurrentIndex(payment->findData(qpage(quotes_page::preselectedKey(keys))));
        payment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        frame.column->addWidget(payment);
        auto* printBox = new QCheckBox(QStringLiteral("Imprimir DANFE NFC-e após autorização"));
        printBox->setObjectName("erpQuotePrintDanfe");
        printBox->setChecked(true);
        frame.column->addWidget(printBox);
        auto* note = new QLabel(QStringLiteral(
            "Esta ação registra pedido, venda e tenta emitir NFC-e real. Se a operação tiver resposta incerta, "
            "consulte o Histórico fiscal antes de repetir."));
        note->setWordWrap(true);
        setPdvRole(note, "muted");
        frame.column->addWidget(note);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* backButton = new QPushButton(QStringLiteral("Voltar"));
        backButton->setObjectName("erpQuoteConvertBack");
        setPdvRole(backButton, "text");
        auto* confirm = new QPushButton(QStringLiteral("Confirmar e emitir"));
        confirm->setObjectName("erpQuoteConvertConfirm");
        setPdvRole(confirm, "filled");
        row->addWidget(backButton);
        row->addWidget(confirm);
        frame.column->addLayout(row);
        QDialog* dialog = frame.dialog;
        QObject::connect(backButton, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
        const std::string id = jsonFieldText(fresh, "id");
        QObject::connect(dialog, &QDialog::finished, self, [self, payment, printBox, id, ok, fail](int answer) {
          if (!self) return;
          if (answer != QDialog::Accepted) return ok();
          const std::string key = payment->currentData().toString().toStdString();
          const bool print = printBox->isChecked();
          AppServices* services = &self->_services;
          const std::string actor = self->_operatorId;
          // The receipt runs off the UI thread; the DANFE's print dialog must not, so the page
          // prints it here once the receipt came back authorised.
          runInBackground(
              self.data(),
              [services, id, actor, key] {
                return PdvRemoteQuoteReceiptService(*services).receiveAndIssue(id, actor, key, false);
              },
              [self, ok, print](Json result) {
                if (!self || !self->isVisible()) return ok();
                if (print && result.value("fiscal_authorized", false) == true)
                  self->printDanfe(jsonFieldText(result, "local_sale_id"));
                const bool authorised = result.value("fiscal_authorized", false) == true;
                PdvDialogFrame shown = pdvDialogFrame(
                    self, {.objectName = "erpQuoteResultDialog",
                           .title = authorised ? QStringLiteral("NFC-e autorizada")
                                               : QStringLiteral("Verificar resultado fiscal"),
                           .minimumWidth = 420,
                           .maximumWidth = 560});
                auto* lines = new QLabel(QStringLiteral("Venda local #") +
                                         qpage(jsonFieldText(result, "local_sale_number")) + QStringLiteral("\n") +
                                         QStringLiteral("Pedido ERP: ") + qpage(jsonFieldText(result, "erp_order_code")) +
                                         QStringLiteral("\n") + QStringLiteral("Situação fiscal: ") +
                                         qpage(jsonFieldText(result, "fiscal_status")) + QStringLiteral("\n") +
                                         qpage(jsonFieldText(result, "message")));
                lines->setObjectName("erpQuoteResultText");
                lines->setTextFormat(Qt::PlainText);
                lines->setWordWrap(true);
                lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                shown.column->addWidget(lines);
                auto* closeRow = new QHBoxLayout;
                closeRow->addStretch(1);
                auto* close = new QPushButton(QStringLiteral("Fechar"));
                close->setObjectName("erpQuoteResultClose");
                setPdvRole(close, "filled");
                closeRow->addWidget(close);
                shown.column->addLayout(closeRow);
                QObject::connect(close, &QPushButton::clicked, shown.dialog, &QDialog::accept);
                QObject::connect(shown.dialog, &QDialog::finished, self, [self, ok](int) {
                  if (!self) return;
                  self->loadErpCache();
                  ok();
                });
                shown.dialog->open();
                close->setFocus();
              },
              fail);
        });
        dialog->open();
        payment->setFocus();
      },
      fail);
}

void PdvQuotesPage::printDanfe(const std::string& saleId) {
  std::shared_ptr<PdvPrintPort> port;
  try {
    port = _services.printPorts()(window());
  } catch (const std::exception& e) {
    showPdvErrorSnackBar(this, QStringLiteral("DANFE não impresso: ") + qpage(e.what()));
    return;
  }
  if (!port) return;
  LocalStore* store = &_services.store();
  QPointer<PdvQuotesPage> self(this);
  printInBackground(
      this, port, [store, saleId](PdvPrintPort& p) { return PdvPrintActions(*store, p).nfceJob(saleId); }, {},
      [self](const std::string& error) {
        if (self) showPdvErrorSnackBar(self, QStringLiteral("DANFE não impresso: ") + qpage(error));
      });
}

// ---- the pages opened from the title bar ----

void PdvQuotesPage::showOver(QWidget* page, const QString& title) {
  PdvDialogFrame frame = pdvDialogFrame(this, {.objectName = "quotesSubpage", .title = title});
  QWidget* top = window();
  frame.dialog->resize(top ? top->size() : QSize(1280, 720));
  auto* row = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("quotesSubpageBack");
  setPdvRole(back, "outlined");
  row->addWidget(back);
  row->addStretch(1);
  frame.column->insertLayout(0, row);
  frame.column->addWidget(page, 1);
  QObject::connect(back, &QPushButton::clicked, frame.dialog, &QDialog::reject);
  frame.dialog->open();
}

void PdvQuotesPage::openErpQuotesPage() {
  // The ERP quotes page opens here once it is part of the app.
}

void PdvQuotesPage::openCnabPage() {
  // The page's actions check the signed-in operator's "settings.manage" themselves.
  showOver(new PdvCnabPage(_services, _operatorId), QStringLiteral("Boletos / CNAB"));
}

}  // namespace velmora
