/*
 * Shows what a freshly created NF-e 55 draft still lacks, or goes straight to PdvNfe55IssueDialog
 * when the draft's `pendencias` is missing, not an array or empty. The review is a window-modal
 * frame from ui::pdvDialogFrame. It holds an intro, the quote number, client and total read from
 * the draft JSON, one warning row per open point inside a scroll area, and two buttons. Each
 * button stores its choice in a shared int before closing the dialog. The dialog's finished signal
 * then either opens the issue dialog, handing `done` over to it, or runs `done` itself. show
 * returns as soon as the dialog is visible, so every later step runs from signal handlers.
 */
#include "app/nfe55/pdv_nfe55_draft_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/nfe55/pdv_nfe55_entry_points.h"
#include "app/nfe55/pdv_nfe55_issue_dialog.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Every text row of the review is built here. Word wrap keeps long open points inside the
// 570-pixel body. Plain-text format shows draft values such as the client name literally, so
// markup in them is never rendered.
QLabel* line(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The orange warning sign before each open point.
QLabel* warningSign() {
  // The colour is picked to match the active light or dark palette.
  const QColor orange = ui::pdvActiveLight() ? QColor("#B45309") : QColor("#F59E0B");
  const QIcon icon = ui::pdvDrawnIcon(orange, 18, [](QPainter& g) {
    g.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(22, 20), QPointF(2, 20)}));
    g.drawLine(QPointF(12, 9), QPointF(12, 14));
    g.drawPoint(QPointF(12, 17));
  });
  auto* label = new QLabel;
  label->setPixmap(icon.pixmap(18));
  // Top alignment keeps the sign level with the first line of an open point that wraps over
  // several lines.
  label->setAlignment(Qt::AlignTop);
  return label;
}

}  // namespace

void PdvNfe55DraftDialog::show(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points,
                               const Json& draft, const std::string& operatorId, std::function<void()> done) {
  std::vector<std::string> pending;
  // `pendencias` counts only as an array; a missing field or any other type leaves `pending`
  // empty. Each entry goes through jsonText, and duplicates are kept in array order.
  if (const Json& list = jsonField(draft, "pendencias"); list.is_array())
    for (const Json& entry : list) pending.push_back(jsonText(entry));
  // With nothing to complete, no review is shown and `done` passes to the issue dialog, so the
  // caller gets one completion either way.
  if (pending.empty()) {
    PdvNfe55IssueDialog::open(context, services, points, draft, operatorId, std::move(done));
    return;
  }

  auto frame = ui::pdvDialogFrame(context, ui::pdvFixedWidth({.objectName = "nfe55DraftDialog",
                                                              .title = QStringLiteral("NF-e modelo 55 — rascunho criado"),
                                                              .modality = Qt::WindowModal},
                                                             618));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* intro = line(QStringLiteral("O orçamento foi vinculado a um rascunho fiscal separado. Nenhuma NF-e foi "
                                    "transmitida, nenhuma numeração foi consumida e o orçamento original não foi "
                                    "convertido em venda."));
  QFont semi = intro->font();
  semi.setWeight(QFont::DemiBold);
  intro->setFont(semi);
  column->addWidget(intro);
  column->addWidget(line(QStringLiteral("Orçamento: ") + qs(jsonFieldText(draft, "orcamento_numero"))));
  column->addWidget(line(QStringLiteral("Cliente: ") + qs(jsonFieldText(draft, "destinatario_nome"))));
  // total_centavos is an integer count of cents. In the tests, 150000 shows as "Total: R$
  // 1500,00".
  auto* total = line(QStringLiteral("Total: R$ ") + qs(reaisWithoutSymbol(jsonFieldInteger(draft, "total_centavos"))));
  // The tests find the total and each open point by these object names.
  total->setObjectName("nfe55_draft_total");
  column->addWidget(total);
  auto* open = line(QStringLiteral("Dados a completar ou conferir:"));
  QFont bold = open->font();
  bold.setWeight(QFont::Bold);
  open->setFont(bold);
  column->addWidget(open);
  for (const std::string& p : pending) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(warningSign(), 0, Qt::AlignTop);
    auto* text = line(qs(p));
    text->setObjectName("nfe55_draft_pending");
    // Stretch factor 1 gives the text all the width the sign does not take.
    row->addWidget(text, 1);
    column->addLayout(row);
  }
  auto* closing = line(QStringLiteral(
      "Clique em \"Completar dados da NF-e 55\" para informar o destinatário, o endereço e revisar a tributação dos "
      "itens. A transmissão somente será iniciada após a conferência e sua confirmação. O orçamento original será "
      "preservado."));
  QFont italic = closing->font();
  italic.setItalic(true);
  closing->setFont(italic);
  column->addWidget(closing);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // With no horizontal scroll bar and the body fixed at 570 pixels, long lines wrap instead of
  // scrolling sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(body);
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  body->setFixedWidth(570);
  // The minimum follows the content but is capped at 420, and the area never exceeds 520, beyond
  // which the list scrolls. For example, a body hinting 300 gets a minimum of 300, while one
  // hinting 900 gets 420.
  scroll->setMinimumHeight(std::min(body->sizeHint().height(), 420));
  scroll->setMaximumHeight(520);
  frame.column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* complete = new QPushButton(QStringLiteral("Completar dados da NF-e 55"));
  complete->setObjectName("nfe55_draft_complete");
  ui::setPdvRole(complete, "outlined");
  complete->setIcon(ui::pdvGlyph(ui::PdvGlyph::Receipt, ui::pdvColors().text, 18));
  auto* back = new QPushButton(QStringLiteral("Voltar"));
  back->setObjectName("nfe55_draft_back");
  ui::setPdvRole(back, "filled");
  buttons->addWidget(complete);
  buttons->addWidget(back);
  frame.column->addLayout(buttons);

  QDialog* dialog = frame.dialog;
  // 1: yes, 0: no, -1: dismissed.
  auto answer = std::make_shared<int>(-1);
  // The finished handler reads only `answer`, so each button sets it before closing. Escape or
  // closing the window leaves it at -1, which ends like Voltar.
  QObject::connect(complete, &QPushButton::clicked, dialog, [dialog, answer] {
    *answer = 1;
    dialog->accept();
  });
  QObject::connect(back, &QPushButton::clicked, dialog, [dialog, answer] {
    *answer = 0;
    dialog->reject();
  });
  // The QPointer becomes null if the calling screen is destroyed while the review is open.
  QPointer<QWidget> caller(context);
  // The handler runs after show has returned, so `services` is captured by address and must
  // outlive the dialog.
  AppServices* app = &services;
  // The dialog is the connection's context, so the handler goes away with it. The lambda is
  // mutable so `done` can be moved on to the issue dialog, which then owns the single call.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [caller, app, points, draft, operatorId, answer, done = std::move(done)]() mutable {
                     // A destroyed caller ends the flow silently: neither the issue dialog nor
                     // `done` runs.
                     if (!caller) return;
                     // Only an explicit "Completar" opens the issue dialog, and only while the
                     // caller is visible. A hidden caller falls through to `done`.
                     if (*answer == 1 && caller->isVisible()) {
                       PdvNfe55IssueDialog::open(caller, *app, points, draft, operatorId, std::move(done));
                       return;
                     }
                     if (done) done();
                   });
  dialog->show();
  // Focus starts on Voltar, the choice that leads no further.
  back->setFocus();
}

}  // namespace velmora
