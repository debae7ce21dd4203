// The coupon history's actions on one of this till's NFC-e: the cancellation at the tax
// authority with the sale's cancellation offered afterwards, the consultation of a
// pending cancellation, the commercial-only cancellation, the reprint, WhatsApp and the
// state's consultation page. The requests go straight to the emission service (not
// through the fiscal lane) off the UI thread; every step after a wait runs only while
// the page exists.
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/pdv_address_opener.h"
#include "app/history/receipts_page.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/sale_cancellation_store.h"

namespace velmora {

using namespace ui;

namespace {

// Same UTF-8 conversion as in the detail dialogs, used for every message these actions show.
QString actionText(const std::string& s) { return QString::fromStdString(s); }

// Prefilled justification of 45 characters, inside the 15–255 range the dialog states. The user
// may keep it or edit it.
constexpr const char* kCouponCancelPrefill = "CANCELAMENTO DO CUPOM SOLICITADO PELO CLIENTE";

// A dialog with a message and one "Entendi" button (a dismissal counts the same).
void tellCouponOutcome(QWidget* owner, const QString& title, const QString& text, std::function<void()> closed = {}) {
  // The answer index is ignored, so `closed` runs however the dialog ends. An empty `closed` is
  // skipped.
  pdvAsk(owner, title, text, {QStringLiteral("Entendi")}, [closed = std::move(closed)](int) {
    if (closed) closed();
  });
}

// The request dialog of a cancellation: `done` gets the justification as typed, or none.
void askCouponJustification(QWidget* owner, const QString& number, std::function<void(std::optional<std::string>)> done) {
  PdvDialogFrame frame = pdvDialogFrame(
      owner, pdvFixedWidth({.objectName = "pdvCouponCancelDialog",
                            .title = QStringLiteral("Cancelar NFC-e nº ") + number + QStringLiteral("?")},
                           520));
  auto* text = new QLabel(QStringLiteral(
      "Primeiro será solicitado o cancelamento à SEFAZ. Após o protocolo fiscal confirmado, será oferecido o "
      "cancelamento da venda vinculada e a devolução do estoque. Pagamentos originais serão preservados para "
      "auditoria. Nada será estornado enquanto a SEFAZ não confirmar."));
  text->setObjectName("pdvDialogText");
  text->setWordWrap(true);
  frame.column->addWidget(text);
  frame.column->addWidget(new QLabel(QStringLiteral("Justificativa (15 a 255 caracteres)")));
  // The edit starts with the prefilled justification and is two text lines plus 24 px tall. With
  // tab-changes-focus, Tab moves to the buttons instead of typing a tab.
  auto* reason = new QPlainTextEdit(QString::fromUtf8(kCouponCancelPrefill));
  reason->setObjectName("pdvCouponCancelReason");
  reason->setAccessibleName(QStringLiteral("Justificativa (15 a 255 caracteres)"));
  reason->setTabChangesFocus(true);
  reason->setFixedHeight(reason->fontMetrics().lineSpacing() * 2 + 24);
  // Limits the text by Unicode code points (toUcs4), not UTF-16 units, so a character outside the
  // BMP counts once. Over 255, the text is cut to its first 255 code points. The textChanged
  // signal this raises finds 255 and stops.
  QObject::connect(reason, &QPlainTextEdit::textChanged, reason, [reason] {
    const auto codes = reason->toPlainText().toUcs4();
    if (codes.size() > 255) reason->setPlainText(QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()), 255));
  });
  frame.column->addWidget(reason);
  auto* buttons = new QHBoxLayout;
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  setPdvRole(back, "text");
  auto* send = new QPushButton(QStringLiteral("Solicitar à SEFAZ"));
  send->setObjectName("pdvCouponCancelSend");
  setPdvRole(send, "filled");
  buttons->addStretch(1);
  buttons->addWidget(back);
  buttons->addWidget(send);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  // `answered` is set when Solicitar delivers the text, so a later rejected signal cannot also
  // deliver "none". `finish` is shared so both lambdas call the one moved-in `done`.
  auto answered = std::make_shared<bool>(false);
  auto finish = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  // `done` runs only while the owner widget still exists.
  QPointer<QWidget> guard(owner);
  QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(send, &QPushButton::clicked, dialog, [=] {
    *answered = true;
    // The text is read before the dialog is accepted and passed on untrimmed. Validation is left
    // to the caller.
    const std::string typed = reason->toPlainText().toStdString();
    dialog->accept();
    if (guard) (*finish)(typed);
  });
  QObject::connect(dialog, &QDialog::rejected, dialog, [=] {
    if (!*answered && guard) (*finish)(std::nullopt);
  });
  dialog->open();
  // Initial focus is on Voltar, not on the button that sends the request to SEFAZ.
  back->setFocus();
}

// The engine's limits for the page's SEFAZ runs.
NfceEngineLimits engineLimits(const ReceiptsPageOptions& options) {
  NfceEngineLimits limits;
  // Only a positive page limit replaces the engine's SEFAZ default. A zero or negative limit
  // leaves the default in place.
  if (options.sefazLimit.count() > 0) limits.sefaz = options.sefazLimit;
  return limits;
}

}  // namespace

// ---- cancellation ----

void ReceiptsPage::cancelLocalCoupon(const Json& row) {
  // Returns silently when the page is busy or the row cannot be cancelled. The busy flag is taken
  // only after the justification passes.
  if (busy() || !coupon_history::canCancelLocal(row, _options.canCancelFiscal)) return;
  QPointer<ReceiptsPage> self(this);
  // Step 12: the busy flag cleared and the list read again, whatever happened.
  auto finish = [self] {
    // Ends the busy flag only if it is set, because finish is also reached when the dialog was
    // dismissed or the justification was refused before begin().
    if (!self) return;
    if (self->busy()) self->_busy->end();
    self->refreshHistory();
  };
  auto fail = [self, finish](const std::string& error) {
    if (!self) return;
    self->setStatus(QStringLiteral("Cancelamento fiscal: ") + actionText(error));
    finish();
  };
  askCouponJustification(this, actionText(jsonFieldText(row, "number")), [self, row, finish, fail](std::optional<std::string> typed) {
    if (!self) return;
    // With no justification, the list is only refreshed. No request is made and the busy flag was
    // never taken.
    if (!typed) return finish();
    const std::string refusal = coupon_history::justificationRefusal(*typed);
    // A refused justification goes to the status line through `fail` before anything is sent.
    if (!refusal.empty()) return fail(refusal);
    // If the busy flag cannot be taken, the call returns with no request and no refresh.
    if (!self->_busy->begin()) return;
    AppServices* services = &self->_services;
    const std::string op = self->_options.operatorId, saleId = jsonFieldText(row, "sale_id");
    const std::string justification = *typed;
    const NfceEngineLimits limits = engineLimits(self->_options);
    runForOperator(
        self, [services, op, justification, saleId, limits] {
          // The engine is built off the UI thread from copies of the services pointer, operator,
          // sale id, justification and limits.
          return NfceEmissionService(*services, limits).cancelAuthorized(op, justification, saleId);
        },
        [self, row, justification, finish, fail](NfceEmissionOutcome outcome) {
          // The list is refreshed first, so it shows the new fiscal state while the user answers
          // whichever dialog follows.
          self->refreshHistory();
          // There are four outcomes. Rejected offers a commercial-only cancellation. Any state
          // other than Cancelada reports an unconfirmed result and keeps the sale. Cancelada with
          // the sale already cancelled reports that no second stock reversal happens. Cancelada
          // with an active sale asks whether to cancel the sale. Every branch ends in `finish`.
          if (outcome.fiscalStatus == FiscalState::CancelamentoRejeitado) {
            self->offerCommercialOnly(row, outcome.message, justification, false, finish, fail);
          } else if (outcome.fiscalStatus != FiscalState::Cancelada) {
            tellCouponOutcome(self, QStringLiteral("Cancelamento fiscal não confirmado"),
                 actionText(outcome.message) +
                     QStringLiteral("\nA venda e o estoque foram preservados. Consulte a SEFAZ antes de repetir o "
                                    "evento."),
                 finish);
          } else if (jsonFieldText(row, "sale_status") == status_words::kSaleCancelled) {
            tellCouponOutcome(self, QStringLiteral("NFC-e cancelada na SEFAZ"),
                 QStringLiteral("A venda vinculada já está cancelada. Nenhum segundo estorno de estoque será "
                                "realizado."),
                 finish);
          } else {
            self->askCancelSale(row, outcome.message, justification, finish);
          }
        },
        fail);
  });
}

void ReceiptsPage::askCancelSale(const Json& row, const std::string& message, const std::string& justification,
                                 std::function<void()> after) {
  // The sale is cancelled only for answer 1, "Cancelar venda e estornar estoque". Every path calls
  // `after` once.
  QPointer<ReceiptsPage> self(this);
  const QString text =
      actionText(message) + QStringLiteral("\n\nDeseja cancelar a venda #") + actionText(jsonFieldText(row, "sale_number")) +
      QStringLiteral(" agora e devolver os produtos ao estoque? É necessária permissão de cancelar vendas. "
                     "Administradores podem estornar vendas de outros caixas, inclusive fechados, sem alterar o "
                     "fechamento original. Os pagamentos ficam preservados para auditoria; o reembolso não é "
                     "automático.");
  pdvAskDestructive(
      this, QStringLiteral("NFC-e cancelada. Cancelar também a venda?"), text,
      {QStringLiteral("Manter venda"), QStringLiteral("Cancelar venda e estornar estoque")},
      [self, row, justification, after](int answer) {
        if (!self) return;
        // Any other answer keeps the sale, shows a snack bar and calls `after`.
        if (answer != 1) {
          showPdvSnackBar(self, QStringLiteral("NFC-e cancelada. Venda mantida ativa; pode ser cancelada posteriormente "
                                               "no Histórico de Vendas."));
          return after();
        }
        LocalStore* store = &self->_services.store();
        const std::string op = self->_options.operatorId, saleId = jsonFieldText(row, "sale_id");
        runForOperator(
            self,
            [store, op, justification, saleId] {
              // Runs off the UI thread under the operator, reusing the justification typed for the
              // fiscal cancellation.
              SaleCancellationStore(*store).cancelSaleWithCancelledCoupon(op, justification, saleId);
            },
            [self, after] {
              self->refreshHistory();
              showPdvSnackBar(self, QStringLiteral("NFC-e e venda canceladas. Estoque devolvido uma única vez; "
                                                   "pagamentos preservados para auditoria."));
              after();
            },
            [self, after](const std::string& error) {
              // A failure here does not go through the status line. It refreshes the list and
              // tells the user the coupon is already cancelled, so no second SEFAZ request should
              // be made, then calls `after`.
              if (!self) return;
              self->refreshHistory();
              tellCouponOutcome(self, QStringLiteral("NFC-e cancelada; venda ainda ativa"),
                   QStringLiteral("A SEFAZ confirmou o cancelamento do cupom, mas o estorno comercial não pôde ser "
                                  "concluído: ") +
                       actionText(error) +
                       QStringLiteral("\n\nAcesse Histórico de Vendas para regularizar a venda. Não solicite outro "
                                      "cancelamento à SEFAZ."),
                   after);
            });
      });
}

void ReceiptsPage::offerCommercialOnly(const Json& row, const std::string& message, const std::string& justification,
                                       bool couponCancelled, std::function<void()> after,
                                       std::function<void(const std::string&)> failed) {
  // If the sale is already cancelled, nothing is asked and `after` runs at once.
  if (jsonFieldText(row, "sale_status") == status_words::kSaleCancelled) return after();
  QPointer<ReceiptsPage> self(this);
  // `couponCancelled` picks the title and the text. Its negation is passed as the last argument of
  // cancelSaleWithCancelledCoupon.
  const QString title = couponCancelled ? QStringLiteral("NFC-e cancelada. Cancelar venda?")
                                        : QStringLiteral("NFC-e permanece autorizada");
  const QString text =
      actionText(message) + QStringLiteral("\n\n") +
      (couponCancelled ? QStringLiteral("Cancelar a venda vinculada e devolver o estoque?")
                       : QStringLiteral("Cancelar somente a venda e devolver o estoque? O cupom continuará válido na "
                                        "SEFAZ. Regularize a situação fiscal com a contabilidade."));
  pdvAskDestructive(this, title, text, {QStringLiteral("Manter venda"), QStringLiteral("Cancelar venda")},
                    [self, row, justification, couponCancelled, after, failed](int answer) {
                      if (!self) return;
                      // Keeping the sale only calls `after`. A failure goes to the caller's
                      // `failed`, which here writes the status and finishes.
                      if (answer != 1) return after();
                      LocalStore* store = &self->_services.store();
                      const std::string op = self->_options.operatorId, saleId = jsonFieldText(row, "sale_id");
                      runForOperator(
                          self,
                          [store, op, justification, saleId, couponCancelled] {
                            SaleCancellationStore(*store).cancelSaleWithCancelledCoupon(op, justification, saleId,
                                                                                        !couponCancelled);
                          },
                          [self, couponCancelled, after] {
                            self->refreshHistory();
                            showPdvSnackBar(self, couponCancelled
                                                      ? QStringLiteral("NFC-e e venda canceladas.")
                                                      : QStringLiteral("Venda cancelada. NFC-e ainda autorizada; "
                                                                       "regularização fiscal necessária."));
                            after();
                          },
                          failed);
                    });
}

// ---- consultation ----

void ReceiptsPage::consultLocalCancellation(const Json& row) {
  // Needs fiscal-cancel permission and the busy flag. There is no confirmation, and the
  // consultation starts at once.
  if (busy() || !_options.canCancelFiscal || !_busy->begin()) return;
  QPointer<ReceiptsPage> self(this);
  auto finish = [self] {
    if (!self) return;
    if (self->busy()) self->_busy->end();
    self->refreshHistory();
  };
  auto fail = [self, finish](const std::string& error) {
    if (!self) return;
    self->setStatus(QStringLiteral("Consulta fiscal: ") + actionText(error));
    finish();
  };
  AppServices* services = &_services;
  const std::string op = _options.operatorId, saleId = jsonFieldText(row, "sale_id");
  const NfceEngineLimits limits = engineLimits(_options);
  runForOperator(
      this,
      [services, op, saleId, limits] { return NfceEmissionService(*services, limits).consultCancellation(op, saleId); },
      [self, row, finish, fail](NfceEmissionOutcome outcome) {
        self->refreshHistory();
        // Cancelada and CancelamentoRejeitado both lead to the commercial-only offer with a fixed
        // justification. `couponCancelled` is true only for Cancelada.
        if (outcome.fiscalStatus == FiscalState::Cancelada ||
            outcome.fiscalStatus == FiscalState::CancelamentoRejeitado) {
          self->offerCommercialOnly(row, outcome.message, "Cancelamento comercial solicitado após consulta fiscal.",
                                    outcome.fiscalStatus == FiscalState::Cancelada, finish, fail);
          return;
        }
        // Any other state only shows the authority's message, then finishes.
        tellCouponOutcome(self, QStringLiteral("Consulta à SEFAZ"), actionText(outcome.message), finish);
      },
      fail);
}

// ---- reprint, WhatsApp, the consultation page ----

void ReceiptsPage::reprintNfce(const Json& row) {
  // Holds the busy flag for the whole print. The port comes from the print-port factory for this
  // page, and the job is built from the sale id inside the print task.
  if (busy() || !coupon_history::canReprintLocal(row) || !_busy->begin()) return;
  QPointer<ReceiptsPage> self(this);
  LocalStore* store = &_services.store();
  const std::string saleId = jsonFieldText(row, "sale_id");
  std::shared_ptr<PdvPrintPort> port = _services.printPorts()(this);
  printInBackground(
      this, port, [store, saleId](PdvPrintPort& p) { return PdvPrintActions(*store, p).nfceJob(saleId); },
      [self](bool) {
        // The success value is ignored; either way the busy flag is released.
        if (self) self->_busy->end();
      },
      [self](const std::string& error) {
        if (!self) return;
        self->_busy->end();
        self->setStatus(QStringLiteral("Não foi possível reimprimir o cupom: ") + actionText(error));
      });
}

void ReceiptsPage::whatsappNfce(const Json& row, bool xml) {
  // Two checks come before any lookup. A row that fails canWhatsapp and a row with no sale id each
  // only set the status line.
  if (!coupon_history::canWhatsapp(row, _options.canExport)) {
    setStatus(QStringLiteral("Somente NFC-e autorizada em produção pode ser enviada."));
    return;
  }
  const std::string saleId = jsonFieldText(row, "sale_id");
  if (saleId.empty()) {
    setStatus(QStringLiteral("Venda original não encontrada."));
    return;
  }
  QPointer<ReceiptsPage> self(this);
  LocalStore* store = &_services.store();
  // The customer's phone is looked up off the UI thread first, and the share starts once it
  // arrives.
  runInBackground(
      this, [store, saleId] { return PdvWhatsappService::phoneForSale(*store, saleId); },
      [self, row, xml, saleId, store](std::string phone) {
        const std::string n = jsonFieldText(row, "number"), key = jsonFieldText(row, "access_key");
        auto ignore = [](bool) {};
        auto failed = [self](const std::string& error) {
          if (self) self->setStatus(actionText(error));
        };
        if (!xml) {
          // The DANFE PDF is built from the sale through PdvPrintActions with a sink made from
          // std::nullopt. Number "123" gives the file "danfe_nfce_123.pdf". The success result is
          // ignored and failures go to the status line.
          PdvWhatsappService::sharePdf(
              self, self->_services,
              [store, saleId] {
                LocalStore& s = *store;
                PdvPrintSink none(std::nullopt);
                return PdvPrintActions(s, none).nfcePdf(saleId);
              },
              "NFC-e autorizada nº " + n + " - chave " + key + ". Consulte a autenticidade na SEFAZ.",
              "danfe_nfce_" + n + ".pdf", "DANFE NFC-e nº " + n, ignore, failed, phone);
          return;
        }
        // The XML comes from coupon_history::protocolledXml for the sale and key. Unlike sharePdf,
        // shareXml takes the phone before the title.
        PdvWhatsappService::shareXml(
            self, self->_services, [store, saleId, key] { return coupon_history::protocolledXml(*store, saleId, key); },
            "XML original da NFC-e nº " + n + ". Chave: " + key, "nfce_" + n + ".xml", phone, "XML NFC-e nº " + n,
            ignore, failed);
      },
      [self](const std::string& error) {
        if (self) self->setStatus(actionText(error));
      });
}

void ReceiptsPage::openSefazPortal(const Json& row) {
  const coupon_history::Portal portal = coupon_history::portal(row);
  // A refusal from coupon_history::portal is shown as the status, and nothing is copied or opened.
  if (!portal.refusal.empty()) {
    setStatus(actionText(portal.refusal));
    return;
  }
  // The key is copied before the address opens. It stays on the clipboard even if opening fails.
  QGuiApplication::clipboard()->setText(actionText(portal.key));
  try {
    // Any exception from the opener is turned into status text through errorText, and the snack
    // bar is skipped.
    _options.opener->open(portal.address);
  } catch (...) {
    setStatus(QStringLiteral("Não foi possível abrir a consulta da SEFAZ: ") + actionText(errorText(std::current_exception())));
    return;
  }
  showPdvSnackBar(this, QStringLiteral("Consulta ") + actionText(portal.environment) +
                            QStringLiteral(" aberta. Chave copiada; preencha o CAPTCHA da SEFAZ."));
}

}  // namespace velmora
