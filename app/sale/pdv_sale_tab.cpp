/*
 * Runs the sale tab of the point-of-sale window: a page widget waits for the current cash read and
 * shows either the sale screen or a closed-cash page, and a controller turns the screen's
 * callbacks into changes of the shared PdvSaleSession. Work against the store or preferences goes
 * through runForOperator with a success and a failure handler, and each continuation checks a
 * QPointer to the tab, and usually whether the context is still shown, before touching the UI or
 * the session. Session changes are followed by updated(), and the page pushes fresh fields into
 * the screen when the tab signals changed. Guarded cart changes chain permission or admin
 * approval, a removal reason and a stored removal record before the cart is touched. Finishing
 * records the sale, clears the session and opens the completed-sale dialog, whose answers lead to
 * printing, NFC-e emission, the fiscal queue or WhatsApp sends.
 */
#include "app/sale/pdv_sale_tab.h"

#include <algorithm>
#include <memory>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/clock.h"
#include "app/common/name_order.h"
#include "app/common/text.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_print_port.h"
#include "app/registers/pdv_register_lists.h"
#include "app/registers/pdv_register_pages.h"
#include "app/sale/pdv_cash_closed_panel.h"
#include "app/sale/pdv_completed_sale_dialog.h"
#include "app/sale/pdv_quote_dialog.h"
#include "app/sale/pdv_quote_draft.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/platform/pdv_failure_log.h"
#include "app/sale/pdv_sale_dialogs.h"
#include "app/sale/pdv_sale_finish.h"
#include "app/sale/pdv_sale_screen.h"
#include "app/sale/pdv_suspended_sale_service.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_page_routines.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/cash_store.h"
#include "app/registers/seller_store.h"
#include "app/store/item_removal_store.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"

namespace velmora::sale_ui {

using ui::PdvPageContext;
using ui::pdvAsk;
using ui::pdvAskDestructive;
using ui::pdvError;
using ui::setPdvRole;

namespace {

// Passed on as the removal reason when the company preference company_require_item_removal_reason
// holds the string "false", so the operator is not asked; any other value, a missing key or a
// non-string value keeps the reason dialog.
const char* kFixedRemovalReason = "Retirada sem justificativa manual (configuração da empresa)";

// Turns std::string error and store texts into QStrings for dialogs and the message line.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Where a sale whose NFC-e was not issued is, once its dialog closes; `reason` is why.
QString pendingNfceWhereabouts(int64_t number, const QString& reason) {
  // For example number 12 with reason "timeout" gives a sentence ending in "Motivo: timeout". It
  // is used when the completed-sale dialog closes after a non-authorised emission and after the
  // emission error dialog.
  return QStringLiteral("Venda #%1 salva; a NFC-e ficou pendente na Fila fiscal (Alt+7). Motivo: ").arg(number) +
         reason;
}

// The sale tab's page while no cash session is open. The keyboard starts on its first
// enabled button when it shows (not in the sidebar), and Tab walks the buttons in the
// order they are read.
class ClosedCashPage : public QWidget {
 public:
  // Chains Tab order pair by pair: for buttons a, b, c it sets a before b, then b before c; with
  // zero or one button the loop does not run. The list is kept so showEvent can focus the first
  // enabled button in this same order.
  void setButtons(std::vector<QPushButton*> buttons) {
    for (size_t i = 1; i < buttons.size(); ++i) QWidget::setTabOrder(buttons[i - 1], buttons[i]);
    _buttons = std::move(buttons);
  }

 protected:
  // Focus is set through a queued call so it runs after the current show has been processed; a
  // page hidden again before the call runs is skipped by the isVisible check, and when no button
  // is enabled nothing is focused.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // Once the window has settled: a workspace built afresh (a change of theme) focuses
    // itself after showing its page.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!isVisible()) return;
          for (QPushButton* b : _buttons)
            if (b->isEnabled()) {
              b->setFocus(Qt::OtherFocusReason);
              break;
            }
        },
        Qt::QueuedConnection);
  }

 private:
  // Raw pointers to buttons laid out in this page; the vector only orders focus and owns nothing.
  std::vector<QPushButton*> _buttons;
};

// The sale tab: waits for the cash read of the current refresh counter, then shows the
// sale screen or the closed-cash panel. The screen stays in place across refreshes while
// the cash stays open, so its products and code index stay in use until the new ones
// are loaded.
class PdvSalePage : public QWidget {
 public:
  // Wires four sources into the page: a new refresh counter re-reads the cash, fullPage swaps in
  // an overlay, codeRead forwards a scanned code and changed refreshes the fields. It ends with a
  // first read(), which shows a progress bar until the cash answer arrives.
  PdvSalePage(PdvPageContext& context, PdvSaleTab* tab, bool isAdmin)
      : _context(context), _tab(tab), _isAdmin(isAdmin) {
    setObjectName("pdvSalePage");
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    connect(&context, &PdvPageContext::refreshChanged, this, [this] { read(); });
    // A change of the sale may also switch between the sale screen and the closed-cash
    // panel (quote mode on or off with no open cash session): the cash read of the
    // current counter answers at once once made.
    connect(tab, &PdvSaleTab::fullPage, this, [this](QWidget* page) { showOver(page); });
    // A read that closed the completed-sale dialog is looked up by the sale screen; with
    // none in place it has nowhere to go and is refused aloud.
    connect(tab, &PdvSaleTab::codeRead, this, [this](const QString& code) {
      // A code reaches the screen only while the sale screen is in place and no full page covers
      // it; otherwise the error sound plays and the code is dropped.
      if (_screen && !_over)
        _screen->read(code);
      else
        ui::pdvErrorSound();
    });
    connect(tab, &PdvSaleTab::changed, this, [this] {
      if (_over) return;  // applied once the full page closes
      // While the screen may stay (cash open, or quote mode, which needs no cash) only its fields
      // are replaced; otherwise read() asks cashForSale, which answers from the cached read of the
      // same counter, to choose again. For example, leaving quote mode with the cash closed takes
      // the read() path and shows the closed-cash page.
      if (_screen && (_cashOpen || _tab->session().quoteMode()))
        _screen->setFields(fields());
      else
        read();
    });
    read();
  }

  // Without this, the overlay's destroyed handler, which clears _over and calls read(), could run
  // for a page that is itself being torn down.
  ~PdvSalePage() override {
    // The full page goes with this one: nothing is built again then.
    if (_over) disconnect(_over, nullptr, this, nullptr);
  }

  // Null whenever the closed-cash page, the progress bar, an error label or a full page is shown
  // instead of the sale screen.
  PdvSaleScreen* screen() const { return _screen; }

 private:
  // A full page (the quotes page) in place of the content; when it goes, the content is
  // built again from the sale and the cash read.
  void showOver(QWidget* page) {
    _screen = nullptr;  // show() replaces it
    show(page);
    // Set after show() so the overlay is both the shown widget and the guard that makes apply()
    // and the error path leave the content alone.
    _over = page;
    // When the full page goes, _shown is cleared only if it still points at that page, _over is
    // cleared and read() rebuilds the content, usually at once from the cash answer already cached
    // for the counter.
    connect(page, &QObject::destroyed, this, [this, page] {
      if (_shown == page) _shown = nullptr;
      _over = nullptr;
      read();
    });
    // The keyboard starts in its first field, so the first text typed is not lost.
    if (!ui::pdvFocusFirstField(page)) page->setFocus();
  }

  void read() {
    // The progress bar appears only when nothing is in place yet; an existing screen or panel
    // stays visible while a later read runs.
    if (!_screen && !_shown) show(progress());
    // The QPointer guards both callbacks, since the cash lookup can answer after this page has
    // been deleted.
    QPointer<PdvSalePage> self(this);
    _tab->cashForSale(
        [self](std::optional<Json> cash) {
          if (self) self->apply(cash.has_value());
        },
        [self](const std::string& error) {
          // An error arriving while a full page covers the tab is dropped so the overlay stays;
          // otherwise the label replaces the content, and _screen is cleared because show()
          // deletes the widget it pointed at.
          if (!self || self->_over) return;
          self->_screen = nullptr;  // the error replaces whatever was shown
          auto* text = new QLabel(QStringLiteral("Não foi possível verificar o caixa: ") + qs(error));
          text->setObjectName("pdvSaleCashError");
          text->setWordWrap(true);
          text->setTextInteractionFlags(Qt::TextSelectableByMouse);
          self->show(text);
        });
  }

  QWidget* progress() {
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes the bar indeterminate; the stretch added below keeps it as a thin
    // line at the top.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addWidget(bar);
    column->addStretch(1);
    return box;
  }

  // The cash state is recorded even while a full page covers the tab, so the changed handler and
  // the rebuild after the overlay closes use it. The sale screen is kept, with only its fields
  // replaced, whenever cash is open or quote mode is on; otherwise a new closed-cash page is built
  // each time.
  void apply(bool cashOpen) {
    _cashOpen = cashOpen;
    if (_over) return;
    if (cashOpen || _tab->session().quoteMode()) {
      if (_screen) {
        _screen->setFields(fields());
      } else {
        _screen = new PdvSaleScreen(_tab->services(), fields());
        show(_screen);
      }
      return;
    }
    // No open cash session.
    auto* page = new ClosedCashPage;
    page->setObjectName("pdvSaleClosed");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 0);
    auto* row = new QHBoxLayout;
    auto* create = new QPushButton(QStringLiteral("Criar orçamento"));
    auto* quotes = new QPushButton(QStringLiteral("Orçamentos"));
    create->setObjectName("pdvCreateQuote");
    quotes->setObjectName("pdvOpenQuotes");
    for (QPushButton* b : {create, quotes}) {
      setPdvRole(b, "outlined");
      row->addWidget(b);
    }
    // Creating a quote needs sales.create; the quotes list button stays enabled, and startQuote
    // checks the permission again.
    create->setEnabled(_context.can("sales.create"));
    {
      // The click handlers hold a QPointer to the tab and use the page as connection context, so
      // they go away when show() replaces the page.
      QPointer<PdvSaleTab> tab(_tab);
      connect(create, &QPushButton::clicked, page, [tab] {
        if (tab) tab->startQuote();
      });
      connect(quotes, &QPushButton::clicked, page, [tab] {
        if (tab) tab->openQuotes();
      });
    }
    row->addStretch(1);
    column->addLayout(row);
    // Stays an empty function unless the operator may open cash; with it, leaveForCash drops the
    // cart's lines and switches to tab 3.
    std::function<void()> action;
    if (_context.can("cash.open")) {
      QPointer<PdvSaleTab> tab(_tab);
      action = [tab] {
        if (tab) tab->leaveForCash();
      };
    }
    auto* panel = new sale_ui::PdvCashClosedPanel(action);
    column->addWidget(panel, 1);
    // Tab order and the first focus follow this list: create, quotes, then the panel's own button,
    // skipping disabled ones for first focus.
    page->setButtons({create, quotes, panel->button()});
    _screen = nullptr;
    show(page);
  }

  // Keeps exactly one content widget in the column: the old one is taken out of the layout, hidden
  // at once and deleted from the event loop rather than during the current call. Callers clear
  // _screen first when the widget going away is the screen.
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

  // Builds a snapshot of the session for the sale screen plus callbacks back into the tab. Each
  // callback holds only a QPointer; those for quantity, hold, resume and finalize still call their
  // done function when the tab is gone, while clear-cart and abandon do nothing then.
  sale_ui::PdvSaleFields fields() const {
    const PdvSaleSession& s = _tab->session();
    QPointer<PdvSaleTab> w(_tab);
    PdvSaleFields f;
    f.cart = s.cart();
    f.paymentMethod = s.paymentMethod();
    f.canSell = _context.can("sales.create");
    f.isAdmin = _isAdmin;
    f.operatorId = _context.operatorId();
    f.onAdjustQuantity = [w](const std::string& id, double quantity, sale_ui::PdvDone done) {
      if (w)
        w->adjustQuantitySafely(id, quantity, std::move(done));
      else if (done)
        done();
    };
    f.zeroPriceOverrides = s.zeroPriceOverrides();
    f.onPriceOverride = [w](const std::string& id, int64_t cents) {
      if (w) w->setZeroPriceOverride(id, cents);
    };
    f.onClearCart = [w](sale_ui::PdvDone done) {
      if (w) w->clearCartSafely(std::move(done));
    };
    f.onHoldSale = [w](sale_ui::PdvDone done) {
      if (w)
        w->holdCurrentSale(std::move(done));
      else if (done)
        done();
    };
    f.onResumeSale = [w](sale_ui::PdvDone done) {
      if (w)
        w->resumeWaitingSale(std::move(done));
      else if (done)
        done();
    };
    f.onAbandon = [w](sale_ui::PdvDone done) {
      if (w) w->abandonFromEscape(std::move(done));
    };
    f.requireSeller = _tab->requireSeller();
    for (const Json& seller : _tab->sellers()) {
      auto id = seller.find("id");
      // A string seller id is used as is, any other JSON value by its dump (42 becomes "42"), and
      // a missing id becomes an empty string; a missing name gives an empty name.
      f.sellers.emplace_back(id != seller.end() ? (id->is_string() ? id->get<std::string>() : id->dump()) : "",
                             seller.value("name", std::string()));
    }
    // An empty session seller means none chosen, so the field stays unset instead of holding an
    // empty id; onSellerChanged maps unset back to the empty string.
    if (!s.sellerId().empty()) f.sellerId = s.sellerId();
    f.onSellerChanged = [w](std::optional<std::string> id) {
      if (w) w->setSeller(id.value_or(""));
    };
    f.onPaymentMethodChanged = [w](const std::string& key) {
      if (w) w->setPaymentMethod(key);
    };
    // The context reference is used only after the QPointer shows the tab still alive.
    f.onMessage = [w, &context = _context](const QString& text) {
      if (w) context.setMessage(text);
    };
    f.onFinalize = [w](sale_ui::PdvDone done) {
      if (w)
        w->finalize(std::move(done));
      else
        done();
    };
    f.splitPayment = s.splitPayment();
    f.onSplitPaymentChanged = [w](std::optional<PdvSplitPaymentPlan> plan) {
      if (w) w->setSplitPayment(std::move(plan));
    };
    f.onPickClient = [w] {
      if (w) w->pickClient();
    };
    f.refreshCounter = _context.refreshCounter();
    f.clientName = s.clientName();
    // A quote is never fiscal, so quote mode shows as receipt only without touching the stored
    // choice; with receiptOnly false and quote mode on the screen shows true, and leaving quote
    // mode shows false again.
    f.receiptOnly = s.receiptOnly() || s.quoteMode();
    f.quoteMode = s.quoteMode();
    f.onQuoteModeChanged = [w](bool on) {
      if (w) w->setQuotePreference(on);
    };
    f.onOpenQuotes = [w] {
      if (w) w->openQuotes();
    };
    f.discountCents = s.discountCents();
    f.freightCents = s.freightCents();
    f.onFreightChanged = [w](int64_t cents) {
      if (w) w->setFreight(cents);
    };
    f.canDiscount = _context.can("sales.discount");
    f.onDiscountChanged = [w](int64_t cents) {
      if (w) w->setDiscount(cents);
    };
    f.onReceiptOnlyChanged = [w](bool on) {
      if (w) w->setDocumentPreference(on);
    };
    return f;
  }

  PdvPageContext& _context;
  PdvSaleTab* _tab;
  bool _isAdmin;
  QVBoxLayout* _column;
  // The widget now in the column, of whatever kind; show() replaces and deletes it.
  QWidget* _shown = nullptr;
  PdvSaleScreen* _screen = nullptr;
  // Last cash answer; with quote mode it decides whether a change only refreshes the screen's
  // fields.
  bool _cashOpen = false;
  // A QPointer, so a full page deleted elsewhere reads as null; while it is set, apply() and the
  // error path leave the content as it is.
  QPointer<QWidget> _over;
};

}  // namespace

// One cash lookup per refresh counter, shared by every caller that asks while it runs. Until done,
// callers queue as waiters; afterwards they get the stored row or error at once. It is held by
// shared_ptr so a lookup overtaken by a newer counter still finishes and answers its own waiters.
struct PdvSaleTab::CashRead {
  int counter = 0;
  bool done = false;
  std::optional<Json> row;
  std::optional<std::string> error;
  // Pairs of success and failure callbacks; when the lookup ends, the matching side of each pair
  // is called.
  std::vector<std::pair<std::function<void(std::optional<Json>)>, std::function<void(const std::string&)>>> waiters;
};

PdvSaleTab::PdvSaleTab(PdvPageContext& context, AppServices& services, PdvSaleSession& session, Frame frame,
                       QObject* parent)
    : QObject(parent), _context(context), _services(services), _session(session), _frame(std::move(frame)) {
  // The completed-sale dialog sends its documents by WhatsApp through the ERP.
  afterSaleWhatsapp = [&services](QWidget* context, bool fiscal, int64_t saleNumber,
                                  std::function<void(std::optional<std::string>)> done) {
    // The ERP send's boolean result is not used: a success reports no error to done, and a failure
    // passes its text, which sendAfterSaleWhatsapp shows in a dialog.
    PdvAfterSaleWhatsapp::send(
        context, services, fiscal, saleNumber, [done](bool) { done(std::nullopt); },
        [done](const std::string& error) { done(error); });
  };
}

PdvSaleTab::~PdvSaleTab() = default;

// Each call builds a new page bound to this tab, created without a parent, so the caller places
// and owns it.
QWidget* PdvSaleTab::page() { return new PdvSalePage(_context, this, _frame.isAdmin); }

void PdvSaleTab::cashForSale(std::function<void(std::optional<Json>)> done,
                             std::function<void(const std::string&)> fail) {
  // A new lookup starts only when none exists or the refresh counter has moved; for example, three
  // pages asking under counter 7 share one CashStore query, and the first ask under counter 8
  // starts another.
  if (!_cashRead || _cashRead->counter != _context.refreshCounter()) {
    auto read = std::make_shared<CashRead>();
    read->counter = _context.refreshCounter();
    _cashRead = read;
    runForOperator(
        this, [&store = _services.store()] { return CashStore(store).currentCash(); },
        [read](std::optional<Json> row) {
          read->done = true;
          read->row = row;
          // The waiters are moved out before they are called, so a waiter that asks again, now
          // answered from the finished read, cannot change the list being walked.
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
  // A local copy of the shared pointer keeps this read alive even if a callback replaces
  // _cashRead.
  const auto read = _cashRead;
  if (!read->done) {
    read->waiters.emplace_back(std::move(done), std::move(fail));
  } else if (read->error) {
    fail(*read->error);
  } else {
    done(read->row);
  }
}

void PdvSaleTab::leaveForCash() {
  // Only the lines and their typed prices go; the held sale, discount, seller and client stay, as
  // the session tests show.
  _session.dropItems();
  updated();
  _frame.switchTab(3);
}

void PdvSaleTab::startQuote() {
  // Checked again because this is reached from the closed-cash page, where the button is only
  // disabled.
  if (!_context.can("sales.create")) return;
  _session.startQuote();
  updated();
}

// This and the setters below change the session and then call updated() so the page refreshes the
// screen's fields; none of them stores anything.
void PdvSaleTab::setZeroPriceOverride(const std::string& productId, int64_t cents) {
  _session.setZeroPriceOverride(productId, cents);
  updated();
}

void PdvSaleTab::setSeller(const std::string& sellerId) {
  _session.setSeller(sellerId);
  updated();
}

void PdvSaleTab::setPaymentMethod(const std::string& key) {
  // The session drops any split plan when the method changes, as its tests show.
  _session.setPaymentMethod(key);
  updated();
}

void PdvSaleTab::setSplitPayment(std::optional<PdvSplitPaymentPlan> plan) {
  _session.setSplitPayment(std::move(plan));
  updated();
}

void PdvSaleTab::setDiscount(int64_t cents) {
  _session.setDiscount(cents);
  updated();
}

void PdvSaleTab::setFreight(int64_t cents) {
  _session.setFreight(cents);
  updated();
}

// ---- sellers, document and quote defaults ---------------------------------------------------

void PdvSaleTab::refreshSellers() {
  // Both values come from one background call, so the required flag and the list arrive together.
  struct Sellers {
    bool required;
    std::vector<Json> list;
  };
  runForOperator(
      this,
      [&store = _services.store()] {
        Sellers s;
        s.required = SellerStore(store).sellerEnabled();
        s.list = SellerStore(store).sellers(true);
        return s;
      },
      [this](Sellers s) {
        _requireSeller = s.required;
        _sellers = std::move(s.list);
        // A chosen seller no longer listed is cleared: among v0 and v1, v1 stays; among v0 alone,
        // the seller becomes empty.
        _session.keepSellerAmong(_sellers);
      },
      [this](const std::string& error) { _context.setMessage(QStringLiteral("Vendedores: ") + qs(error)); });
}

// The choice applies to the session at once and is then stored for this operator in the
// background; a failed save shows an error but keeps the choice in the session.
void PdvSaleTab::setDocumentPreference(bool receiptOnly) {
  _session.chooseReceiptOnly(receiptOnly);
  updated();
  saveSalePreference("default_non_fiscal", receiptOnly);
}

void PdvSaleTab::setQuotePreference(bool quoteMode) {
  // chooseQuoteMode returns false while a resumed held sale is in the cart; then neither the
  // session nor the stored default changes.
  if (!_session.chooseQuoteMode(quoteMode)) {
    _context.setMessage(QStringLiteral("Finalize ou suspenda a venda retomada antes de criar um orçamento."));
    return;
  }
  updated();
  saveSalePreference("default_quote", quoteMode);
}

void PdvSaleTab::saveSalePreference(const std::string& name, bool value) {
  QPointer<PdvSaleTab> self(this);
  // The key is built with the operator id on the calling thread, so each operator keeps their own
  // default. Errors are shown only while the tab's context is on screen, and an empty error text
  // gets a generic message.
  runForOperator(
      this,
      [&prefs = _services.preferences(), key = PdvSaleSession::preferenceKey(name, _context.operatorId()), value] {
        prefs.setBool(key, value);
      },
      [] {},
      [self](const std::string& error) {
        if (!self || !self->_context.shown()) return;
        pdvError(self->_context.dialogOwner(), QStringLiteral("Não foi possível salvar o padrão da venda"),
                 error.empty() ? QStringLiteral("Falha ao gravar a preferência.") : qs(error));
      });
}

void PdvSaleTab::restoreDocumentPreference() {
  // Reads this operator's defaults, with the company's document default as fallback, and applies
  // them; applyDefaults leaves alone any field the operator already chose, so a late answer never
  // undoes a choice. A failed read is ignored, leaving the session's own start values (receipt
  // only, no quote).
  runForOperator(
      this,
      [&prefs = _services.preferences(), op = _context.operatorId()] {
        return PdvSaleSession::readDefaults(prefs, op);
      },
      [this](PdvSaleSession::Defaults d) {
        _session.applyDefaults(d);
        updated();
      },
      [](const std::string&) {});
}

// ---- finishing ------------------------------------------------------------------------------

void PdvSaleTab::finalize(std::function<void()> done) {
  if (!done) done = [] {};
  // Finishing is skipped while a held-sale operation runs, and quote mode turns finishing into
  // saving the quote.
  if (_heldSaleBusy) {
    done();
    return;
  }
  if (!_context.can("sales.create")) {
    _context.setMessage(QStringLiteral("Sem permissão para criar vendas."));
    done();
    return;
  }
  if (_session.quoteMode()) {
    saveCurrentQuote(std::move(done));
    return;
  }
  // The values are taken before anything is awaited.
  const bool receiptOnly = _session.receiptOnly();
  // forFinish sends the seller only when the company requires one and a seller is set: with v1
  // chosen, requireSeller false gives no seller and true gives v1.
  const PdvSaleFinish::Sale sale = _session.forFinish(_context.operatorId(), _requireSeller);
  // Decides whether the after-cash-sale step runs once the sale is recorded.
  const bool cashPaid = PdvSaleFinish::paidInCash(sale);
  const std::string op = sale.operatorId;
  QPointer<PdvSaleTab> self(this);
  auto failed = [self, done](const std::string& error) {
    if (self && self->_context.shown())
      pdvError(self->_context.dialogOwner(), QStringLiteral("Falha ao finalizar venda"), qs(error), done);
    else
      done();
  };
  runForOperator(
      this, [finish = PdvSaleFinish(_services), sale] { return finish.record(sale); },
      [self, done, receiptOnly, cashPaid, op, failed](int64_t n) {
        if (!self) {
          done();
          return;
        }
        // The ERP collection starts even when the tab is no longer shown.
        PdvSaleFinish(self->_services).startErpCollection();
        if (self->_context.shown()) {
          // forgetCart keeps the client, payment and split plan, so the client is cleared
          // explicitly and resetDocumentMode returns the document to the operator's default or
          // earlier choice.
          self->_session.forgetCart();
          self->_session.resetDocumentMode();
          self->_session.clearClient();
          self->updated();
          self->_context.raiseRefresh();
          self->_context.setMessage(
              receiptOnly
                  ? QStringLiteral("Venda #%1 registrada como recibo NÃO FISCAL. Consulte o Histórico para exportar.")
                        .arg(n)
                  : QStringLiteral("Venda #%1 registrada. Escolha imprimir recibo ou emitir NFC-e.").arg(n));
        }
        auto completed = [self, done, receiptOnly, n] {
          if (!self || !self->_context.shown()) {
            done();
            return;
          }
          // Offline only for a fiscal sale whose probe last answered without connection.
          const std::optional<bool> online = self->_services.connectivity().lastKnown();
          const bool offline = !receiptOnly && online.has_value() && !*online;
          // No fiscal result is passed because no emission has been tried yet for this sale.
          self->completedSaleDialog(n, receiptOnly, nullptr, offline, done);
        };
        if (!cashPaid) {
          completed();
          return;
        }
        // For a cash payment the after-cash step runs before the dialog opens; its warning goes to
        // the message line, and a failure of that step is ignored so the dialog still opens.
        runForOperator(
            self.data(),
            [finish = PdvSaleFinish(self->_services), n, op] { return finish.afterCashSale(n, op); },
            [self, completed](std::optional<std::string> warning) {
              if (self && warning && self->_context.shown()) self->_context.setMessage(qs(*warning));
              completed();
            },
            [completed](const std::string&) { completed(); });
      },
      failed);
}

void PdvSaleTab::pickClient() {
  // Without clients.view only a message is shown and the frame is not asked to open the register.
  if (!_context.can("clients.view")) {
    _context.setMessage(QStringLiteral("Sem autoridade para consultar clientes."));
    return;
  }
  _frame.pickClient();
  _context.setMessage(
      QStringLiteral("Selecione o cadastro de clientes; vendas sem identificação continuam disponíveis."));
}

void PdvSaleTab::setClient(std::optional<std::string> id, const QString& name) {
  // Stores the picked client and returns to tab 4, the same tab a resumed held sale opens.
  _session.setClient(std::move(id), name);
  updated();
  _frame.switchTab(4);
}

// ---- cart guards ----------------------------------------------------------------------------

void PdvSaleTab::approveRestrictedAction(const std::string& permission, const std::string& action,
                                                 std::function<void(bool)> done) {
  // An operator holding the permission passes at once. Otherwise an administrator's login and
  // password are checked against this action name, and approval counts only if the tab is still
  // alive and shown when the answer comes.
  if (_context.can(permission)) {
    done(true);
    return;
  }
  if (!_context.shown()) {
    done(false);
    return;
  }
  QPointer<PdvSaleTab> self(this);
  sale_ui::askAdminApproval(
      _context.dialogOwner(),
      [&store = _services.store(), action, op = _context.operatorId()](const std::string& login,
                                                                        const std::string& password) {
        OperatorStore(store).authorizeAdminOverride(action, login, password, op);
      },
      [self, done](bool approved) { done(approved && self && self->_context.shown()); });
}

// Answers with a reason, or nullopt when the tab is gone, the operator cancels, the text is out of
// range or the preferences cannot be read. Only the exact string "false" skips the dialog; a JSON
// boolean false does not.
void PdvSaleTab::requestItemRemovalReason(const QString& label, double before, double after,
                                                  std::function<void(std::optional<std::string>)> done) {
  QPointer<PdvSaleTab> self(this);
  runForOperator(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [self, label, before, after, done](Json preferences) {
        if (!self || !self->_context.shown()) {
          done(std::nullopt);
          return;
        }
        auto it = preferences.find("company_require_item_removal_reason");
        if (it != preferences.end() && it->is_string() && it->get<std::string>() == "false") {
          done(std::string(kFixedRemovalReason));
          return;
        }
        sale_ui::askRemovalReason(
            self->_context.dialogOwner(), label, before, after, [self, done](std::optional<QString> reason) {
              if (!reason) {
                done(std::nullopt);
                return;
              }
              const QString trimmed = reason->trimmed();
              // The text is trimmed before counting: "  ok  " has 2 characters and is refused,
              // while 5 to 250 characters pass.
              if (trimmed.size() < 5 || trimmed.size() > 250) {
                if (self && self->_context.shown())
                  pdvError(self->_context.dialogOwner(), QStringLiteral("Motivo invalido"),
                           QStringLiteral("Informe de 5 a 250 caracteres."), [done] { done(std::nullopt); });
                else
                  done(std::nullopt);
                return;
              }
              done(trimmed.toStdString());
            });
      },
      [self, done](const std::string& error) {
        if (self && self->_context.shown())
          pdvError(self->_context.dialogOwner(), QStringLiteral("Retirada nao registrada"), qs(error),
                   [done] { done(std::nullopt); });
        else
          done(std::nullopt);
      });
}

// Raising or keeping a quantity applies at once; only a reduction goes through approval, a reason
// and a stored removal record, in that order. For example, going from 3 to 1 asks for
// sales.reduce_item, then records before 3 and after 1.
void PdvSaleTab::adjustQuantitySafely(const std::string& productId, double quantity,
                                              std::function<void()> done) {
  if (!done) done = [] {};
  if (_heldSaleBusy) {
    done();
    return;
  }
  // Compared with the requested quantity to tell a reduction from an increase.
  const double before = _session.cart().quantity(productId);
  QPointer<PdvSaleTab> self(this);
  // The cart changes only here, after every dialog and record.
  auto apply = [self, productId, quantity, done] {
    if (self && self->_context.shown()) {
      // A quantity of 0 or below removes the line and its typed price, and a cart emptied this way
      // no longer resumes its held sale, as the session tests show.
      self->_session.setQuantity(productId, quantity);
      self->updated();
    }
    done();
  };
  if (quantity >= before) {
    apply();
    return;
  }
  approveRestrictedAction(
      "sales.reduce_item", "sale.reduce", [self, productId, quantity, before, done, apply](bool approved) {
        if (!self || !approved) {
          done();
          return;
        }
        self->requestItemRemovalReason(
            qs(productId), before, quantity,
            [self, productId, quantity, before, done, apply](std::optional<std::string> reason) {
              if (!self || !reason || !self->_context.shown()) {
                done();
                return;
              }
              runForOperator(
                  self.data(),
                  [&store = self->_services.store(), op = self->_context.operatorId(), productId, reason = *reason,
                   quantity,
                   before] { ItemRemovalStore(store).recordItemRemoval(op, productId, reason, quantity, before); },
                  apply,
                  [self, done](const std::string& error) {
                    if (self && self->_context.shown())
                      pdvError(self->_context.dialogOwner(), QStringLiteral("Retirada nao registrada"), qs(error), done);
                    else
                      done();
                  });
            });
      });
}

// An empty cart reports true at once. Otherwise one reason is asked for all items, with the total
// quantity as before and 0 as after, and the whole cart is stored as a discard; true comes back
// only if that record succeeds and the tab is still shown.
void PdvSaleTab::recordAbandonmentOfCart(std::function<void(bool)> done) {
  if (_session.cart().empty()) {
    done(true);
    return;
  }
  QPointer<PdvSaleTab> self(this);
  requestItemRemovalReason(
      QStringLiteral("Todos os itens do carrinho"), _session.cart().totalQuantity(), 0,
      [self, done](std::optional<std::string> reason) {
        if (!self || !reason || !self->_context.shown()) {
          done(false);
          return;
        }
        runForOperator(
            self.data(),
            [&store = self->_services.store(), op = self->_context.operatorId(), cart = self->_session.cart().entries(),
             reason = *reason] { ItemRemovalStore(store).recordCartDiscard(op, cart, reason); },
            [self, done] { done(self && self->_context.shown()); },
            [self, done](const std::string& error) {
              if (self && self->_context.shown())
                pdvError(self->_context.dialogOwner(), QStringLiteral("Nao foi possivel registrar a retirada"), qs(error),
                         [done] { done(false); });
              else
                done(false);
            });
      });
}

// Clearing needs sales.reduce_item or an admin's approval, then a stored discard. forgetCart also
// drops the held sale, discount, freight and seller, and resetDocumentMode restores the document
// default; the client stays.
void PdvSaleTab::clearCartSafely(std::function<void()> done) {
  if (!done) done = [] {};
  if (_session.cart().empty()) {
    done();
    return;
  }
  QPointer<PdvSaleTab> self(this);
  approveRestrictedAction("sales.reduce_item", "sale.clear", [self, done](bool approved) {
    if (!self || !approved) {
      done();
      return;
    }
    self->recordAbandonmentOfCart([self, done](bool recorded) {
      if (self && recorded && self->_context.shown()) {
        self->_session.forgetCart();
        self->_session.resetDocumentMode();
        self->updated();
      }
      done();
    });
  });
}

// Escape with a cart asks, in order, for sales.leave_with_cart or approval, a confirmation and a
// stored discard; only answer 1, the second button, goes on. On success the cart and client go and
// the view switches to tab 0.
void PdvSaleTab::abandonFromEscape(std::function<void()> done) {
  if (!done) done = [] {};
  if (_session.cart().empty()) {
    done();
    return;
  }
  QPointer<PdvSaleTab> self(this);
  approveRestrictedAction("sales.leave_with_cart", "sale.abandon", [self, done](bool approved) {
    if (!self || !approved || !self->_context.shown()) {
      done();
      return;
    }
    pdvAskDestructive(self->_context.dialogOwner(), QStringLiteral("Abandonar venda?"),
                      QStringLiteral("Os itens do carrinho serão descartados. Nenhuma venda será gravada."),
                      {QStringLiteral("Continuar vendendo"), QStringLiteral("Abandonar")}, [self, done](int answer) {
                        if (!self || answer != 1) {
                          done();
                          return;
                        }
                        self->recordAbandonmentOfCart([self, done](bool recorded) {
                          if (self && recorded && self->_context.shown()) {
                            self->_session.forgetCart();
                            self->_session.clearClient();
                            self->updated();
                            self->_frame.switchTab(0);
                          }
                          done();
                        });
                      });
  });
}

void PdvSaleTab::configureRemovalReason() {
  // Only operators with settings.manage may change it; others get no answer at all.
  if (!_context.can("settings.manage")) return;
  QPointer<PdvSaleTab> self(this);
  runForOperator(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [self](Json preferences) {
        if (!self || !self->_context.shown()) return;
        auto it = preferences.find("company_require_item_removal_reason");
        // The switch shows on unless the preference is the string "false"; the answer is stored
        // back as "true" or "false", the form requestItemRemovalReason reads.
        const bool on = !(it != preferences.end() && it->is_string() && it->get<std::string>() == "false");
        sale_ui::askRemovalSwitch(self->_context.dialogOwner(), on, [self](std::optional<bool> answer) {
          if (!self || !answer) return;
          runForOperator(
              self.data(),
              [&store = self->_services.store(), op = self->_context.operatorId(), value = *answer] {
                Json values = Json::object();
                values["company_require_item_removal_reason"] = value ? "true" : "false";
                store.saveCompanyPreferences(op, values);
              },
              [self] {
                if (self) self->_context.setMessage(QStringLiteral("Configuração de retirada salva."));
              },
              [self](const std::string& error) {
                if (self && self->_context.shown())
                  pdvError(self->_context.dialogOwner(), QStringLiteral("Não foi possível salvar a configuração"), qs(error));
              });
        });
      },
      [self](const std::string& error) {
        if (self && self->_context.shown())
          pdvError(self->_context.dialogOwner(), QStringLiteral("Não foi possível salvar a configuração"), qs(error));
      });
}

// ---- completed-sale dialog --------------------------------------------------------------

void PdvSaleTab::completedSaleDialog(int64_t number, bool receiptOnly, const NfceEmissionOutcome* fiscalResult,
                                            bool offline, std::function<void()> done) {
  // Builds the dialog input once, then reads company_contingency_manual again before each showing,
  // so the contingency form follows the current setting; a failed read shows the dialog without
  // contingency.
  if (!done) done = [] {};
  if (!_context.shown()) {
    done();
    return;
  }
  sale_ui::PdvCompletedSaleInput input;
  input.number = number;
  input.receiptOnly = receiptOnly;
  input.offline = offline;
  if (fiscalResult) {
    input.outcomeStatus = fiscalResult->fiscalStatus;
    input.outcomeMessage = fiscalResult->message;
  }
  QPointer<PdvSaleTab> self(this);
  // Closed (Esc, "Fechar") after an emission that did not authorise: the message line says
  // where the sale is.
  std::optional<QString> failure;
  // Any status other than Autorizada counts as a failure, and an empty message becomes "Erro
  // desconhecido"; the text is used only when the dialog closes without another action.
  if (fiscalResult && fiscalResult->fiscalStatus != FiscalState::Autorizada)
    failure = fiscalResult->message.empty() ? QStringLiteral("Erro desconhecido") : qs(fiscalResult->message);
  auto show = [self, input, done, failure](bool contingency) {
    if (!self || !self->_context.shown()) {
      done();
      return;
    }
    sale_ui::PdvCompletedSaleInput shownInput = input;
    // Contingency never applies to a receipt-only sale.
    shownInput.contingency = !input.receiptOnly && contingency;
    sale_ui::openCompletedSaleDialog(
        self->_context.dialogOwner(), shownInput, static_cast<bool>(self->afterSaleWhatsapp),
        [self, number = input.number, done, failure](const QString& answer, const QString& read) {
          if (!self || !self->_context.shown()) {
            done();
            return;
          }
          // Each answer leads to one action that ends in done. printFiscal prints the NFC-e;
          // printPending and printQueue print the receipt job under the generic print error title;
          // print prints the receipt with its own title and raises a refresh afterwards; queue
          // opens menu 6.
          if (answer == QStringLiteral("whatsappFiscal") || answer == QStringLiteral("whatsappReceipt")) {
            self->sendAfterSaleWhatsapp(answer == QStringLiteral("whatsappFiscal"), number, done);
          } else if (answer == QStringLiteral("printFiscal")) {
            self->printSale(number, true, QStringLiteral("Erro na impressão"), false, done);
          } else if (answer == QStringLiteral("printPending") || answer == QStringLiteral("printQueue")) {
            self->printSale(number, false, QStringLiteral("Erro na impressão"), false, done);
          } else if (answer == QStringLiteral("print")) {
            self->printSale(number, false, QStringLiteral("Não foi possível imprimir recibo"), true, done);
          } else if (answer == QStringLiteral("queue")) {
            self->_context.goMenu(6);
            done();
          } else if (answer == QStringLiteral("emit")) {
            self->emitNfce(number, done);
          } else {
            if (failure) self->_context.setMessage(pendingNfceWhereabouts(number, *failure));
            done();
            // Closed by a read: once the sale is over, its code goes into the next one.
            if (self && !read.isEmpty()) Q_EMIT self->codeRead(read);
          }
        });
  };
  // Contingency is read again on every showing.
  runForOperator(
      this, [&store = _services.store()] { return store.companyPreferences(); },
      [show](Json preferences) {
        auto it = preferences.find("company_contingency_manual");
        show(it != preferences.end() && it->is_string() && it->get<std::string>() == "true");
      },
      [show](const std::string&) { show(false); });
}

void PdvSaleTab::printSale(int64_t number, bool fiscal, const QString& failureTitle, bool raise,
                                   std::function<void()> done) {
  QPointer<PdvSaleTab> self(this);
  // The failure title differs by caller; the error dialog is skipped when the tab is gone or
  // hidden, and done is called either way.
  auto failed = [self, failureTitle, done](const std::string& error) {
    if (self && self->_context.shown())
      pdvError(self->_context.dialogOwner(), failureTitle, qs(error), done);
    else
      done();
  };
  // Only the print dialog runs on the UI thread: the sale is read and its document
  // built and sent off it.
  printInBackground(
      this, _services.printPorts()(_context.dialogOwner()),
      [&store = _services.store(), number, fiscal](PdvPrintPort& port) {
        const auto rows = CashStore(store).salesByNumber(number);
        // The sale is found by its number; the first row's id, a string or another JSON value by
        // its dump, selects the document job to build.
        if (rows.empty()) throwState("Venda não encontrada.");
        const Json& id = rows.front()["id"];
        const std::string saleId = id.is_string() ? id.get<std::string>() : id.dump();
        PdvPrintActions actions(store, port);
        return fiscal ? actions.nfceJob(saleId) : actions.receiptJob(saleId);
      },
      [self, raise, done](bool) {
        if (self && raise) self->_context.raiseRefresh();
        done();
      },
      failed,
      [self, done] {
        // Answers whether the tab is still there and shown; when it is not, done is called here
        // and false is returned.
        if (self && self->_context.shown()) return true;
        done();
        return false;
      });
}

void PdvSaleTab::emitNfce(int64_t number, std::function<void()> done) {
  // Set before the work starts so the operator sees that emission is under way; the emission
  // itself runs through the fiscal lane's interactive entry inside the background call.
  _context.setMessage(QStringLiteral("Validando, assinando e enviando NFC-e..."));
  QPointer<PdvSaleTab> self(this);
  runForOperator(
      this,
      [&services = _services, op = _context.operatorId(), number] {
        return services.fiscalLane().interactive([&services, &op, number] {
          const auto rows = CashStore(services.store()).salesByNumber(number);
          if (rows.empty()) throwState("Venda nao encontrada.");
          const Json& id = rows.front()["id"];
          return NfceEmissionService(services).issue(op, id.is_string() ? id.get<std::string>() : id.dump());
        });
      },
      [self, number, done](NfceEmissionOutcome outcome) {
        if (!self || !self->_context.shown()) {
          done();
          return;
        }
        self->_context.setMessage(outcome.message.empty() ? QStringLiteral("Emissão não concluída: Erro desconhecido")
                                                 : qs(outcome.message));
        self->_context.raiseRefresh();
        // Whatever the outcome, authorised or not, the completed-sale dialog opens again with it,
        // where a non-authorised status yields the pending-queue message on close.
        self->completedSaleDialog(number, false, &outcome, false, done);
      },
      [self, number, done](const std::string& error) {
        if (!self || !self->_context.shown()) {
          done();
          return;
        }
        self->_context.setMessage(QStringLiteral("Emissão não concluída: ") +
                         (error.empty() ? QStringLiteral("Erro desconhecido") : qs(error)));
        self->_context.raiseRefresh();
        const QString reason =
            error.empty() ? QStringLiteral("Corrija a configuração fiscal e tente novamente.") : qs(error);
        // An error with no outcome shows a dialog, then the pending-queue message with the same
        // reason, and does not reopen the completed-sale dialog.
        pdvError(self->_context.dialogOwner(), QStringLiteral("NFC-e não emitida"), reason, [self, number, reason, done] {
          if (self && self->_context.shown()) self->_context.setMessage(pendingNfceWhereabouts(number, reason));
          done();
        });
      });
}

void PdvSaleTab::sendAfterSaleWhatsapp(bool fiscal, int64_t saleNumber, std::function<void()> done) {
  if (!done) done = [] {};
  // With no sender set or the tab hidden, only done is called.
  if (!afterSaleWhatsapp || !_context.shown()) {
    done();
    return;
  }
  QPointer<PdvSaleTab> self(this);
  afterSaleWhatsapp(_context.dialogOwner(), fiscal, saleNumber, [self, done](std::optional<std::string> error) {
    // A failure reaching here was decided before any send dialog or request: said as certain.
    if (error && self && self->_context.shown())
      pdvError(self->_context.dialogOwner(), QStringLiteral("Envio WhatsApp não confirmado"),
               qs(*error) + QStringLiteral("\n\nNada foi enviado ao WhatsApp."), done);
    else
      done();
  });
}

// ---- quotes ---------------------------------------------------------------------------------

// Named apart: the folder's sources are compiled together.
namespace sale_tab_quotes {

// The register's flag as stored (1/0, true/false, "1"/"0").
bool activeRow(const Json& row) {
  // A missing or null flag, or one of another type such as an array, counts as active. For example
  // 0, false, "0" and "false" are inactive, while 2, "no" and "" are active.
  auto it = row.find("active");
  if (it == row.end() || it->is_null()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return it->get<std::string>() != "0" && it->get<std::string>() != "false";
  return true;
}

std::string idText(const Json& value) {
  // Null gives an empty string, a string its text and any other value its JSON dump, so 42 gives
  // "42".
  if (value.is_null()) return {};
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace sale_tab_quotes

using sale_tab_quotes::activeRow;
using sale_tab_quotes::idText;

void PdvSaleTab::quoteFailed(const std::string& error, std::function<void()> done) {
  // The error dialog receives done, and when the tab is hidden done is called at once.
  if (_context.shown())
    pdvError(_context.dialogOwner(), QStringLiteral("Não foi possível salvar o orçamento"), qs(error), done);
  else
    done();
}

std::function<Json(const std::string&)> PdvSaleTab::quoteReader() const {
  // Without the frame's reader, the returned one always throws, so callers can call it without
  // checking and see a normal failure.
  if (_frame.entryPoints.quote) return _frame.entryPoints.quote;
  return [](const std::string&) -> Json { throwState("Orçamento indisponível."); };
}

void PdvSaleTab::saveCurrentQuote(std::function<void()> done) {
  if (!done) done = [] {};
  if (!_context.can("sales.create")) {
    quoteFailed("Sem permissão para criar orçamento.", done);
    return;
  }
  // What the dialog starts from: the subtotal at the registered prices, the carriers and
  // the edited quote's values, read off the UI thread.
  struct Start {
    int64_t subtotal = 0;
    std::vector<Json> carriers;
    std::optional<Json> editing;
  };
  QPointer<PdvSaleTab> self(this);
  runForOperator(
      this,
      [&store = _services.store(), cart = _session.cart(), editing = _session.editingQuoteId(), quote = quoteReader()] {
        Start s;
        s.subtotal = PdvQuoteDraft::productsSubtotal(cart, ProductStore(store).products());
        s.carriers = PdvAuxCadastrosStore(store).list("carriers");
        if (editing) s.editing = quote(*editing);
        return s;
      },
      [self, done](Start s) {
        if (!self || !self->_context.shown()) {
          done();
          return;
        }
        sale_ui::PdvQuoteDialogInput input;
        input.editing = self->_session.editingQuoteId().has_value();
        input.subtotalCents = s.subtotal;
        input.discountCents = self->_session.discountCents();
        input.freightCents = self->_session.freightCents();
        // A client counts only with a non-empty id.
        input.hasClient = self->_session.clientId().has_value() && !self->_session.clientId()->empty();
        input.issueDate = isoLocal(self->_services.clock().now());
        if (s.editing) {
          // An edited quote's values come from its details object when present, else from the
          // quote itself; a null or missing field takes the default, such as "15,30" for
          // installment days.
          const Json& d = s.editing->contains("details") ? (*s.editing)["details"] : *s.editing;
          auto given = [&d](const char* key) -> std::optional<std::string> {
            auto it = d.find(key);
            if (it == d.end() || it->is_null()) return std::nullopt;
            return idText(*it);
          };
          input.notes = given("notes").value_or("");
          input.paymentCondition = given("deferred_payment").value_or("");
          input.installmentDays = given("installment_days").value_or("15,30");
          input.carrierId = given("carrier_id").value_or("");
        }
        for (const Json& carrier : s.carriers) {
          const std::string id = idText(carrier.value("id", Json()));
          if (id.empty()) continue;
          // Inactive carriers are left out unless one is the quote's current carrier, which stays
          // selectable; rows without an id are skipped.
          if (activeRow(carrier) || id == input.carrierId)
            input.carriers.emplace_back(id, idText(carrier.value("name", Json())));
        }
        // By name, an inactive current carrier among the others.
        std::sort(input.carriers.begin(), input.carriers.end(), [](const auto& a, const auto& b) {
          const int byName = compareNames(a.second, b.second);
          // Equal names fall back to id order, so the order is the same on every read.
          return byName != 0 ? byName < 0 : a.first < b.first;
        });
        // Turns the dialog's values into the work that stores the quote; the session's cart,
        // client, discount and seller are read when save is called, not when the dialog opens, and
        // a missing saveQuote entry point yields work that throws.
        auto save = [self](const sale_ui::PdvQuoteDialogValues& values) -> std::function<Json()> {
          // The sale's values as they are at the press (a copy of the cart).
          PdvQuoteSaveInput in;
          in.carrierId = values.carrierId;
          if (self) {
            const PdvSaleSession& sale = self->_session;
            in.quantities = sale.cart().entries();
            in.clientId = sale.clientId();
            in.discountCents = sale.discountCents();
            in.quoteId = sale.editingQuoteId();
            if (!sale.sellerId().empty()) in.sellerId = sale.sellerId();
            in.operatorId = self->_context.operatorId();
          }
          in.deferredPayment = values.paymentCondition;
          in.freightCents = values.freightCents;
          in.installmentDays = values.installmentDays;
          in.notes = values.notes;
          in.validityDays = values.validityDays;
          auto saveQuote = self ? self->_frame.entryPoints.saveQuote : nullptr;
          if (!saveQuote) return []() -> Json { throwState("Orçamento indisponível."); };
          return [saveQuote, in] { return saveQuote(in); };
        };
        sale_ui::PdvQuoteDialog::ask(
            self->_context.dialogOwner(), std::move(input), std::move(save),
            [self, done](std::optional<Json> stored, const std::string& failure) {
              if (!self) return;
              // No stored quote with an empty failure is treated as a quiet close; a non-empty
              // failure is shown.
              if (!stored) {
                if (failure.empty())
                  done();
                else
                  self->quoteFailed(failure, done);
                return;
              }
              if (!self->_context.shown()) {
                done();
                return;
              }
              // The saved quote leaves the session only after the store returned it; the lists
              // then refresh.
              self->_session.forgetSavedQuote();
              self->updated();
              self->_context.raiseRefresh();
              self->_context.setMessage(QStringLiteral("Orçamento #") + qs(idText(stored->value("number", Json()))) +
                                        QStringLiteral(" salvo."));
              // The saved quote's choices (PDF, print, WhatsApp, a new quote); finishing
              // ends when they close.
              QDialog* options = nullptr;
              std::string optionsError;
              try {
                // When quoteOptions opens its dialog it takes done and ends the finishing there; a
                // missing entry point, a null dialog or a thrown exception falls to the error
                // dialog below, which calls done instead.
                if (const auto& quoteOptions = self->_frame.entryPoints.quoteOptions)
                  options = quoteOptions(self->_context.dialogOwner(), *stored, done);
              } catch (const std::exception& e) {
                optionsError = e.what();
              }
              if (options) return;
              pdvError(self->_context.dialogOwner(),
                       QStringLiteral("Orçamento salvo; não foi possível abrir as opções"),
                       qs(optionsError.empty() ? std::string("Erro desconhecido") : optionsError), done);
            });
      },
      [self, done](const std::string& error) {
        if (self)
          self->quoteFailed(error, done);
        else
          done();
      });
}

void PdvSaleTab::openQuotes() {
  // Refused while the cart has lines, so a quote's items never mix with a sale in progress.
  if (!_session.cart().empty()) {
    _context.setMessage(QStringLiteral("Salve ou limpe o carrinho antes de abrir os orçamentos."));
    return;
  }
  if (!_context.shown() || !_frame.entryPoints.quotesPage) return;
  QPointer<PdvSaleTab> self(this);
  // The shared holder lets the answer callback, made before the page exists, delete that page; it
  // is filled right after the page is built.
  auto shown = std::make_shared<QPointer<QWidget>>();
  QWidget* page = _frame.entryPoints.quotesPage(_context.operatorId(), _context.can("sales.create"),
                                                [self, shown](const std::optional<Json>& result) {
                                                  if (*shown) (*shown)->deleteLater();
                                                  if (self && result && self->_context.shown())
                                                    self->applyQuotesAnswer(*result);
                                                });
  if (!page) return;
  *shown = page;
  page->setObjectName("pdvQuotesPage");
  // A PdvSalePage receiving this puts the page into its layout, which gives it a parent.
  Q_EMIT fullPage(page);
  // Nobody took it (the tab's page is gone): nothing opens.
  if (!page->parent()) delete page;
}

void PdvSaleTab::applyQuotesAnswer(const Json& answer) {
  // An answer with edit_quote loads that quote for editing; one with an integer sale_number is a
  // quote turned into a sale. Anything else is ignored.
  if (!answer.is_object()) return;
  QPointer<PdvSaleTab> self(this);
  if (auto edit = answer.find("edit_quote"); edit != answer.end() && !edit->is_null()) {
    runForOperator(
        this, [quote = quoteReader(), id = idText(*edit)] { return quote(id); },
        [self](Json quote) {
          if (!self || !self->_context.shown()) return;
          // Fills the session from the quote only after it has been read, so a failed read leaves
          // the cart as it was.
          self->_session.editQuote(quote);
          self->updated();
          self->_context.raiseRefresh();
          self->_context.setMessage(
              QStringLiteral("Orçamento em revisão: ao salvar, serão usados os preços atuais do cadastro."));
        },
        [](const std::string& error) {
          // Not shown to the operator: the cart stays as it was.
          platform::savePdvFailure("Orçamento para edição: " + error, platform::currentStackTrace(),
                                   platform::FailureSource::Platform);
        });
    return;
  }
  auto number = answer.find("sale_number");
  if (number == answer.end() || !number->is_number_integer()) return;
  const int64_t n = number->get<int64_t>();
  auto nonFiscal = answer.find("non_fiscal");
  // non_fiscal counts only as a JSON true; a missing key, the string "true" or 1 give a fiscal
  // sale.
  const bool receiptOnly = nonFiscal != answer.end() && nonFiscal->is_boolean() && nonFiscal->get<bool>();
  // The same hook a finished sale uses: collect, then one send run, not awaited.
  PdvSaleFinish(_services).startErpCollection();
  if (!_context.shown()) return;
  _context.raiseRefresh();
  _context.setMessage(QStringLiteral("Orçamento convertido em venda e incluído na fila de sincronização ERP."));
  // The online form, whatever the connectivity probe last answered.
  completedSaleDialog(n, receiptOnly, nullptr, false);
}

// ---- held sales -----------------------------------------------------------------------------

void PdvSaleTab::holdCurrentSale(std::function<void()> done) {
  // A hold needs a non-empty cart, sales.create, no quote mode and no other held-sale operation.
  // _heldSaleBusy stays set until the store answers, and meanwhile finishing, quantity changes and
  // resuming return at once.
  if (!done) done = [] {};
  if (_heldSaleBusy) {
    done();
    return;
  }
  if (_session.quoteMode()) {
    _context.setMessage(QStringLiteral("Use Salvar orçamento para guardar este atendimento."));
    done();
    return;
  }
  if (_session.cart().empty() || !_context.can("sales.create")) {
    done();
    return;
  }
  _heldSaleBusy = true;
  QPointer<PdvSaleTab> self(this);
  runForOperator(
      this,
      [&store = _services.store(), sale = _session, op = _context.operatorId()] { return sale.hold(store, op); },
      [self, done](const std::string&) {
        if (!self) return;
        self->_heldSaleBusy = false;
        if (self->_context.shown()) {
          self->_session.forgetCart();
          // The split plan is dropped on hold, and the message asks the operator to enter it again
          // when resuming.
          self->_session.setSplitPayment(std::nullopt);
          self->_session.clearClient();
          self->updated();
          self->_context.raiseRefresh();
          self->_context.setMessage(QStringLiteral(
              "Venda em espera salva sem movimentar estoque ou fiscal. Se o pagamento era dividido, informe a "
              "divisão ao retomar."));
        }
        done();
      },
      [self, done](const std::string& error) {
        if (!self) return;
        self->_heldSaleBusy = false;
        if (self->_context.shown())
          pdvError(self->_context.dialogOwner(), QStringLiteral("Nao foi possivel suspender a venda"), qs(error), done);
        else
          done();
      });
}

// With an empty cart the held-sale list opens directly; with lines, the operator is first asked to
// hold them, and the list opens only if that hold left the cart empty.
void PdvSaleTab::resumeWaitingSale(std::function<void()> done) {
  if (!done) done = [] {};
  if (_heldSaleBusy || !_context.can("sales.create")) {
    done();
    return;
  }
  if (_session.cart().empty()) {
    chooseWaitingSale(done);
    return;
  }
  if (!_context.shown()) {
    done();
    return;
  }
  if (_session.quoteMode()) {
    pdvError(_context.dialogOwner(), QStringLiteral("Orçamento em andamento"),
             QStringLiteral("Salve o orçamento antes de retomar uma venda."), done);
    return;
  }
  QPointer<PdvSaleTab> self(this);
  pdvAsk(_context.dialogOwner(), QStringLiteral("Retomar venda em espera"),
         QStringLiteral("Guardar o carrinho atual em espera antes de retomar outra venda?"),
         {QStringLiteral("Voltar"), QStringLiteral("Guardar e continuar")}, [self, done](int answer) {
           if (!self || answer != 1) {
             done();
             return;
           }
           self->holdCurrentSale([self, done] {
             // A refused hold leaves the cart: nothing is resumed.
             if (!self || !self->_session.cart().empty()) {
               done();
               return;
             }
             self->chooseWaitingSale(done);
           });
         });
}

void PdvSaleTab::chooseWaitingSale(std::function<void()> done) {
  // Stays set through the list read, the choice and the payload read; the empty list, a cancelled
  // choice, a hidden tab, each failure and a loaded payload clear it.
  _heldSaleBusy = true;
  QPointer<PdvSaleTab> self(this);
  auto failed = [self, done](const std::string& error) {
    if (!self) return;
    self->_heldSaleBusy = false;
    if (self->_context.shown())
      pdvError(self->_context.dialogOwner(), QStringLiteral("Nao foi possivel retomar a venda"), qs(error), done);
    else
      done();
  };
  runForOperator(
      this, [&store = _services.store()] { return PdvSuspendedSaleService(store).waiting(); },
      [self, done, failed](std::vector<Json> rows) {
        if (!self) return;
        if (rows.empty()) {
          self->_heldSaleBusy = false;
          self->_context.setMessage(QStringLiteral("Nao existem vendas em espera nesta empresa."));
          done();
          return;
        }
        if (!self->_context.shown()) {
          self->_heldSaleBusy = false;
          done();
          return;
        }
        sale_ui::chooseHeldSale(self->_context.dialogOwner(), rows, [self, done, failed](std::optional<std::string> id) {
          if (!self) return;
          if (!id) {
            self->_heldSaleBusy = false;
            done();
            return;
          }
          runForOperator(
              self.data(),
              [&store = self->_services.store(), id = *id] { return PdvSuspendedSaleService(store).read(id); },
              [self, done, id = *id](Json payload) {
                if (!self) return;
                self->_heldSaleBusy = false;
                if (self->_context.shown()) self->applyHeldSale(id, payload);
                done();
              },
              failed);
        });
      },
      failed);
}

void PdvSaleTab::applyHeldSale(const std::string& id, const Json& payload) {
  // Replaces cart, typed prices, payment, client, seller, discount, freight and document from the
  // payload; missing or null fields take empty values, a number id reads as text, and quote mode
  // and any split plan go, as the session tests show.
  _session.applyHeldSale(id, payload);
  _frame.switchTab(4);
  updated();
  _context.raiseRefresh();
  _context.setMessage(
      QStringLiteral("Venda em espera restaurada. Confira precos, estoque e tributacao antes de finalizar."));
}

}  // namespace velmora::sale_ui
