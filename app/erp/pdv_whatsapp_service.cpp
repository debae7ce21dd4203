// The WhatsApp send flow on screen: the confirmation, acceptance and failure dialogs,
// and the hand-over between the UI thread and the work off it (pdv_whatsapp_service.h).
#include "app/erp/pdv_whatsapp_service.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "app/common/background.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_whatsapp_routes.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"

namespace velmora {

namespace {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

// True only while the screen still exists (the QPointer turns null once the widget is deleted) and
// is visible. A hidden screen counts as gone, so the flow reports done(false) instead of opening a
// dialog over it.
bool shown(const QPointer<QWidget>& screen) { return screen && screen->isVisible(); }


// A wrapped, muted size-12 label, used for the caption counter and the provider note. It has no
// parent until a layout takes it.
QLabel* smallText(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setFont(pdvFont(12));
  setPdvRole(label, "muted");
  return label;
}

// Only the filled button becomes the dialog's default, so Enter triggers it. Every button gets
// autoDefault, so Enter also presses whichever button holds focus.
QPushButton* button(const QString& text, bool filled) {
  auto* b = new QPushButton(text);
  setPdvRole(b, filled ? "filled" : "text");
  b->setDefault(filled);
  b->setAutoDefault(true);
  return b;
}

// A dialog of a title, a selectable text and one "Fechar"; `closed` runs when it closes.
void closingDialog(QWidget* owner, const QString& title, const QString& text, std::function<void()> closed) {
  const auto [dialog, column, heading] = ui::pdvDialogFrame(
      owner, {.objectName = "pdvWhatsappResult", .title = title, .minimumWidth = 400, .maximumWidth = 560, .spacing = 14});
  auto* body = new QLabel(text);
  body->setObjectName("pdvWhatsappResultText");
  body->setWordWrap(true);
  // Plain text, so ERP or exception text containing "<" or "&" is shown literally rather than read
  // as rich text.
  body->setTextFormat(Qt::PlainText);
  // Selectable so the operator can copy the provider ID or the error text.
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(body);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = button(QStringLiteral("Fechar"), true);
  row->addWidget(close);
  column->addLayout(row);
  // Fechar accepts the dialog. That emits finished, which runs `closed`.
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  // Once, when it closes or goes with its owner.
  auto once = std::make_shared<std::function<void()>>(std::move(closed));
  // std::exchange leaves nullptr behind. Whichever of finished or destroyed comes first runs the
  // callback, and the other finds it empty. Without this, a dialog closed and then deleted would
  // call `closed` twice, and so `done` twice.
  auto fire = [once] {
    if (auto f = std::exchange(*once, nullptr)) f();
  };
  // finished uses the dialog as its context object. destroyed has no context object, so it still
  // fires when the owner deletes the dialog while it is open.
  QObject::connect(dialog, &QDialog::finished, dialog, [fire](int) { fire(); });
  QObject::connect(dialog, &QObject::destroyed, [fire] { fire(); });
  // open() is window-modal and returns at once; the outcome arrives only through finished.
  dialog->open();
  close->setFocus();
}

// `number` is already normalised (55, area code, number) and `caption` is the text as edited, both
// taken when the operator confirmed.
struct Confirmed {
  std::string number;
  std::string caption;
};

// The confirmation dialog: number, caption, the tick box and the note. `answered` gets
// the normalised number and the caption, or nothing when the operator gave up.
void confirmation(QWidget* owner, const std::string& title, const std::string& initialPhone, const std::string& message,
                  std::function<void(std::optional<Confirmed>)> answered) {
  // A 460-unit body, widened so that the tick box line shows whole.
  const auto [dialog, column, heading] = ui::pdvDialogFrame(
      owner, ui::pdvFixedWidth({.objectName = "pdvWhatsappConfirm",
                            .title = QStringLiteral("WhatsApp — ") + QString::fromStdString(title),
                            .spacing = 10},
                           580));

  column->addWidget(new QLabel(QStringLiteral("Número com DDD")));
  auto* number = new QLineEdit;
  ui::pdvStartWith(number, QString::fromStdString(initialPhone));
  number->setObjectName("whatsapp_number");
  number->setPlaceholderText(QStringLiteral("(11) 99999-9999"));
  // Asks virtual keyboards for a dialling pad; typed punctuation is still accepted and removed by
  // normalizeBrazilPhone.
  number->setInputMethodHints(Qt::ImhDialableCharactersOnly);
  column->addWidget(number);

  column->addWidget(new QLabel(QStringLiteral("Legenda do arquivo")));
  auto* caption = new QPlainTextEdit(QString::fromStdString(message));
  caption->setObjectName("whatsapp_caption");
  caption->setTabChangesFocus(true);
  // The caption box ranges from 2 to 4 text lines. With a line spacing of 17 that is 48 to 82
  // pixels.
  const int line = caption->fontMetrics().lineSpacing();
  caption->setMinimumHeight(line * 2 + 14);
  caption->setMaximumHeight(line * 4 + 14);
  column->addWidget(caption);
  auto* counter = smallText({});
  counter->setObjectName("whatsapp_caption_counter");
  counter->setAlignment(Qt::AlignRight);
  column->addWidget(counter);
  // Enforces kMaxCaption in UTF-16 units, as QString::size counts. A paste reaching 905 is cut to
  // 900 and written back. setPlainText emits textChanged again, and that nested call sees 900 and
  // updates the counter, which is why this call returns early. moveCursor keeps the caret at the
  // end after the rewrite.
  const auto count = [caption, counter] {
    QString t = caption->toPlainText();
    if (t.size() > PdvWhatsappService::kMaxCaption) {
      t.truncate(PdvWhatsappService::kMaxCaption);
      caption->setPlainText(t);
      caption->moveCursor(QTextCursor::End);
      return;  // the change above counts again
    }
    counter->setText(QStringLiteral("%1/%2").arg(t.size()).arg(PdvWhatsappService::kMaxCaption));
  };
  // The counter is the context object, so the connection ends with the dialog. The direct call
  // shows "n/900" before any edit, since the template text may already be near the limit.
  QObject::connect(caption, &QPlainTextEdit::textChanged, counter, count);
  count();

  auto* checked =
      new QCheckBox(QStringLiteral("Conferi o destinatário e tenho autorização para enviar este documento."));
  checked->setObjectName("whatsapp_checked");
  // Ticked from the start, so the send button starts enabled; toggled keeps the button's enabled
  // state equal to the tick.
  checked->setChecked(true);
  column->addWidget(checked);
  column->addWidget(smallText(QStringLiteral(
      "Envio pelo WhatsApp do ERP, com internet. O aceite do provedor não garante leitura nem entrega.")));

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = button(QStringLiteral("Cancelar"), false);
  auto* send = button(QStringLiteral("Confirmar envio"), true);
  send->setIcon(dialog->style()->standardIcon(QStyle::SP_ArrowForward));
  row->addWidget(cancel);
  row->addWidget(send);
  column->addLayout(row);

  // Shared by the send handler and the finished handler. It stays empty on Cancelar, Esc or any
  // other reject, so finished then reports nullopt.
  auto result = std::make_shared<std::optional<Confirmed>>();
  QObject::connect(checked, &QCheckBox::toggled, send, &QPushButton::setEnabled);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // normalizeBrazilPhone throws AppError on a bad number. The dialog then stays open, shows a 4000
  // ms snack bar and puts focus back on the number. Only a valid number stores the result and
  // accepts.
  QObject::connect(send, &QPushButton::clicked, dialog, [dialog, number, caption, result] {
    try {
      const std::string normalised = PdvWhatsappService::normalizeBrazilPhone(number->text().toStdString());
      *result = Confirmed{normalised, caption->toPlainText().toStdString()};
      dialog->accept();
    } catch (const AppError&) {
      ui::showPdvSnackBar(dialog, QStringLiteral("Número inválido. Confira DDD e dígitos."), 4000);
      number->setFocus();
    }
  });
  // Once, when it closes or goes with its owner (then with no result).
  auto once = std::make_shared<std::function<void(std::optional<Confirmed>)>>(std::move(answered));
  auto fire = [once](std::optional<Confirmed> r) {
    if (auto f = std::exchange(*once, nullptr)) f(std::move(r));
  };
  // On accept *result holds the Confirmed; on reject it is empty. Deletion with the owner always
  // reports nothing.
  QObject::connect(dialog, &QDialog::finished, dialog, [fire, result](int) { fire(*result); });
  QObject::connect(dialog, &QObject::destroyed, [fire] { fire(std::nullopt); });
  dialog->open();
  number->setFocus();
}

// What the confirmed part of a send left: the ERP's answer or the failure, and the
// client to release once the closing dialog is gone.
struct Delivery {
  // Built inside the worker and kept here so that `end` can dispose it after the closing dialog is
  // gone.
  std::shared_ptr<ErpBridgeProduction> erp;
  // Set only when deliver returned; its presence is what `done` reports as accepted.
  std::optional<Json> answer;
  std::string error;
  bool posted = false;  // the document's request left: a failure may hide a send
};

void share(QWidget* screen, AppServices& services, PdvWhatsappService::Producer producer, const std::string& summary,
           const std::string& fileName, const std::string& initialPhone, const std::string& mimetype,
           const PdvWhatsappService::Values& fields, const std::string& title, PdvWhatsappService::Done done,
           PdvWhatsappService::Failed failed) {
  // Tracks the screen across both background hops; it turns null if the screen is deleted in
  // between.
  QPointer<QWidget> target(screen);
  // The flow outlives the screen, so that a screen gone still ends in `done(false)`.
  auto* flow = new QObject(QCoreApplication::instance());
  // Every end of the confirmed path goes through `finish`: it schedules the flow object's deletion
  // and reports to `done`, which may be empty.
  auto finish = [flow, done](bool accepted) {
    flow->deleteLater();
    if (done) done(accepted);
  };
  // The lambdas capture a pointer instead of the reference, so `services` must outlive the whole
  // flow.
  AppServices* app = &services;
  struct Start {
    std::string message;
    bool linked = false;
  };
  // First hop, off the UI thread: the caption is rendered and the link checked. A failure here,
  // such as a rendered caption over 900 characters, goes to the last callback and so to `failed`,
  // before any dialog.
  runInBackground(
      flow,
      [app, summary, mimetype, fields, title] {
        Start s{PdvWhatsappService::message(app->store(), summary, mimetype, fields, title), false};
        // A throwaway client is used only to ask whether linkInfo has a value.
        s.linked = ErpBridgeProduction(*app).linkInfo().has_value();
        return s;
      },
      [=](Start start) {
        // Screen hidden or deleted during the first hop: done(false), and nothing is shown.
        if (!shown(target)) return finish(false);
        // Without the ERP link the send cannot happen: said at once, before number and caption are asked.
        if (!start.linked)
          return closingDialog(
              target, QStringLiteral("Documento não enviado"),
              QStringLiteral("%1\n\nNada foi enviado ao WhatsApp.").arg(QString::fromUtf8(ErpWhatsappRoutes::kUnlinked)),
              [=] { finish(false); });
        const std::string& message = start.message;
        // An empty answer means Cancelar, Esc or the owner gone, so it ends with false before the
        // producer ever runs.
        confirmation(target, title, initialPhone, message, [=](std::optional<Confirmed> confirmed) {
          if (!confirmed) return finish(false);
          // Second hop, off the UI thread. The producer runs only here, after the confirmation.
          runInBackground(
              flow,
              [app, producer, fileName, mimetype, confirmed] {
                Delivery d;
                try {
                  // The client is created before deliver so that postLeft can be read on failure.
                  // If the constructor itself throws, `erp` stays null and `posted` stays false.
                  d.erp = std::make_shared<ErpBridgeProduction>(*app);
                  d.answer = PdvWhatsappService::deliver(*d.erp, producer, confirmed->caption, confirmed->number,
                                                         fileName, mimetype);
                } catch (...) {
                  d.error = errorText(std::current_exception());
                  // True only when the client reports that the document's request left, which
                  // makes the failure uncertain.
                  d.posted = d.erp && d.erp->postLeft();
                }
                return d;
              },
              [=](Delivery d) {
                // `end` disposes the client and reports accepted exactly when an answer came back.
                // It is given as the closing dialog's callback, so disposal waits until that
                // dialog closes.
                auto end = [erp = d.erp, finish, accepted = d.answer.has_value()] {
                  if (erp) erp->dispose();
                  finish(accepted);
                };
                // The screen is gone: the client is still disposed and the outcome still reported,
                // with no dialog.
                if (!shown(target)) return end();
                if (d.answer) {
                  // external_id is read only when present. Null or absent shows "-", a string
                  // shows as-is, and any other JSON shows as its dump, e.g. 123 becomes "123".
                  const Json& id = d.answer->contains("external_id") ? (*d.answer)["external_id"] : Json();
                  const std::string idText = id.is_null() ? "-" : id.is_string() ? id.get<std::string>() : id.dump();
                  closingDialog(target, QStringLiteral("Aceito pelo provedor WhatsApp"),
                                QStringLiteral("Enviado para +%1.\nID: %2\nAcompanhe a entrega no histórico do "
                                               "WhatsApp no ERP.")
                                    .arg(QString::fromStdString(confirmed->number), QString::fromStdString(idText)),
                                end);
                } else if (!d.posted) {
                  // Refused before the document left: certain, nothing to look up in the ERP.
                  closingDialog(target, QStringLiteral("Documento não enviado"),
                                QStringLiteral("%1\n\nNada foi enviado ao WhatsApp.").arg(QString::fromStdString(d.error)),
                                end);
                } else {
                  // The request left and then failed, so the document may have been delivered; the
                  // text asks the operator to check the ERP before retrying.
                  closingDialog(target, QStringLiteral("Envio não confirmado"),
                                QStringLiteral("Falha ou resposta incerta: %1\n\nConfira o histórico do ERP antes de "
                                               "repetir para evitar envio duplicado.")
                                    .arg(QString::fromStdString(d.error)),
                                end);
                }
              });
        });
      },
      [flow, failed](const std::string& error) {
        flow->deleteLater();
        if (failed) failed(error);
      });
}

}  // namespace

// Forwards as "application/pdf" with the caller's template fields.
void PdvWhatsappService::sharePdf(QWidget* screen, AppServices& services, Producer producer, const std::string& summary,
                                  const std::string& fileName, const std::string& title, Done done, Failed failed,
                                  const std::string& initialPhone, const Values& templateFields) {
  share(screen, services, std::move(producer), summary, fileName, initialPhone, "application/pdf", templateFields,
        title, std::move(done), std::move(failed));
}

// Forwards as "application/xml" with no template fields. Here initialPhone comes before title,
// unlike sharePdf.
void PdvWhatsappService::shareXml(QWidget* screen, AppServices& services, Producer producer, const std::string& summary,
                                  const std::string& fileName, const std::string& initialPhone,
                                  const std::string& title, Done done, Failed failed) {
  share(screen, services, std::move(producer), summary, fileName, initialPhone, "application/xml", {}, title,
        std::move(done), std::move(failed));
}

void PdvAfterSaleWhatsapp::send(QWidget* screen, AppServices& services, bool fiscal, int64_t number,
                                PdvWhatsappService::Done done, PdvWhatsappService::Failed failed) {
  // This flow covers only the verification hop; sharePdf then creates a flow of its own.
  QPointer<QWidget> target(screen);
  auto* flow = new QObject(QCoreApplication::instance());
  AppServices* app = &services;
  struct Start {
    Verified sale;
    std::string phone;
  };
  runInBackground(
      flow,
      [app, fiscal, number] {
        // verify throws a state error for a sale that is not concluded or not authorised in
        // production. That error reaches `failed` before any dialog opens.
        Start s{verify(app->store(), fiscal, number), {}};
        s.phone = PdvWhatsappService::phoneForSale(app->store(), s.sale.saleId);
        return s;
      },
      [=](Start s) {
        // Released on both paths, since the work of this hop is over.
        flow->deleteLater();
        if (!shown(target)) {
          if (done) done(false);
          return;
        }
        // The fiscal flag comes from verify's result, and the title, file name, summary and
        // producer all use that flag.
        const bool isFiscal = s.sale.fiscal;
        // The producer calls document(), which checks the sale again after confirmation. A sale
        // cancelled while the dialog is open therefore fails as "Documento não enviado".
        PdvWhatsappService::sharePdf(
            target, *app, [app, isFiscal, number] { return document(app->store(), isFiscal, number); },
            summary(isFiscal, number), fileName(isFiscal, number), title(isFiscal, number), done, failed, s.phone);
      },
      [flow, failed](const std::string& error) {
        flow->deleteLater();
        if (failed) failed(error);
      });
}

}  // namespace velmora
