/*
 * Lists the fiscal XMLs shared with the ERP for a date range and page, saves a single XML after
 * checking its SHA-256, exports a period to a ZIP file and uploads this terminal's own backlog.
 * Each action sets a busy flag, redraws, then hands the ERP work to runInBackground, where a fresh
 * ErpBridgeProduction is built from the services; the success and error callbacks clear the flag
 * and redraw again. Export and sync share one stop flag kept in a shared_ptr, so worker code can
 * still read it after the panel is gone. redraw is the single place that turns the stored state
 * and listing JSON into widget state and cards.
 */
#include "app/erp/erp_shared_fiscal_xml_panel.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_fiscal_xml_routes.h"
#include "app/erp/erp_fiscal_xml_shared.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/common/json_fields.h"
#include "contract/atomic_file.h"

namespace velmora {

using namespace ui;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Converts field by field with no validation, e.g. QDate(2026, 3, 17) becomes 2026y/March/17d.
std::chrono::year_month_day ymd(const QDate& d) {
  return std::chrono::year(d.year()) / std::chrono::month(d.month()) / std::chrono::day(d.day());
}
// Produces the text used both on the date buttons and in the ERP query, e.g. 1 March 2026 becomes
// "2026-03-01".
QString dateText(const QDate& d) { return q(ErpFiscalXmlShared::_date(ymd(d))); }
// Any field whose text comes out empty is shown as "-", so a card never has a blank slot.
QString valueText(const Json& item, const char* key) {
  const QString t = q(jsonFieldText(item, key));
  return t.isEmpty() ? QStringLiteral("-") : t;
}

}  // namespace

ErpSharedFiscalXmlPanel::ErpSharedFiscalXmlPanel(AppServices& services, QWidget* parent)
    : QWidget(parent), _services(services) {
  // Today comes from the injected clock rather than the system clock, so tests can fix it. The
  // period opens on the month so far, e.g. a clock on 17 March gives 1 to 17 March.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(_services.clock().now().time_since_epoch());
  _end = QDateTime::fromMSecsSinceEpoch(ms.count()).date();
  _start = QDate(_end.year(), _end.month(), 1);
  // The widgets must exist before the theme hook or load(1) calls redraw, which dereferences every
  // one of them.
  build();
  // The cards carry the theme's colours: drawn again when the theme changes.
  connect(&PdvThemeChoice::instance(), &PdvThemeChoice::changed, this,
          [this](bool) { QTimer::singleShot(0, this, [this] { redraw(); }); });
  load(1);
}

// Any export or sync still running polls this shared flag, and the worker holds its own copy of
// the pointer, so the flag outlives the panel.
ErpSharedFiscalXmlPanel::~ErpSharedFiscalXmlPanel() { _stop->store(true); }

void ErpSharedFiscalXmlPanel::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* intro = new QLabel(QStringLiteral(
      "XMLs fiscais sincronizados de todos os terminais desta empresa. Somente leitura: consultar e exportar NAO "
      "transmite NFC-e. Cupons offline aparecem apos autorizacao e sincronizacao."));
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* controls = new QHBoxLayout;
  auto make = [](const QString& text, const char* role) {
    auto* b = new QPushButton(text);
    setPdvRole(b, role);
    return b;
  };
  // These start without text; redraw writes the chosen dates into them.
  _startButton = make({}, "outlined");
  _endButton = make({}, "outlined");
  _consult = make(QStringLiteral("Consultar"), "filled");
  _export = make(QStringLiteral("Exportar XMLs (ZIP)"), "outlined");
  _sync = make(QStringLiteral("Sincronizar XMLs deste terminal"), "outlined");
  _stopButton = make(QStringLiteral("Interromper ao terminar o atual"), "text");
  connect(_startButton, &QPushButton::clicked, this, [this] { chooseStart(); });
  connect(_endButton, &QPushButton::clicked, this, [this] { chooseEnd(); });
  // Consulting always restarts at page 1 with the dates currently chosen.
  connect(_consult, &QPushButton::clicked, this, [this] { load(1); });
  connect(_export, &QPushButton::clicked, this, [this] { exportZip(); });
  connect(_sync, &QPushButton::clicked, this, [this] { syncHistory(); });
  connect(_stopButton, &QPushButton::clicked, this, [this] { requestStop(); });
  for (auto* b : {_startButton, _endButton, _consult, _export, _sync, _stopButton}) controls->addWidget(b);
  controls->addStretch(1);
  column->addLayout(controls);

  _progress = new QProgressBar;
  // A 0..0 range makes Qt draw an indeterminate busy bar instead of a percentage.
  _progress->setRange(0, 0);
  _progress->setFixedHeight(4);
  _progress->setTextVisible(false);
  column->addWidget(_progress);
  _exportLine = new QLabel;
  _syncLine = new QLabel;
  column->addWidget(_exportLine);
  column->addWidget(_syncLine);
  _errorLabel = new QLabel;
  setPdvRole(_errorLabel, "error");
  _errorLabel->setWordWrap(true);
  // The error can be selected so the user can copy the ERP's message.
  _errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(_errorLabel);
  _empty = new QLabel(QStringLiteral("Nenhum XML sincronizado neste periodo ou nesta pagina."));
  setPdvRole(_empty, "muted");
  column->addWidget(_empty);
  _cards = new QVBoxLayout;
  _cards->setSpacing(8);
  column->addLayout(_cards);

  auto* pager = new QHBoxLayout;
  _previous = make(QStringLiteral("Anterior"), "text");
  _pageLabel = new QLabel;
  _next = make(QStringLiteral("Proxima"), "text");
  // redraw disables this button on page 1, so the page asked for never drops below 1.
  connect(_previous, &QPushButton::clicked, this, [this] { load(_page - 1); });
  // The page number comes from the server's next_page. Anything other than an integer makes the
  // click do nothing.
  connect(_next, &QPushButton::clicked, this, [this] {
    if (_listing && _listing->contains("next_page") && (*_listing)["next_page"].is_number_integer())
      load((*_listing)["next_page"].get<int>());
  });
  pager->addStretch(1);
  pager->addWidget(_previous);
  pager->addWidget(_pageLabel);
  pager->addWidget(_next);
  pager->addStretch(1);
  column->addLayout(pager);
  column->addStretch(1);
  redraw();
}

// Rebuilds all widget state from the fields; every state change ends by calling this.
void ErpSharedFiscalXmlPanel::redraw() {
  const PdvPalette c = pdvColors();
  _startButton->setText(QStringLiteral("Inicial: ") + dateText(_start));
  _endButton->setText(QStringLiteral("Final: ") + dateText(_end));
  // Date changes and consulting are blocked only while a listing loads. Export and sync block each
  // other but not consulting, so Consultar stays usable during a sync.
  _startButton->setEnabled(!_loading);
  _endButton->setEnabled(!_loading);
  _consult->setEnabled(!_loading);
  _export->setEnabled(!_exporting && !_syncing);
  _sync->setEnabled(!_exporting && !_syncing);
  _stopButton->setVisible(_exporting || _syncing);
  _progress->setVisible(_loading || _exporting || _syncing);
  _exportLine->setVisible(_exporting);
  // The counter text is written even while the line is hidden, so it is current when shown.
  _exportLine->setText(QStringLiteral("Exportando para ZIP: %1 XMLs").arg(_exported));
  _syncLine->setVisible(_syncing);
  _syncLine->setText(QStringLiteral("Enviados ao ERP: %1 XMLs (sem bloquear as vendas)").arg(_sent));
  _errorLabel->setText(_error);
  _errorLabel->setVisible(!_error.isEmpty());

  // deleteLater defers destruction to the event loop, so the old cards stay in the widget tree
  // briefly after a redraw.
  while (QLayoutItem* item = _cards->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // Cards are made only from object entries of an "items" array. With no listing, a missing array
  // or non-object entries, nothing is drawn for them.
  std::vector<Json> items;
  if (_listing && _listing->contains("items") && (*_listing)["items"].is_array())
    for (const Json& i : (*_listing)["items"])
      if (i.is_object()) items.push_back(i);
  // The empty notice stays hidden during a load so it does not flash before the answer arrives.
  _empty->setVisible(!_loading && items.empty());
  for (const Json& item : items) {
    auto* card = new QFrame;
    card->setObjectName("sharedXmlCard");
    // The palette is read on every redraw, which is why a theme change triggers one.
    card->setStyleSheet(QStringLiteral("QFrame#sharedXmlCard{background:%1;border:1px solid %2;border-radius:10px;}")
                            .arg(c.surface.name(), c.border.name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel(QStringLiteral("XML"));
    icon->setFont(pdvFont(12, 800));
    icon->setStyleSheet(QStringLiteral("color:%1;").arg(c.brand.name()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* title =
        new QLabel(QStringLiteral("NFC-e nº %1 | Série %2").arg(valueText(item, "number"), valueText(item, "series")));
    title->setFont(pdvFont(14, 700));
    auto* subtitle =
        new QLabel(QStringLiteral("Terminal: %1 | Emissao: %2\nChave: %3")
                       .arg(valueText(item, "terminal"), valueText(item, "issued_at"), valueText(item, "access_key")));
    subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setPdvRole(subtitle, "muted");
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto* download = new QPushButton(QStringLiteral("Salvar XML"));
    download->setObjectName("sharedXmlDownload");
    download->setToolTip(QStringLiteral("Salvar XML original"));
    setPdvRole(download, "outlined");
    // The item is captured by value, so the button still works after _listing is replaced.
    connect(download, &QPushButton::clicked, this, [this, item] { downloadOne(item); });
    row->addWidget(download);
    _cards->addWidget(card);
  }
  _previous->setEnabled(!_loading && _page > 1);
  _pageLabel->setText(QStringLiteral("Pagina %1").arg(_page));
  // Here a next_page that is present and not null enables the button. The click handler above
  // follows it only when it is an integer.
  _next->setEnabled(!_loading && _listing && _listing->contains("next_page") && !(*_listing)["next_page"].is_null());
}

// Only one listing load runs at a time; a call made while one runs is ignored, not queued.
void ErpSharedFiscalXmlPanel::load(int page) {
  if (_loading) return;
  _loading = true;
  _error.clear();
  redraw();
  AppServices* services = &_services;
  // The dates are turned into strings on the UI thread; the worker gets copies and never touches
  // the QDates.
  const std::string from = dateText(_start).toStdString(), to = dateText(_end).toStdString();
  runInBackground(
      this,
      [services, from, to, page] {
        ErpBridgeProduction client(*services);
        // The argument order is end, page, start.
        return ErpFiscalXmlRoutes(client).sharedFiscalXmls(to, page, from);
      },
      [this, page](Json answer) {
        _listing = std::move(answer);
        // The page advances only on success, so a failed page change keeps the old page and
        // listing.
        _page = page;
        _loading = false;
        // _loads counts finished loads, successful or not; the tests wait on it.
        ++_loads;
        redraw();
      },
      [this](const std::string& error) {
        _error = q(error);
        _loading = false;
        ++_loads;
        redraw();
      });
}

// Changing a date only redraws; the listing is fetched again only through Consultar or paging.
void ErpSharedFiscalXmlPanel::setStartDate(const QDate& date) {
  _start = date;
  redraw();
}
void ErpSharedFiscalXmlPanel::setEndDate(const QDate& date) {
  _end = date;
  redraw();
}
void ErpSharedFiscalXmlPanel::chooseStart() { chooseDate(true); }
void ErpSharedFiscalXmlPanel::chooseEnd() { chooseDate(false); }

// Ignored while a load runs, matching the disabled date buttons.
void ErpSharedFiscalXmlPanel::chooseDate(bool start) {
  if (_loading) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName("sharedXmlDatePicker");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() below does not block, and the dialog deletes itself when closed; the choice arrives
  // through the accepted signal.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(start ? QStringLiteral("Data inicial dos XMLs") : QStringLiteral("Data final dos XMLs"));
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(new QLabel(dialog->windowTitle()));
  auto* calendar = new QCalendarWidget;
  calendar->setDateRange(QDate(2000, 1, 1), QDate(2100, 1, 1));
  calendar->setSelectedDate(start ? _start : _end);
  column->addWidget(calendar);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* ok = new QPushButton(QStringLiteral("OK"));
  setPdvRole(ok, "filled");
  ok->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // Activating a day, for example by double-click or Enter, confirms just like OK.
  connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
  connect(dialog, &QDialog::accepted, this, [this, calendar, start] {
    if (start)
      setStartDate(calendar->selectedDate());
    else
      setEndDate(calendar->selectedDate());
  });
  dialog->open();
  calendar->setFocus();
}

void ErpSharedFiscalXmlPanel::downloadOne(const Json& item) {
  // Without a string access_key the key is empty, and the suggested file name becomes just ".xml".
  const std::string key =
      item.contains("access_key") && item["access_key"].is_string() ? item["access_key"].get<std::string>() : "";
  const auto file = _services.fileDialogs().chooseSaveFile(this, QStringLiteral("Salvar XML"), q(key + ".xml"),
                                                    QStringLiteral("XML fiscal"), QStringLiteral("xml"));
  // A cancelled save dialog ends the action before any ERP call.
  if (!file) return;
  AppServices* services = &_services;
  const std::filesystem::path target = *file;
  runInBackground(
      this,
      [services, key, target] {
        ErpBridgeProduction client(*services);
        const Json answer = ErpFiscalXmlRoutes(client).sharedFiscalDocument(key);
        const std::string xml =
            answer.contains("xml") && answer["xml"].is_string() ? answer["xml"].get<std::string>() : "";
        const std::string hash =
            answer.contains("sha256") && answer["sha256"].is_string() ? answer["sha256"].get<std::string>() : "";
        // The XML is written only when its computed SHA-256 hex equals the hash the ERP sent with
        // it. On a mismatch nothing reaches the disk.
        if (ErpFiscalXmlShared::sha256Hex(xml) != hash)
          throwState("O XML retornado nao passou na verificacao de integridade.");
        // An empty string means the atomic write succeeded. Otherwise the message is thrown, so it
        // reaches the error callback and the snack bar.
        if (const std::string failure = contract::writeFileAtomically(target, xml, 0644); !failure.empty())
          throwState(failure);
      },
      [this] { showPdvSnackBar(this, QStringLiteral("XML salvo com sucesso."), 4000); },
      [this](const std::string& error) {
        showPdvSnackBar(this, QStringLiteral("Erro ao salvar XML: ") + q(error), 4000);
      });
}

void ErpSharedFiscalXmlPanel::exportZip() {
  // Export and sync are mutually exclusive, because they share the _stop flag.
  if (_exporting || _syncing) return;
  // The range is checked before any dialog, so a reversed period never asks for a file.
  if (_end < _start) {
    _error = QStringLiteral("Data final anterior a inicial.");
    return redraw();
  }
  // The target is chosen here on the UI thread. The worker's save callback ignores its request and
  // returns this choice, so no dialog is shown from the background thread.
  const SaveFileRequest request = ErpFiscalXmlShared::exportRequest(ymd(_start), ymd(_end));
  const auto chosen = _services.fileDialogs().chooseSaveFile(this, q(request.title), q(request.suggestedName),
                                                      q(request.typeLabel), q(request.extension));
  _exporting = true;
  // Clears a stop left by an earlier request, which would otherwise end the new export at once.
  _stop->store(false);
  _exported = 0;
  _error.clear();
  redraw();
  AppServices* services = &_services;
  auto stop = _stop;
  // The progress callbacks run on qApp, not on the panel, so the QPointer is how they notice the
  // panel is gone.
  QPointer<ErpSharedFiscalXmlPanel> self(this);
  const auto start = ymd(_start), end = ymd(_end);
  runInBackground(
      this,
      [services, stop, self, chosen, start, end] {
        return ErpFiscalXmlShared::exportPeriod(
            [services] { return std::make_unique<ErpBridgeProduction>(*services); },
            [chosen](const SaveFileRequest&) { return chosen; }, [stop] { return stop->load(); }, start, end,
            [self](int n) {
              // A queued invocation on qApp moves each progress count onto the UI thread.
              QMetaObject::invokeMethod(
                  qApp,
                  [self, n] {
                    if (!self) return;
                    // Progress updates only the counter and its label, not a full redraw, so the
                    // cards are not rebuilt for each XML.
                    self->_exported = n;
                    self->_exportLine->setText(QStringLiteral("Exportando para ZIP: %1 XMLs").arg(n));
                  },
                  Qt::QueuedConnection);
            });
      },
      [this](int n) {
        _exporting = false;
        // A count of zero or less is reported as cancelled or empty.
        showPdvSnackBar(this,
                        n > 0 ? QStringLiteral("ZIP exportado: %1 XMLs.").arg(n)
                              : QStringLiteral("Exportacao cancelada ou sem XMLs no periodo."),
                        4000);
        redraw();
      },
      [this](const std::string& error) {
        _exporting = false;
        _error = QStringLiteral("Nao foi possivel exportar ZIP: ") + q(error);
        redraw();
      });
}

void ErpSharedFiscalXmlPanel::syncHistory() {
  if (_exporting || _syncing) return;
  _syncing = true;
  _stop->store(false);
  _sent = 0;
  _error.clear();
  redraw();
  AppServices* services = &_services;
  auto stop = _stop;
  QPointer<ErpSharedFiscalXmlPanel> self(this);
  runInBackground(
      this,
      [services, stop, self] {
        // The store is reached through services from the worker thread.
        return ErpFiscalXmlShared::synchronizeHistory(
            services->store(), [services] { return std::make_unique<ErpBridgeProduction>(*services); },
            [stop] { return stop->load(); },
            [self](int n) {
              QMetaObject::invokeMethod(
                  qApp,
                  [self, n] {
                    if (!self) return;
                    self->_sent = n;
                    self->_syncLine->setText(
                        QStringLiteral("Enviados ao ERP: %1 XMLs (sem bloquear as vendas)").arg(n));
                  },
                  Qt::QueuedConnection);
            });
      },
      [this](int total) {
        _syncing = false;
        showPdvSnackBar(this, QStringLiteral("Sincronizacao encerrada: %1 XMLs enviados ao ERP.").arg(total), 4000);
        redraw();
        // The listing is reloaded from page 1 so the XMLs just uploaded can appear.
        load(1);
      },
      [this](const std::string& error) {
        _syncing = false;
        _error = QStringLiteral("Sincronizacao interrompida: ") + q(error) +
                 QStringLiteral(". XMLs confirmados continuam preservados.");
        redraw();
      });
}

// Only sets the shared flag. A running export or sync stops when it next polls the stop callback
// it was given.
void ErpSharedFiscalXmlPanel::requestStop() { _stop->store(true); }

}  // namespace velmora
