// The cash tab (tab 3): the open session with its opening, supplies and withdrawals (each
// stored first, then its voucher printed) and the blind closing, where the operator
// types what was counted without seeing what the system expects; the differences are
// shown only once the closing is stored. A print failure never undoes a stored record.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_payment_methods.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_cash_voucher_service.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_blind_cash_dialog.h"
#include "app/shell/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_list_view.h"
#include "app/store/local_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Converts the store's std::string values (read as UTF-8) into the QString that labels and
// messages here are built from.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The stored differences (method key to cents) as the operator reads them, in stored
// order: "Dinheiro R$ -0,89 · PIX R$ 0,00". Entries that are no whole number are left out.
std::string cashDifferencesText(const std::string& stored) {
  // Parsing with exceptions off returns a discarded value on malformed text, which fails
  // is_object, so bad stored text yields an empty result instead of an error reaching the closing
  // flow.
  const Json differences = Json::parse(stored, nullptr, false);
  if (!differences.is_object()) return {};
  std::string text;
  // Each kept entry becomes a method label followed by its amount. The separator is added only
  // once text already exists, so a skipped non-integer entry never leaves a leading or doubled " ·
  // ".
  for (const auto& [key, cents] : differences.items()) {
    if (!cents.is_number_integer()) continue;
    if (!text.empty()) text += " · ";
    text += PdvPaymentMethods::label(key) + " " + reais(cents.get<int64_t>());
  }
  return text;
}

// Reads a cent amount from a session row. A missing key, or a value that is not an integer (null,
// text, fraction), counts as 0, so the page shows a zero amount instead of failing.
int64_t cashCents(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

// The uniform action button of this tab. Callers pass the permission check as `enabled`, so an
// action the operator lacks is still shown but cannot be clicked.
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

QWidget* AppWorkspaceState::cashPage() {
  auto* page = new QWidget;
  page->setObjectName("pdvCashTab");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(heading(QStringLiteral("Controle de caixa")));
  if (_services.integrationModes().multicaixa()) {
    // The multi-till panel comes with the reports.
    auto* shared =
        cashButton(QStringLiteral("Painel Multicaixa — ver os outros caixas"), "pdvCashMulticaixa", "outlined", false);
    column->addWidget(shared, 0, Qt::AlignLeft);
  }

  // The loader captures only the services, by reference. The widget builder gets a QPointer, so it
  // can tell whether the state was destroyed before it ran.
  AppServices& services = _services;
  QPointer<AppWorkspaceState> self(this);
  column->addWidget(query(
      [&services] {
        // A failed read shows the page as if no session were open.
        std::vector<Json> rows;
        try {
          // currentCash gives at most one session, so the builder treats an empty vector as "no
          // open session" and otherwise uses the front row.
          if (auto cash = services.store().currentCash()) rows.push_back(*cash);
        } catch (const std::exception&) {
        }
        return rows;
      },
      [self](const std::vector<Json>& rows) -> QWidget* {
        auto* area = new QWidget;
        area->setObjectName("pdvCashSession");
        // When the state is gone, an empty named area is still returned, so the query always has a
        // widget to place.
        if (!self) return area;
        AppWorkspaceState* s = self.data();
        auto* box = new QVBoxLayout;
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(12);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        if (rows.empty()) {
          auto* none = new QLabel(QStringLiteral("Nenhum caixa aberto."));
          none->setObjectName("pdvCashNone");
          none->setFont(pdvFont(15, 600));
          box->addWidget(none);
          auto* open = cashButton(QStringLiteral("Abrir caixa"), "pdvCashOpen", "filled", s->can("cash.open"));
          // Every click handler checks `self` again, because the buttons can outlive the state.
          // Using `area` as the connection context drops the connection when the area is
          // destroyed.
          QObject::connect(open, &QPushButton::clicked, area, [self] {
            if (self) self->openCashPrompt();
          });
          buttons->addWidget(open);
        } else {
          // The row is copied into each handler, so supply, withdrawal and closing all act on the
          // session as it was read when this panel was built.
          const Json cash = rows.front();
          auto* opened =
              new QLabel(QStringLiteral("Aberto em: ") + qs(formatPdvDateTime(cash.value("opened_at", Json()))));
          opened->setObjectName("pdvCashOpenedAt");
          opened->setFont(pdvFont(15, 600));
          auto* start = new QLabel(QStringLiteral("Fundo inicial: ") + qs(reais(cashCents(cash, "start_cents"))));
          start->setObjectName("pdvCashStart");
          box->addWidget(opened);
          box->addWidget(start);
          auto* supply = cashButton(QStringLiteral("Suprimento"), "pdvCashSupply", "outlined", s->can("cash.supply"));
          auto* withdraw =
              cashButton(QStringLiteral("Sangria"), "pdvCashWithdraw", "outlined", s->can("cash.withdraw"));
          auto* close = cashButton(QStringLiteral("Fechar caixa"), "pdvCashClose", "filled", s->can("cash.close"));
          QObject::connect(supply, &QPushButton::clicked, area, [self, cash] {
            if (self) self->cashMovementPrompt(cash, "suprimento");
          });
          QObject::connect(withdraw, &QPushButton::clicked, area, [self, cash] {
            if (self) self->cashMovementPrompt(cash, "sangria");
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
        // The content is laid out on a detached layout and then set on `inner`, which the panel
        // wraps. `outer` holds only that panel, with no margins.
        auto* inner = new QWidget;
        inner->setLayout(box);
        auto* outer = new QVBoxLayout(area);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(new PdvPanel(inner, 18));
        return area;
      }));

  // The closed sessions, the item-removal audit and the session's sales come with the
  // reports and the history panel.
  column->addWidget(pdvPanelSlot(QStringLiteral("ClosedCashList")));
  // The permission is checked once, while the page is built, and decides whether the item-removal
  // report slot exists at all.
  if (can("sales.history")) column->addWidget(pdvPanelSlot(QStringLiteral("PdvItemRemovalReport")));
  column->addWidget(new PdvSectionTitle(QStringLiteral("Vendas deste caixa - NFC-e e recibos"), PdvIconKind::Info));
  column->addWidget(pdvPanelSlot(QStringLiteral("SorvaneSalesHistoryPanel")));
  column->addStretch(1);
  return page;
}

// Prompts for the opening float and opens the session through `run`. It then reads the new session
// back and only after that prints the opening voucher, so a print failure can never undo the
// stored opening.
void AppWorkspaceState::openCashPrompt() {
  QPointer<AppWorkspaceState> self(this);
  promptFields(dialogOwner(), QStringLiteral("Abrir caixa"), {QStringLiteral("Fundo de troco inicial (R$)")},
               {QStringLiteral("0,00")}, [self](std::optional<QStringList> values) {
                 if (!values || !self) return;
                 // Shared between the work step and the done step. It carries the session read
                 // back after opening; if none is read, nothing is printed.
                 auto opened = std::make_shared<std::optional<Json>>();
                 const std::string typed = values->value(0).toStdString();
                 // The operator id is taken on the UI side before the work runs, and the work
                 // lambda receives it as a copy.
                 const std::string op = self->operatorId();
                 self->run(
                     [&store = self->services().store(), opened, typed, op] {
                       store.openCash(op, parseMoney(typed));
                       *opened = store.currentCash();
                     },
                     [self, opened] {
                       if (!self || !*opened) return;
                       printInBackground(
                           self.data(), pdvPrintPortFor(self->dialogOwner()),
                           [&store = self->services().store(), session = **opened](PdvPrintPort& port) {
                             return PdvCashVoucherService(store, port).openingJob(session);
                           },
                           {},
                           [self](const std::string& error) {
                             // The snack bar appears only while the workspace is shown. Otherwise
                             // the print error is dropped, and the stored opening stands either
                             // way.
                             if (self && self->shown())
                               showPdvSnackBar(
                                   self->dialogOwner(),
                                   QStringLiteral("Caixa aberto e salvo; impressao do relatorio pendente: ") +
                                       qs(error));
                           });
                     });
               });
}

// Prompts for an amount and a reason, stores the movement, then prints its voucher. Any `kind`
// other than "sangria" gets the supply title, but it is passed to the store unchanged.
void AppWorkspaceState::cashMovementPrompt(const Json& cash, const std::string& kind) {
  QPointer<AppWorkspaceState> self(this);
  const QString title =
      kind == "sangria" ? QStringLiteral("Registrar sangria") : QStringLiteral("Registrar suprimento");
  promptFields(dialogOwner(), title, {QStringLiteral("Valor (R$)"), QStringLiteral("Motivo (obrigatorio)")},
               {QStringLiteral("0,00"), QString()}, [self, cash, kind](std::optional<QStringList> values) {
                 if (!values || !self) return;
                 // The store hands the stored row to the callback. If the callback is never
                 // called, `recorded` stays empty and no voucher is printed.
                 auto recorded = std::make_shared<std::optional<Json>>();
                 const std::string amount = values->value(0).toStdString();
                 const std::string reason = values->value(1).toStdString();
                 const std::string op = self->operatorId();
                 self->run(
                     [&store = self->services().store(), recorded, amount, reason, kind, op] {
                       // The voucher is printed once this returns.
                       store.registerCashMovement(
                           parseMoney(amount), kind, [recorded](const Json& row) { *recorded = row; }, op, reason);
                     },
                     [self, cash, recorded] {
                       if (!self || !*recorded) return;
                       printInBackground(
                           self.data(), pdvPrintPortFor(self->dialogOwner()),
                           [&store = self->services().store(), cash, movement = **recorded](PdvPrintPort& port) {
                             // The voucher job receives both the session row captured when the
                             // page was built and the movement row the store returned.
                             return PdvCashVoucherService(store, port).movementJob(cash, movement);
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

// A chain of steps: load the payment catalog, ask for the counted amounts, close the session,
// print the closing report, ask about the product list, then read the stored differences back.
// `failed` is the error path of every background step, so any failure ends the chain with a status
// message.
void AppWorkspaceState::blindClosing(const Json& cash) {
  QPointer<AppWorkspaceState> self(this);
  // Only the id is kept. The last step rereads the session by id, so the differences shown are the
  // stored ones and are not computed here.
  const std::string cashId = pdvRowString(cash, "id");
  auto failed = [self](const std::string& error) {
    if (self) self->setMessage(QStringLiteral("Falha no fechamento: ") + qs(error));
  };
  runInBackground(
      this, [&store = _services.store()] { return PdvPaymentMethods::catalog(store.companyPreferences()); },
      [self, cashId, failed](std::vector<std::string> catalog) {
        // If the workspace is hidden when the catalog arrives, the closing is abandoned before
        // anything is stored.
        if (!self || !self->shown()) return;
        // The product list of the session comes with the reports: its button waits.
        sale_ui::PdvBlindCashDialog::ask(
            self->dialogOwner(), catalog, {}, [self, cashId, failed](std::optional<Json> counted) {
              if (!counted || !self) return;
              const std::string op = self->operatorId();
              runInBackground(
                  self.data(),
                  [&store = self->services().store(), op, counted = *counted] {
                    // The cash figure passed to closeCash is the counted object's "dinheiro"
                    // entry, or 0 when the dialog left it out. The whole counted object is stored
                    // alongside it.
                    const int64_t cashCounted = counted.value("dinheiro", int64_t{0});
                    store.closeCash(op, cashCounted, counted);
                  },
                  [self, cashId, failed] {
                    if (!self) return;
                    // The differences, read back as stored.
                    auto finish = [self, cashId, failed] {
                      if (!self) return;
                      runInBackground(
                          self.data(),
                          [&store = self->services().store(), cashId] {
                            auto row = store.cashSession(cashId);
                            // A session that cannot be found after closing is thrown as a state
                            // error, which goes to `failed` instead of producing an empty list of
                            // differences.
                            if (!row) throwState("Caixa não encontrado.");
                            return cashDifferencesText(pdvRowString(*row, "close_difference_json"));
                          },
                          [self](std::string differences) {
                            if (!self || !self->shown()) return;
                            // Bumps the refresh counter so that pages reading it reload and show
                            // the closed session. The message then appends the differences text,
                            // which may be empty.
                            self->raiseRefresh();
                            self->setMessage(
                                QStringLiteral("Fechamento concluído. Divergências por pagamento: ") +
                                qs(differences));
                          },
                          failed);
                    };
                    // Once the closing report printed, was cancelled or failed: the question.
                    auto ask = [self, finish](const std::string& printError) {
                      if (!self) return;
                      // When the workspace is hidden, no question is opened. The differences are
                      // still read, but they are only shown if the workspace is shown by the time
                      // the read returns.
                      if (!self->shown()) {
                        finish();
                        return;
                      }
                      const QString text =
                          printError.empty()
                              ? QStringLiteral(
                                    "Fechamento registrado. Deseja imprimir também a lista dos produtos vendidos?")
                              : QStringLiteral("Fechamento registrado, mas não foi possível imprimir o resumo: ") +
                                    qs(printError) + QStringLiteral(". Deseja imprimir a lista de produtos?");
                      // Both answers lead to `finish`; the chosen index is ignored.
                      QDialog* question = pdvAsk(
                          self->dialogOwner(), QStringLiteral("Caixa fechado"), text,
                          {QStringLiteral("Não imprimir produtos"), QStringLiteral("Imprimir produtos vendidos")},
                          [finish](int) { finish(); });
                      // The product list comes with the reports: its button waits.
                      for (QPushButton* b : question->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("Imprimir produtos vendidos")) b->setEnabled(false);
                    };
                    printInBackground(
                        self.data(), pdvPrintPortFor(self->dialogOwner()),
                        [&store = self->services().store(), cashId](PdvPrintPort& port) {
                          return PdvPrintActions(store, port).closedCashJob(cashId);
                        },
                        [ask](bool) { ask({}); }, ask);
                  },
                  failed);
            });
      },
      failed);
}

}  // namespace velmora::shell
