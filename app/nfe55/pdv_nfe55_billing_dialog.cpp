/*
 * A window-modal Qt dialog that bills an authorised NF-e 55 through the ERP. It loads homologated
 * wallets, lets the operator pick one, generates slips for the invoice's instalments and prints
 * the registered ones, with DANFE printing, XML saving and the CNAB page beside them. Each ERP
 * step runs off the UI thread through the shared ErpScreenClient, and its success or failure
 * callback stores results in _wallets, _slips and _message before ending the busy flag. The one
 * PdvBusy orders the work: long actions start only if begin() succeeds, and the quick ones do
 * nothing while it is held. Every change of the flag calls redraw(), which derives all enabled and
 * visible states from the flag, the chosen wallet and the slips. open() checks permissions and
 * reads the row in the background before it creates the dialog.
 */
#include "app/nfe55/pdv_nfe55_billing_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_screen_client.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "app/nfe55/pdv_nfe55_billing_steps.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_port.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"

namespace velmora {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Builds a plain-text, word-wrapped label, so text from the ERP or the row is never read as rich
// text; the optional name becomes its object name.
QLabel* line(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  return label;
}

// A4 with no margin asked: the slip's PDF is a whole A4 page already.
const pdf::PageFormat kA4{pdf::mm(210), pdf::mm(297), 0, 0, 0, 0};

}  // namespace

// The ERP client is held by a shared pointer so background calls keep it alive. The busy flag
// exists before build() because the buttons bind to it, redraw is hooked only after the widgets it
// touches exist, and loading starts last.
PdvNfe55BillingDialog::PdvNfe55BillingDialog(AppServices& services, PdvNfe55EntryPoints points,
                                             std::string accessKey, Json row, std::string operatorId, QWidget* parent)
    : QDialog(parent),
      _services(services),
      _points(std::move(points)),
      _key(std::move(accessKey)),
      _row(std::move(row)),
      _operator(std::move(operatorId)),
      _installments(PdvNfe55Billing::installments(_row)),
      _erp(std::make_shared<ErpScreenClient>(std::make_unique<ErpBridgeProduction>(services))) {
  _busy = new ui::PdvBusy(this);
  build();
  _busy->onChange([this](bool) { redraw(); });
  // A copy of the shared client is captured, not this, so the ERP session ends as soon as the
  // dialog finishes. The destructor closes it again for a dialog destroyed without finishing.
  connect(this, &QDialog::finished, this, [erp = _erp] { erp->close(); });
  load();
}

PdvNfe55BillingDialog::~PdvNfe55BillingDialog() { _erp->close(); }

bool PdvNfe55BillingDialog::busy() const { return _busy->busy(); }

void PdvNfe55BillingDialog::build() {
  const ui::PdvDialogFrame frame = ui::pdvFrameDialog(
      this, ui::pdvFixedWidth({.objectName = "pdvNfe55BillingDialog", .title = QStringLiteral("Gerar boletos da NF-e")},
                              648));
  auto* content = new QWidget;
  content->setObjectName("pdvNfe55BillingContent");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(line(QStringLiteral("NF-e ") + q(jsonFieldText(_row, "numero")), "pdvNfe55BillingNumber"));
  // Adds one plain line per instalment, from the list computed once in the constructor.
  for (const auto& i : _installments)
    column->addWidget(line(QStringLiteral("Parcela %1 | %2 | %3").arg(i.parcela).arg(q(i.vencimento), q(reais(i.valorCentavos))),
                           "pdvNfe55BillingInstallment"));

  column->addWidget(line(QStringLiteral("Conta / carteira de cobrança homologada")));
  _walletBox = new QComboBox;
  _walletBox->setObjectName("pdvNfe55BillingWallet");
  _walletBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  _walletBox->setMinimumContentsLength(20);
  _walletBox->view()->setTextElideMode(Qt::ElideRight);
  _walletBox->setPlaceholderText(QStringLiteral("Selecione a carteira"));
  _walletBox->setAccessibleName(QStringLiteral("Conta / carteira de cobrança homologada"));
  // activated fires only on an operator's choice, not on setCurrentIndex. The item data is the
  // wallet id, which selectWallet checks against the loaded list.
  connect(_walletBox, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) selectWallet(_walletBox->itemData(index).toString().toStdString());
  });
  column->addWidget(_walletBox);

  _progress = new QProgressBar;
  _progress->setObjectName("pdvNfe55BillingProgress");
  // A range of 0 to 0 gives an indeterminate bar, which is shown only while busy.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(4);
  column->addWidget(_progress);

  _messageLabel = line(QString(), "pdvNfe55BillingMessage");
  _messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(_messageLabel);

  auto* slips = new QWidget;
  _slipLines = new QVBoxLayout(slips);
  _slipLines->setContentsMargins(0, 0, 0, 0);
  _slipLines->setSpacing(4);
  column->addWidget(slips);

  auto* note = line(QStringLiteral("Preparar boletos não significa registrar no banco nem receber os valores."),
                    "pdvNfe55BillingNote");
  ui::setPdvRole(note, "muted");
  column->addWidget(note);
  column->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName("pdvNfe55BillingScroll");
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content shows whole up to 460 px; a longer plan scrolls.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  _scroll = scroll;
  frame.column->addWidget(scroll, 1);

  // The actions, in order; "Gerar boletos" is the main one.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  auto* mainActions = new QHBoxLayout;
  mainActions->setSpacing(8);
  // Each button is added to whatever layout actions refers to when it is called, which the
  // reassignment below relies on.
  auto button = [&](const QString& text, const char* name, const char* role, std::function<void()> onClick) {
    QPushButton* b = ui::busyButton(text, name, role, *_busy, this, std::move(onClick));
    b->setAutoDefault(false);
    actions->addWidget(b);
    return b;
  };
  // Six buttons do not fit the column's 600 px on one line: the slips' two main actions
  // take a second line, under the others.
  frame.column->addLayout(actions);
  frame.column->addLayout(mainActions);
  button(QStringLiteral("Fechar"), "pdvNfe55BillingClose", "text", [this] { reject(); });
  button(QStringLiteral("Imprimir DANFE"), "pdvNfe55BillingDanfe", "outlined", [this] { printDanfe(); });
  _cnab = button(QStringLiteral("Boletos / remessas"), "pdvNfe55BillingCnab", "outlined", [this] { openCnabPage(); });
  button(QStringLiteral("Salvar XML autorizado"), "pdvNfe55BillingSaveXml", "outlined", [this] { saveXml(); });
  actions->addStretch(1);
  mainActions->addStretch(1);
  // From here on, actions refers to the second row, so the print and generate buttons land there.
  actions = mainActions;
  _printSlips = button(QStringLiteral("Imprimir boletos Itaú"), "pdvNfe55BillingPrintSlips", "outlined",
                       [this] { printRegistered(); });
  _generate = button(QStringLiteral("Gerar boletos"), "pdvNfe55BillingGenerate", "filled", [this] { generate(); });
}

void PdvNfe55BillingDialog::setMessage(const QString& text, bool failure) {
  _message = text;
  _messageIsFailure = failure;
  redraw();
}

void PdvNfe55BillingDialog::redraw() {
  const bool busy = _busy->busy();
  _progress->setVisible(busy);
  _messageLabel->setText(_message);
  _messageLabel->setVisible(!_message.isEmpty());
  ui::setPdvRole(_messageLabel, _messageIsFailure ? "error" : "muted");
  // Once slips exist the wallet can no longer change, and generating needs a chosen wallet.
  _walletBox->setEnabled(!busy && _slips.empty());
  // Without the CNAB page lent its button stays off (this runs after the busy flag's own).
  _cnab->setEnabled(!busy && _points.cnabPage);
  _printSlips->setVisible(!_slips.empty());
  _generate->setEnabled(!busy && _wallet.has_value());
  // Old slip labels are deleted with their layout items before the current slips are added, so
  // repeated redraws do not pile them up.
  while (QLayoutItem* item = _slipLines->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Json& slip : _slips)
    _slipLines->addWidget(line(QStringLiteral("Boleto ") + q(cnab::val(jsonField(slip, "nosso_numero"))) +
                                   QStringLiteral(" — ") + q(cnab::val(jsonField(slip, "status"))),
                               "pdvNfe55BillingSlip"));
  _scroll->widget()->adjustSize();
  // The scroll area grows with its content up to 460 px: a 300 px content asks for 304, while a
  // 700 px one stops at 460 and scrolls.
  _scroll->setMinimumHeight(std::min(_scroll->widget()->sizeHint().height() + 4, 460));
}

bool PdvNfe55BillingDialog::selectWallet(const std::string& id) {
  // Refused while busy, once slips exist, or for an id not among the loaded wallets.
  if (_busy->busy() || !_slips.empty()) return false;
  for (const Json& w : _wallets)
    if (cnab::val(jsonField(w, "id")) == id) {
      _wallet = id;
      _walletBox->setCurrentIndex(_walletBox->findData(q(id)));
      redraw();
      return true;
    }
  return false;
}

void PdvNfe55BillingDialog::load() {
  // begin() fails while another step runs, and then nothing is loaded.
  if (!_busy->begin()) return;
  setMessage(QString());
  auto erp = _erp;
  LocalStore* store = &_services.store();
  const Clock* clock = &_services.clock();
  QPointer<PdvNfe55BillingDialog> self(this);
  runInBackground(
      this,
      [erp, store, clock] {
        // The background part captures only the client, store and clock, never the dialog or its
        // widgets.
        return erp->call([&](ErpBridgeProduction& bridge) { return PdvNfe55BillingSteps(*store, bridge, *clock).load(); });
      },
      [this](PdvNfe55BillingSteps::Wallets found) {
        _wallets = std::move(found.wallets);
        _walletBox->clear();
        for (const Json& w : _wallets) {
          const std::string name = cnab::val(jsonField(w, "nome"));
          _walletBox->addItem(q((name.empty() ? std::string("Carteira") : name) + " - " +
                                cnab::val(jsonField(w, "banco_codigo"))),
                              q(cnab::val(jsonField(w, "id"))));
        }
        // No wallet is preselected, so the operator must choose one before Gerar boletos is
        // enabled.
        _walletBox->setCurrentIndex(-1);
        // Fields are set directly because ending the busy flag below triggers the redraw that
        // shows them.
        _message = q(found.message);
        _messageIsFailure = !found.message.empty();
        _busy->end();
      },
      [this](const std::string& error) {
        _message = q(error);
        _messageIsFailure = true;
        _busy->end();
      });
}

void PdvNfe55BillingDialog::generate() {
  if (!_wallet || !_busy->begin()) return;
  setMessage(QStringLiteral("Conferindo a NF-e e suas contas a receber no ERP..."));
  // Each generation gets a new number, so slips reported by an earlier run cannot overwrite a
  // later run's.
  const int run = ++_run;
  auto erp = _erp;
  LocalStore* store = &_services.store();
  const Clock* clock = &_services.clock();
  const std::string key = _key, op = _operator, wallet = *_wallet;
  QPointer<PdvNfe55BillingDialog> self(this);
  // Each good slip shows at once: handed to the UI thread, applied while this dialog exists.
  auto shown = [self, run](const std::vector<Json>& slips) {
    // shown is called from the background steps, and invokeMethod with a queued connection on qApp
    // moves the update onto the UI thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, run, slips] {
          if (self && self->_run == run) {
            self->_slips = slips;
            self->redraw();
          }
        },
        Qt::QueuedConnection);
  };
  runInBackground(
      this,
      [erp, store, clock, key, op, wallet, shown] {
        return erp->call([&](ErpBridgeProduction& bridge) {
          return PdvNfe55BillingSteps(*store, bridge, *clock).generate(key, op, wallet, shown);
        });
      },
      [this](std::vector<Json> slips) {
        // The final list replaces any partial slips already shown.
        _slips = std::move(slips);
        _messageIsFailure = false;
        _message = QStringLiteral(
            "Boletos preparados no ERP. Envie a remessa e confirme o registro bancário antes de encaminhar ao "
            "cliente.");
        _busy->end();
      },
      [this](const std::string& error) {
        // The failure's own closing full stop gives way to the sentence that follows.
        QString reason = q(error);
        // For example, "Sem conexão." becomes "Cobrança não concluída: Sem conexão. Confira os
        // boletos existentes antes de repetir."
        if (reason.endsWith('.')) reason.chop(1);
        _message = QStringLiteral("Cobrança não concluída: ") + reason +
                   QStringLiteral(". Confira os boletos existentes antes de repetir.");
        _messageIsFailure = true;
        _busy->end();
      });
}

void PdvNfe55BillingDialog::printRegistered() {
  if (_slips.empty() || !_wallet || !_busy->begin()) return;
  redraw();
  auto erp = _erp;
  LocalStore* store = &_services.store();
  const Clock* clock = &_services.clock();
  const std::string key = _key, op = _operator, wallet = *_wallet;
  // The slips are copied so the background step reads a fixed snapshot while the dialog's own list
  // is redrawn.
  const std::vector<Json> prepared = _slips;
  runInBackground(
      this,
      [erp, store, clock, key, op, wallet, prepared] {
        return erp->call([&](ErpBridgeProduction& bridge) {
          return PdvNfe55BillingSteps(*store, bridge, *clock).registeredSlips(key, op, wallet, prepared);
        });
      },
      [this](std::vector<std::string> documents) {
        // Every slip is built: only now the first print dialog opens.
        printNext(std::make_shared<std::vector<std::string>>(std::move(documents)), 0, 0);
      },
      [this](const std::string& error) {
        _message = q(error);
        _messageIsFailure = true;
        _busy->end();
      });
}

// Prints the documents one at a time: each successful job calls this again with next and sent
// raised by one. The chain ends the busy flag when it runs out of documents, fails or is
// cancelled.
void PdvNfe55BillingDialog::printNext(std::shared_ptr<std::vector<std::string>> documents, size_t next, size_t sent) {
  if (next >= documents->size()) {
    _message = QStringLiteral("Conferência dos boletos concluída. Verifique a fila da impressora.");
    _messageIsFailure = false;
    _busy->end();
    return;
  }
  // The print port is asked for again for each document; without one, the chain stops and the busy
  // flag ends.
  std::shared_ptr<PdvPrintPort> port = _services.printPorts() ? _services.printPorts()(this) : nullptr;
  if (!port) {
    _message = QStringLiteral("Impressão indisponível neste computador.");
    _messageIsFailure = true;
    _busy->end();
    return;
  }
  PdfPrintJob job;
  job.name = "Document";
  job.requested = kA4;
  // The layout ignores the page format it is given and returns the slip's PDF bytes as they are.
  job.layout = [bytes = (*documents)[next]](const pdf::PageFormat&) { return bytes; };
  QPointer<PdvNfe55BillingDialog> self(this);
  printInBackground(
      this, port, [job](PdvPrintPort&) { return job; },
      [self, documents, next, sent](bool printed) {
        if (!self) return;
        if (printed) {
          self->printNext(documents, next + 1, sent + 1);
          return;
        }
        // A cancelled dialog: the remaining slips are not offered, and the message says
        // how many reached the printer.
        self->_messageIsFailure = false;
        // For example, three slips with the second print dialog cancelled gives "1 de 3".
        self->_message = QStringLiteral("Impressão cancelada: %1 de %2 boletos enviados à impressora. Verifique a "
                                        "fila da impressora.")
                             .arg(sent)
                             .arg(documents->size());
        self->_busy->end();
      },
      [self](const std::string& error) {
        if (!self) return;
        self->_message = q(error);
        self->_messageIsFailure = true;
        self->_busy->end();
      });
}

void PdvNfe55BillingDialog::saveXml() {
  // Runs on the UI thread without taking the busy flag. A cancelled chooser leaves no message, and
  // a failure shows as an error.
  if (_busy->busy()) return;
  try {
    PdvNfe55Billing::saveXml(_row, ui::pdvSaveFileChooser(_services.fileDialogs(), this));
  } catch (const std::exception& e) {
    setMessage(q(e.what()), true);
  }
}

void PdvNfe55BillingDialog::printDanfe() {
  if (_busy->busy()) return;
  // The DANFE job is built in the background and runs without the busy flag. Only a failure is
  // reported back, and only while the dialog exists.
  std::shared_ptr<PdvPrintPort> port = _services.printPorts() ? _services.printPorts()(this) : nullptr;
  if (!port) {
    setMessage(QStringLiteral("Impressão indisponível neste computador."), true);
    return;
  }
  LocalStore* store = &_services.store();
  const Json row = _row;
  QPointer<PdvNfe55BillingDialog> self(this);
  printInBackground(
      this, port, [store, row](PdvPrintPort&) { return PdvNfe55Danfe(*store).job(row); }, [](bool) {},
      [self](const std::string& error) {
        if (self) self->setMessage(q(error), true);
      });
}

void PdvNfe55BillingDialog::openCnabPage() {
  if (_busy->busy() || !_points.cnabPage) return;
  // The ids of the slips generated so far go to the CNAB page, as an empty set before any exist,
  // together with the chosen wallet if there is one.
  std::set<std::string> ids;
  for (const Json& slip : _slips) ids.insert(cnab::val(jsonField(slip, "id")));
  // The CNAB page acts as the signed-in operator: its actions check settings.manage.
  if (QWidget* page = _points.cnabPage(this, _operator, std::move(ids), _wallet))
    page->setObjectName("pdvNfe55BillingCnabPage");
}

// ---- open ----

void PdvNfe55Billing::open(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points,
                           const std::string& accessKey, const std::string& operatorId,
                           std::function<void(std::string failure)> done) {
  // owner detects a context deleted meanwhile. done is shared so the callbacks and the dialog's
  // finished connection reach the same callable.
  QPointer<QWidget> owner(context);
  LocalStore* store = &services.store();
  auto finish = std::make_shared<std::function<void(std::string)>>(std::move(done));
  runInBackground(
      context,
      [store, accessKey, operatorId] {
        // Both permissions are checked in the background, before the row is read.
        store->requirePermission(operatorId, "fiscal.emit");
        store->requirePermission(operatorId, "sales.create");
        return PdvNfe55IssueService(*store).lookupByKey(accessKey);
      },
      [owner, &services, points, accessKey, operatorId, finish](Json row) {
        if (!owner) return;
        // A screen no longer shown gets no dialog; its caller still learns the end.
        if (!owner->isVisible()) {
          if (*finish) (*finish)(std::string());
          return;
        }
        // The row is checked again for instalments on the UI thread, so only a billable invoice
        // gets a dialog.
        if (PdvNfe55Billing::installments(row).empty()) {
          if (*finish) (*finish)("NF-e de produção autorizada com duplicatas é obrigatória.");
          return;
        }
        auto* dialog =
            new PdvNfe55BillingDialog(services, points, accessKey, std::move(row), operatorId, owner.data());
        // The dialog is deleted on close and is modal to its owner's window. The finished
        // connection uses owner as its context, so done runs with empty text only while owner
        // exists.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        QObject::connect(dialog, &QDialog::finished, owner.data(), [finish] {
          if (*finish) (*finish)(std::string());
        });
        dialog->open();
      },
      [owner, finish](const std::string& error) {
        if (owner && *finish) (*finish)(error);
      });
}

}  // namespace velmora
