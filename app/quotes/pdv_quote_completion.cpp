/*
 * Builds the modal shown after a quote is saved and runs its three document actions. `show` lays
 * out the quote's number, client and total, then wires the print, save and WhatsApp buttons to one
 * `action` lambda guarded by a PdvBusy, which disables the buttons and, through
 * QuoteCompletionDialog, blocks closing while a task runs. `pdf` and `whatsapp` copy only the
 * quote id and a store pointer into background work, render the document there, and come back to
 * the UI thread for the printer, save dialog or share step before calling `done` or `failed`.
 */
#include "app/quotes/pdv_quote_completion.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/text.h"
#include "app/erp/pdv_whatsapp_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_port.h"
#include "app/printing/pdv_quote_thermal_pdf.h"
#include "app/quotes/pdv_quote_service.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"
#include "contract/atomic_file.h"

namespace velmora {

using namespace ui;

namespace {

// Converts a std::string to a QString, read as UTF-8 by fromStdString.
QString qcompl(const std::string& s) { return QString::fromStdString(s); }

// A roll document: its page is at most 100 mm wide.
constexpr double kRollWidthPoints = 283.46456692913387;

std::string quoteNumber(const Json& quote) { return jsonFieldText(quote, "number"); }

// The dialog: while an action runs, its buttons are disabled and neither Escape nor the
// window's close control closes it.
class QuoteCompletionDialog : public QDialog {
 public:
  explicit QuoteCompletionDialog(QWidget* owner) : QDialog(owner) {}
  // Set by `show` right after construction; while null, closing is never blocked.
  PdvBusy* busy = nullptr;

  // Escape and the close button both end here, so refusing while busy keeps the dialog open until
  // the running action ends.
  void reject() override {
    if (busy && busy->busy()) return;
    QDialog::reject();
  }

 protected:
  // The window's own close control; ignoring the event leaves the dialog shown.
  void closeEvent(QCloseEvent* event) override {
    if (busy && busy->busy()) {
      event->ignore();
      return;
    }
    QDialog::closeEvent(event);
  }
};

}  // namespace

QString PdvQuoteCompletion::numberLine(const Json& quote) {
  // rightJustified pads but does not cut: number 7 gives "000007", while 1234567 stays whole.
  return QStringLiteral("Orçamento nº ") + qcompl(quoteNumber(quote)).rightJustified(6, QLatin1Char('0'));
}

std::string PdvQuoteCompletion::fileName(const Json& quote) { return "orcamento_" + quoteNumber(quote) + ".pdf"; }

std::string PdvQuoteCompletion::jobName(const Json& quote) { return "Orçamento " + quoteNumber(quote); }

void PdvQuoteCompletion::pdf(QWidget* context, AppServices& services, const Json& quote, bool print, Done done,
                             Failed failed) {
  // Only the id and a store pointer go to the background work, so later steps read the stored
  // quote rather than this Json.
  const std::string id = jsonFieldText(quote, "id");
  LocalStore* store = &services.store();
  if (print) {
    std::shared_ptr<PdvPrintPort> port;
    try {
      // The port factory gets the top-level window; any exception from it is reported through
      // `failed` instead of escaping.
      port = services.printPorts()(context ? context->window() : nullptr);
    } catch (...) {
      if (failed) failed(errorText(std::current_exception()));
      return;
    }
    if (!port) {
      if (failed) failed("Impressão indisponível neste computador.");
      return;
    }
    const std::string name = jobName(quote);
    printInBackground(
        context, port,
        [store, id, name](PdvPrintPort&) {
          // Rendered once in the background; its format gives both the size asked of the print
          // dialog and the roll test below.
          const std::string first = PdvQuoteService(*store).pdf(id);
          PdfPrintJob job;
          job.name = name;
          job.requested = PdvQuoteThermalPdf::requestedPrintFormat(first);
          // Example: an 80 mm roll is about 226.8 points wide, under the 283.46 limit, so it is
          // laid out again for the printer; A4 at about 595 points is not.
          const bool roll = PdvQuoteThermalPdf::printFormat(first).width <= kRollWidthPoints;
          // A roll quote is laid out again for the chosen printer's page; A4 goes as it is.
          job.layout = [store, id, first, roll](const pdf::PageFormat& printer) {
            return roll ? PdvQuoteService(*store).pdf(id, printer) : first;
          };
          return job;
        },
        [done](bool) {
          if (done) done();
        },
        [failed](const std::string& error) {
          if (failed) failed(error);
        });
    return;
  }
  const QString suggested = qcompl(fileName(quote));
  AppServices* s = &services;
  // Guards the save dialog's parent, since the screen may close while the PDF renders.
  QPointer<QWidget> owner(context);
  runInBackground(
      context, [store, id] { return PdvQuoteService(*store).pdf(id); },
      [s, owner, suggested, done, failed](std::string bytes) {
        // Runs on the UI thread and returns only once the operator has picked a file or cancelled.
        const auto target =
            s->fileDialogs().chooseSaveFile(owner, QStringLiteral("Salvar PDF"), suggested, QStringLiteral("PDF"),
                                            QStringLiteral("pdf"));
        // If the screen went away during the dialog, neither `done` nor `failed` runs.
        if (!owner) return;
        // A cancelled dialog ends the action as done, not as a failure.
        if (!target) {
          if (done) done();
          return;
        }
        runInBackground(
            owner.data(),
            [bytes = std::move(bytes), path = *target] {
              // An empty text means the write succeeded; any other text is raised with throwState
              // so the action ends through `failed`, as for a folder that does not exist.
              const std::string problem = contract::writeFileAtomically(path, bytes, 0644);
              if (!problem.empty()) throwState(problem);
            },
            [done] {
              if (done) done();
            },
            [failed](const std::string& error) {
              if (failed) failed(error);
            });
      },
      [failed](const std::string& error) {
        if (failed) failed(error);
      });
}

void PdvQuoteCompletion::whatsapp(QWidget* context, AppServices& services, const Json& quote, Done done,
                                  Failed failed) {
  const std::string id = jsonFieldText(quote, "id");
  LocalStore* store = &services.store();
  AppServices* s = &services;
  QPointer<QWidget> screen(context);
  struct Fresh {
    Json quote;
    std::string phone;
  };
  runInBackground(
      context,
      [store, id] {
        // The stored quote is read fresh, not the Json passed in, so a status or client changed
        // since the caller got it is used.
        Fresh fresh{PdvQuoteService(*store).get(id), {}};
        if (jsonFieldText(fresh.quote, "status") == quote_status::kCancelled)
          throwState("Não envie orçamento cancelado.");
        fresh.phone =
            PdvWhatsappService::phoneForClient(*store, jsonField(jsonField(fresh.quote, "details"), "client_id"));
        return fresh;
      },
      [s, store, id, screen, done, failed](Fresh fresh) {
        // A screen closed or hidden while reading ends the action as done, without sharing.
        if (!screen || !screen->isVisible()) {
          if (done) done();
          return;
        }
        const Json& details = jsonField(fresh.quote, "details");
        const std::string number = quoteNumber(fresh.quote);
        const Json& total = jsonField(details, "total_cents");
        // A total_cents that is not a number becomes std::nullopt, so money() gets no amount
        // rather than zero.
        const std::string money = PdvQuoteService::money(total.is_number() ? std::optional<int64_t>(jsonFieldInteger(details, "total_cents")) : std::nullopt);
        // Read again just before the document is made: a quote cancelled meanwhile is not sent.
        PdvWhatsappService::Producer producer = [store, id] {
          PdvQuoteService quotes(*store);
          if (jsonFieldText(quotes.get(id), "status") == quote_status::kCancelled)
            throwState("Não envie orçamento cancelado.");
          return quotes.pdf(id);
        };
        // Message, file name and label all use the fresh number; the last argument carries client,
        // number and amount as named fields.
        PdvWhatsappService::sharePdf(
            screen, *s, std::move(producer),
            "Orçamento Velmora #" + number + ". Total " + money + ". Documento comercial sem valor fiscal.",
            "orcamento_" + number + ".pdf", "orçamento #" + number,
            [done](bool) {
              if (done) done();
            },
            [failed](const std::string& error) {
              if (failed) failed(error);
            },
            fresh.phone,
            {{"cliente", jsonFieldText(details, "client_name")}, {"numero", number}, {"valor", money}});
      },
      [failed](const std::string& error) {
        if (failed) failed(error);
      });
}

QDialog* PdvQuoteCompletion::show(QWidget* context, AppServices& services, const Json& quote,
                                  std::function<void()> closed) {
  // Parented to `context`; the pointer is returned so callers can reach the open dialog.
  auto* dialog = new QuoteCompletionDialog(context);
  const PdvPalette colors = pdvColors();
  auto* icon = pdvIconLabel(PdvIconKind::Check, colors.positive, 26);
  PdvDialogFrame frame = pdvFrameDialog(dialog, {.objectName = "pdvQuoteCompletion",
                                                 .title = QStringLiteral("Orçamento salvo com sucesso"),
                                                 .minimumWidth = 488,
                                                 .maximumWidth = 488,
                                                 .modality = Qt::ApplicationModal,
                                                 .titleIcon = icon});
  // Parented to the dialog and stored on it so reject and closeEvent can ask whether an action
  // runs.
  auto* busy = new PdvBusy(dialog);
  dialog->busy = busy;

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // 440 fits inside the 488-wide frame; with horizontal scrolling off, a long client name wraps
  // instead.
  scroll->setFixedWidth(440);
  scroll->setWidget(content);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame.column->addWidget(scroll, 1);

  const Json& details = jsonField(quote, "details");
  auto* number = new QLabel(numberLine(quote));
  number->setObjectName("quoteNumber");
  number->setFont(pdvFont(15, 600));
  column->addWidget(number);
  const std::string client = text::trim(jsonFieldText(details, "client_name"));
  // Trimmed first, so a name of only spaces also shows "CONSUMIDOR FINAL".
  auto* clientLabel = new QLabel(client.empty() ? QStringLiteral("CONSUMIDOR FINAL") : qcompl(client));
  clientLabel->setObjectName("quoteClient");
  clientLabel->setWordWrap(true);
  column->addWidget(clientLabel);
  const Json& totalValue = jsonField(details, "total_cents");
  auto* total = new QLabel(
      QStringLiteral("Total: ") +
      qcompl(PdvQuoteService::money(totalValue.is_number() ? std::optional<int64_t>(jsonFieldInteger(details, "total_cents"))
                                                           : std::nullopt)));
  total->setObjectName("quoteTotal");
  setPdvRole(total, "title");
  column->addWidget(total);

  auto* error = new QLabel;
  error->setObjectName("quoteCompletionError");
  error->setWordWrap(true);
  // Plain text keeps a message from being read as rich text; selectable so the operator can copy
  // it.
  error->setTextFormat(Qt::PlainText);
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setPdvRole(error, "error");
  error->hide();
  auto* progress = new QProgressBar;
  progress->setObjectName("quoteCompletionProgress");
  // A range of 0 to 0 makes Qt draw an indeterminate busy bar; it is shown only while PdvBusy
  // reports busy.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedHeight(4);
  progress->hide();

  // The action lambdas outlive this call, so they reach the dialog through QPointer and stop once
  // it is destroyed; `busy` and `error` are used only after that check.
  QPointer<QuoteCompletionDialog> self(dialog);
  AppServices* s = &services;
  // One action at a time; a failure stays in the dialog under the buttons.
  auto action = [self, busy, error, s, quote](int which) {
    // begin() returning false means an action already runs, so a second press is dropped; the old
    // error is cleared only once the new action is accepted.
    if (!self || !busy->begin()) return;
    error->clear();
    error->hide();
    // Both `finished` and `failed` end the busy state, enabling the buttons again; `failed` also
    // leaves its message shown until the next action starts.
    auto finished = [self, busy] {
      if (self) busy->end();
    };
    auto failed = [self, busy, error](const std::string& failure) {
      if (!self) return;
      error->setText(QStringLiteral("Orçamento já salvo. ") + qcompl(failure));
      error->show();
      busy->end();
    };
    // `which` is the button's position in the loop below: 0 prints, 1 saves, 2 sends by WhatsApp,
    // so reordering the buttons changes their actions.
    if (which == 2)
      whatsapp(self, *s, quote, finished, failed);
    else
      pdf(self, *s, quote, which == 0, finished, failed);
  };

  auto* printButton = new QPushButton(QStringLiteral("Imprimir orçamento"));
  printButton->setObjectName("quotePrint");
  printButton->setIcon(pdvGlyph(PdvGlyph::Printer, Qt::white, 18));
  setPdvRole(printButton, "filled");
  auto* pdfButton = new QPushButton(QStringLiteral("Salvar PDF"));
  pdfButton->setObjectName("quoteSavePdf");
  pdfButton->setIcon(pdvGlyph(PdvGlyph::Receipt, colors.brand, 18));
  setPdvRole(pdfButton, "outlined");
  auto* whatsappButton = new QPushButton(QStringLiteral("Enviar WhatsApp"));
  whatsappButton->setObjectName("quoteWhatsapp");
  whatsappButton->setIcon(pdvGlyph(PdvGlyph::Chat, colors.brand, 18));
  setPdvRole(whatsappButton, "outlined");
  int index = 0;
  for (QPushButton* b : {printButton, pdfButton, whatsappButton}) {
    b->setMinimumHeight(40);
    // Registered controls are disabled while an action runs.
    busy->addControl(b);
    // `index` is captured by value, giving each button 0, 1 or 2 in list order.
    QObject::connect(b, &QPushButton::clicked, dialog, [action, index] { action(index); });
    column->addWidget(b);
    ++index;
  }
  column->addWidget(progress);
  column->addWidget(error);
  auto* note = new QLabel(QStringLiteral("Sem movimentação de estoque, pagamento ou emissão fiscal."));
  note->setObjectName("quoteCompletionNote");
  note->setWordWrap(true);
  setPdvRole(note, "muted");
  column->addWidget(note);
  column->addStretch(1);

  auto* close = new QPushButton(QStringLiteral("Fechar / Novo orçamento"));
  close->setObjectName("quoteCompletionClose");
  setPdvRole(close, "text");
  // The close button is disabled while busy as well, matching the guards in QuoteCompletionDialog.
  busy->addControl(close);
  // Goes through the overridden reject, so the busy guard applies here too.
  QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(close);
  frame.column->addLayout(actions);
  busy->onChange([progress](bool on) { progress->setVisible(on); });

  // `closed` is tied to finished, so it runs whichever way the dialog ends.
  if (closed) QObject::connect(dialog, &QDialog::finished, dialog, [closed] { closed(); });
  // open() returns at once instead of running a nested event loop, so this function hands back the
  // visible dialog.
  dialog->open();
  // Focus starts on print, so Enter prints and Tab walks on to save and WhatsApp.
  printButton->setFocus();
  return dialog;
}

}  // namespace velmora
