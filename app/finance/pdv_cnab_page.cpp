/*
 * Shows the ERP's CNAB snapshot in four sections (titles to bill, slips, remittances, returns) and
 * runs the bank-slip cycle's actions against the ERP. Each load or action takes the shared busy
 * guard, works in the background on its own ERP client, then ends the guard on the UI thread and
 * redraws. A failed action opens a dialog that releases the guard only when closed. The remittance
 * ticks live in the page's `_selection`, which the list model reads and changes through hooks;
 * each load drops ticks for slips no longer listed, and the first load may preselect the initial
 * slips. `redraw` rebuilds the chips and the model, then `updateControls` sets each button from
 * section, current row and busy state.
 */
#include "app/finance/pdv_cnab_page.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/pdv_boleto_registration_notice.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "app/finance/pdv_cnab_list_model.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Selection, preselection, pruning and remittance all compare ids in this text form.
std::string idText(const Json& row) { return cnab::val(jsonField(row, "id")); }

// Both tables are indexed by Section's value (Titulos = 0 … Retornos = 3), so their order must
// follow the enum.
const char* const kCnabSectionNames[] = {"titulos", "boletos", "remessas", "retornos"};
const char* const kCnabListKeys[] = {"eligible", "boletos", "remessas", "retornos"};

// One ERP client for one load or action, disposed when the work ends.
std::shared_ptr<ErpBridgeProduction> cnabClient(AppServices& services) {
  // The deleter disposes the client before deleting it, so disposal happens when the last lambda
  // holding a copy releases it; error handlers keep a copy so they can still ask `postLeft()`.
  return std::shared_ptr<ErpBridgeProduction>(new ErpBridgeProduction(services), [](ErpBridgeProduction* erp) {
    erp->dispose();
    delete erp;
  });
}

}  // namespace

PdvCnabPage::PdvCnabPage(AppServices& services, std::string operatorId, std::set<std::string> initialSlipIds,
                         std::optional<std::string> initialWalletId, QWidget* parent)
    : QWidget(parent),
      _services(services),
      _operator(std::move(operatorId)),
      _initialSlips(std::move(initialSlipIds)),
      _initialWallet(std::move(initialWalletId)) {
  setObjectName("cnab_page");
  ui::setPdvRole(this, "page");
  _busy = new ui::PdvBusy(this);
  // Toggling a tick refreshes the controls so the remittance button's count and enablement follow
  // each change; the busy hook reads the same guard that disables the buttons.
  _model = new PdvCnabListModel(
      {[this](const std::string& id) { return _selection.count(id) > 0; },
       [this](const std::string& id, bool ticked) {
         if (ticked)
           _selection.insert(id);
         else
           _selection.erase(id);
         updateControls();
       },
       [this] { return _busy->busy(); }},
      this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Boletos e CNAB — ERP"));
  title->setObjectName("cnab_title");
  ui::setPdvRole(title, "title");
  title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
  _refresh = new QToolButton;
  _refresh->setObjectName("cnab_refresh");
  _refresh->setToolTip(QStringLiteral("Atualizar ERP"));
  _refresh->setAccessibleName(QStringLiteral("Atualizar ERP"));
  _refresh->setIconSize(QSize(24, 24));
  connect(_refresh, &QToolButton::clicked, this, [this] { load(); });
  // Disabled while a read runs; the keyboard it held comes back to it afterwards.
  _busy->addControl(_refresh);
  titleRow->addWidget(title, 1);
  titleRow->addWidget(_refresh);
  column->addLayout(titleRow);

  auto* intro = new QLabel(QStringLiteral(
      "Boletos com a carteira bancária do ERP. A remessa registra a cobrança no banco; somente o retorno bancário "
      "validado permite a baixa financeira."));
  intro->setWordWrap(true);
  ui::setPdvRole(intro, "muted");
  column->addWidget(intro);

  _progress = new QProgressBar;
  _progress->setObjectName("cnab_progress");
  // A 0..0 range makes the bar indeterminate; it is shown only while the guard is held.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  _progress->hide();
  column->addWidget(_progress);

  _messageLabel = new QLabel;
  _messageLabel->setObjectName("cnab_message");
  _messageLabel->setWordWrap(true);
  _messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _messageLabel->hide();
  column->addWidget(_messageLabel);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  // Chip i maps to Section i, so clicking the third chip shows the remittances.
  for (int i = 0; i < 4; ++i) {
    _chips[i] = new QPushButton;
    _chips[i]->setObjectName(QStringLiteral("cnab_section_%1").arg(kCnabSectionNames[i]));
    connect(_chips[i], &QPushButton::clicked, this, [this, i] { showSection(static_cast<Section>(i)); });
    chips->addWidget(_chips[i]);
  }
  chips->addStretch(1);
  // The label is left empty here; `updateControls` sets it to "Gerar remessa (n)".
  _remit = ui::busyButton(QString(), "cnab_remit", "filled", *_busy, this, [this] { remit(); });
  _importReturn = ui::busyButton(QStringLiteral("Importar retorno do banco"), "cnab_import_return", "filled", *_busy,
                                 this, [this] { importReturn(); });
  chips->addWidget(_remit);
  chips->addWidget(_importReturn);
  column->addLayout(chips);

  _empty = new QLabel(QStringLiteral("Vincule o terminal ao ERP e atualize."));
  _empty->setObjectName("cnab_empty");
  _empty->setAlignment(Qt::AlignCenter);
  ui::setPdvRole(_empty, "muted");
  column->addWidget(_empty, 1);

  _table = new QTableView;
  _table->setObjectName("cnab_list");
  _table->setModel(_model);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->setSelectionMode(QAbstractItemView::SingleSelection);
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _table->verticalHeader()->hide();
  _table->verticalHeader()->setDefaultSectionSize(36);
  _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  _table->horizontalHeader()->setStretchLastSection(true);
  _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  _table->setWordWrap(false);
  column->addWidget(_table, 1);
  // Row buttons depend on the current row, for example WhatsApp needs status "registrado".
  connect(_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { updateControls(); });
  // `show` resets the model, which drops the current row, so controls are re-evaluated.
  connect(_model, &QAbstractItemModel::modelReset, this, [this] { updateControls(); });

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  // Each row action reads the current row at click time and does nothing when there is none.
  auto rowButton = [&](const QString& text, const char* name, const char* role, std::function<void(const Json&)> act) {
    auto* b = ui::busyButton(text, name, role, *_busy, this, [this, act] {
      const Json row = currentRow();
      if (!row.is_null()) act(row);
    });
    actions->addWidget(b);
    return b;
  };
  _prepare = rowButton(QStringLiteral("Gerar boleto"), "cnab_prepare", "filled", [this](const Json& r) { prepare(r); });
  _savePdf = rowButton(QStringLiteral("Salvar PDF Bradesco"), "cnab_save_pdf", "outlined",
                       [this](const Json& r) { saveBradescoBoleto(r); });
  _whatsapp = rowButton(QStringLiteral("Enviar boleto registrado WhatsApp"), "cnab_whatsapp", "outlined",
                        [this](const Json& r) { whatsappBoleto(r); });
  _download = rowButton(QStringLiteral("Baixar arquivo CNAB"), "cnab_download", "outlined",
                        [this](const Json& r) { downloadRemittance(r); });
  _settle = rowButton(QStringLiteral("Aplicar baixa"), "cnab_settle", "filled", [this](const Json& r) { settle(r); });
  actions->addStretch(1);
  column->addLayout(actions);

  // Every begin and end of the guard refreshes the progress bar and buttons.
  _busy->onChange([this](bool) { updateControls(); });
  paintIcons();
  // Initial slip ids open the slips section so their preselected ticks are in view.
  if (!_initialSlips.empty()) _section = Section::Boletos;
  // The first redraw shows the "Vincule…" label until a snapshot arrives; `load` then takes the
  // guard.
  redraw();
  load();
}

std::optional<std::string> PdvCnabPage::walletConfigProblem(const Json& wallet, const Json& accounts) {
  return PdvCnabCycle::walletConfigProblem(wallet, accounts);
}

bool PdvCnabPage::busy() const { return _busy->busy(); }
QString PdvCnabPage::messageLine() const { return _message; }

Json PdvCnabPage::currentRow() const {
  const QModelIndex current = _table->currentIndex();
  // Returns a null Json when nothing is current or the index is past the model's rows; callers
  // treat null as "no row".
  if (!current.isValid() || current.row() >= _model->count()) return Json();
  return _model->row(current.row());
}

void PdvCnabPage::showSection(Section section) {
  _section = section;
  redraw();
}

void PdvCnabPage::redraw() {
  // Null until a load succeeds.
  const Json* snapshot = _snapshot ? &*_snapshot : nullptr;
  static const char* const labels[] = {"A receber (%1)", "Boletos (%1)", "Remessas (%1)", "Retornos (%1)"};
  for (int i = 0; i < 4; ++i) {
    _chips[i]->setText(QString::fromUtf8(labels[i]).arg(cnab::count(snapshot, kCnabListKeys[i])));
    ui::setPdvRole(_chips[i], static_cast<int>(_section) == i ? "filled" : "outlined");
    _chips[i]->setCheckable(true);
    _chips[i]->setChecked(static_cast<int>(_section) == i);
  }
  const int index = static_cast<int>(_section);
  // The model is refilled from the snapshot on every redraw, so ticks and texts follow the latest
  // data.
  _model->show(static_cast<PdvCnabListModel::Section>(index), cnab::items(snapshot, kCnabListKeys[index]));
  // The first row becomes current, on the tick column in the slips section and on column 1
  // elsewhere.
  if (_model->count() > 0) _table->setCurrentIndex(_model->index(0, _section == Section::Boletos ? 0 : 1));
  // Column 0 is 90 wide for the slips' tick, 130 for returns and 300 otherwise; the rest are 160.
  _table->setColumnWidth(0, _section == Section::Boletos ? 90 : (_section == Section::Retornos ? 130 : 300));
  for (int c = 1; c < _model->columnCount(); ++c) _table->setColumnWidth(c, 160);
  // Without a snapshot the placeholder replaces the table; after a failed first load the message
  // line shows too.
  _empty->setVisible(!_snapshot);
  _table->setVisible(_snapshot.has_value());
  _messageLabel->setText(_message);
  _messageLabel->setVisible(!_message.isEmpty());
  updateControls();
}

void PdvCnabPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintIcons();
}

void PdvCnabPage::paintIcons() {
  if (!_refresh) return;  // a style change while the page is still being built
  _refresh->setIcon(ui::pdvRegisterIcon(ui::PdvRegisterIcon::Refresh, ui::pdvColors().text, 24));
}

void PdvCnabPage::updateControls() {
  const bool busy = _busy->busy();
  _progress->setVisible(busy);
  _remit->setText(QStringLiteral("Gerar remessa (%1)").arg(_selection.size()));
  _remit->setVisible(_section == Section::Boletos);
  // Visible only in the slips section, enabled only when idle with at least one tick.
  _remit->setEnabled(!busy && !_selection.empty());
  _importReturn->setVisible(_section == Section::Retornos);
  _importReturn->setEnabled(!busy);
  const Json row = currentRow();
  const bool has = !row.is_null();
  const bool shown = _snapshot.has_value();
  _prepare->setVisible(shown && _section == Section::Titulos);
  _prepare->setEnabled(!busy && has);
  _savePdf->setVisible(shown && _section == Section::Boletos);
  _savePdf->setEnabled(!busy && has);
  _whatsapp->setVisible(shown && _section == Section::Boletos);
  // Only a slip whose status is "registrado" can be sent by WhatsApp.
  _whatsapp->setEnabled(!busy && has && jsonFieldText(row, "status") == "registrado");
  _download->setVisible(shown && _section == Section::Remessas);
  _download->setEnabled(!busy && has);
  _settle->setVisible(shown && _section == Section::Retornos);
  // Only an event that awaits settlement enables the button; `settle` checks this again.
  _settle->setEnabled(!busy && has && PdvCnabCycle::awaitsSettlement(row));
}

// Stores the fresh snapshot, drops ticks for slips it no longer lists, and applies the initial
// preselection once per page.
void PdvCnabPage::applySnapshot(Json fresh) {
  _snapshot = std::move(fresh);
  const Json& slips = jsonFieldList(*_snapshot, "boletos");
  std::set<std::string> ids;
  for (const Json& slip : slips)
    if (slip.is_object()) ids.insert(idText(slip));
  // `erase` returns the next iterator, so the loop advances either way; with ticks {b1, b9} and
  // listed slips b1, b2 the selection becomes {b1}.
  for (auto it = _selection.begin(); it != _selection.end();) it = ids.count(*it) ? std::next(it) : _selection.erase(it);
  // The flag limits preselection to the first successful snapshot, so later loads never re-tick
  // what the operator cleared. A slip is preselected only when an initial wallet exists, its id is
  // among the initial ids, its "integracao" matches that wallet and it is selectable.
  if (!_preselected) {
    _preselected = true;
    for (const Json& slip : slips)
      if (slip.is_object() && _initialSlips.count(idText(slip)) && _initialWallet &&
          cnab::val(jsonField(slip, "integracao")) == *_initialWallet && cnab::selectable(slip))
        _selection.insert(idText(slip));
  }
}

void PdvCnabPage::load() {
  // A refresh while any action holds the guard is dropped, not queued.
  if (!_busy->begin()) return;
  AppServices* services = &_services;
  struct Loaded {
    Json fresh;
    std::vector<Json> notice;
  };
  // Copies for the background work, which compares the old and new snapshots to find slips newly
  // registered and not yet offered.
  const std::optional<Json> previous = _snapshot;
  const std::set<std::string> notified = _notified;
  runInBackground(
      this,
      [services, previous, notified] {
        auto erp = cnabClient(*services);
        Loaded loaded;
        loaded.fresh = ErpFinanceRoutes(*erp).cnabSnapshot();
        loaded.notice = PdvBoletoRegistrationNotice::newlyRegistered(notified, loaded.fresh,
                                                                     previous ? &*previous : nullptr);
        return loaded;
      },
      [this](Loaded loaded) {
        // At most one slip per load is recorded as notified and offered below.
        if (!loaded.notice.empty()) _notified.insert(idText(loaded.notice[0]));
        applySnapshot(std::move(loaded.fresh));
        _message.clear();
        // The guard is ended before `redraw` so the buttons come back enabled.
        _busy->end();
        redraw();
        if (loaded.notice.empty()) return;
        const Json slip = loaded.notice[0];
        // The answer may arrive after the page is destroyed; the QPointer turns that into a no-op.
        QPointer<PdvCnabPage> self(this);
        ui::pdvAsk(this, QStringLiteral("Boleto registrado no banco"),
                   QStringLiteral("O boleto %1 passou a constar como registrado no ERP. Deseja conferir o destinatário "
                                  "e enviar pelo WhatsApp?")
                       .arg(q(cnab::val(jsonField(slip, "nosso_numero")))),
                   {QStringLiteral("Depois"), QStringLiteral("Conferir e enviar")}, [self, slip](int answer) {
                     // Answer 1 is "Conferir e enviar"; `fromNotice` sends any failure to the
                     // message line.
                     if (self && answer == 1) self->whatsappBoleto(slip, true);
                   });
      },
      [this](const std::string& error) {
        // A failed load keeps the previous snapshot and shows the error above it.
        _message = q(error);
        _busy->end();
        redraw();
      });
}

void PdvCnabPage::showFailureLine(const std::string& error) {
  _message = q(error);
  redraw();
}

// The guard stays held until the dialog closes, so nothing else can start while the operator reads
// it. `posted` picks the wording that asks to check the ERP before repeating.
void PdvCnabPage::failed(const std::string& error, bool posted) {
  // Refused before any change was asked of the ERP: nothing there to look up.
  auto frame = ui::pdvDialogFrame(
      this, ui::pdvFixedWidth({"cnab_failure", posted ? QStringLiteral("Operação bancária não concluída")
                                                      : QStringLiteral("Operação bancária não realizada")},
                              480));
  auto* text = new QLabel(q(error) + (posted ? QStringLiteral("\nConfira no ERP antes de repetir. Não envie remessa ou "
                                                              "aplique baixa duplicada.")
                                             : QStringLiteral("\nNada foi enviado ao ERP.")));
  text->setObjectName("cnab_failure_text");
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  frame.column->addWidget(text);
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  close->setObjectName("cnab_failure_close");
  ui::setPdvRole(close, "filled");
  close->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(close);
  frame.column->addLayout(row);
  QDialog* dialog = frame.dialog;
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  connect(dialog, &QDialog::finished, this, [this] {
    _busy->end();
    redraw();
  });
  dialog->open();
  close->setFocus();
}

// Takes the guard, then runs `action` on a new client in the background. On success it sets the
// message, ends the guard and redraws before calling `done`, so a `done` that calls `load()` can
// take the guard again. A failure goes to `failed` with that same client's `postLeft()`.
void PdvCnabPage::run(Action action, std::function<void(Json)> done) {
  if (!_busy->begin()) return;
  redraw();
  auto erp = cnabClient(_services);
  runInBackground(
      this, [erp, action = std::move(action)] { return action(*erp); },
      [this, done = std::move(done)](Json answer) {
        _message = QStringLiteral("Operação concluída; atualize para conferir os dados.");
        _busy->end();
        redraw();
        if (done) done(std::move(answer));
      },
      [this, erp](const std::string& error) { failed(error, erp->postLeft()); });
}

// Offers each wallet of the snapshot as a button, and each wallet with a configuration problem as
// a muted line. `chosen` runs only after the dialog finishes, only if a wallet was clicked and the
// page still exists.
void PdvCnabPage::walletChoice(const QString& title, std::function<void(std::string)> chosen) {
  const Json* snapshot = _snapshot ? &*_snapshot : nullptr;
  const auto wallets = cnab::items(snapshot, "integrations");
  // With no wallets nothing opens and `chosen` is never called.
  if (wallets.empty()) {
    ui::showPdvSnackBar(this, QStringLiteral("Configure uma carteira CNAB no Financeiro ERP."));
    return;
  }
  Json accounts = Json::array();
  for (const Json& account : cnab::items(snapshot, "accounts")) accounts.push_back(account);
  auto frame = ui::pdvDialogFrame(this, ui::pdvFixedWidth({"cnab_wallet_choice", title}, 560));
  QDialog* dialog = frame.dialog;
  // Shared between the option buttons and the finished handler; it stays empty on cancel or close.
  auto answer = std::make_shared<std::optional<std::string>>();
  bool focused = false;
  for (const Json& wallet : wallets) {
    const QString label = q(PdvCnabCycle::walletLabel(wallet, accounts));
    const std::string id = idText(wallet);
    if (PdvCnabCycle::walletConfigProblem(wallet, accounts)) {
      // A blocked wallet cannot be chosen: its line, wrapped, with the reason.
      auto* blocked = new QLabel(label);
      blocked->setObjectName(q("wallet_blocked_" + id));
      blocked->setWordWrap(true);
      ui::setPdvRole(blocked, "muted");
      frame.column->addWidget(blocked);
      continue;
    }
    auto* option = new QPushButton(label);
    option->setObjectName(q("wallet_option_" + id));
    ui::setPdvRole(option, "outlined");
    option->setStyleSheet(QStringLiteral("text-align: left;"));
    connect(option, &QPushButton::clicked, dialog, [dialog, answer, id] {
      *answer = id;
      dialog->accept();
    });
    frame.column->addWidget(option);
    // Keyboard focus goes to the first wallet that can be chosen.
    if (!focused) {
      option->setFocus();
      focused = true;
    }
  }
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName("wallet_cancel");
  ui::setPdvRole(cancel, "text");
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  frame.column->addLayout(row);
  QPointer<PdvCnabPage> self(this);
  connect(dialog, &QDialog::finished, this, [self, answer, chosen = std::move(chosen)] {
    if (self && *answer) chosen(**answer);
  });
  dialog->adjustSize();
  dialog->open();
}

void PdvCnabPage::prepare(const Json& title) {
  if (busy()) return;
  // The guard is not taken here; `run` takes it only after a wallet is chosen.
  walletChoice(QStringLiteral("Carteira para %1").arg(q(cnab::val(jsonField(title, "codigo")))),
               [this, title](const std::string& wallet) {
                 LocalStore* store = &_services.store();
                 const std::string actor = _operator;
                 const Json titleId = jsonField(title, "id");
                 // Captures copies and pointers rather than the page, because the action runs off
                 // the UI thread.
                 run([store, actor, titleId, wallet](ErpBridgeProduction& erp) {
                   return PdvCnabCycle::prepare(*store, actor, erp, titleId, wallet);
                 },
                     [this](Json) { load(); });
               });
}

// Collects the ticked slips that the snapshot still lists. When an initial wallet exists and every
// one of them belongs to it, the wallet dialog is skipped.
void PdvCnabPage::remit() {
  if (_selection.empty() || busy()) return;
  std::vector<Json> selected;
  for (const Json& slip : cnab::items(_snapshot ? &*_snapshot : nullptr, "boletos"))
    if (_selection.count(idText(slip))) selected.push_back(slip);
  // With initial wallet "w1" and ticked slips all in "w1", `start("w1")` runs; if one is in "w2",
  // the dialog is shown instead.
  const bool initial = _initialWallet && !selected.empty() &&
                       std::all_of(selected.begin(), selected.end(), [this](const Json& s) {
                         return cnab::val(jsonField(s, "integracao")) == *_initialWallet;
                       });
  // Plans in the background, asks for the save path on the UI thread, then commits in the
  // background, holding the guard across all three steps.
  auto start = [this](const std::string& wallet) {
    if (!_busy->begin()) return;
    redraw();
    AppServices* services = &_services;
    const std::string actor = _operator;
    // The ids are taken from the selection at start, not from `selected`.
    const std::vector<std::string> ids(_selection.begin(), _selection.end());
    auto erp = cnabClient(*services);
    runInBackground(
        this,
        [services, erp, actor, wallet, ids] {
          return PdvCnabCycle::planRemittance(services->store(), actor, *erp, wallet, ids, services->clock());
        },
        [this, erp](PdvCnabCycle::RemittancePlan plan) {
          const SaveFileRequest& r = plan.request;
          const auto target = _services.fileDialogs().chooseSaveFile(this, q(r.title), q(r.suggestedName),
                                                                     q(r.typeLabel), q(r.extension));
          if (!target) {  // nothing written or posted; the selection stays
            _busy->end();
            redraw();
            return;
          }
          runInBackground(
              this,
              [erp, plan = std::move(plan), path = *target] {
                return PdvCnabCycle::commitRemittance(*erp, plan, path, CnabFileSteps::system());
              },
              [this](Json) {
                // Ticks are cleared only after a successful commit; the guard ends before `load`
                // so the reload can take it.
                _selection.clear();
                _busy->end();
                load();
                ui::showPdvSnackBar(this, QStringLiteral("Remessa CNAB salva no ERP e no computador. Transmita o "
                                                         "arquivo ao banco e importe o retorno."));
              },
              [this, erp](const std::string& error) { failed(error, erp->postLeft()); });
        },
        [this, erp](const std::string& error) { failed(error, erp->postLeft()); });
  };
  if (initial)
    start(*_initialWallet);
  else
    walletChoice(QStringLiteral("Carteira da remessa"), start);
}

void PdvCnabPage::downloadRemittance(const Json& remittance) {
  const std::string id = idText(remittance);
  // The stored file travels back through `run`'s Json answer, its bytes under "latin1".
  run([id](ErpBridgeProduction& erp) {
    const auto stored = PdvCnabCycle::fetchRemittance(erp, id);
    return Json{{"latin1", stored.latin1},
                {"name", stored.request.suggestedName},
                {"extension", stored.request.extension}};
  },
      [this](Json stored) {
        // Runs after `run` has released the guard, so the save dialog and the write proceed with
        // the guard free.
        const auto target = _services.fileDialogs().chooseSaveFile(
            this, QStringLiteral("Salvar remessa CNAB"), q(stored["name"].get<std::string>()),
            QStringLiteral("Arquivo CNAB"), q(stored["extension"].get<std::string>()));
        if (!target) return;
        runInBackground(
            this,
            [bytes = stored["latin1"].get<std::string>(), path = *target] {
              CnabFileSteps::system().replace(path, bytes);
            },
            [this] { ui::showPdvSnackBar(this, QStringLiteral("Remessa original recuperada do ERP.")); },
            [this](const std::string& error) { showFailureLine(error); });
      });
}

void PdvCnabPage::importReturn() {
  if (busy()) return;
  // Wallet first, then the file; a cancelled file dialog ends the flow with nothing sent.
  walletChoice(QStringLiteral("Banco do arquivo de retorno"), [this](const std::string& wallet) {
    const auto file = _services.fileDialogs().chooseFile(this, QStringLiteral("Importar retorno do banco"),
                                                         QStringLiteral("Retorno CNAB"),
                                                         {"ret", "rst", "txt", "crt", "cnab"});
    if (!file) return;
    std::string bytes;
    try {
      // The file is read on the UI thread; a read failure shows in the message line and nothing
      // reaches the ERP.
      bytes = PdvCnabCycle::readReturnFile(*file);
    } catch (const std::exception& e) {
      showFailureLine(e.what());
      return;
    }
    LocalStore* store = &_services.store();
    const Clock* clock = &_services.clock();
    const std::string actor = _operator, name = file->filename().string();
    run([store, clock, actor, wallet, name, bytes = std::move(bytes)](ErpBridgeProduction& erp) {
      // The import time is read when the action runs in the background.
      return PdvCnabCycle::importReturn(*store, actor, erp, wallet, name, bytes, clock->now());
    },
        [this](Json answer) {
          load();
          // The counts come from the answer's "inserted" and "duplicates" fields.
          ui::showPdvSnackBar(this, QStringLiteral("Retorno: %1 ocorrência(s); %2 duplicada(s). Liquidações aguardam "
                                                   "conferência de baixa.")
                                        .arg(q(cnab::val(jsonField(answer, "inserted"))),
                                             q(cnab::val(jsonField(answer, "duplicates")))));
        });
  });
}

void PdvCnabPage::settle(const Json& event) {
  // Rechecked here, since the row may have changed between the button's enablement and the click.
  if (busy() || !PdvCnabCycle::awaitsSettlement(event)) return;
  QPointer<PdvCnabPage> self(this);
  ui::pdvAskDestructive(
      this, QStringLiteral("Aplicar baixa financeira do retorno CNAB?"),
      QStringLiteral("Ocorrência: %1\nValor liquidado: %2\nEsta baixa criará um único movimento financeiro vinculado ao "
                     "título do ERP. Confira o retorno bancário antes de confirmar.")
          .arg(q(cnab::val(jsonField(event, "codigo_ocorrencia"))), q(cnab::money(jsonField(event, "valor_pago")))),
      {QStringLiteral("Cancelar"), QStringLiteral("Confirmar baixa")}, [self, event](int answer) {
        // Answer 1 is "Confirmar baixa"; the page may be gone by then.
        if (!self || answer != 1) return;
        LocalStore* store = &self->_services.store();
        const std::string actor = self->_operator;
        self->run([store, actor, event](ErpBridgeProduction& erp) {
          return PdvCnabCycle::settle(*store, actor, erp, event);
        },
                  [self](Json) {
                    if (self) self->load();
                  });
      });
}

void PdvCnabPage::saveBradescoBoleto(const Json& slip) {
  // Builds the PDF without taking the guard, from a copy of the snapshot and the current time.
  if (busy() || !_snapshot) return;
  const Json snapshot = *_snapshot;
  const TimePoint now = _services.clock().now();
  runInBackground(
      this, [snapshot, slip, now] { return PdvCnabCycle::bradescoBoletoBytes(snapshot, slip, now); },
      [this, slip](std::string bytes) {
        std::string name;
        try {
          // A slip whose file name cannot be built stops the flow with an error snack bar, before
          // any dialog opens.
          name = PdvCnabCycle::boletoFileName(slip);
        } catch (const std::exception& e) {
          ui::showPdvErrorSnackBar(this, q(e.what()));
          return;
        }
        const auto target = _services.fileDialogs().chooseSaveFile(this, QStringLiteral("Salvar boleto"), q(name),
                                                                   QStringLiteral("PDF bancario"), "pdf");
        if (!target) return;
        // An unregistered slip is saved as a preview, with a warning not to send it for payment.
        const bool registered = cnab::registered(slip);
        runInBackground(
            this, [bytes = std::move(bytes), path = *target] { CnabFileSteps::system().replace(path, bytes); },
            [this, registered] {
              ui::showPdvSnackBar(this, registered ? QStringLiteral("Boleto PDF salvo.")
                                                   : QStringLiteral("Previa salva. NAO encaminhar para pagamento "
                                                                    "antes do registro bancario."));
            },
            [this](const std::string& error) { showFailureLine(error); });
      },
      [this](const std::string& error) { ui::showPdvErrorSnackBar(this, q(error)); });
}

// Fetches a fresh snapshot for the slip, shows it, looks the slip up again by id and shares its
// PDF by WhatsApp.
void PdvCnabPage::whatsappBoleto(const Json& slip, bool fromNotice) {
  if (busy()) return;
  AppServices* services = &_services;
  // A card's failure shows in the snack bar; one after the registration notice stays in the
  // message line.
  auto fail = [this, fromNotice](const std::string& error) {
    if (fromNotice)
      showFailureLine(error);
    else
      ui::showPdvErrorSnackBar(this, q(error));
  };
  runInBackground(
      this,
      [services, slip] {
        auto erp = cnabClient(*services);
        return PdvCnabCycle::freshSnapshotForSending(*erp, slip);
      },
      [this, slip, fail](Json fresh) {
        // The fresh snapshot replaces the shown one, so the summary and the PDF use current data.
        _snapshot = fresh;
        redraw();
        const Json current = PdvCnabCycle::slipById(fresh, jsonField(slip, "id"));
        const TimePoint now = _services.clock().now();
        const std::string summary = "Boleto registrado - vencimento " + cnab::val(jsonField(current, "vencimento")) +
                                    " - valor " + cnab::money(jsonField(current, "valor")) +
                                    ". Confira os dados antes de pagar.";
        std::string name;
        try {
          name = PdvCnabCycle::boletoFileName(current);
        } catch (const std::exception& e) {
          return fail(e.what());
        }
        // The PDF bytes come from a callback; the success result is ignored and failures go to
        // `fail`.
        PdvWhatsappService::sharePdf(
            this, _services, [fresh, current, now] { return PdvCnabCycle::bradescoBoletoBytes(fresh, current, now); },
            summary, name, "boleto bancário registrado", [](bool) {}, fail);
      },
      fail);
}

}  // namespace velmora
