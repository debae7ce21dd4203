/*
 * Builds the two dialogs around a sale. The title, text and button list of the completed-sale
 * dialog are worked out by plain functions from PdvCompletedSaleInput. openCompletedSaleDialog
 * turns those choices into buttons, places them on one or two rows, and reports through `answered`
 * when the dialog finishes. Shared strings carry the pressed answer and any scanner read from the
 * button and read handlers to that single finished handler. chooseHeldSale builds one clickable
 * line per held-sale row in the same way and reports the chosen id, or nothing, when it finishes.
 */
#include "app/sale/pdv_completed_sale_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "app/common/pdv_br_date.h"
#include "app/common/text.h"
#include "app/common/money_text.h"
#include "app/sale/pdv_sale_dialogs.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/store/fiscal_state.h"
#include "app/ui/pdv_icons.h"

namespace velmora::sale_ui {

namespace {

using Choice = PdvCompletedSaleChoice;
using Style = PdvCompletedSaleChoice::Style;
using Icon = PdvCompletedSaleChoice::Icon;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The dialogs' small icons, at 18 unless said.
using Mark = ui::PdvGlyph;
QIcon mark(Mark kind, const QColor& color, int size = 18) { return ui::pdvGlyph(kind, color, size); }

// Printer, and None, which never gets here because buttons without an icon skip this call, fall to
// the printer glyph.
Mark markOf(Icon icon) {
  switch (icon) {
    case Icon::Copy:
      return Mark::Copy;
    case Icon::Chat:
      return Mark::Chat;
    case Icon::Message:
      return Mark::Message;
    case Icon::Receipt:
      return Mark::Receipt;
    case Icon::Upload:
      return Mark::Upload;
    default:
      return Mark::Printer;
  }
}

}  // namespace

QString completedSaleTitle(int64_t number) { return QStringLiteral("Venda #%1 concluída").arg(number); }

// Precedence: a receipt-only sale comes first, then the emission outcome's own message, then the
// offline notice, and otherwise the plain choice between receipt and NFC-e.
QString completedSaleText(const PdvCompletedSaleInput& in) {
  if (in.receiptOnly) return QStringLiteral("Venda registrada como RECIBO NÃO FISCAL. Deseja imprimir agora?");
  if (in.outcomeStatus) return q(in.outcomeMessage);
  if (in.offline)
    return QStringLiteral(
        "Sem conexao externa. A venda foi salva com NFC-e PENDENTE na fila fiscal. Imprima um recibo comum (NAO "
        "FISCAL) e use Transmitir todos quando a internet voltar. O recibo nao equivale a NFC-e em contingencia.");
  return QStringLiteral("Venda concluída. Escolha imprimir somente o recibo não fiscal ou emitir a NFC-e agora.");
}

// The order of the pushes is the order of the buttons. For example, an offline fiscal sale without
// contingency and with no outcome gives whatsappReceipt, printQueue and queue on one row. An
// authorised outcome gives whatsappFiscal, whatsappReceipt, close, printFiscal and queue, which
// wrap onto two rows.
std::vector<PdvCompletedSaleChoice> completedSaleChoices(const PdvCompletedSaleInput& in) {
  const bool outcome = in.outcomeStatus.has_value();
  const bool authorised = in.outcomeStatus == FiscalState::Autorizada;
  // Pending means a fiscal sale whose emission has not been run yet.
  const bool fiscalPending = !in.receiptOnly && !outcome;
  std::vector<Choice> out;
  if (outcome && !authorised) out.push_back({"Copiar erro", "copy", Style::Text, Icon::Copy});
  if (authorised)
    out.push_back({"WhatsApp DANFE (só produção)", "whatsappFiscal", Style::Text, Icon::Chat});
  else
    out.push_back({"WhatsApp recibo NÃO FISCAL", "whatsappReceipt", Style::Text, Icon::Chat});
  if (authorised) out.push_back({"WhatsApp recibo NÃO FISCAL", "whatsappReceipt", Style::Text, Icon::Message});
  // "Fechar" is offered only when there is no NFC-e decision left to make.
  if (in.receiptOnly || outcome) out.push_back({"Fechar", "close", Style::Text, Icon::None});
  if (in.receiptOnly) out.push_back({"Imprimir recibo", "print", Style::Filled, Icon::Printer});
  if (fiscalPending && in.offline) {
    out.push_back({"Imprimir recibo", "printQueue", Style::Outlined, Icon::Printer});
    if (in.contingency)
      out.push_back({"Emitir NFC-e em contingência", "emit", Style::Filled, Icon::Receipt});
    else
      out.push_back({"Manter na fila fiscal", "queue", Style::Filled, Icon::Upload});
  }
  if (fiscalPending && !in.offline) {
    out.push_back({"Imprimir recibo", "print", Style::Outlined, Icon::Printer});
    out.push_back({"Emitir NFC-e", "emit", Style::Filled, Icon::Receipt});
  }
  if (outcome && (authorised || in.outcomeStatus == FiscalState::ContingenciaPendente))
    out.push_back({authorised ? "Imprimir NFC-e" : "Imprimir DANFE em contingência", "printFiscal", Style::Filled,
                   Icon::Printer});
  // Any other non-authorised outcome offers only the non-fiscal receipt for printing.
  if (outcome && !authorised && in.outcomeStatus != FiscalState::ContingenciaPendente)
    out.push_back({"Imprimir recibo", "printPending", Style::Outlined, Icon::Printer});
  // "queue" is also the answer of "Manter na fila fiscal", so the caller gets the same answer from
  // both buttons.
  if (outcome) out.push_back({"Ver situação fiscal", "queue", Style::Outlined, Icon::Receipt});
  return out;
}

QDialog* openCompletedSaleDialog(QWidget* owner, const PdvCompletedSaleInput& input, bool whatsappAvailable,
                                 std::function<void(const QString& answer, const QString& read)> answered) {
  const QString title = completedSaleTitle(input.number);
  const auto [dialog, column, heading] = ui::pdvDialogFrame(
      owner, {.objectName = "pdvCompletedSaleDialog", .title = title, .spacing = 14, .wrapTitle = false});
  auto* text = new QLabel(completedSaleText(input));
  text->setObjectName("pdvDialogText");
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setMinimumWidth(520);
  column->addWidget(text);
  // Up to five buttons: they wrap onto two rows, the filled one last on the right.
  auto* rows = new QVBoxLayout;
  rows->setSpacing(6);
  column->addLayout(rows);
  const auto choices = completedSaleChoices(input);
  // The answer is shared with every button's lambda. It stays empty when the dialog closes by
  // Escape or by a read.
  auto answer = std::make_shared<QString>();
  const auto colors = ui::pdvColors();
  std::vector<QPushButton*> buttons;
  QPushButton* filled = nullptr;
  for (const Choice& choice : choices) {
    auto* b = new QPushButton(choice.label);
    b->setObjectName(QStringLiteral("pdvCompletedSale_") + choice.answer);
    const bool isFilled = choice.style == Style::Filled;
    ui::setPdvRole(b, isFilled ? "filled" : choice.style == Style::Outlined ? "outlined" : "text");
    if (choice.icon != Icon::None) b->setIcon(mark(markOf(choice.icon), isFilled ? Qt::white : colors.brand));
    // With autoDefault, Enter presses the focused button. `filled` keeps the last filled button,
    // which gets the starting focus.
    b->setAutoDefault(true);
    if (isFilled) {
      b->setDefault(true);
      filled = b;
    }
    // WhatsApp choices stay visible but disabled, with the reason given in the tooltip.
    if (choice.answer.startsWith(QStringLiteral("whatsapp")) && !whatsappAvailable) {
      b->setEnabled(false);
      b->setToolTip(QStringLiteral("Envio por WhatsApp indisponível neste caixa."));
    }
    // "copy" only fills the clipboard and leaves the dialog open, so the other choices can still
    // be taken.
    if (choice.answer == QStringLiteral("copy")) {
      const QString message = q(input.outcomeMessage);
      QObject::connect(b, &QPushButton::clicked, dialog, [message] { QGuiApplication::clipboard()->setText(message); });
    } else {
      QObject::connect(b, &QPushButton::clicked, dialog, [dialog, answer, value = choice.answer] {
        *answer = value;
        dialog->done(QDialog::Accepted);
      });
    }
    buttons.push_back(b);
  }
  // The text buttons on the first row, the printing and emission ones on the second,
  // when they are more than three.
  auto* first = new QHBoxLayout;
  first->addStretch(1);
  rows->addLayout(first);
  QHBoxLayout* second = first;
  // With more than three buttons, the text-style ones go on the first row and the outlined and
  // filled ones on the second. With three or fewer, `second` is the same row as `first`. The
  // leading stretch pushes each row to the right.
  if (buttons.size() > 3) {
    second = new QHBoxLayout;
    second->addStretch(1);
    rows->addLayout(second);
  }
  for (size_t i = 0; i < buttons.size(); ++i) {
    const bool action = choices[i].style != Style::Text;
    (action ? second : first)->addWidget(buttons[i]);
  }
  // A read closes it as Escape does; its code goes on to the next sale.
  auto read = std::make_shared<QString>();
  // A scanner read is kept and the dialog is rejected, so the answer stays empty while `read`
  // carries the code.
  ui::pdvSellReads(dialog, [dialog, read](const QString& code) {
    *read = code;
    dialog->reject();
  });
  // `answered` is called once per showing, on whichever way the dialog finished.
  QObject::connect(dialog, &QDialog::finished, owner, [answered, answer, read](int) {
    if (answered) answered(*answer, *read);
  });
  dialog->adjustSize();
  // The dialog is centred on the owner's top-level window, using the size fixed by adjustSize just
  // above.
  if (owner) {
    QWidget* window = owner->window();
    dialog->move(window->mapToGlobal(window->rect().center()) - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  // open() shows the dialog window-modally and returns at once, so the result only arrives through
  // `answered`.
  dialog->open();
  if (filled) filled->setFocus();
  return dialog;
}

// A blank or non-string name becomes "Consumidor não identificado", and a non-numeric total
// becomes "Valor a conferir". For example, {"client_name": null, "total_cents": 1250} gives
// "Consumidor não identificado · " followed by reais(1250).
QString heldSaleTitle(const Json& row) {
  const Json name = row.value("client_name", Json(""));
  QString client = name.is_string() ? q(text::trim(name.get<std::string>())) : QString();
  if (client.isEmpty()) client = QStringLiteral("Consumidor não identificado");
  const Json total = row.value("total_cents", Json());
  const QString amount = total.is_number() ? q(reais(total.get<int64_t>())) : QStringLiteral("Valor a conferir");
  return client + QStringLiteral(" · ") + amount;
}

// The subtitle reads "date | N item(ns) | operator". It uses "?" for a missing count and
// "Operador" for a missing operator name.
QString heldSaleSubtitle(const Json& row) {
  const Json count = row.value("item_count", Json());
  const Json op = row.value("operator_name", Json());
  return q(formatPdvDateTime(row.value("created_at", Json()))) + QStringLiteral(" | ") +
         (count.is_number() ? QString::number(count.get<int64_t>()) : QStringLiteral("?")) +
         QStringLiteral(" item(ns) | ") + (op.is_string() ? q(op.get<std::string>()) : QStringLiteral("Operador"));
}

QDialog* chooseHeldSale(QWidget* owner, const std::vector<Json>& rows,
                        std::function<void(std::optional<std::string>)> chosen) {
  auto* dialog = new PdvFormDialog(owner, QStringLiteral("Vendas em espera"), 568);
  dialog->setObjectName("pdvHeldSalesDialog");
  auto result = std::make_shared<std::optional<std::string>>();
  // `result` stays empty for "Cancelar" and Escape, so `chosen` then gets nothing.
  QObject::connect(dialog, &QDialog::finished, dialog, [result, chosen](int) {
    if (chosen) chosen(*result);
  });
  auto* area = new QScrollArea;
  area->setObjectName("pdvHeldSalesList");
  area->setFixedSize(520, 320);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(6);
  const auto colors = ui::pdvColors();
  QPushButton* firstLine = nullptr;
  for (const Json& row : rows) {
    const Json idValue = row.value("id", Json());
    // A non-string id is passed on as its JSON text. For example, 42 becomes "42" and a missing id
    // becomes "null".
    const std::string id = idValue.is_string() ? idValue.get<std::string>() : idValue.dump();
    auto* line = new QPushButton;
    line->setObjectName("pdvHeldSaleLine");
    ui::setPdvRole(line, "outlined");
    line->setCursor(Qt::PointingHandCursor);
    line->setMinimumHeight(62);
    line->setAccessibleName(heldSaleTitle(row));
    auto* inner = new QHBoxLayout(line);
    inner->setContentsMargins(12, 6, 12, 6);
    inner->setSpacing(10);
    auto* pause = new QLabel;
    pause->setPixmap(mark(Mark::Pause, colors.brand, 22).pixmap(22));
    // The icons and labels let mouse events through, so a click anywhere on the line presses its
    // button.
    pause->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(pause);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(heldSaleTitle(row));
    title->setObjectName("pdvHeldSaleTitle");
    title->setFont(ui::pdvFont(14, 700));
    auto* subtitle = new QLabel(heldSaleSubtitle(row));
    subtitle->setObjectName("pdvHeldSaleSubtitle");
    subtitle->setFont(ui::pdvFont(12));
    ui::setPdvRole(subtitle, "muted");
    for (QLabel* l : {title, subtitle}) {
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(l);
    }
    inner->addLayout(texts, 1);
    auto* play = new QLabel;
    play->setPixmap(mark(Mark::Play, colors.brand, 22).pixmap(22));
    play->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(play);
    QObject::connect(line, &QPushButton::clicked, dialog, [dialog, result, id] {
      *result = id;
      dialog->accept();
    });
    column->addWidget(line);
    if (!firstLine) firstLine = line;
  }
  column->addStretch(1);
  area->setWidget(list);
  dialog->body()->addWidget(area);
  QPushButton* cancel = dialog->addButton(QStringLiteral("Cancelar"), false);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  dialog->showCentred();
  // Focusing the first line lets Enter resume the first held sale straight away.
  if (firstLine) firstLine->setFocus();
  return dialog;
}

}  // namespace velmora::sale_ui
