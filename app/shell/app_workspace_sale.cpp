// The sale state of the workspace: the sale tab's page, the document defaults, finishing a
// sale with its completed-sale dialog (printing, emission, WhatsApp), client picking, the
// cart guards (approval, reason, removal records) and held sales.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/text.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/sale/pdv_cash_closed_panel.h"
#include "app/sale/pdv_completed_sale_dialog.h"
#include "app/sale/pdv_sale_dialogs.h"
#include "app/sale/pdv_sale_finish.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/shell/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/fiscal_state.h"

namespace velmora::shell {

using namespace ui;

namespace {

// The reason recorded when the company has turned the required removal reason off;
// _requestItemRemovalReason returns it without asking the operator.
const char* kFixedRemovalReason = "Retirada sem justificativa manual (configuração da empresa)";

// Converts a standard string for Qt, reading it as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Where a sale whose NFC-e was not issued is, once its dialog closes; `reason` is why.
QString pendingNfceWhereabouts(int64_t number, const QString& reason) {
  // Example: number 12 with reason R gives the saved-sale text ending in "Motivo: R", pointing at
  // the fiscal queue.
  return QStringLiteral("Venda #%1 salva; a NFC-e ficou pendente na Fila fiscal (Alt+7). Motivo: ").arg(number) +
         reason;
}

// The sale tab: waits for the cash read of the current refresh counter, then shows the
// sale screen or the closed-cash panel. The screen stays in place across refreshes while
// the cash stays open, so its products and code index stay in use until the new ones
// are loaded.
class PdvSalePage : public QWidget {
 public:
  // Each refresh reads the cash again. Each sale change only feeds new fields to a screen that is
  // already shown and builds nothing.
  explicit PdvSalePage(AppWorkspaceState* state) : _state(state) {
    setObjectName("pdvSalePage");
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    connect(state, &AppWorkspaceState::refreshChanged, this, [this] { read(); });
    connect(state, &AppWorkspaceState::saleChanged, this, [this] {
      if (_screen) _screen->setFields(fields());
    });
    // The first read starts here, so the page shows progress or content as soon as it is built.
    read();
  }

  // Null while the closed-cash panel, the progress bar or an error is shown.
  sale_ui::PdvSaleScreen* screen() const { return _screen; }

 private:
  void read() {
    // The progress bar appears only when nothing is on the page yet; on later refreshes the
    // current content stays until the answer comes.
    if (!_screen && !_shown) show(progress());
    QPointer<PdvSalePage> self(this);
    // _cashForSale may answer at once when this refresh's read is done. The QPointer drops a later
    // answer if the page is gone.
    _state->_cashForSale(
        [self](std::optional<Json> cash) {
          if (self) self->apply(cash.has_value());
        },
        [self](const std::string& error) {
          if (!self) return;
          // An error replaces whatever is shown, the sale screen included. The text is selectable
          // so it can be copied.
          auto* text = new QLabel(QStringLiteral("Não foi possível verificar o caixa: ") + qs(error));
          text->setObjectName("pdvSaleCashError");
          text->setWordWrap(true);
          text->setTextInteractionFlags(Qt::TextSelectableByMouse);
          self->show(text);
        });
  }

  QWidget* progress() {
    auto* bar = new QProgressBar;
    // A 0..0 range makes the bar a busy indicator with no value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addWidget(bar);
    column->addStretch(1);
    return box;
  }

  void apply(bool cashOpen) {
    // Quote mode shows the sale screen even when the cash is closed.
    if (cashOpen || _state->quoteMode()) {
      // A screen already shown is kept and only given new fields, so its loaded products and code
      // index stay in use.
      if (_screen) {
        _screen->setFields(fields());
      } else {
        _screen = new sale_ui::PdvSaleScreen(_state->services(), fields());
        show(_screen);
      }
      return;
    }
    // No open cash session.
    auto* page = new QWidget;
    page->setObjectName("pdvSaleClosed");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 0);
    auto* row = new QHBoxLayout;
    auto* create = new QPushButton(QStringLiteral("Criar orçamento"));
    auto* quotes = new QPushButton(QStringLiteral("Orçamentos"));
    for (QPushButton* b : {create, quotes}) {
      setPdvRole(b, "outlined");
      b->setEnabled(false);  // the quote mode comes with its own screens
      row->addWidget(b);
    }
    row->addStretch(1);
    column->addLayout(row);
    std::function<void()> action;
    // Without cash.open, the panel gets an empty action.
    if (_state->can("cash.open")) {
      QPointer<AppWorkspaceState> state(_state);
      action = [state] {
        if (state) state->leaveForCash();
      };
    }
    column->addWidget(new sale_ui::PdvCashClosedPanel(action), 1);
    // Cleared before show() deletes the old content, so saleChanged no longer feeds a screen that
    // is going away.
    _screen = nullptr;
    show(page);
  }

  // Keeps a single content widget. The previous one is taken out, hidden and deleted later, so a
  // widget whose own signal is being handled is not destroyed inside that handler.
  void show(QWidget* content) {
    if (_shown) {
      _column->removeWidget(_shown);
      _shown->hide();
      _shown->deleteLater();
    }
    _shown = content;
    _column->addWidget(content, 1);
    content->show();
  }

  // Snapshots the workspace's sale state for the screen. The callbacks hold a QPointer: when the
  // workspace is gone, the quantity, hold, resume and finalize callbacks still call done, while
  // clear and abandon do nothing.
  sale_ui::PdvSaleFields fields() const {
    AppWorkspaceState* s = _state;
    QPointer<AppWorkspaceState> w(s);
    sale_ui::PdvSaleFields f;
    f.cart = s->cart();
    f.paymentMethod = s->paymentMethod();
    f.canSell = s->can("sales.create");
    f.isAdmin = s->isAdmin();
    f.operatorId = s->operatorId();
    f.onAdjustQuantity = [w](const std::string& id, double quantity, sale_ui::PdvDone done) {
      if (w)
        w->_adjustQuantitySafely(id, quantity, std::move(done));
      else if (done)
        done();
    };
    f.zeroPriceOverrides = s->zeroPriceOverrides();
    f.onPriceOverride = [w](const std::string& id, int64_t cents) {
      if (w) w->setZeroPriceOverride(id, cents);
    };
    f.onClearCart = [w](sale_ui::PdvDone done) {
      if (w) w->_clearCartSafely(std::move(done));
    };
    f.onHoldSale = [w](sale_ui::PdvDone done) {
      if (w)
        w->_holdCurrentSale(std::move(done));
      else if (done)
        done();
    };
    f.onResumeSale = [w](sale_ui::PdvDone done) {
      if (w)
        w->_resumeWaitingSale(std::move(done));
      else if (done)
        done();
    };
    f.onAbandon = [w](sale_ui::PdvDone done) {
      if (w) w->_abandonFromEscape(std::move(done));
    };
    f.requireSeller = s->requireSeller();
    for (const Json& seller : s->sellers()) {
      auto id = seller.find("id");
      // A seller id that is not a JSON string is kept as its JSON text. A missing id becomes an
      // empty string, and a missing name is empty.
      f.sellers.emplace_back(id != seller.end() ? (id->is_string() ? id->get<std::string>() : id->dump()) : "",
                             seller.value("name", std::string()));
    }
    // An empty seller id leaves the field unset.
    if (!s->sellerId().empty()) f.sellerId = s->sellerId();
    f.onSellerChanged = [w](std::optional<std::string> id) {
      // Clearing the seller arrives as nullopt and is stored as an empty id.
      if (w) w->setSaleSeller(id.value_or(""));
    };
    f.onPaymentMethodChanged = [w](const std::string& key) {
      if (w) w->setSalePaymentMethod(key);
    };
    f.onMessage = [w](const QString& text) {
      if (w) w->setMessage(text);
    };
    f.onFinalize = [w](sale_ui::PdvDone done) {
      if (w)
        w->onFinalize(std::move(done));
      else
        done();
    };
    f.splitPayment = s->splitPayment();
    f.onSplitPaymentChanged = [w](std::optional<PdvSplitPaymentPlan> plan) {
      if (w) w->setSaleSplitPayment(std::move(plan));
    };
    f.onPickClient = [w] {
      if (w) w->onPickClient();
    };
    f.refreshCounter = s->refreshCounter();
    f.clientName = s->clientName();
    // Quote mode always shows as receipt only.
    f.receiptOnly = s->receiptOnly() || s->quoteMode();
    f.quoteMode = s->quoteMode();
    f.onQuoteModeChanged = [w](bool on) {
      if (w) w->_setQuotePreference(on);
    };
    // Opening quotes does nothing from this screen.
    f.onOpenQuotes = [] {};
    f.discountCents = s->discountCents();
    f.freightCents = s->freightCents();
    f.onFreightChanged = [w](int64_t cents) {
      if (w) w->setSaleFreight(cents);
    };
    f.canDiscount = s->can("sales.discount");
    f.onDiscountChanged = [w](int64_t cents) {
      if (w) w->setSaleDiscount(cents);
    };
    f.onReceiptOnlyChanged = [w](bool on) {
      if (w) w->_setDocumentPreference(on);
    };
    return f;
  }

  AppWorkspaceState* _state;
  QVBoxLayout* _column;
  // The single widget in the column; it is replaced only through show().
  QWidget* _shown = nullptr;
  sale_ui::PdvSaleScreen* _screen = nullptr;
};

}  // namespace

// One cash read per refresh counter, shared by every caller that asks during that refresh.
struct AppWorkspaceState::CashRead {
  // The _refreshCounter value the read was started for; a different current value means the read
  // is stale.
  int counter = 0;
  // Set once the read has answered with either a row or an error.
  bool done = false;
  std::optional<Json> row;
  std::optional<std::string> error;
  // Callers that asked before the answer came. Each pair gets exactly one call: the first with the
  // row, or the second with the error.
  std::vector<std::pair<std::function<void(std::optional<Json>)>, std::function<void(const std::string&)>>> waiters;
};

// True only while the dialog owner exists and is visible. Asynchronous results check it before
// touching the UI or opening dialogs.
bool AppWorkspaceState::shown() const { return _dialogOwner && _dialogOwner->isVisible(); }

QWidget* AppWorkspaceState::salePage() { return new PdvSalePage(this); }

void AppWorkspaceState::_cashForSale(std::function<void(std::optional<Json>)> done,
                                     std::function<void(const std::string&)> fail) {
  // A new read starts only when there is none or the counter has moved; callers within one refresh
  // share it.
  if (!_cashRead || _cashRead->counter != _refreshCounter) {
    auto read = std::make_shared<CashRead>();
    read->counter = _refreshCounter;
    // Replacing _cashRead leaves an older read to answer its own waiters, since each task holds
    // its own read.
    _cashRead = read;
    runInBackground(
        this, [&store = _services.store()] { return store.currentCash(); },
        [read](std::optional<Json> row) {
          read->done = true;
          read->row = row;
          // The waiters are moved out first, so the list is empty afterwards and each waiter is
          // called only once.
          auto waiters = std::move(read->waiters);
          for (auto& w : waiters) w.first(row);
        },
        [read](const std::string& error) {
          read->done = true;
          read->error = error;
          auto waiters = std::move(read->waiters);
          for (auto& w : waiters) w.second(error);
        });
  }
  const auto read = _cashRead;
  // Example: two pages ask during one refresh. The first starts the read and both wait; a caller
  // that asks after the answer gets the stored row or error at once.
  if (!read->done) {
    read->waiters.emplace_back(std::move(done), std::move(fail));
  } else if (read->error) {
    fail(*read->error);
  } else {
    done(read->row);
  }
}

// Clears the cart and everything tied to it, but not the client, the payment method or the
// document mode; callers reset those themselves.
void AppWorkspaceState::_forgetCart() {
  _cart.clear();
  _zeroPriceOverrides.clear();
  _heldSaleId.reset();
  _discountCents = 0;
  _freightCents = 0;
  _sellerId.clear();
}

void AppWorkspaceState::leaveForCash() {
  // Empties only the items and price overrides before switching to tab 3. The held sale id,
  // discount, freight and seller stay.
  _cart.clear();
  _zeroPriceOverrides.clear();
  saleUpdated();
  switchTab(3);
}

void AppWorkspaceState::setZeroPriceOverride(const std::string& productId, int64_t cents) {
  // Keyed by product id; removing the item, or _forgetCart, drops the entry.
  _zeroPriceOverrides[productId] = cents;
  saleUpdated();
}

void AppWorkspaceState::setSaleSeller(const std::string& sellerId) {
  _sellerId = sellerId;
  saleUpdated();
}

void AppWorkspaceState::setSalePaymentMethod(const std::string& key) {
  _paymentMethod = key;
  // Choosing a single payment method drops any split plan.
  _splitPayment.reset();
  saleUpdated();
}

void AppWorkspaceState::setSaleSplitPayment(std::optional<PdvSplitPaymentPlan> plan) {
  _splitPayment = std::move(plan);
  saleUpdated();
}

void AppWorkspaceState::setSaleDiscount(int64_t cents) {
  _discountCents = cents;
  saleUpdated();
}

void AppWorkspaceState::setSaleFreight(int64_t cents) {
  _freightCents = cents;
  saleUpdated();
}

// ---- document and quote defaults ----------------------------------------------------------

std::string AppWorkspaceState::_salePreferenceKey(const std::string& name) const {
  // Example: name default_quote with operator 7 gives pdv.sale.default_quote.operator.7 before
  // PdvCompanyProfile::scopedKey is applied, so each operator keeps their own defaults.
  return PdvCompanyProfile::scopedKey("pdv.sale." + name + ".operator." + operatorId());
}

void AppWorkspaceState::_setDocumentPreference(bool receiptOnly) {
  // Marking the choice as made keeps a slower _restoreDocumentPreference result from overriding
  // it. The default changes too, so later sales start in this mode.
  _receiptOnlyChosen = true;
  _receiptOnly = receiptOnly;
  _receiptOnlyDefault = receiptOnly;
  saleUpdated();
  _saveSalePreference("default_non_fiscal", receiptOnly);
}

void AppWorkspaceState::_setQuotePreference(bool quoteMode) {
  // Quote mode is refused while a resumed held sale still has items.
  if (quoteMode && _heldSaleId && !_cart.empty()) {
    setMessage(QStringLiteral("Finalize ou suspenda a venda retomada antes de criar um orçamento."));
    return;
  }
  _quoteModeChosen = true;
  _quoteMode = quoteMode;
  _quoteModeDefault = quoteMode;
  // Entering quote mode drops the split plan; leaving it ends any quote being edited.
  if (quoteMode) _splitPayment.reset();
  if (!quoteMode) _editingQuoteId.reset();
  saleUpdated();
  _saveSalePreference("default_quote", quoteMode);
}

void AppWorkspaceState::_saveSalePreference(const std::string& name, bool value) {
  QPointer<AppWorkspaceState> self(this);
  // The key is built on the UI thread, when the save is asked for.
  runInBackground(
      this, [&prefs = _services.preferences(), key = _salePreferenceKey(name), value] { prefs.setBool(key, value); },
      [] {},
      [self](const std::string& error) {
        // Only failures are reported, and only while the page is visible.
        if (!self || !self->shown()) return;
        pdvError(self->dialogOwner(), QStringLiteral("Não foi possível salvar o padrão da venda"),
                 error.empty() ? QStringLiteral("Falha ao gravar a preferência.") : qs(error));
      });
}

// Returns the mode to the stored defaults and drops the split plan and any quote being edited.
void AppWorkspaceState::_resetSaleDocumentMode() {
  _splitPayment.reset();
  _editingQuoteId.reset();
  _quoteMode = _quoteModeDefault;
  _receiptOnly = _receiptOnlyDefault;
}

void AppWorkspaceState::_restoreDocumentPreference() {
  struct Defaults {
    bool receiptOnly;
    bool quoteMode;
  };
  // A failed read is ignored, and the current defaults stay.
  runInBackground(
      this,
      [&prefs = _services.preferences(), fiscalKey = _salePreferenceKey("default_non_fiscal"),
       quoteKey = _salePreferenceKey("default_quote")] {
        Defaults d;
        auto own = prefs.getBool(fiscalKey);
        // Falls back to the company-wide non-fiscal default when the operator has none; with
        // neither set, receipt only is the default.
        if (!own) own = prefs.getBool(PdvCompanyProfile::scopedKey("pdv.sale.default_non_fiscal"));
        d.receiptOnly = own.value_or(true);
        // Quote mode defaults to off.
        d.quoteMode = prefs.getBool(quoteKey).value_or(false);
        return d;
      },
      [this](Defaults d) {
        // Each flag is left alone if _setDocumentPreference or _setQuotePreference has already
        // run.
        if (!_receiptOnlyChosen) _receiptOnlyDefault = _receiptOnly = d.receiptOnly;
        if (!_quoteModeChosen) _quoteModeDefault = _quoteMode = d.quoteMode;
        saleUpdated();
      },
      [](const std::string&) {});
}

// ---- finishing ------------------------------------------------------------------------------

void AppWorkspaceState::onFinalize(std::function<void()> done) {
  // An empty done is replaced, so every path below can call it.
  if (!done) done = [] {};
  // A hold or resume in progress blocks finishing.
  if (_heldSaleBusy) {
    done();
    return;
  }
  if (!can("sales.create")) {
    setMessage(QStringLiteral("Sem permissão para criar vendas."));
    done();
    return;
  }
  if (_quoteMode) {
    // Saving quotes comes with the quote mode's own screens.
    if (shown())
      pdvError(dialogOwner(), QStringLiteral("Não foi possível salvar o orçamento"),
               QStringLiteral("Orçamentos ainda não estão disponíveis neste caixa."), done);
    else
      done();
    return;
  }
  // The values are taken before anything is awaited.
  const bool receiptOnly = _receiptOnly;
  PdvSaleFinish::Sale sale;
  sale.clientId = _clientId;
  sale.discountCents = _discountCents;
  for (const auto& [id, quantity] : _cart.entries()) sale.items.push_back({id, quantity});
  // A receipt-only sale does not request an NFC-e.
  sale.requestsNfce = !receiptOnly;
  sale.operatorId = operatorId();
  sale.paymentMethod = _paymentMethod;
  // The seller goes with the sale only when a seller is required and one has been chosen.
  sale.sellerId = _requireSeller && !_sellerId.empty() ? std::optional<std::string>(_sellerId) : std::nullopt;
  sale.options.freightCents = _freightCents;
  if (_splitPayment) sale.options.splitPayment = _splitPayment->forSale();
  sale.options.suspendedSaleId = _heldSaleId;
  sale.options.zeroPriceOverrides = _zeroPriceOverrides;
  // Whether the sale was paid in cash decides the after-cash step below.
  const bool cashPaid = PdvSaleFinish::paidInCash(sale);
  const std::string op = sale.operatorId;
  QPointer<AppWorkspaceState> self(this);
  auto failed = [self, done](const std::string& error) {
    if (self && self->shown())
      pdvError(self->dialogOwner(), QStringLiteral("Falha ao finalizar venda"), qs(error), done);
    else
      done();
  };
  runInBackground(
      this, [finish = PdvSaleFinish(_services), sale] { return finish.record(sale); },
      [self, done, receiptOnly, cashPaid, op, failed](int64_t n) {
        if (!self) {
          done();
          return;
        }
        // startErpCollection runs after each recorded sale, whether the page is shown or not.
        PdvSaleFinish(self->_services).startErpCollection();
        // The cart, client and document mode are reset only while the page is visible; a hidden
        // page keeps them.
        if (self->shown()) {
          self->_forgetCart();
          self->_resetSaleDocumentMode();
          self->_clientId.reset();
          self->_clientName.clear();
          self->saleUpdated();
          self->raiseRefresh();
          // The message names the sale number; for a receipt-only sale it points to the history
          // for export.
          self->setMessage(
              receiptOnly
                  ? QStringLiteral("Venda #%1 registrada como recibo NÃO FISCAL. Consulte o Histórico para exportar.")
                        .arg(n)
                  : QStringLiteral("Venda #%1 registrada. Escolha imprimir recibo ou emitir NFC-e.").arg(n));
        }
        auto completed = [self, done, receiptOnly, n] {
          if (!self || !self->shown()) {
            done();
            return;
          }
          // Offline only for a fiscal sale whose probe last answered without connection.
          const std::optional<bool> online = self->_services.connectivity().lastKnown();
          // Example: an unknown state (nullopt) is not offline, and false is offline for a fiscal
          // sale. A receipt-only sale is never offline.
          const bool offline = !receiptOnly && online.has_value() && !*online;
          self->completedSaleDialog(n, receiptOnly, nullptr, offline, done);
        };
        // Sales not paid in cash go straight to the dialog.
        if (!cashPaid) {
          completed();
          return;
        }
        // A warning from the after-cash step goes to the message line. A failure of that step is
        // ignored, and the dialog opens in both cases.
        runInBackground(
            self.data(),
            [finish = PdvSaleFinish(self->_services), n, op] { return finish.afterCashSale(n, op); },
            [self, completed](std::optional<std::string> warning) {
              if (self && warning && self->shown()) self->setMessage(qs(*warning));
              completed();
            },
            [completed](const std::string&) { completed(); });
      },
      failed);
}

void AppWorkspaceState::onPickClient() {
  if (!can("clients.view")) {
    setMessage(QStringLiteral("Sem autoridade para consultar clientes."));
    return;
  }
  // Picking makes the client list pass Telefone into its shown columns and sets pickingForSale in
  // the client filter.
  _clientPicking = true;
  // The picker starts on the first page of every client.
  _clientSearch.clear();
  _clientStatusFilter = "Todos";
  _clientPageIndex = 0;
  switchTab(2);
  setMessage(QStringLiteral("Selecione o cadastro de clientes; vendas sem identificação continuam disponíveis."));
}

void AppWorkspaceState::setSaleClient(std::optional<std::string> id, const QString& name) {
  // A nullopt id records no client. Picking ends and the view returns to tab 4.
  _clientId = std::move(id);
  _clientName = name;
  _clientPicking = false;
  saleUpdated();
  switchTab(4);
}

// ---- cart guards ----------------------------------------------------------------------------

void AppWorkspaceState::_approveRestrictedAction(const std::string& permission, const std::string& action,
                                                 std::function<void(bool)> done) {
  // An administrator's login is asked for only when the operator lacks the permission; otherwise
  // done(true) comes at once.
  if (can(permission)) {
    done(true);
    return;
  }
  // A hidden page cannot ask, so the action is refused.
  if (!shown()) {
    done(false);
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  sale_ui::askAdminApproval(
      dialogOwner(), [self, action, done](std::optional<std::pair<std::string, std::string>> credentials) {
        // No credentials means the approval dialog was cancelled.
        if (!self || !credentials || !self->shown()) {
          done(false);
          return;
        }
        // authorizeAdminOverride refuses by failing. Its error is shown, and the action is refused
        // once the error is closed.
        runInBackground(
            self.data(),
            [&store = self->_services.store(), action, login = credentials->first, password = credentials->second,
             op = self->operatorId()] { store.authorizeAdminOverride(action, login, password, op); },
            [self, done] { done(self && self->shown()); },
            [self, done](const std::string& error) {
              if (!self || !self->shown()) {
                done(false);
                return;
              }
              pdvError(self->dialogOwner(), QStringLiteral("Administrador não autorizou"), qs(error),
                       [done] { done(false); });
            });
      });
}

void AppWorkspaceState::_requestItemRemovalReason(const QString& label, double before, double after,
                                                  std::function<void(std::optional<std::string>)> done) {
  QPointer<AppWorkspaceState> self(this);
  // Company preferences are read again on every request.
  runInBackground(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [self, label, before, after, done](Json preferences) {
        // No reason is asked for on a hidden page.
        if (!self || !self->shown()) {
          done(std::nullopt);
          return;
        }
        auto it = preferences.find("company_require_item_removal_reason");
        // Only the exact string "false" turns the requirement off; a missing, non-string or other
        // value asks the operator.
        if (it != preferences.end() && it->is_string() && it->get<std::string>() == "false") {
          done(std::string(kFixedRemovalReason));
          return;
        }
        sale_ui::askRemovalReason(
            self->dialogOwner(), label, before, after, [self, done](std::optional<QString> reason) {
              if (!reason) {
                done(std::nullopt);
                return;
              }
              const QString trimmed = reason->trimmed();
              // Example: "  ok  " trims to 2 characters and is refused. The limit counts the
              // UTF-16 units of the trimmed text.
              if (trimmed.size() < 5 || trimmed.size() > 250) {
                if (self && self->shown())
                  pdvError(self->dialogOwner(), QStringLiteral("Motivo invalido"),
                           QStringLiteral("Informe de 5 a 250 caracteres."), [done] { done(std::nullopt); });
                else
                  done(std::nullopt);
                return;
              }
              done(trimmed.toStdString());
            });
      },
      [self, done](const std::string& error) {
        if (self && self->shown())
          pdvError(self->dialogOwner(), QStringLiteral("Retirada nao registrada"), qs(error),
                   [done] { done(std::nullopt); });
        else
          done(std::nullopt);
      });
}

void AppWorkspaceState::_adjustQuantitySafely(const std::string& productId, double quantity,
                                              std::function<void()> done) {
  if (!done) done = [] {};
  if (_heldSaleBusy) {
    done();
    return;
  }
  // The current quantity; a request at or above it needs no approval.
  const double before = _cart.quantity(productId);
  QPointer<AppWorkspaceState> self(this);
  // The cart changes only here, after every dialog and record.
  auto apply = [self, productId, quantity, done] {
    if (self && self->shown()) {
      // A quantity of zero or less removes the item along with its price override. An emptied cart
      // is no longer tied to a held sale.
      if (quantity > 0) {
        self->_cart.set(productId, quantity);
      } else {
        self->_cart.remove(productId);
        self->_zeroPriceOverrides.erase(productId);
        if (self->_cart.empty()) self->_heldSaleId.reset();
      }
      self->saleUpdated();
    }
    done();
  };
  // Example: going from 3 to 5 applies at once. Going from 3 to 1 first needs sales.reduce_item or
  // an administrator, then a reason, then a recorded removal.
  if (quantity >= before) {
    apply();
    return;
  }
  _approveRestrictedAction(
      "sales.reduce_item", "sale.reduce", [self, productId, quantity, before, done, apply](bool approved) {
        if (!self || !approved) {
          done();
          return;
        }
        // The product id serves as the dialog's label.
        self->_requestItemRemovalReason(
            qs(productId), before, quantity,
            [self, productId, quantity, before, done, apply](std::optional<std::string> reason) {
              if (!self || !reason || !self->shown()) {
                done();
                return;
              }
              // If recording fails, the error is shown and the old quantity stays.
              runInBackground(
                  self.data(),
                  [&store = self->_services.store(), op = self->operatorId(), productId, reason = *reason, quantity,
                   before] { store.recordItemRemoval(op, productId, reason, quantity, before); },
                  apply,
                  [self, done](const std::string& error) {
                    if (self && self->shown())
                      pdvError(self->dialogOwner(), QStringLiteral("Retirada nao registrada"), qs(error), done);
                    else
                      done();
                  });
            });
      });
}

void AppWorkspaceState::_recordAbandonmentOfCart(std::function<void(bool)> done) {
  // An empty cart counts as recorded, without asking.
  if (_cart.empty()) {
    done(true);
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  // One reason covers the whole cart, from its total quantity down to 0.
  _requestItemRemovalReason(
      QStringLiteral("Todos os itens do carrinho"), _cart.totalQuantity(), 0,
      [self, done](std::optional<std::string> reason) {
        if (!self || !reason || !self->shown()) {
          done(false);
          return;
        }
        // The cart entries are copied into the task together with the reason.
        runInBackground(
            self.data(),
            [&store = self->_services.store(), op = self->operatorId(), cart = self->_cart.entries(),
             reason = *reason] { store.recordCartDiscard(op, cart, reason); },
            [self, done] { done(self && self->shown()); },
            [self, done](const std::string& error) {
              if (self && self->shown())
                pdvError(self->dialogOwner(), QStringLiteral("Nao foi possivel registrar a retirada"), qs(error),
                         [done] { done(false); });
              else
                done(false);
            });
      });
}

void AppWorkspaceState::_clearCartSafely(std::function<void()> done) {
  if (!done) done = [] {};
  if (_cart.empty()) {
    done();
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  // Clearing needs the same permission as reducing an item.
  _approveRestrictedAction("sales.reduce_item", "sale.clear", [self, done](bool approved) {
    if (!self || !approved) {
      done();
      return;
    }
    self->_recordAbandonmentOfCart([self, done](bool recorded) {
      if (self && recorded && self->shown()) {
        // Unlike abandoning, clearing keeps the client but resets the document mode.
        self->_forgetCart();
        self->_resetSaleDocumentMode();
        self->saleUpdated();
      }
      done();
    });
  });
}

void AppWorkspaceState::_abandonFromEscape(std::function<void()> done) {
  if (!done) done = [] {};
  if (_cart.empty()) {
    done();
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  _approveRestrictedAction("sales.leave_with_cart", "sale.abandon", [self, done](bool approved) {
    if (!self || !approved || !self->shown()) {
      done();
      return;
    }
    pdvAskDestructive(self->dialogOwner(), QStringLiteral("Abandonar venda?"),
                      QStringLiteral("Os itens do carrinho serão descartados. Nenhuma venda será gravada."),
                      {QStringLiteral("Continuar vendendo"), QStringLiteral("Abandonar")}, [self, done](int answer) {
                        // Only the second button, Abandonar, goes on.
                        if (!self || answer != 1) {
                          done();
                          return;
                        }
                        self->_recordAbandonmentOfCart([self, done](bool recorded) {
                          if (self && recorded && self->shown()) {
                            // Abandoning also clears the client but keeps the document mode, then
                            // switches to tab 0.
                            self->_forgetCart();
                            self->_clientId.reset();
                            self->_clientName.clear();
                            self->saleUpdated();
                            self->switchTab(0);
                          }
                          done();
                        });
                      });
  });
}

void AppWorkspaceState::_configureRemovalReason() {
  if (!can("settings.manage")) return;
  QPointer<AppWorkspaceState> self(this);
  runInBackground(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [self](Json preferences) {
        if (!self || !self->shown()) return;
        auto it = preferences.find("company_require_item_removal_reason");
        // The requirement is on unless the stored value is exactly the string "false", the same
        // test _requestItemRemovalReason uses.
        const bool on = !(it != preferences.end() && it->is_string() && it->get<std::string>() == "false");
        // A cancelled switch dialog saves nothing.
        sale_ui::askRemovalSwitch(self->dialogOwner(), on, [self](std::optional<bool> answer) {
          if (!self || !answer) return;
          runInBackground(
              self.data(),
              [&store = self->_services.store(), op = self->operatorId(), value = *answer] {
                Json values = Json::object();
                // Stored as the text "true" or "false", the form its readers compare against.
                values["company_require_item_removal_reason"] = value ? "true" : "false";
                store.saveCompanyPreferences(op, values);
              },
              [self] {
                if (self) self->setMessage(QStringLiteral("Configuração de retirada salva."));
              },
              [self](const std::string& error) {
                if (self && self->shown())
                  pdvError(self->dialogOwner(), QStringLiteral("Não foi possível salvar a configuração"), qs(error));
              });
        });
      },
      [self](const std::string& error) {
        if (self && self->shown())
          pdvError(self->dialogOwner(), QStringLiteral("Não foi possível salvar a configuração"), qs(error));
      });
}

// ---- completed-sale dialog --------------------------------------------------------------

void AppWorkspaceState::completedSaleDialog(int64_t number, bool receiptOnly, const NfceEmissionOutcome* fiscalResult,
                                            bool offline, std::function<void()> done) {
  // An empty done is replaced; on a hidden page only done runs.
  if (!done) done = [] {};
  if (!shown()) {
    done();
    return;
  }
  sale_ui::PdvCompletedSaleInput input;
  input.number = number;
  input.receiptOnly = receiptOnly;
  input.offline = offline;
  // The outcome is copied into input and failure right away, so the caller's outcome may end after
  // this call.
  if (fiscalResult) {
    input.outcomeStatus = fiscalResult->fiscalStatus;
    input.outcomeMessage = fiscalResult->message;
  }
  QPointer<AppWorkspaceState> self(this);
  // Closed (Esc, "Fechar") after an emission that did not authorise: the message line says
  // where the sale is.
  std::optional<QString> failure;
  // Any emission outcome other than authorised sets failure; an empty message becomes "Erro
  // desconhecido".
  if (fiscalResult && !isState(fiscalResult->fiscalStatus, FiscalState::Autorizada))
    failure = fiscalResult->message.empty() ? QStringLiteral("Erro desconhecido") : qs(fiscalResult->message);
  auto show = [self, input, done, failure](bool contingency) {
    if (!self || !self->shown()) {
      done();
      return;
    }
    sale_ui::PdvCompletedSaleInput shownInput = input;
    // Contingency never applies to a receipt-only sale.
    shownInput.contingency = !input.receiptOnly && contingency;
    sale_ui::openCompletedSaleDialog(
        self->dialogOwner(), shownInput, static_cast<bool>(self->afterSaleWhatsapp),
        [self, number = input.number, done, failure](const QString& answer) {
          if (!self || !self->shown()) {
            done();
            return;
          }
          // The answer picks the follow-up; each branch either passes done on or calls it.
          if (answer == QStringLiteral("whatsappFiscal") || answer == QStringLiteral("whatsappReceipt")) {
            self->_sendAfterSaleWhatsapp(answer == QStringLiteral("whatsappFiscal"), number, done);
          } else if (answer == QStringLiteral("printFiscal")) {
            // printFiscal prints the NFC-e, and printPending and printQueue print the receipt;
            // neither raises a refresh.
            self->_printSale(number, true, QStringLiteral("Erro na impressão"), false, done);
          } else if (answer == QStringLiteral("printPending") || answer == QStringLiteral("printQueue")) {
            self->_printSale(number, false, QStringLiteral("Erro na impressão"), false, done);
          } else if (answer == QStringLiteral("print")) {
            // Only the plain receipt print raises a refresh when it finishes.
            self->_printSale(number, false, QStringLiteral("Não foi possível imprimir recibo"), true, done);
          } else if (answer == QStringLiteral("queue")) {
            self->goMenu(6);
            done();
          } else if (answer == QStringLiteral("emit")) {
            // _emitNfce either reopens this dialog with its outcome or shows the error.
            self->_emitNfce(number, done);
          } else {
            // Any other answer, such as closing, only notes where the sale is, and only when the
            // emission had failed.
            if (failure) self->setMessage(pendingNfceWhereabouts(number, *failure));
            done();
          }
        });
  };
  // Contingency is read again on every showing.
  runInBackground(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [show](Json preferences) {
        auto it = preferences.find("company_contingency_manual");
        // Only the exact string "true" turns contingency on; a failed read shows the dialog
        // without it.
        show(it != preferences.end() && it->is_string() && it->get<std::string>() == "true");
      },
      [show](const std::string&) { show(false); });
}

void AppWorkspaceState::_printSale(int64_t number, bool fiscal, const QString& failureTitle, bool raise,
                                   std::function<void()> done) {
  QPointer<AppWorkspaceState> self(this);
  auto failed = [self, failureTitle, done](const std::string& error) {
    if (self && self->shown())
      pdvError(self->dialogOwner(), failureTitle, qs(error), done);
    else
      done();
  };
  // Only the print dialog runs on the UI thread: the sale is read and its document
  // built and sent off it.
  std::shared_ptr<PdvPrintPort> port;
  // A set _printPort is borrowed through a no-op deleter, so the shared_ptr never deletes it.
  // Otherwise a Qt port on the dialog owner is made for this print.
  if (_printPort)
    port = std::shared_ptr<PdvPrintPort>(_printPort, [](PdvPrintPort*) {});
  else
    port = std::make_shared<PdvQtPrintPort>(dialogOwner());
  printInBackground(
      this, port,
      [&store = _services.store(), number, fiscal](PdvPrintPort& port) {
        const auto rows = store.salesByNumber(number);
        // A number with no sale fails the print with this message.
        if (rows.empty()) throwState("Venda não encontrada.");
        const Json& id = rows.front()["id"];
        // A non-string id is passed as its JSON text.
        const std::string saleId = id.is_string() ? id.get<std::string>() : id.dump();
        PdvPrintActions actions(store, port);
        return fiscal ? actions.nfceJob(saleId) : actions.receiptJob(saleId);
      },
      [self, raise, done](bool) {
        if (self && raise) self->raiseRefresh();
        done();
      },
      failed,
      [self, done] {
        // Answers true while the page is shown; otherwise it calls done itself and answers false.
        if (self && self->shown()) return true;
        done();
        return false;
      });
}

void AppWorkspaceState::_emitNfce(int64_t number, std::function<void()> done) {
  setMessage(QStringLiteral("Validando, assinando e enviando NFC-e..."));
  QPointer<AppWorkspaceState> self(this);
  runInBackground(
      this,
      [&services = _services, op = operatorId(), number] {
        // The emission runs inside the fiscal lane's interactive call, off the UI thread. The sale
        // is looked up by its number again there.
        return services.fiscalLane().interactive([&services, &op, number] {
          const auto rows = services.store().salesByNumber(number);
          if (rows.empty()) throwState("Venda nao encontrada.");
          const Json& id = rows.front()["id"];
          return NfceEmissionService(services).issue(op, id.is_string() ? id.get<std::string>() : id.dump());
        });
      },
      [self, number, done](NfceEmissionOutcome outcome) {
        if (!self || !self->shown()) {
          done();
          return;
        }
        self->setMessage(outcome.message.empty() ? QStringLiteral("Emissão não concluída: Erro desconhecido")
                                                 : qs(outcome.message));
        self->raiseRefresh();
        // The dialog opens again with the outcome; a non-authorised outcome is noted on the
        // message line when the dialog closes.
        self->completedSaleDialog(number, false, &outcome, false, done);
      },
      [self, number, done](const std::string& error) {
        if (!self || !self->shown()) {
          done();
          return;
        }
        self->setMessage(QStringLiteral("Emissão não concluída: ") +
                         (error.empty() ? QStringLiteral("Erro desconhecido") : qs(error)));
        self->raiseRefresh();
        // An empty error gets a generic hint, which is used for both the error dialog and the
        // pending note.
        const QString reason =
            error.empty() ? QStringLiteral("Corrija a configuração fiscal e tente novamente.") : qs(error);
        pdvError(self->dialogOwner(), QStringLiteral("NFC-e não emitida"), reason, [self, number, reason, done] {
          if (self && self->shown()) self->setMessage(pendingNfceWhereabouts(number, reason));
          done();
        });
      });
}

void AppWorkspaceState::_sendAfterSaleWhatsapp(bool fiscal, int64_t saleNumber, std::function<void()> done) {
  if (!done) done = [] {};
  // Without a WhatsApp handler or a visible page, only done runs.
  if (!afterSaleWhatsapp || !shown()) {
    done();
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  // An error is shown only while the page is visible; no error goes straight to done.
  afterSaleWhatsapp(dialogOwner(), fiscal, saleNumber, [self, done](std::optional<std::string> error) {
    if (error && self && self->shown())
      pdvError(self->dialogOwner(), QStringLiteral("Envio WhatsApp não confirmado"), qs(*error), done);
    else
      done();
  });
}

// ---- held sales -----------------------------------------------------------------------------

void AppWorkspaceState::_holdCurrentSale(std::function<void()> done) {
  if (!done) done = [] {};
  if (_heldSaleBusy) {
    done();
    return;
  }
  // In quote mode, a hold is refused with a hint to save the quote instead.
  if (_quoteMode) {
    setMessage(QStringLiteral("Use Salvar orçamento para guardar este atendimento."));
    done();
    return;
  }
  // An empty cart or a missing permission ends quietly.
  if (_cart.empty() || !can("sales.create")) {
    done();
    return;
  }
  // The busy flag blocks finishing, quantity changes, holding and resuming until the service
  // answers.
  _heldSaleBusy = true;
  QPointer<AppWorkspaceState> self(this);
  std::optional<std::string> seller;
  if (!_sellerId.empty()) seller = _sellerId;
  runInBackground(
      this,
      [&store = _services.store(), cart = _cart.entries(), prices = _zeroPriceOverrides, client = _clientId,
       clientName = _clientName.toStdString(), discount = _discountCents, held = _heldSaleId, freight = _freightCents,
       receiptOnly = _receiptOnly, op = operatorId(), method = _paymentMethod, seller] {
        // held passes the current held sale id, if any. The whole snapshot was taken when the hold
        // was asked for.
        return PdvSuspendedSaleService(store).hold(cart, client, clientName, discount, held, freight, receiptOnly, op,
                                                   method, seller, prices);
      },
      [self, done](const std::string&) {
        if (!self) return;
        self->_heldSaleBusy = false;
        if (self->shown()) {
          self->_forgetCart();
          // The split plan is not part of the hold, which is why the message asks for it again on
          // resume.
          self->_splitPayment.reset();
          self->_clientId.reset();
          self->_clientName.clear();
          self->saleUpdated();
          self->raiseRefresh();
          self->setMessage(QStringLiteral(
              "Venda em espera salva sem movimentar estoque ou fiscal. Se o pagamento era dividido, informe a "
              "divisão ao retomar."));
        }
        done();
      },
      [self, done](const std::string& error) {
        if (!self) return;
        self->_heldSaleBusy = false;
        if (self->shown())
          pdvError(self->dialogOwner(), QStringLiteral("Nao foi possivel suspender a venda"), qs(error), done);
        else
          done();
      });
}

void AppWorkspaceState::_resumeWaitingSale(std::function<void()> done) {
  if (!done) done = [] {};
  if (_heldSaleBusy || !can("sales.create")) {
    done();
    return;
  }
  // With an empty cart, the list of waiting sales opens directly.
  if (_cart.empty()) {
    _chooseWaitingSale(done);
    return;
  }
  if (!shown()) {
    done();
    return;
  }
  if (_quoteMode) {
    pdvError(dialogOwner(), QStringLiteral("Orçamento em andamento"),
             QStringLiteral("Salve o orçamento antes de retomar uma venda."), done);
    return;
  }
  QPointer<AppWorkspaceState> self(this);
  pdvAsk(dialogOwner(), QStringLiteral("Retomar venda em espera"),
         QStringLiteral("Guardar o carrinho atual em espera antes de retomar outra venda?"),
         {QStringLiteral("Voltar"), QStringLiteral("Guardar e continuar")}, [self, done](int answer) {
           if (!self || answer != 1) {
             done();
             return;
           }
           // Holds the current cart first; the choice opens only if that emptied the cart.
           self->_holdCurrentSale([self, done] {
             // A refused hold leaves the cart: nothing is resumed.
             if (!self || !self->_cart.empty()) {
               done();
               return;
             }
             self->_chooseWaitingSale(done);
           });
         });
}

void AppWorkspaceState::_chooseWaitingSale(std::function<void()> done) {
  // The flag stays busy from the list read until a sale is applied, the choice is cancelled or a
  // read fails.
  _heldSaleBusy = true;
  QPointer<AppWorkspaceState> self(this);
  auto failed = [self, done](const std::string& error) {
    if (!self) return;
    self->_heldSaleBusy = false;
    if (self->shown())
      pdvError(self->dialogOwner(), QStringLiteral("Nao foi possivel retomar a venda"), qs(error), done);
    else
      done();
  };
  runInBackground(
      this, [&store = _services.store()] { return PdvSuspendedSaleService(store).waiting(); },
      [self, done, failed](std::vector<Json> rows) {
        if (!self) return;
        // When there are no waiting sales, a note is shown and no dialog opens.
        if (rows.empty()) {
          self->_heldSaleBusy = false;
          self->setMessage(QStringLiteral("Nao existem vendas em espera nesta empresa."));
          done();
          return;
        }
        if (!self->shown()) {
          self->_heldSaleBusy = false;
          done();
          return;
        }
        sale_ui::chooseHeldSale(self->dialogOwner(), rows, [self, done, failed](std::optional<std::string> id) {
          if (!self) return;
          if (!id) {
            self->_heldSaleBusy = false;
            done();
            return;
          }
          runInBackground(
              self.data(),
              [&store = self->_services.store(), id = *id] { return PdvSuspendedSaleService(store).read(id); },
              [self, done, id = *id](Json payload) {
                if (!self) return;
                self->_heldSaleBusy = false;
                // The held sale is applied only while the page is visible; the busy flag is
                // released either way.
                if (self->shown()) self->_applyHeldSale(id, payload);
                done();
              },
              failed);
        });
      },
      failed);
}

void AppWorkspaceState::_applyHeldSale(const std::string& id, const Json& payload) {
  auto field = [&payload](const char* key) -> std::optional<std::string> {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    // Non-string values come back as their JSON text; a null or missing value comes back as
    // nullopt.
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  auto cents = [&payload](const char* key) -> int64_t {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number()) return 0;
    // Float amounts are truncated toward zero, so 199.9 gives 199 cents.
    return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
  };
  _cart.clear();
  // Quantities are read as numbers. The held id is kept, so finishing or holding again refers to
  // this sale.
  for (const auto& [productId, quantity] : payload["cart"].items()) _cart.set(productId, quantity.get<double>());
  _heldSaleId = id;
  switchTab(4);
  _zeroPriceOverrides.clear();
  for (const auto& [productId, price] : payload["zero_price_overrides"].items())
    _zeroPriceOverrides[productId] = price.get<int64_t>();
  // A missing payment method falls back to "dinheiro".
  _paymentMethod = field("payment").value_or("dinheiro");
  _splitPayment.reset();
  _clientId = field("client_id");
  _clientName = qs(field("client_name").value_or(""));
  _sellerId = field("seller_id").value_or("");
  _discountCents = cents("discount_cents");
  _freightCents = cents("freight_cents");
  // A resumed sale is never a quote.
  _quoteMode = false;
  _editingQuoteId.reset();
  auto nonFiscal = payload.find("non_fiscal");
  // Only a boolean true makes the sale receipt only; anything else makes it fiscal.
  _receiptOnly = nonFiscal != payload.end() && nonFiscal->is_boolean() && nonFiscal->get<bool>();
  saleUpdated();
  raiseRefresh();
  setMessage(QStringLiteral("Venda em espera restaurada. Confira precos, estoque e tributacao antes de finalizar."));
}

}  // namespace velmora::shell
