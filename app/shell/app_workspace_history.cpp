// The sales history tab (tab 5) and the two cancellation prompts every sale list of the
// workspace uses: a plain receipt is cancelled in the store; a sale with a fiscal request
// walks through withdrawal, the cancellation at SEFAZ, the consultation of a pending
// cancellation or a sale-only cancellation after a refusal. The fiscal calls run off the
// UI thread straight on the emission service, not through the fiscal priority lane.
#include <QDialog>
#include <QKeyEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/printing/pdv_background_print.h"
#include "app/store/nfce_queue_record.h"
#include "app/printing/pdv_print_actions.h"
#include "app/printing/pdv_qt_print_port.h"
#include "app/common/money_text.h"
#include "app/shell/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_page_routines.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_icons.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"
#include "app/common/json_fields.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Default justification prefilled in the one-line field of the receipt prompt; the operator may
// edit it before confirming.
const char* kNonFiscalReason = "CANCELAMENTO DE VENDA A PEDIDO DO OPERADOR";
// Default justification prefilled in the two-line field of the fiscal prompt; it is well above the
// 15-character minimum checked after confirmation, so accepting it unchanged passes.
const char* kFiscalReason = "CANCELAMENTO SOLICITADO PELO CLIENTE ANTES DA SAIDA DA MERCADORIA";
const char* kFiscalTitle = "Cancelar NFC-e/venda";
const char* kDone = "Venda cancelada, estoque estornado e histórico preservado.";
// Cap on the fiscal reason, counted in UCS-4 code points by the two-line field's textChanged
// handler; the one-line field of the receipt prompt applies no such cap here.
constexpr int kReasonLimit = 255;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The sale number is read as an integer and formatted back to text, so the prompt titles show it
// with no padding or quotes.
QString numberOf(const Json& sale) { return QString::number(jsonFieldInteger(sale, "number")); }

// The status colour of a sale row: red when cancelled, green when completed with an
// authorised NFC-e, none otherwise.
std::optional<QColor> statusColor(const Json& sale) {
  const std::string status = pdvRowString(sale, "status");
  if (status == status_words::kSaleCancelled) return pdvColors().negative;
  // Both tests must hold: a completed sale whose queue is in any other state, or has no queue
  // state, gets no colour.
  if (status == status_words::kSaleCompleted &&
      pdvRowString(sale, "queue_state") == storedWord(FiscalState::Autorizada))
    return pdvColors().positive;
  return std::nullopt;
}

// True only when the sale has no NFC-e number and its fiscal status is one of the three non-fiscal
// words; any other status, including an unknown one, sends the sale to the fiscal prompt.
bool nonFiscal(const Json& sale) {
  const std::string fiscal = pdvRowString(sale, "fiscal_status");
  return jsonField(sale, "nfce_number").is_null() &&
         (fiscal == storedWord(FiscalState::ReciboNaoFiscal) || fiscal == storedWord(FiscalState::NaoSolicitada) ||
          fiscal == storedWord(FiscalState::DispensadaRecibo));
}

// The cases of the fiscal prompt, in the order they are tested.
enum class FiscalCase { Withdraw, Consult, SaleOnly, CancelAtSefaz, CouponCancelled };

// Order matters: a queue the store allows to withdraw is withdrawn whatever its state, and an
// authorised queue marked as cancellation not carried out becomes SaleOnly before it could match
// CancelAtSefaz. Any state not listed gives no case, and the caller reports that the request is in
// progress.
std::optional<FiscalCase> fiscalCaseOf(const Json& queue) {
  const std::string state = pdvRowString(queue, "state");
  if (LocalStore::canWithdrawUnsentForSaleCancellation(queue)) return FiscalCase::Withdraw;
  if (state == storedWord(FiscalState::CancelamentoPendenteConsulta)) return FiscalCase::Consult;
  const bool marked = nfce_queue::cancellationNotCarriedOut(queue);
  if (state == storedWord(FiscalState::Autorizada) && marked) return FiscalCase::SaleOnly;
  if (state == storedWord(FiscalState::Autorizada)) return FiscalCase::CancelAtSefaz;
  if (state == storedWord(FiscalState::Cancelada)) return FiscalCase::CouponCancelled;
  return std::nullopt;
}

// Enter in the two-line reason field confirms, as it does in the one-line one; a reason
// has no line breaks.
class EnterConfirms : public QObject {
 public:
  // Parented to the field, so the filter is destroyed with it; the confirm button is only pointed
  // to, not owned.
  EnterConfirms(QObject* field, QPushButton* confirm) : QObject(field), _confirm(confirm) {}

 protected:
  // Return or Enter with no Shift, Control or Alt clicks the confirm button and is consumed, so no
  // line break reaches the text; with a modifier the key goes on to the editor.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        _confirm->click();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPushButton* _confirm;
};

// The question of a prompt: paragraphs, a reason field holding `reason`, "Voltar" and
// the confirm button, which takes Enter (a reason too short is refused after it, with
// its own error). `done` gets the reason as typed on confirmation, else none.
void askReason(QWidget* owner, const QString& title, const QString& text, const QString& label, const QString& reason,
               const QString& confirm, bool twoLines, std::function<void(std::optional<QString>)> done) {
  // The dialog deletes itself once closed and is opened window-modal with open(), so this function
  // returns at once and the answer arrives later through `done`.
  auto* dialog = new QDialog(owner);
  dialog->setObjectName("pdvCancelPrompt");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setMinimumWidth(420);
  dialog->setMaximumWidth(560);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(12);
  auto* titleLabel = new QLabel(title);
  titleLabel->setObjectName("pdvDialogTitle");
  titleLabel->setFont(pdvFont(18, 700));
  titleLabel->setWordWrap(true);
  column->addWidget(titleLabel);
  auto* body = new QLabel(text);
  body->setObjectName("pdvDialogText");
  body->setWordWrap(true);
  body->setTextFormat(Qt::PlainText);
  column->addWidget(body);
  auto* fieldLabel = new QLabel(label);
  setPdvRole(fieldLabel, "muted");
  column->addWidget(fieldLabel);
  // Reads whichever editor was built, so the confirm handler needs no knowledge of the field kind.
  std::function<QString()> typed;
  QWidget* field;
  if (twoLines) {
    auto* edit = new QPlainTextEdit(reason);
    edit->setObjectName("pdvCancelReason");
    edit->setTabChangesFocus(true);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 2 + 22);
    // No more than the limit: what is typed beyond it is dropped.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
      // Counting code points rather than UTF-16 units keeps a character outside the basic plane as
      // one unit; pasting 300 code points keeps the first 255.
      const QList<uint> points = edit->toPlainText().toUcs4();
      if (points.size() <= kReasonLimit) return;
      // Without the blocker, setPlainText would fire textChanged and run this handler again on its
      // own output.
      QSignalBlocker block(edit);
      edit->setPlainText(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), kReasonLimit));
      // setPlainText leaves the cursor at the start; moving it to the end lets the operator keep
      // typing after the truncated text.
      edit->moveCursor(QTextCursor::End);
    });
    typed = [edit] { return edit->toPlainText(); };
    field = edit;
  } else {
    auto* edit = new QLineEdit(reason);
    edit->setObjectName("pdvCancelReason");
    typed = [edit] { return edit->text(); };
    field = edit;
  }
  fieldLabel->setBuddy(field);
  column->addWidget(field);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  setPdvRole(back, "text");
  auto* yes = new QPushButton(confirm);
  yes->setObjectName("pdvCancelConfirm");
  setPdvRole(yes, "filled");
  // Enter in the reason field is the confirmation; "Voltar" takes it only when focused.
  back->setDefault(false);
  yes->setDefault(true);
  // Only the two-line editor needs the filter: a QLineEdit's Enter already reaches the default
  // button.
  if (twoLines) field->installEventFilter(new EnterConfirms(field, yes));
  buttons->addWidget(back);
  buttons->addWidget(yes);
  column->addLayout(buttons);
  // Shared between the confirm handler and the finished handler; it stays empty when "Voltar",
  // Escape or closing rejects the dialog, so `done` receives none.
  auto answer = std::make_shared<std::optional<QString>>();
  QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer, typed] {
    *answer = typed();
    dialog->accept();
  });
  // finished fires for both accept and reject, so `done` is called once per dialog; `owner` as
  // context drops the call if the owner is gone.
  QObject::connect(dialog, &QDialog::finished, owner, [done, answer](int) { done(*answer); });
  dialog->adjustSize();
  dialog->open();
  // Focus is set after open() so the first keystroke and Enter go to the reason field.
  field->setFocus();
}

// One line of the legacy list, its background the status colour at 9 % opacity.
class TintedLine : public QFrame {
 public:
  // With no colour the line paints as a plain frame.
  explicit TintedLine(std::optional<QColor> color) : _color(color) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (_color) {
      QColor tint = *_color;
      // The tint is the status colour at 9 % alpha, painted as a rounded rectangle beneath the
      // frame's own drawing.
      tint.setAlphaF(0.09);
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(tint);
      painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QFrame::paintEvent(event);
  }

 private:
  std::optional<QColor> _color;
};

// Plain text keeps sale data such as client names from being read as rich text.
QLabel* plainLabel(const QString& text, const char* role = nullptr) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (role) setPdvRole(label, role);
  return label;
}

}  // namespace

// ---- the tab ---------------------------------------------------------------------------

QWidget* AppWorkspaceState::historyPage() {
  auto* page = new QWidget;
  page->setObjectName("pdvHistoryTab");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(heading(QStringLiteral("Historico de vendas / emissao de NFC-e")));
  // The disabled Multicaixa button appears only when the multi-till mode and at least one
  // integration mode are on.
  if (const auto& modes = _services.integrationModes(); modes.multicaixa() && modes.any()) {
    // The multi-till mirror comes with the reports.
    auto* shared = new QPushButton(QStringLiteral("Painel Multicaixa - ERP e XMLs compartilhados"));
    shared->setObjectName("pdvHistoryMulticaixa");
    setPdvRole(shared, "outlined");
    shared->setEnabled(false);
    column->addWidget(shared, 0, Qt::AlignLeft);
  }
  // The history panel's place, made anew on every change of the refresh counter.
  auto* panelHolder = new QWidget;
  auto* panelColumn = new QVBoxLayout(panelHolder);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  // Each panel carries the refresh counter in its identity, so after the third refresh the new
  // panel is "history-3" and differs from the one it replaces.
  auto makePanel = [this, panelColumn] {
    QWidget* panel = pdvPanelSlot(QStringLiteral("SorvaneSalesHistoryPanel"));
    panel->setProperty("pdvIdentity", QStringLiteral("history-%1").arg(_refreshCounter));
    panelColumn->addWidget(panel);
    return panel;
  };
  // The QPointer goes null if the panel is destroyed elsewhere, so the refresh handler never
  // deletes a dead widget; the shared pointer lets every copy of the handler see the same current
  // panel.
  auto current = std::make_shared<QPointer<QWidget>>(makePanel());
  // panelHolder as context ends the connection when the tab is destroyed.
  connect(this, &AppWorkspaceState::refreshChanged, panelHolder, [current, makePanel] {
    // deleteLater rather than delete, since the refresh may arrive while the old panel is still
    // handling an event.
    if (*current) (*current)->deleteLater();
    *current = makePanel();
  });
  column->addWidget(panelHolder);

  // The collapsed legacy list; it is read once opened, then on every refresh.
  auto* section = new QWidget;
  section->setObjectName("pdvLegacySection");
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  sectionColumn->setSpacing(8);
  auto* toggle = new QToolButton;
  toggle->setObjectName("pdvLegacyToggle");
  toggle->setText(QStringLiteral("Consultar historico classico do caixa"));
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setCheckable(true);
  toggle->setFont(pdvFont(15, 700));
  toggle->setAutoRaise(true);
  toggle->setCursor(Qt::PointingHandCursor);
  sectionColumn->addWidget(toggle);
  // The legacy list is built lazily on the first opening; the QPointer tells whether it still
  // exists.
  auto legacy = std::make_shared<QPointer<QWidget>>();
  connect(toggle, &QToolButton::toggled, section, [this, toggle, sectionColumn, legacy](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // Built once: closing only hides the list and reopening shows the same widget, with no second
    // read here.
    if (open && !*legacy) {
      *legacy = _legacyHistoryPage();
      sectionColumn->addWidget(*legacy);
    }
    if (*legacy) (*legacy)->setVisible(open);
  });
  column->addWidget(section);
  column->addStretch(1);
  return page;
}

QWidget* AppWorkspaceState::_legacyHistoryPage() {
  auto* page = new QWidget;
  page->setObjectName("pdvLegacyHistory");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Histórico · somente caixa aberto"));
  title->setFont(pdvFont(16, 800));
  top->addWidget(title, 1);
  auto* shared = new QPushButton(QStringLiteral("Painel Multicaixa · vendas e fechamentos"));
  shared->setObjectName("pdvLegacyMulticaixa");
  setPdvRole(shared, "outlined");
  // The multi-till mirror comes with the reports: the button waits for it.
  shared->setEnabled(false);
  top->addWidget(shared);
  column->addLayout(top);
  column->addWidget(plainLabel(
      QStringLiteral("Vendas do caixa atualmente aberto. Caixas fechados ficam disponíveis nos relatórios."), "muted"));
  AppServices& services = _services;
  // Row buttons capture a guarded pointer and check it on click, so a button outliving the
  // workspace does nothing.
  QPointer<AppWorkspaceState> self(this);
  // The first function reads the open cash register's sales; the second turns the rows read into
  // the list widget.
  column->addWidget(query(
      [&services] { return services.store().openCashSales(); },
      [self](const std::vector<Json>& rows) -> QWidget* {
        auto* list = new QWidget;
        list->setObjectName("pdvLegacyList");
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        // No rows covers both an open register with no sales and no open register, hence the
        // single message for both.
        if (rows.empty()) {
          auto* empty =
              plainLabel(QStringLiteral("Nenhuma venda no caixa aberto, ou nenhum caixa está aberto."), "muted");
          empty->setObjectName("pdvLegacyEmpty");
          lines->addWidget(empty);
          return list;
        }
        const PdvPalette colors = pdvColors();
        // The few icons of the list, drawn once per read.
        const QPixmap receipt = pdvMenuIcon(PdvMenuIcon::Receipts, colors.mutedText, 22).pixmap(22, 22);
        const QPixmap authorisedIcon = pdvMenuIcon(PdvMenuIcon::Receipts, colors.positive, 22).pixmap(22, 22);
        const QPixmap cancelledIcon = pdvFrameIcon(PdvFrameIcon::Blocked, colors.negative, 22).pixmap(22, 22);
        const QIcon printIcon = pdvFrameIcon(PdvFrameIcon::Download, colors.text, 18);
        const QIcon cancelIcon = pdvFrameIcon(PdvFrameIcon::Blocked, colors.negative, 18);
        // Each row captures its own copy of the sale and its id, so later clicks act on the row as
        // it was read.
        for (const Json& sale : rows) {
          const std::optional<QColor> color = statusColor(sale);
          const bool cancelled = pdvRowString(sale, "status") == status_words::kSaleCancelled;
          auto* line = new TintedLine(color);
          line->setObjectName("pdvLegacySale");
          line->setProperty("saleId", qs(pdvRowString(sale, "id")));
          auto* row = new QHBoxLayout(line);
          row->setContentsMargins(10, 6, 10, 6);
          row->setSpacing(10);
          auto* icon = new QLabel;
          // Cancelled takes precedence; otherwise a colour can only mean completed with an
          // authorised NFC-e, and every other sale gets the grey receipt icon.
          icon->setPixmap(cancelled ? cancelledIcon : color ? authorisedIcon : receipt);
          row->addWidget(icon);
          QString titleText = QStringLiteral("Venda #") + numberOf(sale);
          // The NFC-e number is appended only when the field is not null; the total is always
          // shown, formatted in reais.
          if (!jsonField(sale, "nfce_number").is_null())
            titleText += QStringLiteral(" · NFC-e nº ") + qs(pdvRowString(sale, "nfce_number"));
          titleText += QStringLiteral(" · ") + qs(reais(jsonFieldInteger(sale, "total_cents")));
          if (cancelled) titleText += QStringLiteral(" · CANCELADA");
          // The client name is trimmed, so a name of spaces alone shows as an unidentified
          // consumer.
          const std::string client = text::trim(pdvRowString(sale, "client_name"));
          const QString subtitle = QStringLiteral("Cliente: ") +
                                   (client.empty() ? QStringLiteral("Consumidor não identificado") : qs(client)) +
                                   QStringLiteral("\n") + qs(formatPdvDateTime(sale.value("created_at", Json()))) +
                                   QStringLiteral(" · ") + qs(pdvRowString(sale, "operator_name"));
          auto* texts = new QLabel;
          texts->setObjectName("pdvLegacySaleText");
          texts->setTextFormat(Qt::PlainText);
          texts->setText(titleText + QStringLiteral("\n") + subtitle);
          // Title and subtitle are also kept apart as properties, while the visible text joins
          // them with a line break.
          texts->setProperty("saleTitle", titleText);
          texts->setProperty("saleSubtitle", subtitle);
          // Bold marks the coloured rows, that is cancelled sales and sales with an authorised
          // NFC-e.
          if (color) texts->setFont(pdvFont(13, 700));
          row->addWidget(texts, 1);
          const std::string saleId = pdvRowString(sale, "id");
          // The same test picks the print job: the NFC-e DANFE for an authorised queue, otherwise
          // the non-fiscal receipt, with a matching tooltip.
          const bool authorised = pdvRowString(sale, "queue_state") == storedWord(FiscalState::Autorizada);
          auto* print = new QToolButton;
          print->setObjectName("pdvLegacyPrint");
          print->setIcon(printIcon);
          print->setAutoRaise(true);
          print->setToolTip(authorised ? QStringLiteral("Imprimir DANFE NFC-e autorizada")
                                       : QStringLiteral("Imprimir recibo não fiscal"));
          QObject::connect(print, &QToolButton::clicked, print, [self, saleId, authorised] {
            if (!self) return;
            printInBackground(
                self.data(), pdvPrintPortFor(self->dialogOwner()),
                [&store = self->services().store(), saleId, authorised](PdvPrintPort& port) {
                  PdvPrintActions actions(store, port);
                  return authorised ? actions.nfceJob(saleId) : actions.receiptJob(saleId);
                },
                {},
                [self](const std::string& error) {
                  // A print failure is shown only while the workspace exists and is on screen.
                  if (self && self->shown()) pdvError(self->dialogOwner(), QStringLiteral("Imprimir"), qs(error));
                });
          });
          row->addWidget(print);
          // Cancelled sales get no cancel button; the prompt itself also returns early for them.
          if (!cancelled) {
            auto* cancel = new QToolButton;
            cancel->setObjectName("pdvLegacyCancel");
            cancel->setIcon(cancelIcon);
            cancel->setAutoRaise(true);
            cancel->setToolTip(QStringLiteral("Cancelar venda / verificar cancelamento fiscal"));
            QObject::connect(cancel, &QToolButton::clicked, cancel, [self, sale] {
              if (self) self->_cancelSalePrompt(sale);
            });
            row->addWidget(cancel);
          }
          // The raw fiscal status word is shown with underscores turned to spaces, so "a_b" reads
          // "a b".
          QString fiscal = qs(pdvRowString(sale, "fiscal_status"));
          fiscal.replace(QLatin1Char('_'), QLatin1Char(' '));
          auto* state = new QLabel(fiscal);
          state->setObjectName("pdvLegacyFiscal");
          state->setFont(pdvFont(11));
          setPdvRole(state, "muted");
          row->addWidget(state);
          lines->addWidget(line);
        }
        return list;
      }));
  return page;
}

// ---- the prompts -----------------------------------------------------------------------

void AppWorkspaceState::_cancelSalePrompt(const Json& sale) {
  // An already cancelled sale is ignored without a message.
  if (pdvRowString(sale, "status") == status_words::kSaleCancelled) return;
  // Fiscal sales go to their own prompt, which makes its own permission check and messages.
  if (!nonFiscal(sale)) {
    _cancelFiscalSalePrompt(sale);
    return;
  }
  const QString title = QStringLiteral("Cancelar venda");
  // Permission is checked before any read, so a refused operator sees no prompt.
  if (!can("sales.cancel")) {
    pdvError(dialogOwner(), title, QStringLiteral("Sem autoridade sales.cancel."));
    return;
  }
  const std::string saleId = pdvRowString(sale, "id");
  const std::string op = operatorId();
  QPointer<AppWorkspaceState> self(this);
  // Errors of this path only show a message; unlike the fiscal path it raises no refresh.
  auto failed = [self, title](const std::string& error) {
    if (self && self->shown()) pdvError(self->dialogOwner(), title, qs(error));
  };
  // The access check runs off the UI thread; its result decides the text of the prompt, and any
  // failure goes to `failed`.
  runInBackground(
      this, [&store = _services.store(), op, saleId] { return store.checkSaleCancellationAccess(op, saleId); },
      [self, sale, saleId, op, failed](Json access) {
        // The prompt is not opened when the workspace was destroyed or hidden while the access
        // check ran.
        if (!self || !self->shown()) return;
        QString text;
        // A non-null closing time of the original cash register adds the note that the closing
        // itself stays untouched.
        if (!jsonField(access, "original_cash_closed_at").is_null())
          text =
              QStringLiteral("Caixa fechado: o cancelamento administrativo será auditado sem alterar o fechamento. ");
        text += QStringLiteral(
            "A venda será cancelada e o estoque devolvido. O recebimento original ficará preservado para auditoria "
            "e não será considerado nas somas das vendas. Confira a devolução ao cliente; o reembolso não é "
            "automático.");
        // One-line field with no minimum length: the reason reaches the store as typed.
        askReason(self->dialogOwner(), QStringLiteral("Cancelar venda #") + numberOf(sale) + QStringLiteral("?"), text,
                  QStringLiteral("Justificativa"), QString::fromUtf8(kNonFiscalReason),
                  QStringLiteral("Confirmar cancelamento"), false,
                  [self, saleId, op, failed](std::optional<QString> reason) {
                    // No reason means the operator went back or closed the dialog.
                    if (!reason || !self) return;
                    runInBackground(
                        self.data(),
                        [&store = self->services().store(), op, saleId, typed = reason->toStdString()] {
                          store.cancelNonFiscalSale(op, typed, saleId);
                        },
                        [self] {
                          // Success only raises a refresh; the fiscal path also sets the
                          // completion message.
                          if (self) self->raiseRefresh();
                        },
                        failed);
                  });
      },
      failed);
}

void AppWorkspaceState::_cancelFiscalSalePrompt(const Json& sale) {
  if (!can("sales.cancel")) {
    pdvError(dialogOwner(), QStringLiteral("Cancelar venda"), QStringLiteral("Sem permissão para cancelar vendas."));
    return;
  }
  const std::string saleId = pdvRowString(sale, "id");
  const std::string op = operatorId();
  const QString number = numberOf(sale);
  QPointer<AppWorkspaceState> self(this);
  // Every failure from here on: the lists are read again, then the error is shown.
  auto fail = [self](const std::string& error) {
    if (!self) return;
    self->raiseRefresh();
    if (self->shown()) pdvError(self->dialogOwner(), QString::fromUtf8(kFiscalTitle), qs(error));
  };
  // After a store cancellation of the sale.
  auto cancelled = [self] {
    if (!self) return;
    self->raiseRefresh();
    self->setMessage(QString::fromUtf8(kDone));
  };
  // The store's cancellation of the sale once its NFC-e is settled.
  auto cancelSale = [self, op, saleId, cancelled, fail](const std::string& reason, bool keepAuthorized) {
    if (!self) return;
    runInBackground(
        self.data(),
        [&store = self->services().store(), op, saleId, reason, keepAuthorized] {
          store.cancelSaleWithCancelledCoupon(op, reason, saleId, keepAuthorized);
        },
        cancelled, fail);
  };
  // Bundles the two reads of one background call so the prompt is built from an access check and a
  // queue read done together.
  struct Read {
    Json access;
    Json queue;
  };
  runInBackground(
      this,
      [&store = _services.store(), op, saleId] {
        Read read;
        read.access = store.checkSaleCancellationAccess(op, saleId);
        auto queue = nfce_queue::bySale(store.database(), saleId);
        // A sale with no queue record fails here, reported through `fail` with its refresh.
        if (!queue) throwState("Solicitação fiscal não encontrada.");
        read.queue = *queue;
        return read;
      },
      [self, op, saleId, number, fail, cancelled, cancelSale](Read read) {
        if (!self || !self->shown()) return;
        const std::optional<FiscalCase> kind = fiscalCaseOf(read.queue);
        if (!kind) {
          fail(
              "A solicitação fiscal já teve tentativa ou está sendo processada. Consulte a chave na Fila Fiscal "
              "antes de cancelar a venda.");
          return;
        }
        // Only the cases that reach SEFAZ need fiscal.cancel on top of sales.cancel; withdrawal
        // and the sale-only and already-cancelled cases do not.
        if ((*kind == FiscalCase::Consult || *kind == FiscalCase::CancelAtSefaz) && !self->can("fiscal.cancel")) {
          fail("Sem permissão de cancelamento fiscal.");
          return;
        }
        const QString saleTitle = QStringLiteral("Cancelar venda #") + number + QStringLiteral("?");
        // Every case starts with the sale title and "Confirmar"; Consult changes title and button,
        // SaleOnly only the button.
        QString title = saleTitle, first, confirm = QStringLiteral("Confirmar");
        switch (*kind) {
          case FiscalCase::Withdraw:
            first = QStringLiteral(
                "A solicitação fiscal será retirada da fila e a venda estornada. Se houver número reservado, ele "
                "será preservado para regularização fiscal.");
            break;
          case FiscalCase::Consult:
            title = QStringLiteral("Consultar cancelamento na SEFAZ?");
            first = QStringLiteral("Consultar a chave original sem reenviar o evento.");
            confirm = QStringLiteral("Consultar SEFAZ");
            break;
          case FiscalCase::SaleOnly:
            first = QStringLiteral(
                "O cancelamento fiscal não foi efetivado. A NFC-e permanecerá AUTORIZADA; será estornada apenas a "
                "venda. Será necessário regularizar a operação fiscal com a contabilidade.");
            confirm = QStringLiteral("Cancelar somente a venda");
            break;
          case FiscalCase::CancelAtSefaz:
            first = QStringLiteral("Primeiro será solicitado o cancelamento fiscal. Depois será estornada a venda.");
            break;
          case FiscalCase::CouponCancelled:
            first = QStringLiteral("A NFC-e já está cancelada; somente a venda será estornada.");
            break;
        }
        QString second;
        if (!jsonField(read.access, "original_cash_closed_at").is_null())
          second =
              QStringLiteral("Caixa original fechado: estorno administrativo registrado sem alterar o fechamento. ");
        second += QStringLiteral(
            "O estoque será devolvido uma única vez. Os pagamentos serão preservados para auditoria. Confira a "
            "devolução ao cliente; o reembolso não é automático.");
        // The case is copied into a plain value so the answer handler can capture it.
        const FiscalCase which = *kind;
        askReason(self->dialogOwner(), title, first + QStringLiteral("\n\n") + second,
                  QStringLiteral("Justificativa (15 a 255 caracteres)"), QString::fromUtf8(kFiscalReason), confirm,
                  true, [self, which, op, saleId, fail, cancelled, cancelSale](std::optional<QString> typed) {
                    if (!typed || !self) return;
                    const std::string reason = typed->toStdString();
                    // The trimmed reason is counted in characters: "  cliente pediu  " trims to 13
                    // and is refused, while the upper limit is already held by the field.
                    if (text::charCount(text::trim(reason)) < 15) {
                      fail("Informe justificativa de 15 a 255 caracteres.");
                      return;
                    }
                    switch (which) {
                      // A withdrawable request goes through the same store call as a plain
                      // receipt, with the fiscal reason typed here.
                      case FiscalCase::Withdraw:
                        runInBackground(
                            self.data(),
                            [&store = self->services().store(), op, saleId, reason] {
                              store.cancelNonFiscalSale(op, reason, saleId);
                            },
                            cancelled, fail);
                        return;
                      case FiscalCase::CouponCancelled:
                        cancelSale(reason, false);
                        return;
                      case FiscalCase::SaleOnly:
                        cancelSale(reason, true);
                        return;
                      // Both fall through to the emission call below.
                      case FiscalCase::CancelAtSefaz:
                      case FiscalCase::Consult:
                        break;
                    }
                    const bool consult = which == FiscalCase::Consult;
                    runInBackground(
                        self.data(),
                        [&services = self->services(), op, saleId, reason, consult] {
                          // The emission service is made for this call on the background thread; a
                          // consultation sends no reason, a cancellation sends the typed one.
                          NfceEmissionService emission(services);
                          return consult ? emission.consultCancellation(op, saleId)
                                         : emission.cancelAuthorized(op, reason, saleId);
                        },
                        [self, consult, reason, fail, cancelSale](NfceEmissionOutcome outcome) {
                          if (!self) return;
                          // The refresh comes before the visibility check, since the fiscal state
                          // may have changed whatever the outcome.
                          self->raiseRefresh();
                          if (!self->shown()) return;
                          QWidget* owner = self->dialogOwner();
                          // A rejected cancellation leaves the NFC-e authorised; answer 1, the
                          // second button, cancels only the sale and keeps the coupon authorised.
                          if (outcome.fiscalStatus == storedWord(FiscalState::CancelamentoRejeitado)) {
                            pdvAskDestructive(
                                owner, QStringLiteral("NFC-e continua autorizada"),
                                qs(outcome.message) +
                                    QStringLiteral("\n\nDeseja cancelar somente a venda e estornar o estoque? O cupom "
                                                   "permanecerá válido na SEFAZ. Regularize a operação fiscal com a "
                                                   "contabilidade."),
                                {QStringLiteral("Manter venda"), QStringLiteral("Cancelar somente a venda")},
                                [reason, cancelSale](int answer) {
                                  if (answer == 1) cancelSale(reason, true);
                                });
                          } else if (outcome.fiscalStatus == storedWord(FiscalState::Cancelada) && consult) {
                            pdvAskDestructive(owner, QStringLiteral("Cancelamento confirmado pela SEFAZ"),
                                              QStringLiteral("Cancelar agora a venda vinculada e devolver o estoque?"),
                                              {QStringLiteral("Manter venda"), QStringLiteral("Cancelar venda")},
                                              [reason, cancelSale](int answer) {
                                                if (answer == 1) cancelSale(reason, false);
                                              });
                          } else if (outcome.fiscalStatus == storedWord(FiscalState::Cancelada)) {
                            cancelSale(reason, false);
                          } else {
                            // Any other status leaves the sale as it is and shows the service's
                            // message as a pending cancellation.
                            pdvError(owner, QStringLiteral("Cancelamento pendente de consulta"), qs(outcome.message));
                          }
                        },
                        fail);
                  });
      },
      fail);
}

}  // namespace velmora::shell
