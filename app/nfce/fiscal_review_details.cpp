/*
 * Builds the two dialogs the review page opens. The details dialog stacks the request's state, its
 * pre-validation blockers, each item with its fiscal codes and an optional Corrigir button, the
 * warnings and up to kAuditRows audit rows in a scrolling body, and adds Fechar and an optional
 * issue button below. The correction dialog shows ten fields prefilled from the item and packs
 * what was typed into an ItemCorrection. Both delete themselves on close and act only through the
 * onIssue, onCorrect and onSave callbacks, which they copy before closing and call afterwards.
 */
#include "app/nfce/fiscal_review_details.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/pdv_br_date.h"
#include "app/common/pdv_sale_item_code.h"
#include "app/store/nfce_queue_record.h"
#include "app/ui/pdv_design.h"
#include "app/common/json_fields.h"

namespace velmora {

using namespace ui;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Plain-text format keeps names and error messages from the sale from being read as rich-text
// markup.
QLabel* line(const QString& text, const char* role = nullptr, int size = 14, int weight = 400) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  l->setFont(pdvFont(size, weight));
  if (role) setPdvRole(l, role);
  return l;
}
QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().border.name()));
  return f;
}
// Only a filled button becomes the dialog's default; every button is auto-default.
QPushButton* button(const QString& text, bool filled) {
  auto* b = new QPushButton(text);
  setPdvRole(b, filled ? "filled" : "text");
  b->setAutoDefault(true);
  b->setDefault(filled);
  return b;
}
// A scrolling body inside `maxWidth` x `maxHeight`.
QVBoxLayout* scrollingBody(QDialog* dialog, QVBoxLayout* outer, int maxWidth, int maxHeight) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  // The 8 px right margin leaves room for the vertical scroll bar; horizontal scrolling is off, so
  // long lines wrap.
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(maxHeight);
  outer->addWidget(scroll, 1);
  dialog->setMaximumWidth(maxWidth);
  scroll->setObjectName("fiscalDialogScroll");
  return column;
}

}  // namespace

FiscalReviewDetailsDialog::FiscalReviewDetailsDialog(const FiscalReviewRow& row, FiscalReviewDetails details,
                                                     bool canManageQueue, bool canEmit, QWidget* parent)
    : QDialog(parent) {
  setObjectName("fiscalReviewDetails");
  // The dialog frees itself when closed, so callers must not keep its pointer, and the button
  // handlers copy their callbacks before closing it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  const QString title = QStringLiteral("Venda #%1 · diagnóstico fiscal").arg(row.saleNumber);
  setWindowTitle(title);
  const PdvPalette c = pdvColors();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 16);
  outer->setSpacing(12);
  outer->addWidget(line(title, nullptr, 18, 700));
  QVBoxLayout* body = scrollingBody(this, outer, 760, 620);
  // The minimum width is the parent window's width minus 80, at least 420 and at most 760: a 1024
  // px window gives 760, and a 450 px window gives 420.
  setMinimumWidth(std::min(760, parent ? std::max(420, parent->window()->width() - 80) : 760));

  body->addWidget(line(QStringLiteral("A conferência local NÃO representa autorização de NFC-e."), nullptr, 14, 700));
  body->addWidget(line(QStringLiteral("Situação: ") + fiscal_review::stateLabel(row.state)));

  body->addWidget(line(QStringLiteral("Pendências (%1)").arg(details.report.blockers.size()), nullptr, 15, 700));
  if (details.report.blockers.empty()) body->addWidget(line(QStringLiteral("Nenhuma pendência nesta pré-validação.")));
  for (const auto& blocker : details.report.blockers) {
    auto* r = new QHBoxLayout;
    r->addWidget(pdvIconLabel(PdvIconKind::Error, c.errorText, 18), 0, Qt::AlignTop);
    r->addWidget(line(q(blocker)), 1);
    body->addLayout(r);
  }

  body->addWidget(divider());
  body->addWidget(line(QStringLiteral("Itens e revisão fiscal"), nullptr, 15, 700));
  for (const Json& item : details.items) {
    Json named = item;
    // Only this copy gets the current product name as a fallback, for its label; the Corrigir
    // handler gets the item unchanged.
    if (jsonFieldText(item, "fiscal_name").empty()) named["fiscal_name"] = jsonFieldText(item, "current_product_name");
    auto* r = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(line(q(PdvSaleItemCode::label(named)), nullptr, 14, 600));
    texts->addWidget(line(QStringLiteral("NCM: %1 · CFOP: %2 · Origem: %3")
                              .arg(q(jsonFieldText(item, "fiscal_ncm")), q(jsonFieldText(item, "fiscal_cfop")),
                                   q(jsonFieldText(item, "snapshot_origin"))),
                          "muted", 13));
    r->addLayout(texts, 1);
    // Correcting items needs queue management, so without it the items are read-only.
    if (canManageQueue) {
      auto* edit = new QPushButton(QStringLiteral("Corrigir"));
      edit->setObjectName("fiscalItemEdit");
      setPdvRole(edit, "outlined");
      edit->setToolTip(QStringLiteral("Corrigir espelho fiscal do item (sem alterar estoque)"));
      connect(edit, &QPushButton::clicked, this, [this, item] {
        // The callback is copied before close() so that calling it does not depend on the dialog,
        // which deletes itself on close.
        auto correct = onCorrect;
        close();
        if (correct) correct(item);
      });
      r->addWidget(edit, 0, Qt::AlignVCenter);
    }
    body->addLayout(r);
  }

  body->addWidget(divider());
  body->addWidget(line(QStringLiteral("Diagnóstico fiscal"), nullptr, 15, 700));
  for (const auto& warning : details.report.warnings) body->addWidget(line(QStringLiteral("• ") + q(warning)));

  if (!details.audit.empty()) {
    body->addWidget(divider());
    body->addWidget(line(QStringLiteral("Histórico de conferências"), nullptr, 15, 700));
    // At most 15 rows are shown; the audit is newest first, so the oldest entries are the ones
    // left out.
    const size_t shown = std::min<size_t>(details.audit.size(), kAuditRows);
    for (size_t i = 0; i < shown; ++i) {
      const Json& a = details.audit[i];
      auto* entry = line(q(jsonFieldText(a, "state")), nullptr, 14, 600);
      entry->setObjectName("fiscalAuditState");
      body->addWidget(entry);
      body->addWidget(line(q(formatPdvDateTime(jsonFieldText(a, "created_at"))) + " · " + q(jsonFieldText(a, "detail")),
                           "muted", 13));
    }
  }
  body->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // An empty label means no issue button, and Fechar then becomes the filled default button.
  const QString issue = fiscal_review::issueLabel(row, canEmit, true);
  auto* close = button(QStringLiteral("Fechar"), issue.isEmpty());
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  if (!issue.isEmpty()) {
    auto* go = button(issue, true);
    // The row is captured by value, so the callback does not depend on the dialog once it has
    // closed.
    connect(go, &QPushButton::clicked, this, [this, row] {
      auto issueNow = onIssue;
      accept();
      if (issueNow) issueNow(row);
    });
    buttons->addWidget(go);
  }
  outer->addLayout(buttons);
  // Focus starts on Fechar, not on the issue button.
  close->setFocus();
}

FiscalItemCorrectionDialog::FiscalItemCorrectionDialog(const Json& item, QWidget* parent) : QDialog(parent) {
  setObjectName("fiscalItemCorrection");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  const QString title = QStringLiteral("Revisar dados fiscais da venda");
  setWindowTitle(title);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 16);
  outer->setSpacing(10);
  outer->addWidget(line(title, nullptr, 18, 700));
  QVBoxLayout* body = scrollingBody(this, outer, 500, 520);
  setMinimumWidth(420);
  body->addWidget(
      line(QStringLiteral("A alteração vale somente para o espelho fiscal desta venda. Não modifica o "
                          "cadastro do produto, estoque, pagamento ou valor.")));
  // The same fallback as in the details: an empty fiscal name shows the current product name.
  std::string name = jsonFieldText(item, "fiscal_name");
  if (name.empty()) name = jsonFieldText(item, "current_product_name");
  // The order of these ten entries fixes the indices the save handler reads (0 description through
  // 9 unit); reordering them means changing the handler too.
  const std::vector<std::pair<QString, std::string>> values = {
      {QStringLiteral("Descrição na venda"), name},
      {QStringLiteral("NCM (8 dígitos)"), jsonFieldText(item, "fiscal_ncm")},
      {QStringLiteral("CFOP (4 dígitos)"), jsonFieldText(item, "fiscal_cfop")},
      {QStringLiteral("CEST, se houver"), jsonFieldText(item, "fiscal_cest")},
      {QStringLiteral("GTIN/EAN, se houver"), jsonFieldText(item, "fiscal_gtin")},
      {QStringLiteral("Origem 0 a 8"), jsonFieldText(item, "fiscal_origin")},
      {QStringLiteral("CSOSN (ex.: 102 conforme enquadramento)"), jsonFieldText(item, "fiscal_csosn")},
      {QStringLiteral("CST PIS"), jsonFieldText(item, "fiscal_pis")},
      {QStringLiteral("CST COFINS"), jsonFieldText(item, "fiscal_cofins")},
      {QStringLiteral("Unidade UN/KG"), jsonFieldText(item, "fiscal_unit")},
  };
  for (const auto& [label, value] : values) {
    body->addWidget(line(label, nullptr, 13, 600));
    auto* field = new QLineEdit(q(value));
    field->setAccessibleName(label);
    body->addWidget(field);
    _fields.push_back(field);
  }
  body->addWidget(line(QStringLiteral("Para vendas antigas, confira os valores com os documentos originais antes de "
                                      "salvar."),
                       "muted", 12));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = button(QStringLiteral("Cancelar"), false);
  auto* save = button(QStringLiteral("Salvar revisão"), true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  outer->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  const std::string itemId = jsonFieldText(item, "id");
  connect(save, &QPushButton::clicked, this, [this, itemId] {
    FiscalReviewService::ItemCorrection c;
    c.saleItemId = itemId;
    // The texts go out exactly as typed; nothing here checks digits or lengths.
    auto t = [this](int i) { return _fields[i]->text().toStdString(); };
    c.description = t(0);
    c.ncm = t(1);
    c.cfop = t(2);
    c.cest = t(3);
    c.gtin = t(4);
    c.origin = t(5);
    c.csosn = t(6);
    c.pis = t(7);
    c.cofins = t(8);
    c.unit = t(9);
    // Copied before accept() for the same reason as the callbacks of the details dialog.
    auto save = onSave;
    accept();
    if (save) save(c);
  });
  // Focus starts on the first field, the description.
  _fields.front()->setFocus();
}

}  // namespace velmora
