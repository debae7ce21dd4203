// The detail dialogs of the coupon history: an imported document (header, items, its
// stored XML saved or copied) and an NFC-e of this till (fiscal state, key, protocols,
// the sale's items and the buttons of its actions).
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/pdv_br_date.h"
#include "app/common/pdv_sale_item_code.h"
#include "app/history/coupon_history_rows.h"
#include "app/history/receipts_page.h"
#include "app/platform/app_services.h"
#include "app/store/fiscal_state.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"
#include "app/history/receipt_store.h"
#include "contract/atomic_file.h"

namespace velmora {

using namespace ui;

namespace {

// Converts store text to a QString, reading the std::string bytes as UTF-8 as
// QString::fromStdString does; every field shown in both dialogs goes through here.
QString detailText(const std::string& s) { return QString::fromStdString(s); }

// Builds a wrapped label in plain-text format, so a field holding markup characters is shown as
// typed rather than rendered. The object name is set only when given. `selectable` lets the mouse
// select the text, which the key and protocol lines use.
QLabel* detailLine(const QString& text, const char* name = nullptr, bool selectable = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A one-pixel line painted in the palette's border colour through a style sheet, placed between
// the header lines and the item list.
QFrame* detailDivider() {
  auto* d = new QFrame;
  d->setFixedHeight(1);
  d->setStyleSheet(QStringLiteral("background:%1;").arg(pdvColors().border.name()));
  return d;
}

// One item of the lists: title, subtitle and the trailing text.
QWidget* detailItemEntry(const QString& title, const QString& subtitle, const QString& trailing) {
  // The entry is created without a parent. It is reparented when detailItemList adds it to its
  // column, so callers must hand every entry to that list.
  auto* entry = new QWidget;
  entry->setObjectName("pdvCouponItem");
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(0, 4, 0, 4);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* t = detailLine(title, "pdvCouponItemTitle");
  t->setFont(pdvFont(14, 600));
  texts->addWidget(t);
  auto* s = detailLine(subtitle, "pdvCouponItemSubtitle");
  setPdvRole(s, "muted");
  texts->addWidget(s);
  // Stretch 1 gives the title and subtitle column all the free width, and the trailing label keeps
  // only its natural width.
  row->addLayout(texts, 1);
  auto* end = detailLine(trailing, "pdvCouponItemTrailing");
  // Wrapping is switched off again, after detailLine turned it on, so the amount never breaks
  // across lines.
  end->setWordWrap(false);
  row->addWidget(end);
  return entry;
}

QScrollArea* detailItemList(const std::vector<QWidget*>& entries) {
  // Stacks the entries in one column. The trailing stretch keeps a short list at the top instead
  // of spreading it out. The 8 px right margin keeps the text off the vertical scrollbar.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(2);
  for (QWidget* e : entries) column->addWidget(e);
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("pdvCouponItems");
  // With a resizable widget, the body follows the viewport's width so the labels wrap. The 160 px
  // minimum keeps the list from collapsing when the dialog is short.
  scroll->setWidgetResizable(true);
  scroll->setWidget(body);
  scroll->setMinimumHeight(160);
  return scroll;
}

// A tag-icon button whose tooltip also serves as its accessible name. The click is connected with
// `context` as the receiver, so `action` is dropped when that widget, here the dialog, is
// destroyed.
QToolButton* detailCopyButton(const QString& tooltip, std::function<void()> action, QWidget* context) {
  auto* b = new QToolButton;
  b->setObjectName("pdvCouponCopyKey");
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  b->setIcon(pdvListIcon(PdvListIcon::Tag, pdvColors().brand, 20));
  QObject::connect(b, &QToolButton::clicked, context, std::move(action));
  return b;
}

QPushButton* detailButton(const QString& text, const char* role) {
  auto* b = new QPushButton(text);
  setPdvRole(b, role);
  return b;
}

// A failure the page does not show goes to the app's failure log.
void logDetailFailure(const std::string& where, const std::string& error) {
  // Joins the place and the message with ": ", for example "Detalhes do cupom: <error>", before
  // handing them to the app's unhandled-failure report.
  reportUnhandledBackgroundFailure(where + ": " + error);
}

}  // namespace

void ReceiptsPage::openDetail(const Json& row) {
  // Only rows whose "origin" is exactly "local" get this till's NFC-e dialog. Any other origin,
  // empty included, gets the imported-document dialog.
  if (jsonFieldText(row, "origin") == "local")
    detailLocal(row);
  else
    detail(row);
}

void ReceiptsPage::detail(const Json& row) {
  // The store pointer, operator and id are copied so the background lambda reads nothing from the
  // page. `self` lets later steps see whether the page still exists.
  LocalStore* store = &_services.store();
  const std::string op = _options.operatorId, id = jsonFieldText(row, "id");
  QPointer<ReceiptsPage> self(this);
  // The items are read off the UI thread, scoped to the operator. The dialog is built only when
  // they arrive. A failure is only logged, and no dialog opens.
  runInBackground(
      this, [store, op, id] { return ReceiptStore(*store).importedReceiptItems(id, op); },
      [self, row](std::vector<Json> items) {
        // The title reads "Cupom <number> · série <series>". The frame supplies the dialog and the
        // column that every later line is added to.
        PdvDialogFrame frame = pdvDialogFrame(
            self, {.objectName = "pdvImportedCouponDialog",
                   .title = QStringLiteral("Cupom ") + detailText(jsonFieldText(row, "number")) + QStringLiteral(" · série ") +
                            detailText(jsonFieldText(row, "series")),
                   .minimumWidth = 480,
                   .maximumWidth = 640});
        QDialog* dialog = frame.dialog;
        auto* keyRow = new QHBoxLayout;
        // The key label takes stretch 1 and the copy button sits beside it. The button's action
        // goes through `self`, so it does nothing once the page is gone.
        keyRow->addWidget(detailLine(QStringLiteral("Chave: ") + detailText(jsonFieldText(row, "access_key")), "pdvCouponKey", true), 1);
        keyRow->addWidget(detailCopyButton(QStringLiteral("Copiar chave de acesso"), [self, row] {
          if (self) self->copyKey(row);
        }, dialog));
        frame.column->addLayout(keyRow);
        frame.column->addWidget(detailLine(QStringLiteral("Emissão: ") + detailText(formatPdvDateTime(jsonField(row, "issued_at"))) +
                                     QStringLiteral(" · Modelo ") + detailText(jsonFieldText(row, "model"))));
        frame.column->addWidget(detailLine(QStringLiteral("Situação: ") + detailText(jsonFieldText(row, "status")) +
                                     QStringLiteral(" · Protocolo: ") + detailText(jsonFieldText(row, "protocol"))));
        frame.column->addWidget(detailDivider());
        std::vector<QWidget*> entries;
        // Each item shows its label, then its GTIN ("sem GTIN" when the barcode is empty) and NCM.
        // The trailing text is quantity × unit price, unlike the local dialog, which shows the
        // item's total.
        for (const Json& item : items) {
          const std::string barcode = jsonFieldText(item, "barcode");
          entries.push_back(detailItemEntry(
              detailText(PdvSaleItemCode::label(item)),
              QStringLiteral("GTIN: ") + (barcode.empty() ? QStringLiteral("sem GTIN") : detailText(barcode)) +
                  QStringLiteral(" · NCM: ") + detailText(jsonFieldText(item, "ncm")),
              detailText(coupon_history::quantityText(jsonFieldNumber(item, "quantity")) + " × R$ " +
                 coupon_history::pointReais(jsonFieldInteger(item, "unit_cents")))));
        }
        // Stretch 1 sends any extra dialog height to the item list rather than to the header
        // lines.
        frame.column->addWidget(detailItemList(entries), 1);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        // The two XML buttons exist only with export permission. saveOriginalXml checks the
        // permission again on its own.
        if (self->_options.canExport) {
          auto* save = detailButton(QStringLiteral("Salvar XML"), "outlined");
          save->setObjectName("pdvCouponSaveXml");
          QObject::connect(save, &QPushButton::clicked, dialog, [self, dialog, row] {
            // The detail dialog closes before the save starts, so the file chooser that follows
            // does not open on top of it.
            dialog->accept();
            if (self) self->saveOriginalXml(row);
          });
          buttons->addWidget(save);
          auto* copy = detailButton(QStringLiteral("Copiar XML original"), "outlined");
          copy->setObjectName("pdvCouponCopyXml");
          // The XML arrives later, so the dialog is held through a QPointer. If the user closed it
          // meanwhile, the clipboard is still set and nothing else is touched.
          QPointer<QDialog> open(dialog);
          QObject::connect(copy, &QPushButton::clicked, dialog, [self, open, row] {
            if (!self) return;
            LocalStore* store = &self->_services.store();
            const std::string op = self->_options.operatorId, id = jsonFieldText(row, "id");
            runInBackground(
                self, [store, op, id] { return ReceiptStore(*store).originalReceiptXml(id, op); },
                [open](std::string xml) {
                  // The dialog closes only after the text is on the clipboard. On failure it stays
                  // open and the error is only logged.
                  QGuiApplication::clipboard()->setText(detailText(xml));
                  if (open) open->accept();
                },
                [](const std::string& error) { logDetailFailure("Copiar XML original", error); });
          });
          buttons->addWidget(copy);
        }
        auto* close = detailButton(QStringLiteral("Fechar"), "filled");
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
        buttons->addWidget(close);
        frame.column->addLayout(buttons);
        // Only the height is forced to 520, and the width chosen by the frame is kept. open()
        // shows the dialog window-modal and returns at once, then keyboard focus starts on
        // "Fechar".
        dialog->resize(dialog->width(), 520);
        dialog->open();
        close->setFocus();
      },
      [](const std::string& error) { logDetailFailure("Detalhes do cupom", error); });
}

void ReceiptsPage::detailLocal(const Json& row) {
  // Items are read by the row's "sale_id" through coupon_history::saleItems, not through the
  // imported-receipt store.
  LocalStore* store = &_services.store();
  const std::string saleId = jsonFieldText(row, "sale_id");
  QPointer<ReceiptsPage> self(this);
  runInBackground(
      this, [store, saleId] { return coupon_history::saleItems(*store, saleId); },
      [self, row](std::vector<Json> items) {
        PdvDialogFrame frame = pdvDialogFrame(
            self, {.objectName = "pdvLocalCouponDialog",
                   .title = QStringLiteral("NFC-e nº ") + detailText(jsonFieldText(row, "number")) +
                            QStringLiteral(" · venda #") + detailText(jsonFieldText(row, "sale_number")),
                   .minimumWidth = 560,
                   .maximumWidth = 680});
        QDialog* dialog = frame.dialog;
        const PdvPalette c = pdvColors();
        // The fiscal status is shown bold at 15 pt. It turns to the error colour only when
        // coupon_history::fiscalCancelled holds for the row.
        auto* status = detailLine(detailText(coupon_history::statusLabel(row)), "pdvCouponStatusLabel");
        status->setFont(pdvFont(15, 700));
        if (coupon_history::fiscalCancelled(row))
          status->setStyleSheet(QStringLiteral("color:%1;").arg(c.errorText.name()));
        frame.column->addWidget(status);
        // Any sale status other than kSaleCancelled, empty included, is shown as CONCLUÍDA.
        frame.column->addWidget(detailLine(QStringLiteral("Situação da venda: ") +
                                     (jsonFieldText(row, "sale_status") == status_words::kSaleCancelled
                                          ? QStringLiteral("CANCELADA")
                                          : QStringLiteral("CONCLUÍDA"))));
        const std::string ambiente = jsonFieldText(row, "ambiente");
        // The environment chip appears only for "1" (produção) or "2" (homologação); any other
        // value shows no chip. The stretch in its row keeps the chip at its natural width on the
        // left.
        if (ambiente == "1" || ambiente == "2") {
          auto* chip = detailLine(ambiente == "1" ? QStringLiteral("SEFAZ · PRODUÇÃO")
                                            : QStringLiteral("SEFAZ · HOMOLOGAÇÃO (TESTES)"),
                            "pdvCouponEnvironment");
          chip->setWordWrap(false);
          chip->setStyleSheet(QStringLiteral("border:1px solid %1; border-radius:12px; padding:3px 10px; color:%2;")
                                  .arg(c.border.name(), c.brand.name()));
          auto* chipRow = new QHBoxLayout;
          chipRow->addWidget(chip);
          chipRow->addStretch(1);
          frame.column->addLayout(chipRow);
        }
        const std::string key = jsonFieldText(row, "access_key");
        auto* keyRow = new QHBoxLayout;
        // An empty key shows "Sem chave de acesso" and gets no copy button.
        keyRow->addWidget(detailLine(key.empty() ? QStringLiteral("Sem chave de acesso") : detailText(key), "pdvCouponKey", true), 1);
        if (!key.empty())
          keyRow->addWidget(detailCopyButton(QStringLiteral("Copiar chave"), [self, row] {
            if (self) self->copyKey(row);
          }, dialog));
        frame.column->addLayout(keyRow);
        frame.column->addWidget(
            detailLine(QStringLiteral("Protocolo de autorização: ") + detailText(jsonFieldText(row, "protocol")), nullptr, true));
        // The cancellation protocol line appears only when the row has one.
        const std::string cancellation = jsonFieldText(row, "cancellation_protocol");
        if (!cancellation.empty())
          frame.column->addWidget(detailLine(QStringLiteral("Protocolo de cancelamento: ") + detailText(cancellation), nullptr, true));
        // The warning is shown only when the status word maps to CancelamentoPendenteConsulta.
        if (fiscalStateFromWord(jsonFieldText(row, "status")) == FiscalState::CancelamentoPendenteConsulta) {
          auto* warn = detailLine(QStringLiteral("Cancelamento incerto: consulte a SEFAZ antes de tentar novamente."),
                            "pdvCouponUncertain");
          setPdvRole(warn, "error");
          frame.column->addWidget(warn);
        }
        frame.column->addWidget(detailDivider());
        std::vector<QWidget*> entries;
        // Local items show their quantity and their total in reais from "total_cents", not the
        // unit price.
        for (const Json& item : items)
          entries.push_back(detailItemEntry(detailText(PdvSaleItemCode::label(item)),
                                      QStringLiteral("Quantidade: ") +
                                          detailText(coupon_history::quantityText(jsonFieldNumber(item, "quantity"))),
                                      detailText(reais(jsonFieldInteger(item, "total_cents")))));
        frame.column->addWidget(detailItemList(entries), 1);

        // The action buttons two to a row, so that the long labels fit; "Fechar" last.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(8);
        // `placed` counts the buttons already added. Each new button goes to row placed / 2,
        // column placed % 2, so the third button (placed 2) lands at row 1, column 0.
        int placed = 0;
        // Captures everything by reference, which is valid because it runs only inside this
        // callback. The layout argument is not used, and every button goes into `grid`. When
        // `closes` is set, the dialog is accepted before the page action runs. The action is
        // skipped if the page is gone.
        auto action = [&](QGridLayout*, const QString& text, const char* name, bool closes,
                          std::function<void(ReceiptsPage*)> run) {
          auto* b = detailButton(text, "outlined");
          b->setObjectName(name);
          QObject::connect(b, &QPushButton::clicked, dialog, [self, dialog, closes, run] {
            if (closes) dialog->accept();
            if (self) run(self);
          });
          grid->addWidget(b, placed / 2, placed % 2);
          ++placed;
          return b;
        };
        // Both names point at the same grid, so the first/second split has no effect on placement.
        QGridLayout* first = grid;
        QGridLayout* second = grid;
        if (coupon_history::canReprintLocal(row)) {
          auto* b = action(first, QStringLiteral("Reimprimir cupom fiscal"), "pdvCouponReprint", true,
                           [row](ReceiptsPage* p) { p->reprintNfce(row); });
          // The reprint button's enabled state is read from busy() once, when the dialog is built.
          b->setEnabled(!self->busy());
        }
        // The consultation button needs a key of exactly 44 characters. It leaves the dialog open
        // because `closes` is false.
        if (key.size() == 44)
          action(first, QStringLiteral("Consultar na SEFAZ"), "pdvCouponPortal", false,
                 [row](ReceiptsPage* p) { p->openSefazPortal(row); });
        // The WhatsApp pair depends on canWhatsapp with the export permission. The flag passed to
        // whatsappNfce picks the DANFE PDF (false) or the XML (true).
        if (coupon_history::canWhatsapp(row, self->_options.canExport)) {
          action(first, QStringLiteral("WhatsApp DANFE"), "pdvCouponWhatsappDanfe", true,
                 [row](ReceiptsPage* p) { p->whatsappNfce(row, false); });
          action(first, QStringLiteral("WhatsApp XML"), "pdvCouponWhatsappXml", true,
                 [row](ReceiptsPage* p) { p->whatsappNfce(row, true); });
        }
        // The cancel button needs canCancelLocal with the fiscal-cancel permission and is drawn in
        // the error colour.
        if (coupon_history::canCancelLocal(row, self->_options.canCancelFiscal)) {
          auto* b = action(second, QStringLiteral("Cancelar somente NFC-e"), "pdvCouponCancelOnly", true,
                           [row](ReceiptsPage* p) { p->cancelLocalCoupon(row); });
          b->setStyleSheet(QStringLiteral("color:%1;").arg(c.errorText.name()));
        }
        // "Fechar" is created here but added in its own right-aligned row below the grid, so it
        // always comes last.
        auto* close = detailButton(QStringLiteral("Fechar"), "filled");
        QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
        frame.column->addLayout(grid);
        auto* closeRow = new QHBoxLayout;
        closeRow->addStretch(1);
        closeRow->addWidget(close);
        frame.column->addLayout(closeRow);
        // As in the imported dialog, only the height is forced, here to 600.
        dialog->resize(dialog->width(), 600);
        dialog->open();
        close->setFocus();
      },
      [](const std::string& error) { logDetailFailure("Detalhes da NFC-e", error); });
}

void ReceiptsPage::saveOriginalXml(const Json& row) {
  // Without export permission, the call returns with no message.
  if (!_options.canExport) return;
  LocalStore* store = &_services.store();
  const std::string op = _options.operatorId, id = jsonFieldText(row, "id");
  // The suggested name is "cupom_<model>_<number>.xml"; model "65" and number "123" give
  // "cupom_65_123.xml".
  const QString suggested =
      QStringLiteral("cupom_") + detailText(jsonFieldText(row, "model")) + QStringLiteral("_") + detailText(jsonFieldText(row, "number")) +
      QStringLiteral(".xml");
  QPointer<ReceiptsPage> self(this);
  // One failure handler serves both reading the XML and writing the file. It writes to the page's
  // status only while the page exists.
  auto failed = [self](const std::string& error) {
    if (self) self->setStatus(QStringLiteral("Erro ao exportar XML: ") + detailText(error));
  };
  // The flow has three steps: read the XML off the UI thread, ask for a path on the UI thread,
  // then write the file off the UI thread. Cancelling the file chooser ends the flow silently.
  runInBackground(
      this, [store, op, id] { return ReceiptStore(*store).originalReceiptXml(id, op); },
      [self, suggested, failed](std::string xml) {
        const auto path = self->_services.fileDialogs().chooseSaveFile(self, QStringLiteral("Salvar XML original"),
                                                                       suggested, QStringLiteral("Arquivo XML"),
                                                                       QStringLiteral("xml"));
        if (!path) return;
        const std::filesystem::path target = *path;
        runInBackground(
            self,
            [target, xml] {
              // The file is written atomically with mode 0644. A non-empty error string is raised
              // through throwState, so it reaches `failed` like a read failure.
              const std::string error = contract::writeFileAtomically(target, xml, 0644);
              if (!error.empty()) throwState(error);
            },
            [self, target] {
              // The snack bar shows the full path that was written.
              showPdvSnackBar(self, QStringLiteral("XML original exportado: ") + detailText(target.string()));
            },
            failed);
      },
      failed);
}

}  // namespace velmora
