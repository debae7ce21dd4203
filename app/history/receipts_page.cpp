// The coupon history page: its layout, the list and its cards, the import flow, the
// number-range voiding and the period export. The coupon actions are in
// receipt_fiscal_actions.cpp, the detail dialogs in receipt_detail_dialogs.cpp.
#include "app/history/receipts_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/history/coupon_card_delegate.h"
#include "app/history/coupon_history_model.h"
#include "app/history/pdv_address_opener.h"
#include "app/nfce/pdv_inutilizacao_service.h"
#include "app/nfce/pdv_xml_export_service.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_card_buttons.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_menu_icon.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_pickers.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

using namespace ui;

namespace {

QString receiptsText(const std::string& s) { return QString::fromStdString(s); }

// PlainText keeps text that comes from rows, warnings and errors from being read as rich-text
// markup; word wrap lets long messages fit the page width.
QLabel* receiptsLabel(const QString& text, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (role) setPdvRole(label, role);
  return label;
}

// The cards' list: Enter, the menu key or Shift+F10 list the focused card's actions.
class CouponCardList : public QListView {
 public:
  // Uniform item sizes let the view size rows without measuring each card of a page of up to 2,501
  // rows. Selection is off because cards act through their delegate's buttons and this key menu,
  // not through a selected row.
  CouponCardList(ReceiptsPage* page, const ReceiptsPageOptions& options, CouponHistoryModel* model)
      : _page(page), _options(options), _model(model) {
    setObjectName("pdvCouponList");
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Cupons"));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  }

 protected:
  // With no current row, at() gives null and the key goes to the normal list handling. Otherwise
  // the menu lists the enabled actions of the focused card.
  void keyPressEvent(QKeyEvent* e) override {
    const Json* row = _model->at(currentIndex().row());
    if (row && (e->key() == Qt::Key_Menu || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier))) {
      auto* menu = new QMenu(this);
      menu->setObjectName("pdvCouponCardActions");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      // The menu works on a copy of the row and reaches the page through a QPointer, because a
      // reload can reset the model, or the page can go away, while the menu is still open.
      const Json copy = *row;
      QPointer<ReceiptsPage> page(_page);
      // The buttons are computed from the same options and busy state the delegate uses, so
      // disabled actions are left out of the menu instead of being shown greyed.
      for (const CouponCardButton& b : couponCardButtons(copy, _options, _page->busy())) {
        if (!b.enabled) continue;
        const CouponCardAction action = b.action;
        menu->addAction(b.tooltip, this, [page, action, copy] {
          if (page) runCouponCardAction(page, action, copy);
        });
      }
      const QRect card = visualRect(currentIndex());
      // The menu opens at the card's center, or at the viewport's origin when the current index
      // has no visible rectangle.
      menu->popup(viewport()->mapToGlobal(card.isValid() ? card.center() : QPoint()));
      // Making the first entry active lets the keyboard user confirm it with Enter right away.
      if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().front());
      return;
    }
    QListView::keyPressEvent(e);
  }

 private:
  ReceiptsPage* _page;
  const ReceiptsPageOptions& _options;
  CouponHistoryModel* _model;
};

}  // namespace

// Each flag comes from one permission and decides which toolbar buttons and options build()
// creates. The opener and the period picker stay empty here; the page constructor fills in its
// defaults.
ReceiptsPageOptions receiptsPageOptions(const std::string& operatorId,
                                        const std::function<bool(const std::string&)>& can) {
  ReceiptsPageOptions o;
  o.operatorId = operatorId;
  o.canImport = can("receipts.import");
  o.canExport = can("receipts.export");
  o.canCancelFiscal = can("fiscal.cancel");
  o.canInvalidate = can("fiscal.invalidate");
  return o;
}

// ---- the read ----

class ReceiptsPage::LoadView : public PdvReadView {
 public:
  // The previous list stays on screen while a new read runs, so changing page or filter does not
  // blank the page.
  LoadView(PdvPageContext& context, ReceiptsPage* page) : PdvReadView(context, page), _page(page) {
    setObjectName("pdvCouponRead");
    setKeepShownWhileLoading(true);
    setFailurePrefix(QStringLiteral("Não foi possível carregar os cupons: "));
  }

  // Operator, page index and search are copied now, because the read function may run after the
  // page state has changed. The read packs its rows into one immutable shared Rows. The function
  // it returns builds the list from those rows, or a bare QWidget when the page no longer exists.
  void reload() override {
    LocalStore* store = &_page->_services.store();
    const std::string op = _page->_options.operatorId;
    const int64_t pageIndex = _page->_page;
    const std::string search = _page->_search->text().toStdString();
    QPointer<ReceiptsPage> page(_page);
    load([store, op, pageIndex, search, page]() -> std::function<QWidget*()> {
      auto rows = std::make_shared<const coupon_history::Rows>(
          coupon_history::pack(coupon_history::load(*store, op, pageIndex, search)));
      return [page, rows]() -> QWidget* { return page ? page->shownList(rows) : new QWidget; };
    });
  }

 private:
  ReceiptsPage* _page;
};

// ---- the page ----

ReceiptsPage::ReceiptsPage(PdvPageContext& context, AppServices& services, ReceiptsPageOptions options,
                           QWidget* parent)
    : QWidget(parent), _context(context), _services(services), _options(std::move(options)) {
  setObjectName("ReceiptsPage");
  // The page owns the system opener in _systemOpener, and the options keep only its raw pointer,
  // so that pointer lives exactly as long as the page.
  if (!_options.opener) {
    _systemOpener = pdvSystemAddressOpener();
    _options.opener = _systemOpener.get();
  }
  // The default picker asks for a date range, starting 2,592,000 seconds before now and ending
  // today.
  if (!_options.pickPeriod)
    _options.pickPeriod = [](QWidget* over, std::function<void(std::optional<std::pair<QDate, QDate>>)> done) {
      const QDateTime now = QDateTime::currentDateTime();
      PdvDateRangeQuestion q;
      q.objectName = "pdvExportPeriodDialog";
      q.title = QStringLiteral("Exportar XML · ZIP por período");
      q.help = QStringLiteral("Selecione o período de emissão dos XMLs");
      q.confirm = QStringLiteral("Exportar período");
      q.first = QDate(2010, 1, 1);
      q.last = QDate(2100, 1, 1);
      q.start = now.addSecs(-2592000).date();
      q.end = now.date();
      pdvAskDateRange(over, q, std::move(done));
    };
  // _busy must exist before build(), which registers its buttons and checkboxes with it; the model
  // must exist before the first reload hands it rows.
  _busy = new PdvBusy(this);
  _model = new CouponHistoryModel(this);
  build();
  // Each busy change repaints the cards, so their buttons follow the busy state, and redraws the
  // progress bar and the preview buttons.
  _busy->onChange([this](bool) {
    _model->repaintAll();
    redraw();
  });
  redraw();
  _view->reload();
}

ReceiptsPage::~ReceiptsPage() = default;

bool ReceiptsPage::busy() const { return _busy->busy(); }
bool ReceiptsPage::loading() const { return _view->pending(); }

void ReceiptsPage::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(_context.heading(QStringLiteral("Cupons fiscais · histórico")));
  column->addWidget(receiptsLabel(QStringLiteral("Veja as NFC-e emitidas neste PDV e os XMLs históricos importados. Cancelar "
                                           "somente a NFC-e não altera a venda nem o estoque."),
                            "muted"));

  // The toolbar, on two rows so that it fits from 1024 px; a hidden button takes no place.
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  // Both import buttons call select(); the flag picks between the full fiscal import (false) and
  // the products-only import (true).
  if (_options.canImport) {
    first->addWidget(busyButton(QStringLiteral("Importar XML / ZIP"), "pdvCouponImport", "filled", *_busy, this,
                                [this] { select(false); }));
    first->addWidget(busyButton(QStringLiteral("Importar produtos de XML / ZIP"), "pdvCouponImportProducts",
                                "outlined", *_busy, this, [this] { select(true); }));
  }
  if (_options.canInvalidate) {
    first->addWidget(busyButton(QStringLiteral("Inutilizar numeração"), "pdvCouponVoid", "outlined", *_busy, this,
                                [this] { invalidateNumberRange(); }));
    second->addWidget(busyButton(QStringLiteral("Histórico de inutilizações"), "pdvCouponVoidHistory", "outlined",
                                 *_busy, this, [this] { showInvalidationHistory(false); }));
  }
  if (_options.canExport)
    second->addWidget(busyButton(QStringLiteral("Exportar XML · ZIP por período"), "pdvCouponExport", "outlined",
                                 *_busy, this, [this] { exportPeriod(); }));
  // Refresh is a plain button, not a busyButton, so it is not registered with _busy.
  auto* refresh = new QPushButton(QStringLiteral("Atualizar lista"));
  refresh->setObjectName("pdvCouponRefresh");
  setPdvRole(refresh, "text");
  connect(refresh, &QPushButton::clicked, this, [this] { refreshHistory(); });
  second->addWidget(refresh);
  first->addStretch(1);
  second->addStretch(1);
  column->addLayout(first);
  column->addLayout(second);

  // The import options.
  if (_options.canImport) {
    auto* box = new QWidget;
    auto* grid = new QHBoxLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(24);
    // Each checkbox is registered with _busy like the buttons. Its state is read only when an
    // import starts: in bulkImport, and in apply for the confirmed preview.
    auto option = [&](const QString& label, const QString& line, const char* name) {
      auto* cell = new QVBoxLayout;
      cell->setSpacing(2);
      auto* check = new QCheckBox(label);
      check->setObjectName(name);
      _busy->addControl(check);
      cell->addWidget(check);
      cell->addWidget(receiptsLabel(line, "muted"));
      grid->addLayout(cell, 1);
      return check;
    };
    _importProducts = option(QStringLiteral("Cadastrar ou atualizar produtos"),
                             QStringLiteral("Desmarcado: somente histórico fiscal, sem mexer no estoque."),
                             "pdvCouponImportProductsOption");
    _importClients = option(QStringLiteral("Cadastrar clientes identificados"),
                            QStringLiteral("Somente com CPF/CNPJ válido e nome, sem modificar clientes já cadastrados."),
                            "pdvCouponImportClientsOption");
    column->addWidget(new PdvPanel(box, 14));
  }

  _progress = new QProgressBar;
  _progress->setObjectName("pdvCouponBusy");
  // A 0..0 range makes the bar indeterminate, since the work reports no percentage through it.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  column->addWidget(_progress);
  _bulkLine = receiptsLabel(QString(), "muted");
  _bulkLine->setObjectName("pdvCouponBulkLine");
  column->addWidget(_bulkLine);
  _status = receiptsLabel(QString(), "error");
  _status->setObjectName("pdvCouponStatus");
  // Errors can be selected with the mouse, so they can be copied.
  _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(_status);
  _cards = new QWidget;
  _cardsLayout = new QVBoxLayout(_cards);
  _cardsLayout->setContentsMargins(0, 0, 0, 0);
  _cardsLayout->setSpacing(10);
  column->addWidget(_cards);

  auto* listTitle = new QLabel(QStringLiteral("Cupons · emitidos no PDV e importados"));
  listTitle->setFont(pdvFont(17, 700));
  column->addWidget(listTitle);
  // The Voided chip is not a list filter: chooseChip opens the history dialog instead.
  _chips = new PdvChipRow({QString(kCouponChipAll), QString(kCouponChipAuthorized), QString(kCouponChipCancelled),
                           QString(kCouponChipImported), QString(kCouponChipVoided)},
                          [this](const QString& label) { chooseChip(label); });
  _chips->setSelected(_filter);
  column->addWidget(_chips);
  _search = new QLineEdit;
  _search->setObjectName("pdvCouponSearch");
  ui::pdvTakesCodes(_search);
  _search->setPlaceholderText(QStringLiteral("Buscar número, venda ou chave de acesso"));
  _search->setAccessibleName(QStringLiteral("Buscar número, venda ou chave de acesso"));
  _search->setMaxLength(120);
  _search->setClearButtonEnabled(true);
  _search->addAction(pdvFrameIcon(PdvFrameIcon::Search, pdvColors().mutedText, 20), QLineEdit::LeadingPosition);
  // textEdited fires only on user edits, so the setText that setSearch itself may call does not
  // trigger it again.
  connect(_search, &QLineEdit::textEdited, this, [this](const QString& text) { setSearch(text); });
  column->addWidget(_search);
  // The read view comes last: its reload reads _search, and the constructor calls it only after
  // build().
  _view = new LoadView(_context, this);
  column->addWidget(_view, 1);
}

void ReceiptsPage::setStatus(const QString& text) {
  _statusLine = text;
  redraw();
}

// redraw is the only place that syncs the progress bar, the ZIP progress line, the status line and
// the result cards with the page's state fields; every change to those fields must be followed by
// a call to it.
void ReceiptsPage::redraw() {
  _progress->setVisible(busy());
  if (_bulkProgress) {
    const auto& b = *_bulkProgress;
    _bulkLine->setText(QStringLiteral("ZIP: %1 de %2 XMLs | importados: %3 | duplicados: %4 | ignorados: %5")
                           .arg(b.processed)
                           .arg(b.total)
                           .arg(b.imported)
                           .arg(b.duplicates)
                           .arg(b.ignored));
  }
  _bulkLine->setVisible(_bulkProgress.has_value());
  _status->setText(_statusLine);
  _status->setVisible(!_statusLine.isEmpty());

  // The preview and result cards, made anew.
  while (QLayoutItem* item = _cardsLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  auto card = [this](const char* name) {
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* panel = new PdvPanel(content, 14);
    panel->setObjectName(name);
    _cardsLayout->addWidget(panel);
    return lines;
  };
  // At most 10 warnings are listed; the count line above shows how many there are in all.
  auto warnings = [](QVBoxLayout* lines, const std::vector<std::string>& list) {
    for (size_t i = 0; i < list.size() && i < 10; ++i) lines->addWidget(receiptsLabel(QStringLiteral("• ") + receiptsText(list[i]), "muted"));
  };
  if (_preview) {
    QVBoxLayout* lines = card("pdvCouponPreview");
    auto* head = receiptsLabel(QStringLiteral("Prévia: %1 documentos e %2 itens").arg(_preview->drafts.size()).arg(_preview->items()));
    head->setObjectName("pdvCouponPreviewTitle");
    head->setFont(pdvFont(15, 600));
    lines->addWidget(head);
    lines->addWidget(receiptsLabel(QStringLiteral("Produtos únicos identificados no lote: %1").arg(_preview->uniqueProducts())));
    lines->addWidget(receiptsLabel(QStringLiteral("Notas de fornecedores não entram como cupons emitidos."), "muted"));
    lines->addWidget(
        receiptsLabel(QStringLiteral("Esta importação não recria caixa, pagamentos nem movimentações de estoque."), "muted"));
    if (!_preview->warnings.empty()) {
      lines->addWidget(receiptsLabel(QStringLiteral("%1 arquivos ignorados/avisos").arg(_preview->warnings.size())));
      warnings(lines, _preview->warnings);
    }
    auto* buttons = new QHBoxLayout;
    auto* confirm = new QPushButton(QStringLiteral("Confirmar importação"));
    confirm->setObjectName("pdvCouponPreviewConfirm");
    setPdvRole(confirm, "filled");
    // Confirm works only when nothing is running and the preview holds at least one document.
    confirm->setEnabled(!busy() && !_preview->drafts.empty());
    connect(confirm, &QPushButton::clicked, this, [this] { apply(); });
    auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
    cancel->setObjectName("pdvCouponPreviewCancel");
    setPdvRole(cancel, "text");
    cancel->setEnabled(!busy());
    connect(cancel, &QPushButton::clicked, this, [this] { dropPreview(); });
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    lines->addLayout(buttons);
  }
  if (_productSync) {
    QVBoxLayout* lines = card("pdvCouponProductsResult");
    lines->addWidget(receiptsLabel(QStringLiteral("Produtos de notas recebidas: %1 novos, %2 atualizados; conflitos: %3. "
                                            "Saldos de estoque preservados.")
                                 .arg(_productSync->productsCreated)
                                 .arg(_productSync->productsUpdated)
                                 .arg(_productSync->conflicts.size())));
  }
  if (_importResult) {
    const auto& r = *_importResult;
    QVBoxLayout* lines = card("pdvCouponImportResult");
    auto* head = receiptsLabel(QStringLiteral("Importação concluída: %1 documentos novos, %2 já existentes.")
                             .arg(r.documentsImported)
                             .arg(r.duplicates));
    head->setFont(pdvFont(15, 600));
    lines->addWidget(head);
    lines->addWidget(
        receiptsLabel(QStringLiteral("Produtos novos: %1; itens vinculados: %2.").arg(r.productsCreated).arg(r.itemsLinked)));
    lines->addWidget(receiptsLabel(
        QStringLiteral("Clientes criados: %1; clientes encontrados: %2").arg(r.clientsCreated).arg(r.clientsFound)));
    lines->addWidget(receiptsLabel(QStringLiteral("Itens para revisão: %1.").arg(r.itemsWithoutMatch)));
    warnings(lines, r.warnings);
  }
  // With no preview or result card, the empty container takes no space.
  _cards->setVisible(_cardsLayout->count() > 0);
}

// ---- the list ----

QWidget* ReceiptsPage::shownList(std::shared_ptr<const coupon_history::Rows> rows) {
  // The model gets the shared rows plus the current filter and search, and applies them on its
  // side.
  _model->setRows(std::move(rows), _filter.toStdString(), _search->text().toStdString());
  auto* content = new QWidget;
  content->setObjectName("pdvCouponListArea");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* list = new CouponCardList(this, _options, _model);
  list->setModel(_model);
  auto* delegate = newCouponCardDelegate(this, _options, _model);
  list->setItemDelegate(delegate);
  // The list is at least four cards tall, plus 8 px.
  list->setMinimumHeight(delegate->cardHeight() * 4 + 8);
  _list = list;
  // _list forgets the view only if it is still the current one, so a later list is not cleared by
  // an earlier list's destruction.
  connect(list, &QObject::destroyed, this, [this, list] {
    if (_list == list) _list = nullptr;
  });
  column->addWidget(list, 1);
  auto* empty = receiptsLabel(QStringLiteral("Nenhum cupom neste filtro."), "muted");
  empty->setObjectName("pdvCouponEmpty");
  column->addWidget(empty);
  auto* pager = new QWidget;
  pager->setObjectName("pdvCouponPager");
  auto* pagerRow = new QHBoxLayout(pager);
  pagerRow->setContentsMargins(0, 0, 0, 0);
  auto* pagerText = receiptsLabel(receiptsText(coupon_history::pagerText(_page)), "muted");
  pagerText->setObjectName("pdvCouponPagerText");
  pagerRow->addWidget(pagerText, 1);
  if (_page > 0) {
    auto* previous = new QPushButton(QStringLiteral("Anterior"));
    previous->setObjectName("pdvCouponPrevious");
    setPdvRole(previous, "outlined");
    connect(previous, &QPushButton::clicked, this, [this] { previousPage(); });
    pagerRow->addWidget(previous);
  }
  // "Próximos 2.500" appears only when the model reports more rows past this page.
  if (_model->hasMore()) {
    auto* next = new QPushButton(QStringLiteral("Próximos 2.500"));
    next->setObjectName("pdvCouponNext");
    setPdvRole(next, "outlined");
    connect(next, &QPushButton::clicked, this, [this] { nextPage(); });
    pagerRow->addWidget(next);
  }
  column->addWidget(pager);
  _list = list;
  // Which of the three shows follows the filter.
  auto update = [list, empty, pager, this] {
    const bool any = _model->rowCount() > 0;
    list->setVisible(any);
    empty->setVisible(!any);
    pager->setVisible(any && (_model->hasMore() || _page > 0));
  };
  // setFilter resets the model without a new read, so the visibility must follow each reset and
  // not only this first build.
  connect(_model, &QAbstractItemModel::modelReset, content, update);
  update();
  return content;
}

void ReceiptsPage::refreshHistory() { _view->reload(); }

// Voided opens the history of confirmed voidings and restores the previous chip, so it never stays
// selected. Any other chip applies the filter to the loaded rows at once, then reloads from page
// 0, since an offset taken under another filter does not apply.
void ReceiptsPage::chooseChip(const QString& label) {
  if (label == kCouponChipVoided) {
    showInvalidationHistory(true);
    _chips->setSelected(_filter);
    return;
  }
  _filter = label;
  _chips->setSelected(_filter);
  _page = 0;
  _model->setFilter(_filter.toStdString(), _search->text().toStdString());
  refreshHistory();
}

// Called directly with different text, this writes the text back into the field first. Each new
// search starts again at page 0.
void ReceiptsPage::setSearch(const QString& text) {
  if (_search->text() != text) _search->setText(text);
  _page = 0;
  _model->setFilter(_filter.toStdString(), text.toStdString());
  refreshHistory();
}

void ReceiptsPage::previousPage() {
  // Below page 0 there is nothing to go back to.
  if (_page <= 0) return;
  --_page;
  refreshHistory();
}

void ReceiptsPage::nextPage() {
  // Without more rows, a next page would only read an empty offset.
  if (!_model->hasMore()) return;
  ++_page;
  refreshHistory();
}

void ReceiptsPage::copyKey(const Json& row) {
  // The key is trimmed; with a blank key nothing is copied and no snackbar is shown.
  const std::string key = text::trim(jsonFieldText(row, "access_key"));
  if (key.empty()) return;
  QGuiApplication::clipboard()->setText(receiptsText(key));
  showPdvSnackBar(this, QStringLiteral("Chave de acesso copiada."), 4000);
}

// ---- the import ----

void ReceiptsPage::select(bool productsOnly) {
  // A canceled or empty file choice changes nothing on the page.
  if (busy()) return;
  const auto chosen = _services.fileDialogs().chooseFiles(
      this, QStringLiteral("Selecionar XML ou ZIP"), QStringLiteral("XML e ZIP de NF-e / NFC-e"), {"xml", "zip"});
  if (!chosen || chosen->empty()) return;
  selectFiles(productsOnly, *chosen);
}

// A file counts as ZIP when its name after the last backslash ends in ".zip", e.g.
// "C:\lote\notas.zip" → "notas.zip". One ZIP in the choice sends the whole choice down the bulk
// path.
void ReceiptsPage::selectFiles(bool productsOnly, const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty() || busy()) return;
  std::vector<std::string> files;
  bool anyZip = false;
  for (const auto& path : chosen) {
    files.push_back(path.string());
    std::string name = path.string();
    if (const auto cut = name.find_last_of('\\'); cut != std::string::npos) name = name.substr(cut + 1);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) anyZip = true;
  }
  // The page is marked busy and every earlier preview, result and progress is cleared, so only the
  // new run's cards can appear.
  _busy->begin();
  _statusLine.clear();
  _preview.reset();
  _importResult.reset();
  _productSync.reset();
  _bulkProgress.reset();
  _productsOnly = productsOnly;
  redraw();
  QPointer<ReceiptsPage> self(this);
  if (anyZip) {
    // The products-only import does not take ZIPs: busy is released and the user is told to use
    // the full import with the products option.
    if (productsOnly) {
      _busy->end();
      setStatus(QStringLiteral("Para importar produtos de ZIP grande, use Importar XML / ZIP e marque Cadastrar produtos."));
      return;
    }
    const QString text =
        QStringLiteral("Até 250 mil XMLs. Os lotes são gravados sem duplicar chaves.\n\nProdutos: ") +
        (_importProducts->isChecked() ? QStringLiteral("cadastrar/atualizar") : QStringLiteral("não alterar")) +
        QStringLiteral("\nClientes: ") +
        (_importClients->isChecked() ? QStringLiteral("cadastrar por CPF/CNPJ válido") : QStringLiteral("não alterar")) +
        QStringLiteral("\n\nNão recria vendas comerciais, caixa, pagamentos ou estoque.");
    // Busy stays on while the question is open. Only answer 1, the second button "Iniciar
    // importação", starts the import; any other answer releases busy.
    QDialog* ask = pdvAsk(this, QStringLiteral("Importação fiscal em lotes"), text,
                          {QStringLiteral("Voltar"), QStringLiteral("Iniciar importação")},
                          [self, files](int answer) {
                            if (!self) return;
                            if (answer != 1) {
                              self->_busy->end();
                              return;
                            }
                            self->bulkImport(files);
                          });
    if (ask) ask->setObjectName("pdvCouponBulkDialog");
    return;
  }
  // Plain XMLs are only read into a preview; nothing is written until Confirmar importação runs
  // apply().
  const ReceiptImportService* service = &_import;
  runInBackground(
      this, [service, files] { return service->prepareFiles(files); },
      [self](ReceiptImportPreview preview) {
        self->_preview = std::move(preview);
        self->_busy->end();
        self->redraw();
      },
      [self](const std::string& error) {
        if (!self) return;
        self->_busy->end();
        self->setStatus(receiptsText(error));
      });
}

void ReceiptsPage::bulkImport(std::vector<std::string> files) {
  // The options as they stand when the import starts.
  const bool clients = _importClients->isChecked(), products = _importProducts->isChecked();
  LocalStore* store = &_services.store();
  const ReceiptImportService* service = &_import;
  const std::string op = _options.operatorId;
  QPointer<ReceiptsPage> self(this);
  // The service calls report from its own thread. The update is queued to qApp, so progress and
  // redraw change only on the UI thread, and the QPointer drops the update if the page is gone.
  auto report = [self](const ReceiptBulkProgress& progress) {
    QMetaObject::invokeMethod(
        qApp,
        [self, progress] {
          if (!self) return;
          self->_bulkProgress = progress;
          self->redraw();
        },
        Qt::QueuedConnection);
  };
  runInBackground(
      this, [=] { return service->importBulkFiles(*store, clients, products, files, report, op); },
      [self](ReceiptImportResult result) {
        self->_importResult = std::move(result);
        self->_busy->end();
        self->redraw();
        self->refreshHistory();
      },
      [self](const std::string& error) {
        if (!self) return;
        self->_busy->end();
        self->setStatus(receiptsText(error));
      });
}

void ReceiptsPage::apply() {
  // Confirm does nothing without a preview or while another task runs.
  if (!_preview || busy()) return;
  _busy->begin();
  _statusLine.clear();
  redraw();
  const bool productsOnly = _productsOnly;
  const bool clients = _importClients->isChecked(), products = _importProducts->isChecked();
  LocalStore* store = &_services.store();
  const ReceiptImportService* service = &_import;
  const std::string op = _options.operatorId;
  // The worker reads a const shared copy of the preview, so _preview can be reset on the UI thread
  // while the import runs.
  auto preview = std::make_shared<const ReceiptImportPreview>(*_preview);
  QPointer<ReceiptsPage> self(this);
  auto failed = [self](const std::string& error) {
    if (!self) return;
    self->_busy->end();
    self->setStatus(receiptsText(error));
  };
  // _productsOnly was set in selectFiles from the button that started the selection, and it
  // chooses between the product sync and the fiscal batch import.
  if (productsOnly) {
    runInBackground(
        this, [=] { return service->importProductsOnly(*store, op, *preview); },
        [self](ProductXmlSyncResult result) {
          self->_productSync = std::move(result);
          self->_preview.reset();
          self->_busy->end();
          self->redraw();
          self->refreshHistory();
        },
        failed);
    return;
  }
  runInBackground(
      this, [=] { return service->importBatch(*store, clients, products, op, *preview); },
      [self](ReceiptImportResult result) {
        self->_importResult = std::move(result);
        self->_preview.reset();
        self->_busy->end();
        self->redraw();
        self->refreshHistory();
      },
      failed);
}

void ReceiptsPage::dropPreview() {
  // A preview being applied cannot be dropped; its Cancelar button is disabled for the same state.
  if (busy()) return;
  _preview.reset();
  redraw();
}

// ---- voiding ----

void ReceiptsPage::invalidateNumberRange() {
  // The numbering settings are read in the background, and busy is not taken while the form is
  // open. Without settings the user is told to configure numbering first.
  if (busy() || !_options.canInvalidate) return;
  LocalStore* store = &_services.store();
  QPointer<ReceiptsPage> self(this);
  runInBackground(
      this, [store] { return coupon_history::fiscalNumbering(*store); },
      [self](std::optional<Json> settings) {
        if (!settings) {
          self->setStatus(QStringLiteral("Inutilização: Configure a numeração fiscal primeiro."));
          return;
        }
        // Ambiente "1" is shown as PRODUÇÃO; any other value is shown as HOMOLOGAÇÃO.
        const QString environment =
            jsonFieldText(*settings, "ambiente") == "1" ? QStringLiteral("PRODUÇÃO") : QStringLiteral("HOMOLOGAÇÃO");
        const QString serie = receiptsText(jsonFieldText(*settings, "serie"));
        PdvDialogFrame frame = pdvDialogFrame(
            self, pdvFixedWidth({.objectName = "pdvVoidingDialog",
                                 .title = QStringLiteral("Inutilizar lacuna de NFC-e · modelo 65")},
                                540));
        auto* body = new QWidget;
        auto* lines = new QVBoxLayout(body);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(10);
        lines->addWidget(receiptsLabel(QStringLiteral("Série: ") + serie + QStringLiteral(" · Ambiente: ") + environment));
        lines->addWidget(receiptsLabel(QStringLiteral("Próximo número: ") + receiptsText(jsonFieldText(*settings, "next_number"))));
        lines->addWidget(receiptsLabel(
            QStringLiteral("Inutilização é exclusiva de números NÃO UTILIZADOS. Não cancela cupom autorizado, "
                           "rejeitado ou com transmissão pendente. O pedido é transmitido à SEFAZ e fica auditado."),
            "muted"));
        auto numberField = [](const QString& label, const char* name, const QString& value) {
          auto* cell = new QVBoxLayout;
          cell->setSpacing(4);
          cell->addWidget(new QLabel(label));
          auto* edit = new QLineEdit;
          pdvStartWith(edit, value);
          edit->setObjectName(name);
          edit->setInputMethodHints(Qt::ImhDigitsOnly);
          edit->setMaxLength(12);
          edit->setAccessibleName(label);
          cell->addWidget(edit);
          return std::make_pair(cell, edit);
        };
        // The year field starts with the last two digits of the local calendar year, without a
        // leading zero: a year ending in 07 gives "7".
        const int year = int(localCalendarDay(self->_services.clock().now()).year()) % 100;
        auto [yearCell, yearEdit] = numberField(QStringLiteral("Ano (2 dígitos)"), "pdvVoidingYear", QString::number(year));
        lines->addLayout(yearCell);
        auto* range = new QHBoxLayout;
        auto [firstCell, firstEdit] = numberField(QStringLiteral("Número inicial"), "pdvVoidingFirst", QString());
        auto [lastCell, lastEdit] = numberField(QStringLiteral("Número final"), "pdvVoidingLast", QString());
        range->addLayout(firstCell);
        range->addLayout(lastCell);
        lines->addLayout(range);
        lines->addWidget(new QLabel(QStringLiteral("Justificativa (15 a 255 caracteres)")));
        auto* reason = new QPlainTextEdit;
        reason->setObjectName("pdvVoidingReason");
        reason->setAccessibleName(QStringLiteral("Justificativa (15 a 255 caracteres)"));
        reason->setTabChangesFocus(true);
        reason->setFixedHeight(reason->fontMetrics().lineSpacing() * 3 + 24);
        // The reason is capped at 255 code points, counted in UCS-4 so a character outside the BMP
        // counts once. The trimmed text raises textChanged again, but then it is already at 255
        // and is left as is.
        QObject::connect(reason, &QPlainTextEdit::textChanged, reason, [reason] {
          const QString t = reason->toPlainText();
          if (t.toUcs4().size() > 255) reason->setPlainText(QString::fromUcs4(reinterpret_cast<const char32_t*>(t.toUcs4().constData()), 255));
        });
        lines->addWidget(reason);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(body);
        scroll->setMinimumHeight(360);
        frame.column->addWidget(scroll, 1);
        auto* buttons = new QHBoxLayout;
        auto* back = new QPushButton(QStringLiteral("Voltar"));
        setPdvRole(back, "text");
        auto* review = new QPushButton(QStringLiteral("Revisar pedido fiscal"));
        review->setObjectName("pdvVoidingReview");
        setPdvRole(review, "filled");
        buttons->addStretch(1);
        buttons->addWidget(back);
        buttons->addWidget(review);
        frame.column->addLayout(buttons);
        QDialog* dialog = frame.dialog;
        QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
        // The form dialog closes before any checks. Only the invalid-year-or-number refusal is
        // reported at once; any other refusal is reported after the user confirms the destructive
        // question, and then nothing is sent.
        QObject::connect(review, &QPushButton::clicked, dialog,
                         [self, dialog, yearEdit, firstEdit, lastEdit, reason, serie, environment] {
                           const std::string justification = reason->toPlainText().toStdString();
                           const auto form = coupon_history::readVoidingForm(
                               yearEdit->text().toStdString(), firstEdit->text().toStdString(),
                               lastEdit->text().toStdString(), justification);
                           dialog->accept();
                           if (!self) return;
                           if (form.refusal == "Informe ano e números válidos.") {
                             self->setStatus(QStringLiteral("Inutilização: ") + receiptsText(form.refusal));
                             return;
                           }
                           const QString text =
                               QStringLiteral("Inutilizar definitivamente a faixa %1 a %2 da série %3 no ambiente %4? Só "
                                              "será aceita se não existir cupom reservado ou emitido nessa faixa. Em "
                                              "caso de retorno incerto, NÃO repita o pedido sem consultar a SEFAZ.")
                                   .arg(form.first)
                                   .arg(form.last)
                                   .arg(serie, environment);
                           pdvAskDestructive(self, QStringLiteral("Confirmar inutilização na SEFAZ?"), text,
                                             {QStringLiteral("Cancelar"), QStringLiteral("Confirmar inutilização")},
                                             [self, form, justification](int answer) {
                                               if (!self || answer != 1) return;
                                               if (!form.refusal.empty()) {
                                                 self->setStatus(QStringLiteral("Inutilização: ") + receiptsText(form.refusal));
                                                 return;
                                               }
                                               self->runVoiding(form, justification);
                                             });
                         });
        dialog->open();
        firstEdit->setFocus();
      },
      [self](const std::string& error) {
        if (self) self->setStatus(QStringLiteral("Inutilização: ") + receiptsText(error));
      });
}

// begin() fails when another task is running, and then nothing is sent. The request goes through
// the voiding service with the store, secure storage and engine.
void ReceiptsPage::runVoiding(const coupon_history::VoidingForm& form, const std::string& justification) {
  if (!_busy->begin()) return;
  AppServices* services = &_services;
  const std::string op = _options.operatorId;
  QPointer<ReceiptsPage> self(this);
  runInBackground(
      this,
      [services, form, op, justification] {
        return PdvInutilizacaoService(services->store(), services->secureStorage(), services->engine())
            .request(form.first, form.last, op, justification, form.year);
      },
      [self](std::map<std::string, std::string> result) {
        // The list reloads before the answer is shown. A status equal to kVoidingDone gets the
        // voided title; any other status gets the pending title with the service's message.
        self->refreshHistory();
        const bool voided = result["status"] == status_words::kVoidingDone;
        pdvAsk(self, voided ? QStringLiteral("Faixa inutilizada na SEFAZ") : QStringLiteral("Inutilização pendente de consulta"),
               receiptsText(result["message"]), {QStringLiteral("Fechar")});
        self->_busy->end();
      },
      [self](const std::string& error) {
        if (!self) return;
        self->_busy->end();
        self->setStatus(QStringLiteral("Inutilização: ") + receiptsText(error));
      });
}

// When opened from the Voided chip, confirmedOnly keeps only requests whose status is
// kVoidingDone; the toolbar button shows them all.
void ReceiptsPage::showInvalidationHistory(bool confirmedOnly) {
  AppServices* services = &_services;
  const std::string op = _options.operatorId;
  QPointer<ReceiptsPage> self(this);
  runInBackground(
      this,
      [services, op] {
        return PdvInutilizacaoService(services->store(), services->secureStorage(), services->engine()).history(op);
      },
      [self, confirmedOnly](std::vector<Json> requests) {
        if (confirmedOnly)
          std::erase_if(requests,
                        [](const Json& r) { return jsonFieldText(r, "status") != status_words::kVoidingDone; });
        PdvDialogFrame frame = pdvDialogFrame(
            self, pdvFixedWidth({.objectName = "pdvVoidingHistory", .title = QStringLiteral("Histórico de inutilizações")},
                                610));
        auto* body = new QWidget;
        auto* lines = new QVBoxLayout(body);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(12);
        if (requests.empty()) lines->addWidget(receiptsLabel(QStringLiteral("Nenhuma faixa solicitada."), "muted"));
        for (const Json& r : requests) {
          auto* title = receiptsLabel(QStringLiteral("Série %1 · %2 a %3")
                                    .arg(receiptsText(jsonFieldText(r, "serie")), receiptsText(jsonFieldText(r, "numero_inicial")),
                                         receiptsText(jsonFieldText(r, "numero_final"))));
          title->setObjectName("pdvVoidingEntryTitle");
          title->setFont(pdvFont(14, 600));
          lines->addWidget(title);
          // An empty protocol is shown as "-"; the service's return text goes on its own line,
          // selectable for copying.
          const std::string protocol = jsonFieldText(r, "protocolo");
          auto* subtitle = receiptsLabel(receiptsText(jsonFieldText(r, "status") + " · " + jsonFieldText(r, "ambiente") +
                                      " · Protocolo: " + (protocol.empty() ? "-" : protocol) + "\n" +
                                      jsonFieldText(r, "retorno")),
                                   "muted");
          subtitle->setObjectName("pdvVoidingEntryText");
          subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
          lines->addWidget(subtitle);
        }
        lines->addStretch(1);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(body);
        scroll->setFixedHeight(400);
        frame.column->addWidget(scroll);
        auto* close = new QPushButton(QStringLiteral("Fechar"));
        setPdvRole(close, "filled");
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(close);
        frame.column->addLayout(row);
        QObject::connect(close, &QPushButton::clicked, frame.dialog, &QDialog::accept);
        frame.dialog->open();
        close->setFocus();
      },
      [self](const std::string& error) {
        if (self) self->setStatus(QStringLiteral("Histórico de inutilização: ") + receiptsText(error));
      });
}

// ---- the period export ----

void ReceiptsPage::exportPeriod() {
  // Busy is taken only after a range is picked, so closing the picker leaves the page idle.
  if (busy()) return;
  QPointer<ReceiptsPage> self(this);
  _options.pickPeriod(this, [self](std::optional<std::pair<QDate, QDate>> range) {
    if (!self || !range || !self->_busy->begin()) return;
    LocalStore* store = &self->_services.store();
    const std::string op = self->_options.operatorId;
    // The save question is asked from the service's thread and answered on the UI thread.
    SaveFileChooser onUi = pdvSaveFileChooser(self->_services.fileDialogs(), self);
    QPointer<ReceiptsPage> guard = self;
    // The service calls this chooser from its worker thread. BlockingQueuedConnection runs the
    // question on qApp's thread and waits for it, which is why answer can be captured by
    // reference. If the page is gone, answer stays empty. The chooser must not be called from the
    // UI thread, where a blocking queued call would wait on itself.
    SaveFileChooser chooser = [onUi, guard](const SaveFileRequest& request) {
      std::optional<std::filesystem::path> answer;
      QMetaObject::invokeMethod(
          qApp,
          [&] {
            if (guard) answer = onUi(request);
          },
          Qt::BlockingQueuedConnection);
      return answer;
    };
    const QDate start = range->first, end = range->second;
    runInBackground(
        self, [store, op, chooser, start, end] { return PdvXmlExportService(*store).exportPeriod(start, end, op, chooser); },
        [self](PdvXmlExportService::Result result) {
          // The snackbar appears only when a path came back; without a path busy is released with
          // no message.
          if (result.path)
            showPdvSnackBar(self, QStringLiteral("ZIP exportado: %1 XMLs. Arquivo: %2")
                                      .arg(result.documents)
                                      .arg(receiptsText(result.path->string())));
          self->_busy->end();
        },
        [self](const std::string& error) {
          if (!self) return;
          self->_busy->end();
          self->setStatus(QStringLiteral("Falha no ZIP: ") + receiptsText(error));
        });
  });
}

}  // namespace velmora
