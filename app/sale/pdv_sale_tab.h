#pragma once
// The sale tab's work in the workspace: its page (the sale screen while a cash session is
// open, or in quote mode, else the closed-cash panel), the operator's document and quote
// defaults, finishing a sale with its completed-sale dialog (printing, emission, WhatsApp),
// the cart guards (approval, removal reason, removal records), held sales and the sellers.
// It changes the sale session and tells the sale screen after every change.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/sale/pdv_sale_entry_points.h"
#include "app/sale/pdv_sale_session.h"

class QWidget;

namespace velmora {
class AppServices;
class PdvPrintPort;
struct NfceEmissionOutcome;
}  // namespace velmora

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora::sale_ui {

class PdvSaleTab : public QObject {
  Q_OBJECT
 public:
  // What the tab asks of the workspace frame around it.
  struct Frame {
    // A tab switch without the cart guard (the sale's own moves).
    std::function<void(int tab)> switchTab;
    // The client list opened to pick the sale's client (its answer comes to setClient).
    std::function<void()> pickClient;
    // The signed-in operator is an administrator.
    bool isAdmin = false;
    // The quotes' page, service and dialog the tab opens or calls.
    PdvSaleEntryPoints entryPoints;
  };

  PdvSaleTab(ui::PdvPageContext& context, AppServices& services, PdvSaleSession& session, Frame frame,
             QObject* parent = nullptr);
  ~PdvSaleTab() override;

  PdvSaleSession& session() const { return _session; }
  AppServices& services() const { return _services; }

  // The tab's page: waits for the cash read of the current refresh counter, then shows
  // the sale screen or the closed-cash panel.
  QWidget* page();
  // The open cash session read for the current refresh counter (one read per value).
  void cashForSale(std::function<void(std::optional<Json>)> done, std::function<void(const std::string&)> fail);

  // The opening's reads: the sellers, and the operator's stored document and quote
  // defaults (applied unless the operator chose meanwhile).
  void refreshSellers();
  void restoreDocumentPreference();
  bool requireSeller() const { return _requireSeller; }
  const std::vector<Json>& sellers() const { return _sellers; }

  // The sale screen's setting callbacks.
  void setZeroPriceOverride(const std::string& productId, int64_t cents);
  void setSeller(const std::string& sellerId);
  void setPaymentMethod(const std::string& key);
  void setSplitPayment(std::optional<PdvSplitPaymentPlan> plan);
  void setDiscount(int64_t cents);
  void setFreight(int64_t cents);
  // The operator's document and quote choices, stored as their defaults.
  void setDocumentPreference(bool receiptOnly);
  void setQuotePreference(bool quoteMode);
  // The closed-cash panel's button: empties the cart and its typed prices, opens tab 3.
  void leaveForCash();
  // "Criar orçamento" with no open cash session: quote mode for this sale, the stored
  // preference untouched; the page then shows the sale screen.
  void startQuote();

  // Finishing in quote mode: the quote dialog over the cart, then the save off the UI
  // thread, the reset and the status message. `done` runs when every step has ended;
  // failures show under "Não foi possível salvar o orçamento" and leave the cart.
  void saveCurrentQuote(std::function<void()> done);
  // "Orçamentos" (the sale screen's saved-quotes button and the sale tab's button): the
  // saved quotes, only with an empty cart.
  void openQuotes();
  // The quotes page's answer: {"edit_quote": id} brings that quote into the cart for
  // editing; {"sale_number": n, "non_fiscal": bool} (a quote converted into a sale there)
  // starts the ERP collection and shows the completed-sale dialog in its online form.
  void applyQuotesAnswer(const Json& answer);

  // Finishing the sale; `done` runs when every step has ended.
  void finalize(std::function<void()> done);
  // "Cliente": the client list in pick mode, when the operator may see clients.
  void pickClient();
  // The client list's answer while picking: the sale's client, back on the sale tab.
  void setClient(std::optional<std::string> id, const QString& name);

  // Cart guards. A restricted action runs with the operator's permission or an
  // administrator's approval.
  void approveRestrictedAction(const std::string& permission, const std::string& action,
                               std::function<void(bool)> done);
  void requestItemRemovalReason(const QString& label, double before, double after,
                                std::function<void(std::optional<std::string>)> done);
  void adjustQuantitySafely(const std::string& productId, double quantity, std::function<void()> done = {});
  void clearCartSafely(std::function<void()> done = {});
  void abandonFromEscape(std::function<void()> done = {});
  // The discard record of the whole cart, with its reason; `done(true)` once recorded
  // (at once for an empty cart).
  void recordAbandonmentOfCart(std::function<void(bool)> done);
  // The gear's switch: whether removing items asks for a reason.
  void configureRemovalReason();

  // The completed-sale dialog of sale `number`; `fiscalResult` is the outcome of the
  // emission just run (none after finishing). `done` runs when the chosen action has
  // ended (after "emit", when the second showing has ended).
  void completedSaleDialog(int64_t number, bool receiptOnly, const NfceEmissionOutcome* fiscalResult, bool offline,
                           std::function<void()> done = {});
  // Holds the sale in progress / resumes a held one (the sale screen's callbacks).
  void holdCurrentSale(std::function<void()> done = {});
  void resumeWaitingSale(std::function<void()> done = {});
  bool heldSaleBusy() const { return _heldSaleBusy; }
  // Both WhatsApp buttons of the completed-sale dialog: the receipt, or the authorised
  // DANFE NFC-e when `fiscal`, through the hook below.
  void sendAfterSaleWhatsapp(bool fiscal, int64_t saleNumber, std::function<void()> done = {});
  // Sends a finished sale's document by WhatsApp: the dialogs' context, the fiscal
  // document or the receipt, the sale number; `done` gets the failure text of a refusal
  // decided before anything was sent (the send's own dialogs show the rest), or nothing.
  // While it is empty the dialog's WhatsApp buttons show disabled. The tab starts with
  // the ERP's send.
  using AfterSaleWhatsapp = std::function<void(QWidget* context, bool fiscal, int64_t saleNumber,
                                               std::function<void(std::optional<std::string> error)> done)>;
  AfterSaleWhatsapp afterSaleWhatsapp;

 Q_SIGNALS:
  // Any field of the sale changed: the sale screen is handed the new fields.
  void changed();
  // A full page (the quotes page) shown in place of the tab's content until it is deleted.
  void fullPage(QWidget* page);
  // A scanner's read that closed the completed-sale dialog: the sale screen looks it up
  // in the next sale.
  void codeRead(const QString& code);

 private:
  void saveSalePreference(const std::string& name, bool value);
  void printSale(int64_t number, bool fiscal, const QString& failureTitle, bool raise, std::function<void()> done);
  void emitNfce(int64_t number, std::function<void()> done);
  void chooseWaitingSale(std::function<void()> done);
  void applyHeldSale(const std::string& id, const Json& payload);
  void quoteFailed(const std::string& error, std::function<void()> done);
  // The quote read of the entry points, or one that refuses when none was handed in.
  std::function<Json(const std::string& quoteId)> quoteReader() const;
  void updated() { Q_EMIT changed(); }

  ui::PdvPageContext& _context;
  AppServices& _services;
  PdvSaleSession& _session;
  Frame _frame;
  bool _requireSeller = false;
  std::vector<Json> _sellers;
  bool _heldSaleBusy = false;
  struct CashRead;
  std::shared_ptr<CashRead> _cashRead;
};

}  // namespace velmora::sale_ui
