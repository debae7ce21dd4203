// The cash tab: the session panel read on every refresh, the prompts of the opening and
// of the movements, and the blind closing with its report and stored differences.
#include "app/sale/pdv_cash_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/background.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_port.h"
#include "app/sale/pdv_blind_cash_dialog.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora::sale_ui {

using namespace ui;

namespace {

// QString::fromStdString reads the bytes as UTF-8, so accented texts from the store keep their
// letters.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Yields 0 when the key is absent or holds anything but an integer, so a session row with
// "start_cents" stored as text shows "Fundo inicial: R$ 0,00" instead of failing.
int64_t cashCents(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// Every cash action button shares this look; `enabled` carries the permission check, so a button
// the operator may not use is still shown, only disabled.
QPushButton* cashButton(const QString& text, const char* name, const char* role, bool enabled) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  setPdvRole(b, role);
  b->setEnabled(enabled);
  b->setMinimumHeight(38);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// The products sold of the session `cashId` on the roll; a failure goes to the status
// message. Runs while the page context lives.
static void printProductsSold(PdvPageContext& context, const PdvPrintPortMaker& printPorts,
                       const std::function<PdfPrintJob(PdvPrintPort&, const std::string&)>& job,
                       const std::string& cashId) {
  // The print finishes later, possibly after the context is gone; the error handler checks the
  // guard before writing the status message.
  QPointer<PdvPageContext> self(&context);
  // No completion handler is given, so a successful print is silent and only an error reaches the
  // status message.
  printInBackground(
      &context, printPorts(context.dialogOwner()),
      [job, cashId](PdvPrintPort& port) { return job(port, cashId); }, {},
      [self](const std::string& error) {
        if (self) self->setMessage(QStringLiteral("Impressao: ") + QString::fromStdString(error));
      });
}

PdvCashPage::PdvCashPage(PdvPageContext& context, LocalStore& store, const PdvIntegrationModes& modes,
                         PdvPrintPortMaker printPorts, PdvCashPageParts parts, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _actions(store),
      _printPorts(std::move(printPorts)),
      _parts(std::move(parts)) {
  setObjectName("pdvCashTab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(context.heading(QStringLiteral("Controle de caixa")));
  // The multi-till button exists only in that integration mode, and even then it is disabled when
  // the frame lent no openMulticaixa.
  if (modes.multicaixa()) {
    auto* shared = cashButton(QStringLiteral("Painel Multicaixa — ver os outros caixas"), "pdvCashMulticaixa",
                              "outlined", static_cast<bool>(_parts.openMulticaixa));
    // The callable is copied into the handler and checked again, so a click on a button whose
    // action is empty does nothing.
    connect(shared, &QPushButton::clicked, this, [open = _parts.openMulticaixa] {
      if (open) open();
    });
    column->addWidget(shared, 0, Qt::AlignLeft);
  }

  // The query's builder runs after the read finishes and again on each refresh; by then the page
  // may be gone, which the guard detects.
  QPointer<PdvCashPage> self(this);
  // The first lambda reads the session with a copy of the actions, off the UI thread; the second
  // turns its rows into the session area on the UI thread, and the context puts the built area in
  // this place.
  column->addWidget(context.query(
      [actions = _actions]() {
        // A failed read shows the page as if no session were open.
        std::vector<Json> rows;
        try {
          // At most one row: the open session, or none. Any exception is swallowed, so a store
          // failure reads as "no session open".
          if (auto cash = actions.current()) rows.push_back(*cash);
        } catch (const std::exception&) {
        }
        return rows;
      },
      [self](const std::vector<Json>& rows) -> QWidget* {
        auto* area = new QWidget;
        area->setObjectName("pdvCashSession");
        // With the page gone, an empty area is returned so the query still gets a widget to show.
        if (!self) return area;
        PdvPageContext& context = self->_context;
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(12);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        // No session: only the open button, gated by the `cash.open` permission.
        if (rows.empty()) {
          auto* none = new QLabel(QStringLiteral("Nenhum caixa aberto."));
          none->setObjectName("pdvCashNone");
          none->setFont(pdvFont(15, 600));
          box->addWidget(none);
          auto* open = cashButton(QStringLiteral("Abrir caixa"), "pdvCashOpen", "filled", context.can("cash.open"));
          // The area is the connection's context: when a refresh replaces the area, its old
          // buttons and connections go with it.
          QObject::connect(open, &QPushButton::clicked, area, [self] {
            if (self) self->openCashPrompt();
          });
          buttons->addWidget(open);
        } else {
          // Each handler below captures this copy of the row, so the prompts act on the session as
          // read at this refresh.
          const Json cash = rows.front();
          auto* opened =
              new QLabel(QStringLiteral("Aberto em: ") + qs(formatPdvDateTime(cash.value("opened_at", Json()))));
          opened->setObjectName("pdvCashOpenedAt");
          opened->setFont(pdvFont(15, 600));
          // reais formats cents as Brazilian money; for example 15000 becomes "R$ 150,00", as the
          // tab's tests show.
          auto* start = new QLabel(QStringLiteral("Fundo inicial: ") + qs(reais(cashCents(cash, "start_cents"))));
          start->setObjectName("pdvCashStart");
          box->addWidget(opened);
          box->addWidget(start);
          auto* supply =
              cashButton(QStringLiteral("Suprimento"), "pdvCashSupply", "outlined", context.can("cash.supply"));
          auto* withdraw =
              cashButton(QStringLiteral("Sangria"), "pdvCashWithdraw", "outlined", context.can("cash.withdraw"));
          auto* close =
              cashButton(QStringLiteral("Fechar caixa"), "pdvCashClose", "filled", context.can("cash.close"));
          QObject::connect(supply, &QPushButton::clicked, area, [self, cash] {
            if (self) self->cashMovementPrompt(cash, PdvCashMovement::Supply);
          });
          QObject::connect(withdraw, &QPushButton::clicked, area, [self, cash] {
            if (self) self->cashMovementPrompt(cash, PdvCashMovement::Withdrawal);
          });
          QObject::connect(close, &QPushButton::clicked, area, [self, cash] {
            if (self) self->blindClosing(cash);
          });
          buttons->addWidget(supply);
          buttons->addWidget(withdraw);
          buttons->addSpacing(12);
          buttons->addWidget(close);
        }
        buttons->addStretch(1);
        box->addLayout(buttons);
        auto* inner = new QWidget;
        inner->setLayout(box);
        auto* outer = new QVBoxLayout(area);
        outer->setContentsMargins(0, 0, 0, 0);
        // The session area is framed as a panel with 18 as its second argument; each refresh
        // rebuilds the whole area.
        outer->addWidget(new PdvPanel(inner, 18));
        return area;
      }));

  // The closed sessions, the item-removal audit and the session's sales are the history
  // area's. The cash actions come first: the cursor starts in none of these lent parts
  // (their lists and the sales panel's search), whichever of their reads ends first.
  auto lent = [column](QWidget* part) {
    // Marks the part so it does not take the first focus when the page opens; the cursor stays
    // with the cash actions even if a lent part finishes loading first.
    part->setProperty("pdvNoFirstFocus", true);
    column->addWidget(part);
  };
  // Without a factory a hidden placeholder named "pdvSlot_" plus the given name takes the place,
  // so the layout order is the same whether or not the frame lent the part.
  lent(_parts.closedCashList ? _parts.closedCashList() : pdvPanelSlot(QStringLiteral("ClosedCashList")));
  // The item-removal audit is added only with `sales.history`; without it neither the report nor
  // its placeholder exists.
  if (context.can("sales.history"))
    lent(_parts.itemRemovalReport ? _parts.itemRemovalReport() : pdvPanelSlot(QStringLiteral("PdvItemRemovalReport")));
  column->addWidget(new PdvSectionTitle(QStringLiteral("Vendas deste caixa - NFC-e e recibos"), PdvIconKind::Info));
  lent(_parts.salesPanel ? _parts.salesPanel() : pdvPanelSlot(QStringLiteral("SorvaneSalesHistoryPanel")));
  column->addStretch(1);
}

// One field that opens with "0,00". The callback gets no values when the dialog is cancelled, and
// then nothing is stored.
void PdvCashPage::openCashPrompt() {
  QPointer<PdvPageContext> self(&_context);
  promptFields(_context.dialogOwner(), QStringLiteral("Abrir caixa"), {QStringLiteral("Fundo de troco inicial (R$)")},
               {QStringLiteral("0,00")}, [self, actions = _actions, printPorts = _printPorts](std::optional<QStringList> values) {
                 if (!values || !self) return;
                 // Shared between the two steps of run: the work step sets it off the UI thread
                 // and the done step reads it on the UI thread. It stays empty if the open
                 // produced no session.
                 auto opened = std::make_shared<std::optional<Json>>();
                 // The typed text and the operator id are read here on the UI thread, before the
                 // work starts. An unreadable amount such as "abc" opens the session at zero
                 // cents.
                 const std::string typed = values->value(0).toStdString();
                 const std::string op = self->operatorId();
                 // The session is stored first; a refusal such as a negative float ends as "Erro:
                 // ..." in the status message and nothing is printed.
                 self->run([actions, opened, typed, op] { *opened = actions.open(op, parseMoney(typed)); },
                           [self, actions, opened, printPorts] {
                             // Prints only when the open returned a session, and only while the
                             // context lives.
                             if (!self || !*opened) return;
                             // The print port is made per job from the current dialog owner. A
                             // print failure shows a snack bar and never undoes the stored
                             // opening.
                             printInBackground(
                                 self.data(), printPorts(self->dialogOwner()),
                                 [actions, session = **opened](PdvPrintPort& port) {
                                   return actions.openingVoucher(port, session);
                                 },
                                 {},
                                 [self](const std::string& error) {
                                   // The warning appears only while the context is shown;
                                   // otherwise the failure is dropped.
                                   if (self && self->shown())
                                     showPdvSnackBar(
                                         self->dialogOwner(),
                                         QStringLiteral("Caixa aberto e salvo; impressao do relatorio pendente: ") +
                                             qs(error));
                                 });
                           });
               });
}

// Same two-step flow as the opening, with a second field for the reason; `kind` picks only the
// title and the movement type stored.
void PdvCashPage::cashMovementPrompt(const Json& cash, PdvCashMovement kind) {
  QPointer<PdvPageContext> self(&_context);
  const QString title = kind == PdvCashMovement::Withdrawal ? QStringLiteral("Registrar sangria")
                                                            : QStringLiteral("Registrar suprimento");
  promptFields(_context.dialogOwner(), title, {QStringLiteral("Valor (R$)"), QStringLiteral("Motivo (obrigatorio)")},
               {QStringLiteral("0,00"), QString()},
               [self, actions = _actions, printPorts = _printPorts, cash, kind](std::optional<QStringList> values) {
                 if (!values || !self) return;
                 auto recorded = std::make_shared<std::optional<Json>>();
                 // Both fields are copied as std::string before the work runs off the UI thread.
                 // The store rejects invalid amounts, and for example "25,50" is stored as 2550
                 // cents with the reason trimmed.
                 const std::string amount = values->value(0).toStdString();
                 const std::string reason = values->value(1).toStdString();
                 const std::string op = self->operatorId();
                 self->run(
                     // The voucher is printed once this returns.
                     [actions, recorded, amount, reason, kind, op] {
                       *recorded = actions.registerMovement(op, kind, parseMoney(amount), reason);
                     },
                     [self, actions, printPorts, cash, recorded] {
                       // Nothing is printed when the store refused the movement: `recorded` stays
                       // empty and the refusal already went to the status message.
                       if (!self || !*recorded) return;
                       printInBackground(
                           self.data(), printPorts(self->dialogOwner()),
                           [actions, cash, movement = **recorded](PdvPrintPort& port) {
                             // The voucher is built from the session row captured at the click and
                             // the movement row the store returned, so it names that session.
                             return actions.movementVoucher(port, cash, movement);
                           },
                           {},
                           [self](const std::string& error) {
                             if (self && self->shown())
                               showPdvSnackBar(
                                   self->dialogOwner(),
                                   QStringLiteral("Movimentacao gravada; impressao pendente: ") + qs(error));
                           });
                     });
               });
}

// Chain of steps, each starting only when the one before succeeded: read the closing methods, ask
// the counts blindly, store the closing, print the closing report, ask about the products list,
// then read back the stored differences and show them. Any failed step goes to `failed`, and
// nothing after it runs.
void PdvCashPage::blindClosing(const Json& cash) {
  QPointer<PdvPageContext> self(&_context);
  // A copy of the actions, captured by value in every step, since the steps outlive this call.
  PdvCashActions actions = _actions;
  const std::string cashId = pdvRowString(cash, "id");
  // One sink for every step's error, so each failure reads "Falha no fechamento: ..." in the
  // status message.
  auto failed = [self](const std::string& error) {
    if (self) self->setMessage(QStringLiteral("Falha no fechamento: ") + qs(error));
  };
  runForOperator(
      &_context, [actions]() { return actions.closingMethods(); },
      [self, actions, printPorts = _printPorts, productsSold = _parts.productsSoldJob, cashId,
       failed](std::vector<std::string> catalog) {
        // If the context is hidden by the time the methods are read, the dialog is not opened and
        // nothing is closed.
        if (!self || !self->shown()) return;
        // Left empty when the frame lent no products job, so the dialog gets no print action.
        std::function<void()> printProducts;
        if (productsSold)
          printProducts = [self, printPorts, productsSold, cashId] {
            if (self) printProductsSold(*self, printPorts, productsSold, cashId);
          };
        // The dialog gets the methods to count. No value means the operator cancelled, and the
        // session stays open.
        PdvBlindCashDialog::ask(
            self->dialogOwner(), catalog, printProducts,
            [self, productsSold, actions, printPorts, cashId, failed](std::optional<Json> counted) {
              if (!counted || !self) return;
              const std::string op = self->operatorId();
              // The counted values are stored under the operator read now; only after the store
              // succeeds does the report print.
              runForOperator(
                  self.data(), [actions, op, counted = *counted]() { actions.close(op, counted); },
                  [self, productsSold, actions, printPorts, cashId, failed] {
                    if (!self) return;
                    // The differences, read back as stored.
                    auto finish = [self, actions, cashId, failed] {
                      if (!self) return;
                      // The differences are read from the store after the closing, so the message
                      // shows what was stored, not what the dialog computed.
                      runForOperator(
                          self.data(), [actions, cashId]() { return actions.closingDifferences(cashId); },
                          [self](std::string differences) {
                            if (!self || !self->shown()) return;
                            // The refresh rereads the session, so the page goes back to showing
                            // "Abrir caixa".
                            self->raiseRefresh();
                            self->setMessage(
                                QStringLiteral("Fechamento concluído. Divergências por pagamento: ") +
                                qs(differences));
                          },
                          failed);
                    };
                    // Once the closing report printed, was cancelled or failed: the question.
                    auto ask = [self, printPorts, productsSold, cashId, finish](const std::string& printError) {
                      if (!self) return;
                      // When hidden, the question is skipped and finish runs directly; finish
                      // itself shows a message only if the context is shown when the differences
                      // arrive.
                      if (!self->shown()) {
                        finish();
                        return;
                      }
                      // An empty error means the report printed or its print was cancelled.
                      // Otherwise the error text is embedded as given, followed by the question.
                      const QString text =
                          printError.empty()
                              ? QStringLiteral(
                                    "Fechamento registrado. Deseja imprimir também a lista dos produtos vendidos?")
                              : QStringLiteral("Fechamento registrado, mas não foi possível imprimir o resumo: ") +
                                    qs(printError) + QStringLiteral(". Deseja imprimir a lista de produtos?");
                      // Answer 1 is the second button, "Imprimir produtos vendidos". Any other
                      // answer, including dismissing the dialog, skips the list, and finish runs
                      // either way. The disabling below matches the button by this exact label.
                      QDialog* question = pdvAsk(
                          self->dialogOwner(), QStringLiteral("Caixa fechado"), text,
                          {QStringLiteral("Não imprimir produtos"), QStringLiteral("Imprimir produtos vendidos")},
                          [self, printPorts, productsSold, cashId, finish](int answer) {
                            if (answer == 1 && self) printProductsSold(*self, printPorts, productsSold, cashId);
                            finish();
                          });
                      // Without the report (the frame lent none) its button stays disabled.
                      if (!productsSold)
                        for (QPushButton* b : question->findChildren<QPushButton*>())
                          if (b->text() == QStringLiteral("Imprimir produtos vendidos")) b->setEnabled(false);
                    };
                    // Both outcomes lead to the question: the done handler passes an empty error
                    // whatever its flag, and a failure passes its message. The question therefore
                    // appears only after the report was handled.
                    printInBackground(
                        self.data(), printPorts(self->dialogOwner()),
                        [actions, cashId](PdvPrintPort& port) { return actions.closingReport(port, cashId); },
                        [ask](bool) { ask({}); }, ask);
                  },
                  failed);
            });
      },
      failed);
}

}  // namespace velmora::sale_ui
