/*
 * Shows the operator's fiscal queue as a filtered list of cards and runs per-card and bulk actions
 * on it: printing, taking rows out of the queue, archiving without an NFC-e, restoring, closing
 * after cStat 217, emission and detail views. Rows are read off the UI thread through the PdvBusy
 * helper, stored in _rows, and redraw rebuilds the model, counters, chips and enabled states from
 * _rows, _selection, _filter, _search, _archivedView and _includeFinal. Each action confirms in a
 * dialog, runs its service call in the background and ends with a message and a reload. A
 * subscription to the batch status keeps the background-transmission panel current. The
 * constructor needs _busy before build, and the widgets from build before redrawBatch and reload.
 */
#include "app/nfce/fiscal_review_page.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/nfce/fiscal_review_card_delegate.h"
#include "app/nfce/fiscal_review_details.h"
#include "app/nfce/fiscal_review_model.h"
#include "app/nfce/fiscal_review_service.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/nfce_preflight.h"
#include "app/store/nfce_queue_record.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/common/money_text.h"
#include "app/platform/app_services.h"
#include "app/nfce/pdv_batch_status.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/store/fiscal_state.h"

namespace velmora {

using namespace ui;
using fiscal_review::CardAction;

namespace {

// Converts a std::string to QString with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
// Footer text under the list, read with fromUtf8 like the other texts below.
constexpr const char* kFooter =
    "Autorização confirmada somente por protocolo e chave correspondente. Falha de conexão exige consulta da mesma "
    "chave antes de reenvio.";
// Body of the confirmation dialog for taking the selection out of the queue.
constexpr const char* kTakeOutText =
    "Qualquer status pode ser retirado da fila, inclusive rejeitado, autorizado, cancelado ou em transmissão. Os "
    "estados SEFAZ, XML, chave, venda e histórico serão preservados. Retirar NÃO cancela uma NFC-e.";
// Body of the confirmation asked before emitting or consulting one card.
constexpr const char* kEmitText =
    "O PDV aplicará os padrões fiscais quando necessário, validará, assinará e tentará transmitir no ambiente "
    "configurado. Se houver tentativa anterior, consultará apenas a chave original.";
// Body of the confirmation asked before starting the background batch.
constexpr const char* kBatchText =
    "O PDV processará um por vez, do mais antigo para o mais recente. Revalidará data/hora e assinatura apenas dos "
    "XMLs ainda não enviados. Documentos com tentativa incerta serão consultados pela chave original e NÃO serão "
    "retransmitidos. Mantenha a internet conectada; é possível interromper o lote.";
// Body of the dialog that archives the selection without an NFC-e.
constexpr const char* kNoNfceText =
    "Apenas solicitações sem número, XML ou tentativa podem ser convertidas em recibo NÃO FISCAL. Os dados comerciais "
    "serão preservados e a decisão registrada em auditoria. Confira a obrigação de emissão fiscal antes de confirmar.";

// A dialog of the page: a title line, its content and a row of buttons (the last filled).
struct PageDialog {
  QDialog* dialog;
  QVBoxLayout* column;
  // Filled by addButtons in the order of its list, so callers use index 0 for the back button and
  // index 1 for the confirm button.
  std::vector<QPushButton*> buttons;
};
// The minimum width is the smaller of width and 380: the default 520 gives a range of 380 to 520,
// while a width of 300 fixes the dialog at 300.
PageDialog pageDialog(QWidget* owner, const QString& title, int width = 520) {
  const ui::PdvDialogFrame frame =
      ui::pdvDialogFrame(owner, {.title = title, .minimumWidth = std::min(width, 380), .maximumWidth = width});
  return PageDialog{frame.dialog, frame.column, {}};
}
// Buttons are pushed right by the stretch. Only the last one is filled and set as default, so
// Enter in the dialog presses the confirm button.
void addButtons(PageDialog& d, const QStringList& buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (int i = 0; i < buttons.size(); ++i) {
    auto* b = new QPushButton(buttons[i]);
    const bool filled = i == buttons.size() - 1;
    setPdvRole(b, filled ? "filled" : "text");
    b->setDefault(filled);
    b->setAutoDefault(true);
    row->addWidget(b);
    d.buttons.push_back(b);
  }
  d.column->addLayout(row);
}
// Plain text keeps any markup-like characters in messages from being read as rich text.
QLabel* wrapped(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}
// adjustSize runs first so width and height are final before centring on the owner's top-level
// window. Without an owner, the dialog keeps the position Qt gives it. open() does not block;
// callers get the result through the finished signal.
void showDialog(QDialog* dialog, QWidget* owner) {
  dialog->adjustSize();
  if (QWidget* window = owner ? owner->window() : nullptr) {
    const QPoint centre = window->mapToGlobal(window->rect().center());
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  dialog->open();
}

}  // namespace

// ---- words ----

namespace fiscal_review {

// The label of a state in the list; none for a state shown by its word.
const char* labelOf(FiscalState state) {
  // Four states have no label and return nullptr, which makes stateLabel fall back to the raw
  // word.
  switch (state) {
    case FiscalState::PendenteDados:
      return "Dados pendentes";
    case FiscalState::AssinadaSemEnvio:
      return "XML assinado · aguardando transmissão";
    case FiscalState::ContingenciaPendente:
      return "CONTINGÊNCIA OFFLINE · transmitir à SEFAZ";
    case FiscalState::AguardandoConexao:
      return "SEFAZ indisponível · verificar comunicação";
    case FiscalState::PendenteConsulta:
      return "Resposta não confirmada · consultar SEFAZ";
    case FiscalState::Transmitindo:
      return "Transmissão em andamento";
    case FiscalState::ErroPreparacao:
      return "Erro ao assinar";
    case FiscalState::PreparandoAssinatura:
      return "Preparação em andamento";
    case FiscalState::AguardandoMotorFiscal:
      return "Conferido — sem emissão";
    case FiscalState::AguardandoPreparacao:
      return "Aguardando conferência";
    case FiscalState::Autorizada:
      return "Autorizada (registro)";
    case FiscalState::Rejeitada:
      return "Rejeitada (registro)";
    case FiscalState::Cancelada:
      return "Cancelada (registro)";
    case FiscalState::RetiradaFila:
      return "Retirada da fila (arquivada)";
    case FiscalState::RetiradaFilaNumerada:
      return "NFC-e assinada arquivada sem envio";
    case FiscalState::RetiradaFilaConsulta217:
      return "NFC-e arquivada apos consulta SEFAZ 217";
    case FiscalState::DispensadaRecibo:
      return "Recibo não fiscal (decisão auditada)";
    case FiscalState::RejeitadaEncerrada:
      return "Rejeição arquivada · sem emissão";
    case FiscalState::RetiradaFilaOperadorSemEnvio:
      return "Retirada da fila pelo operador · sem envio";
    case FiscalState::RetiradaFilaOperadorPendenciaFiscal:
      return "Retirada da fila · pendência fiscal preservada";
    case FiscalState::ReciboNaoFiscal:
    case FiscalState::NaoSolicitada:
    case FiscalState::CancelamentoPendenteConsulta:
    case FiscalState::CancelamentoRejeitado:
      return nullptr;
  }
  // Reached only for a value outside the enumerators.
  return nullptr;
}

// A known word with a label gives that label. Any other word is shown with its underscores turned
// into spaces, so "x_y" reads "x y".
QString stateLabel(const std::string& state) {
  if (const auto known = fiscalStateFromWord(state))
    if (const char* label = labelOf(*known)) return QString::fromUtf8(label);
  return q(state).replace('_', ' ');
}

// Empty unless the operator may emit and mayRetry allows the state. Once a row has any attempt,
// the action becomes a consult, never a new emission. The longer "Consultar NFC-e" is used only
// when consultWord is set; cardButtons passes false.
QString issueLabel(const FiscalReviewRow& row, bool canEmit, bool consultWord) {
  if (!canEmit || !mayRetry(row.state)) return {};
  if (row.attempts > 0) return consultWord ? QStringLiteral("Consultar NFC-e") : QStringLiteral("Consultar");
  return QStringLiteral("Emitir NFC-e");
}

// For example, processed 2, total 5, authorized 1, inconclusive 1 and failed 0 give "Lote: 2/5 |
// autorizados: 1 | consultados: 1 | erros: 0", followed by the message on its own line.
// Inconclusive results are counted as "consultados".
QString batchPanelText(const PdvBackgroundBatchState& state) {
  return QStringLiteral("Lote: %1/%2 | autorizados: %3 | consultados: %4 | erros: %5")
             .arg(state.processed)
             .arg(state.total)
             .arg(state.authorized)
             .arg(state.inconclusive)
             .arg(state.failed) +
         "\n" + q(state.message);
}

// Shows the state label, then the validation time when validated is set, otherwise "Não
// conferida".
QString cardCheckLine(const FiscalReviewRow& row) {
  return stateLabel(row.state) + " · " +
         (row.validated ? q(formatPdvDateTime(row.validatedAt)) : QStringLiteral("Não conferida"));
}

QString protectedWarning(int count) {
  // One sentence per statement: work in flight may still finish at the authority, and
  // taking it out of the queue neither cancels the NFC-e nor ends what is owed.
  return QString::number(count) +
         QStringLiteral(
             " documento(s) já possuem numeração, assinatura, rejeição ou tentativa de envio. Envios em andamento "
             "ainda podem concluir na SEFAZ. A retirada não cancela a NFC-e nem elimina eventual obrigação de "
             "transmissão ou regularização junto à SEFAZ.");
}

// Print is the first entry in every result, and the last entry is either Issue or a None
// placeholder. The entries between depend on canManageQueue, whether the row is hidden, and the
// state.
std::vector<CardButton> cardButtons(const FiscalReviewRow& row, bool canManageQueue, bool canEmit) {
  std::vector<CardButton> out;
  // Print has no text, only a tooltip. Its wording follows the same Autorizada test that print()
  // uses to choose the fiscal or the receipt job.
  out.push_back({CardAction::Print,
                 {},
                 isState(row.state, FiscalState::Autorizada) ? QStringLiteral("Imprimir NFC-e autorizada")
                                                             : QStringLiteral("Imprimir somente recibo (não fiscal)")});
  // The same rule as FiscalReviewPage::selectable. A hidden row is offered ShowAgain instead of
  // TakeOut.
  const bool selectable = canManageQueue && !row.hidden;
  if (selectable) out.push_back({CardAction::TakeOut, QStringLiteral("Retirar da fila"), {}});
  if (row.hidden && canManageQueue) out.push_back({CardAction::ShowAgain, QStringLiteral("Reexibir"), {}});
  if (mayRestore(row.state) && !row.hidden && canManageQueue)
    out.push_back({CardAction::Restore, QStringLiteral("Restaurar"), {}});
  // Close217 also needs an access key, since the authority is consulted by that key.
  if (canManageQueue && !row.hidden && mayCloseAfter217(row.state) && row.hasAccessKey)
    out.push_back({CardAction::Close217, QStringLiteral("Encerrar (SEFAZ 217)"),
                   QStringLiteral("Consultar a chave e arquivar se a SEFAZ não recebeu o documento (cStat 217)")});
  const QString issue = issueLabel(row, canEmit, false);
  if (!issue.isEmpty())
    out.push_back({CardAction::Issue, issue, {}});
  else
    out.push_back({CardAction::None, {}, {}});
  return out;
}

}  // namespace fiscal_review

// ---- the list ----

namespace {

// A list that opens the focused card with Enter and toggles its selection with Space;
// the menu key (or Shift+F10) lists the card's buttons, so each is reached by keyboard.
class CardList : public QListView {
 public:
  // Keeps raw pointers to the page and the model. The page builds this list as its own child, and
  // both outlive it.
  CardList(FiscalReviewPage* page, FiscalReviewModel* model) : _page(page), _model(model) {}

 protected:
  // at() returns nullptr for an invalid current index, so no branch fires without a card, and none
  // fires while the page is busy. All other keys fall through to QListView.
  void keyPressEvent(QKeyEvent* e) override {
    const FiscalReviewRow* row = _model->at(currentIndex().row());
    if (row && !_page->busy() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
      _page->openDetails(row->id);
      return;
    }
    if (row && !_page->busy() &&
        (e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier))) {
      // Parented to the list and deleted on close, so each opening builds a fresh menu.
      auto* menu = new QMenu(this);
      menu->setObjectName("pdvCardActions");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      // The id is copied because applyLoad replaces _rows, which would leave a row pointer
      // dangling. cardAction looks the id up again when the entry is chosen.
      const std::string id = row->id;
      for (const auto& b : fiscal_review::cardButtons(*row, _page->canManageQueue(), _page->canEmit())) {
        if (b.action == CardAction::None) continue;
        const CardAction action = b.action;
        // The menu outlives this call, so the page is held through a QPointer, and busy is checked
        // again at the moment an entry is chosen.
        QPointer<FiscalReviewPage> page(_page);
        // Print has only a tooltip, so that tooltip becomes its menu text. The None placeholder is
        // skipped above.
        menu->addAction(b.text.isEmpty() ? b.tooltip : b.text, this, [page, id, action] {
          if (page && !page->busy()) page->cardAction(id, action);
        });
      }
      const QRect card = visualRect(currentIndex());
      // Pops up at the card's centre, or at the viewport's origin when the card has no visible
      // rect.
      menu->popup(viewport()->mapToGlobal(card.isValid() ? card.center() : QPoint()));
      // Making the first entry active lets arrows and Enter work as soon as the menu opens.
      if (!menu->actions().isEmpty()) menu->setActiveAction(menu->actions().front());
      return;
    }
    // Space toggles only selectable rows; count returns 0 or 1, so the negation flips the row's
    // membership.
    if (row && !_page->busy() && e->key() == Qt::Key_Space && _page->selectable(*row)) {
      _page->setSelected(row->id, !_page->selection().count(row->id));
      return;
    }
    QListView::keyPressEvent(e);
  }

 private:
  FiscalReviewPage* _page;
  FiscalReviewModel* _model;
};

// A checkable outlined button, used for the view chips and the filter chips.
QPushButton* chip(const QString& text) {
  auto* b = new QPushButton(text);
  b->setCheckable(true);
  setPdvRole(b, "outlined");
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// ---- the page ----

FiscalReviewPage::FiscalReviewPage(AppServices& services, std::string operatorId, bool canManageQueue, bool canEmit,
                                   FiscalReviewBatchControls batch, FiscalReviewPrinting printing, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operator(std::move(operatorId)),
      _canManage(canManageQueue),
      _canEmit(canEmit),
      _batch(std::move(batch)),
      _printing(std::move(printing)) {
  // Fills in a print callback only where the caller gave none. Each built callback runs its job
  // through printInBackground and reports a failure as a page message.
  if (!_printing.nfce || !_printing.receipt) {
    // Only the print dialog runs on the UI thread; a failure shows as the page's message.
    AppServices* s = &_services;
    // printing(fiscal) returns a callback for one kind of job; it is called once for the NFC-e and
    // once for the receipt.
    auto printing = [s, this](bool fiscal) {
      return [s, this, fiscal](const std::string& sale) {
        printInBackground(
            this, s->printPorts()(window()),
            [&store = s->store(), sale, fiscal](PdvPrintPort& port) {
              PdvPrintActions actions(store, port);
              return fiscal ? actions.nfceJob(sale) : actions.receiptJob(sale);
            },
            {},
            [this](const std::string& error) { message(QStringLiteral("Não foi possível imprimir: ") + q(error)); });
      };
    };
    if (!_printing.nfce) _printing.nfce = printing(true);
    if (!_printing.receipt) _printing.receipt = printing(false);
  }
  // Created before build because build registers _refresh with it.
  _busy = new PdvBusy(this);
  build();
  QPointer<FiscalReviewPage> self(this);
  // Posting through qApp with a queued connection runs redrawBatch in the application object's
  // thread, whichever thread sends the notice. self drops the call when the page was destroyed
  // before it runs.
  _batchSubscription = _services.batchStatus().subscribe([self] {
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) self->redrawBatch();
        },
        Qt::QueuedConnection);
  });
  // A change in busy shows or hides the thin bar and redraws everything, because redraw and
  // redrawBatch derive their enabled states from busy.
  _busy->onChange([this](bool busy) {
    _busyBar->setVisible(busy);
    redraw();
    redrawBatch();
  });
  redrawBatch();
  reload();
}

// Ends the subscription taken in the constructor.
FiscalReviewPage::~FiscalReviewPage() { _services.batchStatus().unsubscribe(_batchSubscription); }

bool FiscalReviewPage::busy() const { return _busy->busy(); }
QString FiscalReviewPage::errorText() const { return _error; }

bool FiscalReviewPage::selectable(const FiscalReviewRow& row) const { return _canManage && !row.hidden; }

// A linear search by id. The pointer lasts only until applyLoad replaces _rows, which is why
// cardAction and openDetails copy the row before acting.
const FiscalReviewRow* FiscalReviewPage::row(const std::string& id) const {
  for (const auto& r : _rows)
    if (r.id == id) return &r;
  return nullptr;
}

void FiscalReviewPage::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // 1. Header.
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  auto* title = new QLabel(QStringLiteral("Central de conferência fiscal"));
  title->setFont(pdvFont(22, 800));
  titles->addWidget(title);
  auto* subtitle = new QLabel(QStringLiteral("Autorização on-line, com fila para documentos não concluídos."));
  setPdvRole(subtitle, "muted");
  subtitle->setWordWrap(true);
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  _refresh = new QPushButton(QStringLiteral("Atualizar"));
  setPdvRole(_refresh, "outlined");
  connect(_refresh, &QPushButton::clicked, this, [this] { reload(); });
  header->addWidget(_refresh);
  _batchControls = new QHBoxLayout;
  _startBatch = new QPushButton(QStringLiteral("Transmitir todos em segundo plano"));
  setPdvRole(_startBatch, "filled");
  connect(_startBatch, &QPushButton::clicked, this, [this] { startBackground(); });
  _stopBatch = new QPushButton(QStringLiteral("Parar após este cupom"));
  setPdvRole(_stopBatch, "outlined");
  connect(_stopBatch, &QPushButton::clicked, this, [this] { stopBackground(); });
  _batchControls->addWidget(_startBatch);
  _batchControls->addWidget(_stopBatch);
  header->addLayout(_batchControls);
  column->addLayout(header);

  // 2. Busy bar.
  _busyBar = new QProgressBar;
  // A 0–0 range turns the bar into an indeterminate busy indicator.
  _busyBar->setRange(0, 0);
  _busyBar->setFixedHeight(4);
  _busyBar->setTextVisible(false);
  _busyBar->hide();
  column->addWidget(_busyBar);

  // 3. Batch panel.
  _batchPanel = new QWidget;
  auto* batchColumn = new QVBoxLayout(_batchPanel);
  batchColumn->setContentsMargins(0, 0, 0, 0);
  _batchProgress = new QProgressBar;
  _batchProgress->setFixedHeight(6);
  _batchProgress->setTextVisible(false);
  batchColumn->addWidget(_batchProgress);
  _batchText = new QLabel;
  _batchText->setWordWrap(true);
  batchColumn->addWidget(_batchText);
  column->addWidget(_batchPanel);

  // 4. Error text.
  _errorLabel = new QLabel;
  setPdvRole(_errorLabel, "error");
  _errorLabel->setWordWrap(true);
  _errorLabel->hide();
  column->addWidget(_errorLabel);

  // 5. Counters.
  auto* counters = new QHBoxLayout;
  // redraw writes the total, pending and checked counts into entries 0, 1 and 2.
  for (auto*& counter : _counters) {
    counter = new QLabel;
    counter->setFont(pdvFont(14, 600));
    counters->addWidget(counter);
    counters->addSpacing(18);
  }
  counters->addStretch(1);
  column->addLayout(counters);

  // 6. Selection bar.
  auto* bar = new QHBoxLayout;
  _archivedChip = chip(QStringLiteral("Visualizar arquivados"));
  // redraw sets this chip under a QSignalBlocker, so only the operator's toggles reach
  // setArchivedView.
  connect(_archivedChip, &QPushButton::toggled, this, [this](bool on) { setArchivedView(on); });
  _finalChip = chip(QStringLiteral("Incluir autorizados/cancelados"));
  connect(_finalChip, &QPushButton::toggled, this, [this](bool on) { setIncludeFinal(on); });
  _selectAll = new QCheckBox(QStringLiteral("Selecionar todos elegíveis"));
  // clicked fires only on user action, so the setChecked calls in redraw do not select or clear
  // rows.
  connect(_selectAll, &QCheckBox::clicked, this, [this](bool on) { setAllVisibleSelected(on); });
  _selectedCount = new QLabel;
  _noNfce = new QPushButton(QStringLiteral("Não emitir NFC-e"));
  setPdvRole(_noNfce, "outlined");
  connect(_noNfce, &QPushButton::clicked, this, [this] { issueNoNfce(); });
  _takeOut = new QPushButton(QStringLiteral("Retirar da fila"));
  setPdvRole(_takeOut, "outlined");
  connect(_takeOut, &QPushButton::clicked, this, [this] { takeOutSelection(); });
  // The two view chips on a row of their own, so that the bar fits a 1024-wide window.
  auto* views = new QHBoxLayout;
  views->addWidget(_archivedChip);
  views->addWidget(_finalChip);
  views->addStretch(1);
  column->addLayout(views);
  bar->addWidget(_selectAll);
  bar->addWidget(_selectedCount);
  bar->addStretch(1);
  bar->addWidget(_noNfce);
  bar->addWidget(_takeOut);
  column->addLayout(bar);

  // 7. Search, 8. filter chips.
  auto* searchRow = new QHBoxLayout;
  _searchField = new QLineEdit;
  ui::pdvTakesCodes(_searchField);
  _searchField->setPlaceholderText(QStringLiteral("Buscar número da venda ou situação"));
  _searchField->setClearButtonEnabled(true);
  // setSearch writes the text back only when it differs, so this connection does not loop.
  connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& t) { setSearch(t); });
  searchRow->addWidget(_searchField, 1);
  // The keys are compared in visibleRows. "todas" matches none of those tests, so it shows every
  // row of the current view.
  for (const auto& [key, text] :
       std::vector<std::pair<std::string, QString>>{{"todas", QStringLiteral("Todas")},
                                                    {"novos", QStringLiteral("A conferir")},
                                                    {"pendentes", QStringLiteral("Com pendências")},
                                                    {"conferidos", QStringLiteral("Conferidas")}}) {
    auto* c = chip(text);
    const std::string k = key;
    // Clicking the checked chip toggles it off, but redraw checks the chip of the current filter
    // again.
    connect(c, &QPushButton::clicked, this, [this, k] { setFilter(k); });
    searchRow->addWidget(c);
    _filterChips.emplace_back(key, c);
  }
  column->addLayout(searchRow);

  // 9. The cards.
  _model = new FiscalReviewModel(this);
  _list = new CardList(this, _model);
  _list->setObjectName("fiscalReviewList");
  _list->setModel(_model);
  auto* delegate = fiscal_review::newCardDelegate(this, _model);
  _list->setItemDelegate(delegate);
  _list->setUniformItemSizes(true);
  _list->setMouseTracking(true);
  // Qt's own selection is off; the checked cards are the page's _selection, drawn by the delegate.
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setFrameShape(QFrame::NoFrame);
  // The list keeps room for at least three cards.
  _list->setMinimumHeight(delegate->cardHeight() * 3);
  _list->setStyleSheet(QStringLiteral("QListView{background:transparent;}"));
  column->addWidget(_list, 1);
  _empty = new QLabel(QStringLiteral("Nenhuma venda com solicitação fiscal neste filtro."));
  setPdvRole(_empty, "muted");
  _empty->setAlignment(Qt::AlignCenter);
  column->addWidget(_empty);

  // 10. Footer.
  auto* footer = new QLabel(QString::fromUtf8(kFooter));
  footer->setFont(pdvFont(12));
  setPdvRole(footer, "muted");
  footer->setWordWrap(true);
  column->addWidget(footer);

  // _refresh is the only control handed to _busy; redraw and redrawBatch set the others from busy.
  _busy->addControl(_refresh);
}

// Returns pointers into _rows that pass, in this order: the archived test against the current
// view, the hiding of final states, the filter key, and the search. The search is trimmed and
// lowercased, then looked for as a substring of the decimal sale number or of the raw state word,
// so "12" matches sales 112 and 1203.
std::vector<const FiscalReviewRow*> FiscalReviewPage::visibleRows() const {
  std::vector<const FiscalReviewRow*> out;
  const std::string search = _search.trimmed().toLower().toStdString();
  for (const auto& r : _rows) {
    if (fiscal_review::archived(r) != _archivedView) continue;
    // Outside the archived view, unless the operator asks to include them, rows that are
    // authorized, cancelled or awaiting a cancellation consult are hidden.
    if (!_archivedView && !_includeFinal &&
        (isState(r.state, FiscalState::Autorizada) || isState(r.state, FiscalState::Cancelada) ||
         isState(r.state, FiscalState::CancelamentoPendenteConsulta)))
      continue;
    if (_filter == "pendentes" && !isState(r.state, FiscalState::PendenteDados)) continue;
    if (_filter == "conferidos" && !isState(r.state, FiscalState::AguardandoMotorFiscal)) continue;
    if (_filter == "novos" && !isState(r.state, FiscalState::AguardandoPreparacao)) continue;
    if (!search.empty() && std::to_string(r.saleNumber).find(search) == std::string::npos &&
        q(r.state).toLower().toStdString().find(search) == std::string::npos)
      continue;
    out.push_back(&r);
  }
  return out;
}

void FiscalReviewPage::redraw() {
  const bool busy = _busy->busy();
  const auto visible = visibleRows();
  // The model receives pointers into _rows, so every change to _rows is followed by a redraw.
  _model->reset(visible);
  _list->setVisible(!visible.empty());
  _empty->setVisible(visible.empty());

  // The counters count all loaded rows, not only the visible ones.
  int pending = 0, checked = 0;
  for (const auto& r : _rows) {
    pending += isState(r.state, FiscalState::PendenteDados);
    checked += isState(r.state, FiscalState::AguardandoMotorFiscal);
  }
  _counters[0]->setText(QStringLiteral("Total: %1").arg(_rows.size()));
  _counters[1]->setText(QStringLiteral("Dados pendentes: %1").arg(pending));
  _counters[2]->setText(QStringLiteral("Conferidos, sem emissão: %1").arg(checked));
  _errorLabel->setText(_error);
  _errorLabel->setVisible(!_error.isEmpty());

  {
    // The blockers keep these setChecked calls from re-entering setArchivedView and
    // setIncludeFinal, which would clear the selection.
    const QSignalBlocker a(_archivedChip), b(_finalChip);
    _archivedChip->setChecked(_archivedView);
    _finalChip->setChecked(_includeFinal);
  }
  _archivedChip->setEnabled(!busy);
  _finalChip->setVisible(!_archivedView);
  _finalChip->setEnabled(!busy);
  for (auto& [key, c] : _filterChips) {
    const QSignalBlocker block(c);
    c->setChecked(key == _filter);
  }

  // Select-all shows checked only when at least one visible row is selectable and every such row
  // is selected. With no selectable row, it shows unchecked.
  bool anySelectable = false, allSelected = true;
  for (const auto* r : visible) {
    if (!selectable(*r)) continue;
    anySelectable = true;
    if (!_selection.count(r->id)) allSelected = false;
  }
  {
    const QSignalBlocker block(_selectAll);
    _selectAll->setChecked(anySelectable && allSelected);
  }
  _selectAll->setEnabled(_canManage && !busy);
  _selectedCount->setText(QStringLiteral("%1 selecionado(s)").arg(_selection.size()));
  // Archiving needs a non-empty selection in which every row still loaded passes canArchive; ids
  // that are no longer loaded do not block it.
  bool archivable = !_selection.empty();
  for (const auto& id : _selection)
    if (const auto* r = row(id); r && !fiscal_review::canArchive(*r, _canManage)) archivable = false;
  _noNfce->setEnabled(!busy && archivable);
  _takeOut->setEnabled(!busy && !_selection.empty());
  _list->viewport()->update();
  // The start button depends on busy too, so the batch part is redrawn as well.
  redrawBatch();
}

void FiscalReviewPage::redrawBatch() {
  const PdvBackgroundBatchState state = _services.batchStatus().value();
  // The batch buttons are hidden in the archived view and for operators who cannot emit. Start
  // shows only while no batch runs, and stop only while one does.
  const bool showControls = _canEmit && !_archivedView;
  _startBatch->setVisible(showControls && !state.running);
  _startBatch->setEnabled(!_busy->busy() && !state.running);
  _stopBatch->setVisible(showControls && state.running);
  // The panel stays visible after a run while a total or message remains, so the last batch's
  // summary is still shown.
  const bool panel = state.running || state.total != 0 || !state.message.empty();
  _batchPanel->setVisible(panel);
  _batchProgress->setVisible(state.running);
  // With no total, the bar is indeterminate. Otherwise the value is capped at the total, so 7
  // processed of 5 shows as 5.
  if (state.total < 1) {
    _batchProgress->setRange(0, 0);
  } else {
    _batchProgress->setRange(0, state.total);
    _batchProgress->setValue(std::min(state.processed, state.total));
  }
  _batchText->setText(fiscal_review::batchPanelText(state));
}

// The worker captures the services pointer and a copy of the operator id, not the page. Success
// goes to applyLoad; failure stores the error, counts the load and redraws. When run reports it
// did not start, nothing is redrawn here.
void FiscalReviewPage::reload() {
  _error.clear();
  const std::string op = _operator;
  AppServices* services = &_services;
  // The rows are read and turned into list rows off the UI thread.
  const bool started = _busy->run(
      [services, op] {
        std::vector<FiscalReviewRow> rows;
        for (const Json& r : FiscalReviewService(services->store()).queue(op)) rows.push_back(FiscalReviewRow::from(r));
        return rows;
      },
      [this](std::vector<FiscalReviewRow> rows) { applyLoad(std::move(rows)); },
      [this](const std::string& error) {
        _error = q(error);
        // _loads counts finished loads, whether they succeeded or failed.
        ++_loads;
        redraw();
      });
  if (started) redraw();
}

// Selected ids missing from the new rows are dropped, so the selection refers only to loaded rows.
// erase returns the next iterator, which keeps the loop valid.
void FiscalReviewPage::applyLoad(std::vector<FiscalReviewRow> rows) {
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.id);
  _rows = std::move(rows);
  for (auto it = _selection.begin(); it != _selection.end();)
    it = ids.count(*it) ? std::next(it) : _selection.erase(it);
  ++_loads;
  redraw();
}

void FiscalReviewPage::afterAction() {
  // The reload runs once the action's busy flag is clear.
  QTimer::singleShot(0, this, [this] { reload(); });
}

void FiscalReviewPage::message(const QString& text) {
  // The text is made selectable so an error can be copied. If no label named pdvDialogText exists,
  // the dialog is left as it is.
  QDialog* dialog = pdvAsk(this, QStringLiteral("Situação fiscal"), text, {QStringLiteral("Entendi")});
  if (auto* label = dialog->findChild<QLabel*>("pdvDialogText"))
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void FiscalReviewPage::setFilter(const std::string& key) {
  _filter = key;
  redraw();
}
void FiscalReviewPage::setSearch(const QString& text) {
  _search = text;
  // Called from the field's own textChanged, the texts are equal and nothing is written back.
  // Otherwise the field is updated with its signals blocked.
  if (_searchField->text() != text) {
    const QSignalBlocker block(_searchField);
    _searchField->setText(text);
  }
  redraw();
}
void FiscalReviewPage::setArchivedView(bool on) {
  // While busy, the view does not change, and redraw puts the chip back to the current view.
  // Switching views clears the selection and resets the filter to "todas".
  if (_busy->busy()) return redraw();
  _archivedView = on;
  _selection.clear();
  _filter = "todas";
  redraw();
}
void FiscalReviewPage::setIncludeFinal(bool on) {
  // While busy, only the chip is restored. A change of view clears the selection, so it never
  // holds rows that are no longer listed.
  if (_busy->busy()) return redraw();
  _includeFinal = on;
  _selection.clear();
  redraw();
}
void FiscalReviewPage::setSelected(const std::string& id, bool on) {
  const FiscalReviewRow* r = row(id);
  // Unknown ids, rows that are not selectable and calls made while busy are ignored.
  if (!r || !selectable(*r) || _busy->busy()) return;
  if (on)
    _selection.insert(id);
  else
    _selection.erase(id);
  redraw();
}
void FiscalReviewPage::setAllVisibleSelected(bool on) {
  // Only visible, selectable rows change; selected rows outside the current view keep their state.
  if (!_canManage || _busy->busy()) return redraw();
  for (const auto* r : visibleRows()) {
    if (!selectable(*r)) continue;
    if (on)
      _selection.insert(r->id);
    else
      _selection.erase(r->id);
  }
  redraw();
}

void FiscalReviewPage::takeOutSelection() {
  if (_busy->busy() || _selection.empty()) return;
  // Counts selected rows that are protected or rejected, to decide on the warning and the number
  // it shows.
  int protectedCount = 0;
  for (const auto& id : _selection)
    if (const auto* r = row(id); r && (fiscal_review::isProtected(*r) || isState(r->state, FiscalState::Rejeitada)))
      ++protectedCount;
  PageDialog d = pageDialog(this, QStringLiteral("Retirar %1 documento(s) da fila?").arg(_selection.size()));
  d.column->addWidget(wrapped(QString::fromUtf8(kTakeOutText)));
  if (protectedCount > 0) {
    auto* warning = wrapped(fiscal_review::protectedWarning(protectedCount));
    warning->setObjectName("fiscalTakeOutWarning");
    setPdvRole(warning, "error");
    warning->setFont(pdvFont(14, 600));
    d.column->addWidget(warning);
  }
  d.column->addWidget(new QLabel(QStringLiteral("Motivo da desistência (obrigatório)")));
  auto* reason = new QPlainTextEdit(QStringLiteral("OPERADOR DESISTIU DA TRANSMISSÃO DA NFC-E"));
  reason->setObjectName("fiscalTakeOutReason");
  reason->setTabChangesFocus(true);
  // Sized for two lines of text plus padding.
  reason->setFixedHeight(reason->fontMetrics().lineSpacing() * 2 + 18);
  // Caps the reason at 250 characters. The cut is made with the field's signals blocked so it does
  // not re-enter this handler, and the cursor moves to the end.
  connect(reason, &QPlainTextEdit::textChanged, reason, [reason] {
    const QString t = reason->toPlainText();
    if (t.size() > 250) {
      const QSignalBlocker block(reason);
      reason->setPlainText(t.left(250));
      reason->moveCursor(QTextCursor::End);
    }
  });
  d.column->addWidget(reason);
  addButtons(d, {QStringLiteral("Voltar"), QStringLiteral("Confirmar retirada da fila")});
  QDialog* dialog = d.dialog;
  // finished fires however the dialog closes, including Esc. The flag is set only by the confirm
  // button.
  auto confirmed = std::make_shared<bool>(false);
  connect(d.buttons[0], &QPushButton::clicked, dialog, &QDialog::reject);
  connect(d.buttons[1], &QPushButton::clicked, dialog, [dialog, confirmed] {
    *confirmed = true;
    dialog->accept();
  });
  QPointer<QPlainTextEdit> reasonField(reason);
  connect(dialog, &QDialog::finished, this, [this, confirmed, reasonField](int) {
    // Closing without confirming just reloads.
    if (!*confirmed) return reload();
    // An empty reason is passed if the field is already gone.
    const std::string text = reasonField ? reasonField->toPlainText().toStdString() : std::string();
    // The ids are copied from the selection at the moment of confirmation, so the worker does not
    // read _selection.
    const std::vector<std::string> ids(_selection.begin(), _selection.end());
    AppServices* services = &_services;
    const std::string op = _operator;
    _busy->run(
        [services, op, ids, text] {
          return FiscalReviewService(services->store()).hideAnyQueueDocuments(op, ids, text);
        },
        [this](int hidden) {
          _selection.clear();
          message(QStringLiteral(
                      "%1 documento(s) retirado(s) da fila operacional. Consulte em \"Visualizar arquivados\". Nenhuma "
                      "nova tentativa será iniciada. Uma transmissão já iniciada pode terminar. Status fiscal e "
                      "documentos preservados.")
                      .arg(hidden));
          afterAction();
        },
        [this](const std::string& error) {
          message(QStringLiteral("Não foi possível retirar da fila: ") + q(error));
          afterAction();
        });
  });
  showDialog(dialog, this);
  // The confirm button takes focus, so Enter confirms.
  d.buttons[1]->setFocus();
}

void FiscalReviewPage::issueNoNfce() {
  if (_busy->busy() || _selection.empty()) return;
  PageDialog d = pageDialog(this, QStringLiteral("Não emitir NFC-e — %1 venda(s)").arg(_selection.size()));
  d.column->addWidget(wrapped(QString::fromUtf8(kNoNfceText)));
  d.column->addWidget(new QLabel(QStringLiteral("Motivo obrigatório")));
  auto* reason = new QLineEdit;
  reason->setObjectName("fiscalNoNfceReason");
  reason->setPlaceholderText(QStringLiteral("Explique a decisão do operador"));
  // The reason is limited to 180 characters, and Enter in the field accepts the dialog.
  reason->setMaxLength(180);
  d.column->addWidget(reason);
  addButtons(d, {QStringLiteral("Cancelar"), QStringLiteral("Confirmar")});
  QDialog* dialog = d.dialog;
  connect(d.buttons[0], &QPushButton::clicked, dialog, &QDialog::reject);
  connect(d.buttons[1], &QPushButton::clicked, dialog, &QDialog::accept);
  connect(reason, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  QPointer<QLineEdit> field(reason);
  connect(dialog, &QDialog::finished, this, [this, field](int result) {
    // Only an accepted dialog proceeds; a cancelled one does not reload.
    if (result != QDialog::Accepted) return;
    const std::string text = field ? field->text().toStdString() : std::string();
    const std::vector<std::string> ids(_selection.begin(), _selection.end());
    AppServices* services = &_services;
    const std::string op = _operator;
    _busy->run(
        [services, op, ids, text] { return FiscalReviewService(services->store()).archiveDrafts(op, ids, text); },
        [this](int archived) {
          _selection.clear();
          message(QStringLiteral("%1 venda(s) processada(s) com auditoria. Os cupons numerados, assinados ou "
                                 "transmitidos não foram alterados.")
                      .arg(archived));
          afterAction();
        },
        [this](const std::string& error) {
          message(QStringLiteral("Operação não aplicada: ") + q(error));
          afterAction();
        });
  });
  showDialog(dialog, this);
  reason->setFocus();
}

void FiscalReviewPage::startBackground() {
  // Refuses while busy, without permission or while a batch already runs; the same checks run
  // before the dialog opens.
  if (_busy->busy() || !_canEmit || _services.batchStatus().value().running) return;
  pdvAsk(this, QStringLiteral("Transmitir todos os cupons pendentes?"), QString::fromUtf8(kBatchText),
         {QStringLiteral("Voltar"), QStringLiteral("Iniciar transmissão")}, [this](int answer) {
           // Answer 1 is the second button, "Iniciar transmissão".
           if (answer != 1) return;
           try {
             // A missing start callback is raised as an error and reaches the catch below as a
             // message.
             if (!_batch.start) throwState("Transmissão em segundo plano indisponível.");
             _batch.start(_operator);
             showPdvSnackBar(
                 this, QStringLiteral("Transmissão fiscal iniciada em segundo plano. Pode continuar vendendo."), 4000);
           } catch (const std::exception& e) {
             message(QStringLiteral("Falha ao iniciar transmissão: ") + q(e.what()));
           }
           redrawBatch();
         });
}

void FiscalReviewPage::stopBackground() {
  // Does nothing when no stop callback was given; the panel is redrawn either way.
  if (_batch.stopAfterCurrent) _batch.stopAfterCurrent();
  redrawBatch();
}

void FiscalReviewPage::cardAction(const std::string& id, CardAction action) {
  const FiscalReviewRow* found = row(id);
  if (!found || _busy->busy()) return;
  // A copy, because the action may reload and replace _rows while it runs.
  const FiscalReviewRow r = *found;
  switch (action) {
    case CardAction::Print:
      return print(r);
    case CardAction::TakeOut:
      // TakeOut replaces the selection with this one row, then redraws so the bar shows the count
      // before the same dialog opens.
      if (!selectable(r)) return;
      _selection = {r.id};
      redraw();
      return takeOutSelection();
    case CardAction::ShowAgain:
      // ShowAgain, Restore and Close217 check the permission again, because any caller can reach
      // cardAction, not only the buttons built for the card.
      if (_canManage) showAgain(r);
      return;
    case CardAction::Restore:
      if (_canManage) restore(r);
      return;
    case CardAction::Close217:
      if (_canManage) close217(r);
      return;
    case CardAction::Issue:
      return issueOrConsult(r);
    case CardAction::None:
      return;
  }
}

void FiscalReviewPage::print(const FiscalReviewRow& r) {
  try {
    // A row without a sale id cannot be printed; throwState's error is shown as a message.
    if (r.saleId.empty()) throwState("Venda não vinculada à fila.");
    if (isState(r.state, FiscalState::Autorizada))
      _printing.nfce(r.saleId);
    else
      _printing.receipt(r.saleId);
  } catch (const std::exception& e) {
    message(QStringLiteral("Não foi possível imprimir: ") + q(e.what()));
  }
}

// Showing again and restoring set no busy flag; their short call runs off the UI thread.
void FiscalReviewPage::showAgain(const FiscalReviewRow& r) {
  AppServices* services = &_services;
  const std::string op = _operator, id = r.id;
  // Both outcomes end with a message and a reload.
  runInBackground(
      this, [services, op, id] { FiscalReviewService(services->store()).restoreAnyQueueDocument(op, id); },
      [this] {
        message(QStringLiteral("Cupom reexibido SEM transmissao automatica."));
        reload();
      },
      [this](const std::string& error) {
        message(QStringLiteral("Nao foi possivel reexibir: ") + q(error));
        reload();
      });
}

void FiscalReviewPage::restore(const FiscalReviewRow& r) {
  AppServices* services = &_services;
  const std::string op = _operator, id = r.id;
  // Same pattern as showAgain, calling restoreRemovedDraft for the row's id.
  runInBackground(
      this, [services, op, id] { FiscalReviewService(services->store()).restoreRemovedDraft(op, id); },
      [this] {
        message(QStringLiteral("Solicitação restaurada para conferência fiscal."));
        reload();
      },
      [this](const std::string& error) {
        message(QStringLiteral("Não foi possível restaurar: ") + q(error));
        reload();
      });
}

void FiscalReviewPage::close217(const FiscalReviewRow& r) {
  PageDialog d = pageDialog(this, QStringLiteral("Encerrar documento não recebido pela SEFAZ"));
  d.column->addWidget(wrapped(QStringLiteral(
      "O PDV consultará a chave original na SEFAZ. Somente se a SEFAZ responder que o documento não consta na base "
      "(cStat 217), a solicitação sairá da fila e a venda poderá ser cancelada e a numeração inutilizada. Nada será "
      "transmitido.")));
  d.column->addWidget(new QLabel(QStringLiteral("Motivo (mínimo 15 caracteres)")));
  auto* reason = new QLineEdit;
  reason->setObjectName("fiscalCloseReason");
  // The reason and the checkbox are passed as they are to closeUnknownToAuthority.
  reason->setMaxLength(250);
  d.column->addWidget(reason);
  auto* confirm = new QCheckBox(QStringLiteral("Confirmo a consulta e a retirada da fila se a SEFAZ responder 217"));
  confirm->setObjectName("fiscalCloseConfirm");
  d.column->addWidget(confirm);
  addButtons(d, {QStringLiteral("Voltar"), QStringLiteral("Consultar e encerrar")});
  QDialog* dialog = d.dialog;
  connect(d.buttons[0], &QPushButton::clicked, dialog, &QDialog::reject);
  connect(d.buttons[1], &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<QLineEdit> field(reason);
  QPointer<QCheckBox> box(confirm);
  const std::string id = r.id, saleId = r.saleId;
  connect(dialog, &QDialog::finished, this, [this, field, box, id, saleId](int result) {
    if (result != QDialog::Accepted) return;
    const std::string text = field ? field->text().toStdString() : std::string();
    const bool confirmed = box && box->isChecked();
    AppServices* services = &_services;
    const std::string op = _operator;
    _busy->run(
        [services, op, id, text, confirmed] {
          // The service gets a consult callback. Each consult it asks for runs through the fiscal
          // lane's interactive entry.
          NfceEmissionService emission(*services);
          const auto consult = emission.consultation();
          return FiscalReviewService(services->store())
              .closeUnknownToAuthority(op, id, text, confirmed, [&](const Json& row) {
                return services->fiscalLane().interactive([&] { return consult(row); });
              });
        },
        [this](std::string state) {
          message(QStringLiteral("Documento encerrado na fila: ") + fiscal_review::stateLabel(state) + ".");
          afterAction();
        },
        [this](const std::string& error) {
          message(QStringLiteral("Não foi possível encerrar: ") + q(error));
          afterAction();
        });
  });
  showDialog(dialog, this);
  reason->setFocus();
}

void FiscalReviewPage::issueOrConsult(const FiscalReviewRow& r) {
  if (_busy->busy() || !_canEmit) return;
  // The sale id is copied, because the callback runs after the dialog and the row may be gone by
  // then.
  const std::string saleId = r.saleId;
  pdvAsk(this, QStringLiteral("Emitir NFC-e"), QString::fromUtf8(kEmitText),
         {QStringLiteral("Cancelar"), QStringLiteral("Continuar")}, [this, saleId](int answer) {
           if (answer != 1) return;
           AppServices* services = &_services;
           const std::string op = _operator;
           _busy->run(
               [services, op, saleId] {
                 // Emission runs through the fiscal lane's interactive entry, and the result's
                 // message is shown as returned.
                 return services->fiscalLane().interactive(
                     [&] { return NfceEmissionService(*services).issue(op, saleId).message; });
               },
               [this](std::string text) {
                 message(q(text));
                 afterAction();
               },
               [this](const std::string& error) {
                 message(QStringLiteral("Emissão NFC-e: ") + q(error));
                 afterAction();
               });
         });
}

void FiscalReviewPage::openDetails(const std::string& id) {
  const FiscalReviewRow* found = row(id);
  if (!found || _busy->busy()) return;
  // The row is copied and captured by value, so the dialog still gets it if a reload replaces
  // _rows before the details arrive.
  const FiscalReviewRow r = *found;
  AppServices* services = &_services;
  const std::string op = _operator;
  _busy->run(
      [services, op, saleId = r.saleId] {
        FiscalReviewService review(services->store());
        FiscalReviewDetails details;
        details.items = review.saleItems(op, saleId);
        details.audit = review.auditTrail(op, saleId);
        details.report = NfcePreflightService(services->store()).inspect(op, saleId);
        return details;
      },
      [this, r](FiscalReviewDetails details) {
        auto* dialog = new FiscalReviewDetailsDialog(r, std::move(details), _canManage, _canEmit, this);
        // Both callbacks are deferred with a zero timer, so the dialog's handler returns before
        // the page starts its own action.
        dialog->onIssue = [this](const FiscalReviewRow& row) {
          QTimer::singleShot(0, this, [this, row] { issueOrConsult(row); });
        };
        dialog->onCorrect = [this](const Json& item) {
          QTimer::singleShot(0, this, [this, item] { correctItem(item); });
        };
        showDialog(dialog, this);
      },
      [this](const std::string& error) { message(QStringLiteral("Não foi possível abrir os detalhes: ") + q(error)); });
}

void FiscalReviewPage::correctItem(const Json& item) {
  // The dialog's callbacks can fire at any time, so permission and busy are checked here again.
  if (!_canManage || _busy->busy()) return;
  auto* dialog = new FiscalItemCorrectionDialog(item, this);
  dialog->onSave = [this](FiscalReviewService::ItemCorrection correction) {
    // The operator id is filled in by the page before the correction is sent to the service.
    correction.operatorId = _operator;
    AppServices* services = &_services;
    _busy->run([services, correction] { FiscalReviewService(services->store()).correctDraftItem(correction); },
               [this] {
                 message(QStringLiteral("Espelho fiscal revisado. Confira novamente a venda antes de gerar XML."));
                 afterAction();
               },
               [this](const std::string& error) {
                 message(QStringLiteral("Revisão recusada: ") + q(error));
                 afterAction();
               });
  };
  showDialog(dialog, this);
}

}  // namespace velmora
