// The sale cancellation prompts: the reason question and the steps of the non-fiscal and
// fiscal cancellations.
#include "app/history/pdv_sale_cancel_prompt.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/history/pdv_history_cancellation.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/platform/app_services.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/nfce_queue_record.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"
#include "app/store/sale_cancellation_store.h"

namespace velmora {

using namespace ui;

namespace {

// Counted in Unicode code points, not UTF-16 units: the two-line field truncates through toUcs4,
// so a character outside the BMP counts once.
constexpr int kReasonLimit = 255;

// Reads the bytes of the std::string as UTF-8, as QString::fromStdString does.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Enter in the two-line reason field confirms, as it does in the one-line one; a reason
// has no line breaks.
class EnterConfirms : public QObject {
 public:
  // The filter is parented to the field, so Qt deletes it with the field; the confirm button is
  // only pointed to, not owned.
  EnterConfirms(QObject* field, QPushButton* confirm) : QObject(field), _confirm(confirm) {}

 protected:
  // A plain Return or Enter is consumed and turned into a click on the confirm button, so the
  // QPlainTextEdit never inserts a line break for it. With Shift, Ctrl or Alt held, the key falls
  // through to the edit's own handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        _confirm->click();
        // Returning true stops the event here, so the edit never sees the key.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPushButton* _confirm;
};

// The question of a prompt: paragraphs, a reason field holding the prompt's reason,
// "Voltar" and the confirm button, which takes Enter (a reason too short is refused after
// it, with its own error). `done` gets the reason as typed on confirmation, else none.
void askReason(QWidget* owner, const PdvCancelPromptText& prompt, std::function<void(std::optional<QString>)> done) {
  const QString title = qs(prompt.title);
  const bool twoLines = prompt.twoLines;
  const auto [dialog, column, titleLabel] = pdvDialogFrame(
      owner, {.objectName = "pdvCancelPrompt", .title = title, .minimumWidth = 420, .maximumWidth = 560});
  auto* body = new QLabel(qs(prompt.text));
  body->setObjectName("pdvDialogText");
  body->setWordWrap(true);
  // Plain text, so markup characters in the prompt text are shown as typed and not read as rich
  // text.
  body->setTextFormat(Qt::PlainText);
  column->addWidget(body);
  auto* fieldLabel = new QLabel(qs(prompt.label));
  setPdvRole(fieldLabel, "muted");
  column->addWidget(fieldLabel);
  // The confirm handler reads the reason through this one function, whichever of the two field
  // kinds was built.
  std::function<QString()> typed;
  QWidget* field;
  if (twoLines) {
    auto* edit = new QPlainTextEdit(qs(prompt.reason));
    edit->setObjectName("pdvCancelReason");
    edit->setTabChangesFocus(true);
    // Room for two text lines plus 22 px for the frame and margins.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 2 + 22);
    // No more than the limit: what is typed beyond it is dropped.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
      // Example: pasting 300 code points leaves the first 255. The blocker keeps setPlainText from
      // firing textChanged back into this handler. The cursor is moved to the end because
      // setPlainText leaves it at the start.
      const QList<uint> points = edit->toPlainText().toUcs4();
      if (points.size() <= kReasonLimit) return;
      QSignalBlocker block(edit);
      // toUcs4 gives QList<uint> while fromUcs4 takes char32_t; both are 32-bit code points, hence
      // the reinterpret_cast.
      edit->setPlainText(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kReasonLimit));
      edit->moveCursor(QTextCursor::End);
    });
    typed = [edit] { return edit->toPlainText(); };
    field = edit;
  } else {
    auto* edit = new QLineEdit;
    pdvStartWith(edit, qs(prompt.reason));
    edit->setObjectName("pdvCancelReason");
    typed = [edit] { return edit->text(); };
    field = edit;
  }
  // With a buddy, the label's mnemonic moves focus to the field.
  fieldLabel->setBuddy(field);
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  setPdvRole(back, "text");
  auto* yes = new QPushButton(qs(prompt.confirm));
  yes->setObjectName("pdvCancelConfirm");
  setPdvRole(yes, "filled");
  // Enter in the reason field is the confirmation; "Voltar" takes it only when focused.
  back->setDefault(false);
  // In a QDialog the default button takes Enter from the QLineEdit. The QPlainTextEdit consumes
  // Enter itself, which is why the event filter is added for it on the next line.
  yes->setDefault(true);
  if (twoLines) field->installEventFilter(new EnterConfirms(field, yes));
  buttons->addWidget(back);
  buttons->addWidget(yes);
  column->addLayout(buttons);
  // The answer is shared between the confirm handler and the finished handler. It stays empty when
  // the dialog is rejected ("Voltar", Escape or closing), so `done` gets none.
  auto answer = std::make_shared<std::optional<QString>>();
  QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer, typed] {
    *answer = typed();
    dialog->accept();
  });
  // finished fires on accept and on reject alike, so `done` runs once per close. With `owner` as
  // the context, `done` is not called if the owner is destroyed first.
  QObject::connect(dialog, &QDialog::finished, owner, [done, answer](int) { done(*answer); });
  dialog->adjustSize();
  // open() is window-modal and returns at once; the result arrives only through finished. Focus is
  // set after the dialog is open so that the field keeps it.
  dialog->open();
  field->setFocus();
}

void askNonFiscal(PdvPageContext& context, AppServices& services, const Json& sale) {
  const QString title = QString::fromUtf8(kPdvSaleCancelTitle);
  // The right is checked before any store work, and a refusal is shown at once without a prompt.
  if (!context.can("sales.cancel")) {
    pdvError(context.dialogOwner(), title, QString::fromUtf8(kPdvNonFiscalCancelRefused));
    return;
  }
  const std::string saleId = pdvRowString(sale, "id");
  const std::string op = context.operatorId();
  // The context may be destroyed while work is pending; every later callback tests this guard
  // before touching it.
  QPointer<PdvPageContext> self(&context);
  // Unlike the fiscal path's failure handler, this one does not refresh the lists, and it shows
  // nothing once the page is hidden.
  auto failed = [self, title](const std::string& error) {
    if (self && self->shown()) pdvError(self->dialogOwner(), title, qs(error));
  };
  LocalStore& store = services.store();
  // The access check comes first. Its Json feeds the prompt text, and a failure goes to `failed`
  // before any question is asked.
  runForOperator(
      &context, [&store, op, saleId] { return SaleCancellationStore(store).checkSaleCancellationAccess(op, saleId); },
      [self, &store, sale, saleId, op, failed](Json access) {
        // A page hidden while the check ran gets no prompt.
        if (!self || !self->shown()) return;
        askReason(self->dialogOwner(), pdvNonFiscalCancelPrompt(sale, access),
                  [self, &store, saleId, op, failed](std::optional<QString> reason) {
                    // No reason check is made here, unlike the fiscal path; a refusal from
                    // cancelNonFiscalSale comes back through `failed`.
                    if (!reason || !self) return;
                    runForOperator(
                        self.data(),
                        [&store, op, saleId, typed = reason->toStdString()] {
                          SaleCancellationStore(store).cancelNonFiscalSale(op, typed, saleId);
                        },
                        [self] {
                          // On success the lists are read again, but no message is set, unlike the
                          // fiscal path's `cancelled`.
                          if (self) self->raiseRefresh();
                        },
                        failed);
                  });
      },
      failed);
}

void askFiscal(PdvPageContext& context, AppServices& services, const Json& sale) {
  if (!context.can("sales.cancel")) {
    pdvError(context.dialogOwner(), QString::fromUtf8(kPdvSaleCancelTitle),
             QString::fromUtf8(kPdvFiscalCancelRefused));
    return;
  }
  const std::string saleId = pdvRowString(sale, "id");
  const std::string op = context.operatorId();
  QPointer<PdvPageContext> self(&context);
  // A raw pointer, so the later lambdas can capture it by value.
  AppServices* app = &services;
  // Every failure from here on: the lists are read again, then the error is shown.
  auto fail = [self](const std::string& error) {
    // With the context gone the failure is dropped. The refresh still happens while the page is
    // hidden; only the error dialog needs it shown.
    if (!self) return;
    self->raiseRefresh();
    if (self->shown()) pdvError(self->dialogOwner(), QString::fromUtf8(kPdvFiscalCancelTitle), qs(error));
  };
  // After a store cancellation of the sale.
  auto cancelled = [self] {
    if (!self) return;
    self->raiseRefresh();
    self->setMessage(QString::fromUtf8(kPdvSaleCancelled));
  };
  // The store's cancellation of the sale once its NFC-e is settled.
  auto cancelSale = [self, app, op, saleId, cancelled, fail](const std::string& reason, bool keepAuthorized) {
    if (!self) return;
    runForOperator(
        self.data(),
        [&store = app->store(), op, saleId, reason, keepAuthorized] {
          SaleCancellationStore(store).cancelSaleWithCancelledCoupon(op, reason, saleId, keepAuthorized);
        },
        cancelled, fail);
  };
  // The two results of the one background read, handed together to the UI callback.
  struct Read {
    Json access;
    Json queue;
  };
  runForOperator(
      &context,
      [&store = services.store(), op, saleId] {
        Read read;
        read.access = SaleCancellationStore(store).checkSaleCancellationAccess(op, saleId);
        auto queue = nfce_queue::bySale(store.database(), saleId);
        // A sale with no queue record ends here: the thrown state reaches `fail` and no prompt is
        // shown.
        if (!queue) throwState(kPdvFiscalRequestMissing);
        read.queue = *queue;
        return read;
      },
      [self, app, sale, op, saleId, fail, cancelled, cancelSale](Read read) {
        if (!self || !self->shown()) return;
        // When pdvFiscalCancelCase finds no case for the queue record, the flow stops with
        // kPdvFiscalRequestBusy.
        const std::optional<PdvFiscalCancelCase> kind = pdvFiscalCancelCase(read.queue);
        if (!kind) {
          fail(kPdvFiscalRequestBusy);
          return;
        }
        // Some cases need "fiscal.cancel" on top of the "sales.cancel" already checked.
        if (pdvFiscalCancelNeedsFiscalRight(*kind) && !self->can("fiscal.cancel")) {
          fail(kPdvFiscalRightRefused);
          return;
        }
        const PdvFiscalCancelCase which = *kind;
        askReason(self->dialogOwner(), pdvFiscalCancelPrompt(which, sale, read.access),
                  [self, app, which, op, saleId, fail, cancelled, cancelSale](std::optional<QString> typed) {
                    if (!typed || !self) return;
                    const std::string reason = typed->toStdString();
                    // The reason is checked only after the dialog closes, so a refused reason ends
                    // the flow with an error; it does not reopen the prompt.
                    if (auto refusal = pdvFiscalCancelReasonRefusal(reason)) {
                      fail(*refusal);
                      return;
                    }
                    // Withdraw, CouponCancelled and SaleOnly finish in the store alone. Only
                    // CancelAtSefaz and Consult fall through to the emission service below.
                    switch (which) {
                      case PdvFiscalCancelCase::Withdraw:
                        runForOperator(
                            self.data(),
                            [&store = app->store(), op, saleId, reason] {
                              // A withdrawal uses the same store call as a non-fiscal sale.
                              SaleCancellationStore(store).cancelNonFiscalSale(op, reason, saleId);
                            },
                            cancelled, fail);
                        return;
                      case PdvFiscalCancelCase::CouponCancelled:
                        cancelSale(reason, false);
                        return;
                      case PdvFiscalCancelCase::SaleOnly:
                        cancelSale(reason, true);
                        return;
                      case PdvFiscalCancelCase::CancelAtSefaz:
                      case PdvFiscalCancelCase::Consult:
                        break;
                    }
                    // Consult asks for the result of a cancellation already sent and passes no
                    // reason; CancelAtSefaz sends the typed reason.
                    const bool consult = which == PdvFiscalCancelCase::Consult;
                    runForOperator(
                        self.data(),
                        [app, op, saleId, reason, consult] {
                          NfceEmissionService emission(*app);
                          return consult ? emission.consultCancellation(op, saleId)
                                         : emission.cancelAuthorized(op, reason, saleId);
                        },
                        [self, consult, reason, fail, cancelSale](NfceEmissionOutcome outcome) {
                          if (!self) return;
                          // The refresh comes before the `shown` test, so the lists pick up the
                          // new fiscal status even when no question can be shown.
                          self->raiseRefresh();
                          if (!self->shown()) return;
                          QWidget* owner = self->dialogOwner();
                          // There are four outcomes. A rejection offers a sale-only cancellation.
                          // A confirmed cancellation found by a consultation asks first. A
                          // confirmed direct cancellation cancels the sale at once. Any other
                          // status leaves the sale untouched and reports it as pending.
                          if (outcome.fiscalStatus == FiscalState::CancelamentoRejeitado) {
                            pdvAskDestructive(
                                owner, QStringLiteral("NFC-e continua autorizada"),
                                qs(outcome.message) +
                                    QStringLiteral("\n\nDeseja cancelar somente a venda e estornar o estoque? O cupom "
                                                   "permanecerá válido na SEFAZ. Regularize a operação fiscal com a "
                                                   "contabilidade."),
                                {QStringLiteral("Manter venda"), QStringLiteral("Cancelar somente a venda")},
                                [reason, cancelSale](int answer) {
                                  // Answer 1 is the second label, "Cancelar somente a venda"; any
                                  // other answer keeps the sale.
                                  if (answer == 1) cancelSale(reason, true);
                                });
                          } else if (outcome.fiscalStatus == FiscalState::Cancelada && consult) {
                            pdvAskDestructive(owner, QStringLiteral("Cancelamento confirmado pela SEFAZ"),
                                              QStringLiteral("Cancelar agora a venda vinculada e devolver o estoque?"),
                                              {QStringLiteral("Manter venda"), QStringLiteral("Cancelar venda")},
                                              [reason, cancelSale](int answer) {
                                                if (answer == 1) cancelSale(reason, false);
                                              });
                          } else if (outcome.fiscalStatus == FiscalState::Cancelada) {
                            cancelSale(reason, false);
                          } else {
                            pdvError(owner, QStringLiteral("Cancelamento pendente de consulta"), qs(outcome.message));
                          }
                        },
                        fail);
                  });
      },
      fail);
}

}  // namespace

void askSaleCancellation(PdvPageContext& context, AppServices& services, const Json& sale) {
  // A sale of kind None gets no prompt and no message.
  switch (pdvSaleCancelKind(sale)) {
    case PdvSaleCancelKind::None:
      return;
    case PdvSaleCancelKind::NonFiscal:
      askNonFiscal(context, services, sale);
      return;
    case PdvSaleCancelKind::Fiscal:
      askFiscal(context, services, sale);
      return;
  }
}

}  // namespace velmora
