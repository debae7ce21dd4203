// The reports panel: its row of controls, the selected tab's table or the monthly panel,
// and the PDF and roll outputs under one busy flag.
#include "app/history/pdv_reports_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/pdv_br_date.h"
#include "app/history/pdv_history_widgets.h"
#include "app/history/pdv_monthly_sales_report_service.h"
#include "app/history/pdv_report_table_model.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_thermal_service.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora {

using history_ui::historyChip;
using history_ui::historyLabel;
using history_ui::PdvHistoryRead;
using ui::PdvBusy;

namespace {

// Builds the reports panel and keeps it in step with one PdvReportsSelection: each setter stores a
// single choice and calls rebuild, which throws away the shown widget and makes a new one from
// controls() plus either report() or monthlyPanel(). The table and monthly views are
// PdvHistoryRead widgets. Each is given a function that reads the store through PdvReportsService
// or PdvMonthlySalesReportService with copied values and returns a builder for the finished
// widget. The page context's refresh signal also calls rebuild, so the selections survive a
// refresh while the data is read again. PDF export and thermal printing share one PdvBusy: each
// starts only when begin() succeeds, each of their completion and error handlers calls end() while
// the panel still exists, and the busy change relabels the export button.
QString qsr(const std::string& text) { return QString::fromStdString(text); }

// Converts a chrono calendar day into a QDate for the date editors; year, month and day pass
// through int because QDate takes ints, so 2025y/March/1d becomes QDate(2025, 3, 1).
QDate reportsQDate(std::chrono::year_month_day d) {
  return QDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
               static_cast<int>(static_cast<unsigned>(d.day())));
}

// Inverse of reportsQDate, applied to the dialog's chosen dates: QDate(2025, 3, 10) becomes
// 2025y/March/10d.
std::chrono::year_month_day reportsDay(const QDate& d) {
  return std::chrono::year(d.year()) / std::chrono::month(static_cast<unsigned>(d.month())) /
         std::chrono::day(static_cast<unsigned>(d.day()));
}

}  // namespace

// The starting selection comes from the service's initial() at the clock's current time, so the
// first table covers the thirty days up to today.
PdvReports::PdvReports(ui::PdvPageContext& context, AppServices& services, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _services(services),
      _selection(PdvReportsService::initial(services.clock().now())),
      _busy(new PdvBusy(this)) {
  setObjectName("pdvReports");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(historyLabel(QStringLiteral("Relatórios"), nullptr, 22, 800));
  column->addWidget(historyLabel(
      QStringLiteral("Consultas locais de vendas, produtos, estoque, clientes, caixa e documentos fiscais."), "muted"));
  _body = new QVBoxLayout;
  _body->setContentsMargins(0, 0, 0, 0);
  column->addLayout(_body);
  // The export button of the controls shown now tells the export is running.
  _busy->onChange([this](bool busy) {
    // The button is looked up by object name at each change because rebuild replaces the whole
    // controls row, so a pointer kept from an earlier build would point at a deleted widget.
    for (QPushButton* button : findChildren<QPushButton*>("pdvReportsExport"))
      button->setText(busy ? QStringLiteral("Gerando PDF...") : QStringLiteral("Exportar PDF"));
  });
  // The refresh counter reads again (through the views) and rebuilds the controls.
  connect(&context, &ui::PdvPageContext::refreshChanged, this, [this] { rebuild(); });
  // Builds the first controls and view; without this call the panel stays empty until a setter or
  // a refresh runs.
  rebuild();
}

bool PdvReports::busy() const { return _busy->busy(); }

void PdvReports::rebuild() {
  // _shown is null only before the first build.
  if (_shown) {
    // The views going away must not read again on this refresh: the new ones do.
    for (QWidget* w : _shown->findChildren<QWidget*>()) QObject::disconnect(&_context, nullptr, w, nullptr);
    // Removed and hidden at once so the old view vanishes now, while deleteLater waits for the
    // event loop; setters run from signals of the old controls (a chip's click, a combo's
    // activation), and an immediate delete would destroy the widget whose signal is still being
    // delivered.
    _body->removeWidget(_shown);
    _shown->hide();
    _shown->deleteLater();
  }
  _shown = new QWidget;
  auto* column = new QVBoxLayout(_shown);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(controls());
  // Only the monthly tab swaps the table for the summary panel; every other tab, Turnos and
  // Documentos included, goes through report().
  column->addWidget(_selection.tab == "Resumo mensal" ? monthlyPanel() : report());
  _body->addWidget(_shown);
}

void PdvReports::selectTab(const std::string& tab) {
  _selection.tab = tab;
  rebuild();
}
// An empty value becomes "Concluídas", so the filter never holds a value that fetch would reject
// as unknown.
void PdvReports::setStatusFilter(const std::string& value) {
  _selection.statusFilter = value.empty() ? "Concluídas" : value;
  rebuild();
}
void PdvReports::setDocumentFilter(const std::string& value) {
  _selection.documentFilter = value.empty() ? "Todos" : value;
  rebuild();
}
void PdvReports::setCashSession(std::optional<std::string> id) {
  _selection.cashId = std::move(id);
  rebuild();
}
// Stores the range as given; pickPeriod swaps reversed dates before calling this.
void PdvReports::setPeriod(std::chrono::year_month_day start, std::chrono::year_month_day end) {
  _selection.start = start;
  _selection.end = end;
  rebuild();
}
// The month arithmetic is in PdvMonthlySalesReportService; the arrows in controls() pass -1 or 1.
void PdvReports::moveMonth(int step) {
  _selection.month = PdvMonthlySalesReportService::moveMonth(_selection.month, step);
  rebuild();
}
void PdvReports::setFiscalOnly(bool fiscalOnly) {
  _selection.fiscalOnly = fiscalOnly;
  rebuild();
}

// A new row is built on every rebuild: the tab chips, then the filters the selected tab uses, the
// export button, the period button and the print button, all in one flow layout.
QWidget* PdvReports::controls() {
  auto* row = new QWidget;
  row->setObjectName("pdvReportsControls");
  auto* flow = new history_ui::PdvFlowLayout(row, 8);
  for (const std::string& tab : PdvReportsService::tabs()) {
    auto* chip = historyChip(qsr(tab), tab == _selection.tab);
    chip->setObjectName(QStringLiteral("pdvReportsTab_") + qsr(tab));
    // The tab name is captured by value, so the handler still holds it while the rebuild it
    // triggers deletes this row.
    connect(chip, &QPushButton::clicked, this, [this, tab] { selectTab(tab); });
    flow->addWidget(chip);
  }
  const std::string& tab = _selection.tab;
  auto combo = [this](const char* name) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->setMinimumWidth(170);
    return box;
  };
  // The status filter serves both the sales list and the documents list; each item's data carries
  // the stored filter value while its text is the longer label.
  if (tab == "Vendas" || tab == "Documentos") {
    auto* status = combo("pdvReportsStatus");
    const std::vector<std::pair<QString, std::string>> entries = {{QStringLiteral("Somente concluídas"), "Concluídas"},
                                                                  {QStringLiteral("Somente canceladas"), "Canceladas"},
                                                                  {QStringLiteral("Todas as vendas"), "Todas"}};
    for (const auto& [label, value] : entries) status->addItem(label, qsr(value));
    // Restores the current choice after a rebuild by finding the stored value among the item data.
    status->setCurrentIndex(status->findData(qsr(_selection.statusFilter)));
    // activated fires only on a user choice, not on the setCurrentIndex above, so restoring the
    // index does not start another rebuild.
    connect(status, &QComboBox::activated, this,
            [this, status](int i) { setStatusFilter(status->itemData(i).toString().toStdString()); });
    flow->addWidget(status);
  }
  if (tab == "Documentos") {
    auto* documents = combo("pdvReportsDocuments");
    for (const std::string& value : PdvReportsService::documentFilters()) documents->addItem(qsr(value), qsr(value));
    documents->setCurrentIndex(documents->findData(qsr(_selection.documentFilter)));
    connect(documents, &QComboBox::activated, this,
            [this, documents](int i) { setDocumentFilter(documents->itemData(i).toString().toStdString()); });
    flow->addWidget(documents);
  }
  if (tab == "Turnos" || tab == "Vendas") {
    // The session list shows once it has loaded; a failed read shows none.
    auto* sessions = combo("pdvReportsSessions");
    sessions->setMinimumWidth(240);
    sessions->hide();
    flow->addWidget(sessions);
    // The guard turns null if a rebuild deletes the combo before the read returns; the work runs
    // on its own copy of the selection, never on _selection.
    QPointer<QComboBox> guard(sessions);
    LocalStore* store = &_services.store();
    const PdvReportsSelection s = _selection;
    runInBackground(
        sessions, [store, s] { return PdvReportsService(*store).shiftOptions(s); },
        [this, guard](std::vector<Json> options) {
          // A result arriving for a combo that has since been deleted is dropped.
          if (!guard) return;
          // This first entry's empty data stands for all sessions.
          guard->addItem(QStringLiteral("Todos os turnos"), QString());
          for (const Json& o : options)
            guard->addItem(QStringLiteral("Turno: ") + qsr(formatPdvDateTime(jsonField(o, "opened_at"))) +
                               QStringLiteral(" · ") + qsr(jsonFieldText(o, "operator_name")),
                           qsr(jsonFieldText(o, "id")));
          // Selects the stored session; when it is no longer among the options (findData gives -1)
          // or none is stored, the first entry is chosen.
          const int at = _selection.cashId ? guard->findData(qsr(*_selection.cashId)) : 0;
          guard->setCurrentIndex(at < 0 ? 0 : at);
          // Connected only after the items and index are in place; the raw pointer is enough
          // because the connection dies with the combo, its sender.
          connect(guard, &QComboBox::activated, this, [this, box = guard.data()](int i) {
            const QString id = box->itemData(i).toString();
            setCashSession(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
          });
          guard->show();
        },
        [](const std::string&) {});
  }
  if (tab == "Resumo mensal") {
    // The current month comes from the clock, not from the selection, so the forward arrow
    // reflects today.
    const auto now = localCalendarDay(_services.clock().now());
    const std::chrono::year_month current = now.year() / now.month();
    auto* previous = new QPushButton(QStringLiteral("‹"));
    previous->setObjectName("pdvReportsPreviousMonth");
    previous->setToolTip(QStringLiteral("Mes anterior"));
    ui::setPdvRole(previous, "outlined");
    connect(previous, &QPushButton::clicked, this, [this] { moveMonth(-1); });
    auto* month = historyLabel(qsr(PdvMonthlySalesReportService::monthText(_selection.month)), nullptr, 15, 800);
    month->setObjectName("pdvReportsMonth");
    month->setWordWrap(false);
    auto* next = new QPushButton(QStringLiteral("›"));
    next->setObjectName("pdvReportsNextMonth");
    next->setToolTip(QStringLiteral("Proximo mes"));
    ui::setPdvRole(next, "outlined");
    // year_month compares chronologically: with today in March 2025, a selected 2025-02 enables
    // the arrow and 2025-03 disables it.
    next->setEnabled(_selection.month < current);
    connect(next, &QPushButton::clicked, this, [this] { moveMonth(1); });
    auto* months = new QWidget;
    auto* line = new QHBoxLayout(months);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(previous);
    line->addWidget(month);
    line->addWidget(next);
    flow->addWidget(months);
    // The two chips act as a toggle: the one matching fiscalOnly is marked, and each click sets
    // the flag outright instead of flipping it.
    auto* all = historyChip(QStringLiteral("Todas as vendas"), !_selection.fiscalOnly, "pdvReportsAllSales");
    connect(all, &QPushButton::clicked, this, [this] { setFiscalOnly(false); });
    auto* fiscal = historyChip(QStringLiteral("Somente cupom fiscal"), _selection.fiscalOnly, "pdvReportsFiscalOnly");
    connect(fiscal, &QPushButton::clicked, this, [this] { setFiscalOnly(true); });
    flow->addWidget(all);
    flow->addWidget(fiscal);
  }
  // busyButton ties this button to the shared PdvBusy; the test expects it disabled while an
  // export runs.
  auto* exportButton = ui::busyButton(QStringLiteral("Exportar PDF"), "pdvReportsExport", "filled", *_busy, this,
                                      [this] { exportPdf(); });
  // onChange fires only when the state changes, so a row built in the middle of an export sets the
  // busy text itself.
  if (_busy->busy()) exportButton->setText(QStringLiteral("Gerando PDF..."));
  flow->addWidget(exportButton);
  // The monthly tab picks a month instead of a date range, so it gets no period button.
  if (tab != "Resumo mensal") {
    // The label uses fmt on both ends, e.g. "30/01/2025 até 01/03/2025".
    auto* period = new QPushButton(qsr(PdvReportsService::fmt(_selection.start) + " até " +
                                       PdvReportsService::fmt(_selection.end)));
    period->setObjectName("pdvReportsPeriod");
    ui::setPdvRole(period, "outlined");
    connect(period, &QPushButton::clicked, this, [this] { pickPeriod(); });
    flow->addWidget(period);
  }
  flow->addWidget(ui::busyButton(QStringLiteral("Imprimir bobina térmica"), "pdvReportsPrint", "outlined", *_busy,
                                 this, [this] { printThermal(); }));
  history_ui::evenHeights(row);
  return row;
}

// The read function captures only the store pointer and a copy of the selection, not this, so it
// depends on nothing the panel may change or delete; it returns a builder that owns the fetched
// table and makes the widgets.
QWidget* PdvReports::report() {
  LocalStore* store = &_services.store();
  const PdvReportsSelection s = _selection;
  auto* view = new PdvHistoryRead(_context, [store, s]() -> std::function<QWidget*()> {
    // Any std::exception from the fetch, fetch's own rejection of an unknown tab or filter
    // included, becomes a builder for an error label instead of escaping.
    try {
      PdvReportTable table = PdvReportsService(*store).fetch(s);
      return [table = std::move(table), tab = s.tab]() -> QWidget* {
        // An empty table shows a single muted label instead of an empty grid.
        if (table.rows.empty()) {
          auto* none = historyLabel(QStringLiteral("Sem registros neste relatório."), "muted");
          none->setObjectName("pdvReportsEmpty");
          return none;
        }
        // On the sales tab, rows whose first cell starts with "TOTAL" are left out of the count: 3
        // sales plus "TOTAL DE VENDAS" and two method rows show "3 registros".
        size_t counted = table.rows.size();
        if (tab == "Vendas")
          counted = static_cast<size_t>(std::count_if(table.rows.begin(), table.rows.end(), [](const auto& row) {
            return row.empty() || row[0].rfind("TOTAL", 0) != 0;
          }));
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* count = historyLabel(QString::number(counted) + QStringLiteral(" registros") +
                                       (tab == "Vendas" ? QStringLiteral(" · totais e meios de pagamento abaixo")
                                                        : QString()),
                                   "muted");
        count->setObjectName("pdvReportsCount");
        column->addWidget(count);
        auto* model = new PdvReportTableModel(box);
        model->reset(table.headers, table.rows);
        QTableView* grid = history_ui::historyTable(model, false);
        grid->setObjectName("pdvReportsTable");
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Each row is fixed at two text lines plus 10 pixels, e.g. 42 pixels with a line spacing
        // of 16.
        const int line = grid->fontMetrics().lineSpacing();
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        grid->verticalHeader()->setDefaultSectionSize(2 * line + 10);
        grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
        // Columns are sized to their content, then held between 90 and 280 pixels: a 40-pixel
        // column widens to 90 and a 400-pixel one narrows to 280.
        grid->resizeColumnsToContents();
        for (int c = 0; c < model->columnCount(); ++c)
          grid->setColumnWidth(c, std::clamp(grid->columnWidth(c), 90, 280));
        grid->horizontalHeader()->setStretchLastSection(true);
        // The minimum height fits up to 14 rows plus the header, the horizontal scroll bar and 4
        // pixels, so 3 rows ask for 3 rows of height while 30 rows show 14 and scroll.
        const int rows = std::min(model->rowCount(), 14);
        grid->setMinimumHeight(grid->horizontalHeader()->sizeHint().height() + rows * (2 * line + 10) +
                               grid->horizontalScrollBar()->sizeHint().height() + 4);
        column->addWidget(grid);
        return box;
      };
    } catch (const std::exception& e) {
      const QString error = QStringLiteral("Erro ao consultar: ") + QString::fromStdString(e.what());
      return [error]() -> QWidget* {
        auto* text = historyLabel(error, "error");
        text->setObjectName("pdvReportsError");
        return text;
      };
    }
  });
  view->setObjectName("pdvReportsRead");
  return view;
}

// Same split as report(): the read captures the store pointer, the month and the filter by value,
// summarizes, and returns a builder that holds its own copy of the summary.
QWidget* PdvReports::monthlyPanel() {
  LocalStore* store = &_services.store();
  const std::chrono::year_month month = _selection.month;
  const bool fiscalOnly = _selection.fiscalOnly;
  auto* view = new PdvHistoryRead(_context, [store, month, fiscalOnly]() -> std::function<QWidget*()> {
    try {
      const PdvMonthlySalesSummary summary = PdvMonthlySalesReportService(*store).summarize(month, fiscalOnly);
      return [summary, month, fiscalOnly]() -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setSpacing(6);
        column->addWidget(historyLabel(QStringLiteral("Resumo de vendas do mes"), nullptr, 16, 800));
        column->addWidget(historyLabel(qsr(PdvMonthlySalesReportService::periodLabel(month)), "muted"));
        column->addWidget(historyLabel(fiscalOnly ? QStringLiteral("Somente cupom fiscal (NFC-e autorizado)")
                                                  : QStringLiteral("Todas as vendas concluidas")));
        // The summary's cents become a currency label, e.g. 4321 shows as "R$ 43,21" in the test.
        auto* total = historyLabel(reaisLabel(summary.totalCents), nullptr, 34, 900);
        total->setObjectName("pdvMonthlyTotal");
        column->addWidget(total);
        column->addWidget(historyLabel(QStringLiteral("Total do periodo, sem vendas canceladas."), "muted"));
        auto* panel = new ui::PdvPanel(content, 18);
        panel->setObjectName("pdvMonthlyPanel");
        return panel;
      };
    } catch (const std::exception& e) {
      const QString error = QStringLiteral("Erro ao consultar o resumo: ") + QString::fromStdString(e.what());
      return [error]() -> QWidget* {
        auto* text = historyLabel(error, "error");
        text->setObjectName("pdvMonthlyError");
        return text;
      };
    }
  });
  view->setObjectName("pdvMonthlyRead");
  return view;
}

void PdvReports::pickPeriod() {
  // The dialog is parented to the context's dialog owner when one is set, otherwise to this panel;
  // nothing changes unless Aplicar is pressed.
  const auto [dialog, column, heading] = ui::pdvDialogFrame(
      _context.dialogOwner() ? _context.dialogOwner() : this,
      ui::pdvFixedWidth({.objectName = "pdvReportsPeriodDialog", .title = QStringLiteral("Personalize o período do relatório")},
                        380));
  auto date = [](const QDate& value, const char* name) {
    auto* edit = new QDateEdit(value);
    edit->setObjectName(name);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // The editors accept dates from 2010-01-01 to 2100-01-01 only.
    edit->setDateRange(QDate(2010, 1, 1), QDate(2100, 1, 1));
    return edit;
  };
  auto* from = date(reportsQDate(_selection.start), "pdvReportsFrom");
  auto* to = date(reportsQDate(_selection.end), "pdvReportsTo");
  column->addWidget(historyLabel(QStringLiteral("De")));
  column->addWidget(from);
  column->addWidget(historyLabel(QStringLiteral("Até")));
  column->addWidget(to);
  auto* buttons = new QDialogButtonBox;
  auto* cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
  auto* save = buttons->addButton(QStringLiteral("Aplicar"), QDialogButtonBox::AcceptRole);
  ui::setPdvRole(cancel, "text");
  ui::setPdvRole(save, "filled");
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  // The dialog may outlive the panel, so the accepted handler checks this QPointer before applying
  // anything.
  QPointer<PdvReports> self(this);
  connect(dialog, &QDialog::accepted, this, [self, from, to] {
    if (!self) return;
    QDate a = from->date(), b = to->date();
    // A reversed choice is swapped rather than refused: from 10/03 to 01/03 is applied as 01/03 to
    // 10/03.
    if (b < a) std::swap(a, b);
    self->setPeriod(reportsDay(a), reportsDay(b));
  });
  // open() shows the dialog window-modal and returns at once; the outcome arrives through the
  // accepted signal connected above.
  dialog->open();
}

// Three steps under the busy flag: fetch the table in the background, ask for a path on the UI
// thread, then write the PDF in the background.
void PdvReports::exportPdf() {
  // begin() fails while an export or a print is running, so a second click or call does nothing.
  if (!_busy->begin()) return;
  QPointer<PdvReports> self(this);
  LocalStore* store = &_services.store();
  ui::PdvFileDialogs* dialogs = &_services.fileDialogs();
  // The selection and the title are fixed at the click, so changing tabs during the export does
  // not change what gets written.
  const PdvReportsSelection s = _selection;
  const std::string title = PdvReportsService::exportTitle(s);
  // Shared error path for both background steps: shows the message and releases the busy flag,
  // unless the panel is gone.
  auto failed = [self](const std::string& error) {
    if (!self) return;
    ui::showPdvErrorSnackBar(self, QStringLiteral("Não foi possível gerar PDF: ") + qsr(error));
    self->_busy->end();
  };
  runInBackground(
      this,
      [store, s] {
        PdvReportTable table = PdvReportsService(*store).fetch(s);
        // An empty table stops here with kNothingToExport, before any save dialog opens; the test
        // counts no save question.
        if (table.rows.empty()) throwState(PdvReportsService::kNothingToExport);
        return table;
      },
      [self, store, dialogs, title, failed](PdvReportTable table) {
        if (!self) return;
        const std::optional<std::filesystem::path> path = dialogs->chooseSaveFile(
            self->_context.dialogOwner() ? self->_context.dialogOwner() : self.data(), QStringLiteral("Salvar PDF"),
            qsr(PdvPdfService::suggestedName(title)), QStringLiteral("PDF"), QStringLiteral("pdf"));
        // A cancelled dialog releases the busy flag without writing.
        if (!path) {
          self->_busy->end();
          return;
        }
        runInBackground(
            self.data(),
            [store, table = std::move(table), title, path] {
              // The chooser hands back the path already picked, so the service's own save request
              // is answered without a second dialog.
              return PdvReportsService(*store).exportPdf(table, title,
                                                         [path](const SaveFileRequest&) { return path; });
            },
            [self](std::optional<std::filesystem::path> saved) {
              if (!self) return;
              // An empty result shows no message but still releases the flag.
              if (saved) ui::showPdvSnackBar(self, QStringLiteral("PDF salvo: ") + QString::fromStdString(saved->string()));
              self->_busy->end();
            },
            failed);
      },
      failed);
}

void PdvReports::printThermal() {
  // Same busy rule as the export; the print port is obtained on the UI thread and handed to
  // printInBackground with a job builder.
  if (!_busy->begin()) return;
  QPointer<PdvReports> self(this);
  LocalStore* store = &_services.store();
  const PdvReportsSelection s = _selection;
  std::shared_ptr<PdvPrintPort> port = _services.printPorts()(this);
  printInBackground(
      this, port,
      [store, s](PdvPrintPort& p) {
        const PdvReportsService reports(*store);
        const PdvReportTable table = reports.fetch(s);
        // An empty table throws kNothingToPrint, which reaches the error handler below; the test
        // sees nothing sent to the sink.
        if (table.rows.empty()) throwState(PdvReportsService::kNothingToPrint);
        // The roll width comes from the company's paper preference, 80 mm when it is unset or not
        // a plain number.
        return PdvThermalService(*store, p).reportJob(table.headers, reports.paperMm(), table.rows,
                                                      PdvReportsService::thermalTitle(s));
      },
      [self](bool) {
        if (self) self->_busy->end();
      },
      [self](const std::string& error) {
        if (!self) return;
        ui::showPdvErrorSnackBar(self, QStringLiteral("Impressão térmica: ") + qsr(error));
        self->_busy->end();
      });
}

}  // namespace velmora
