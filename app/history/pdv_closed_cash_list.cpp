// The closed cash list with its three actions per closing, the correction dialog, and
// the item removal audit.
#include "app/history/pdv_closed_cash_list.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/history/pdv_closed_cash_model.h"
#include "app/history/pdv_closed_cash_service.h"
#include "app/history/pdv_history_widgets.h"
#include "app/history/pdv_item_removal_model.h"
#include "app/history/sorvane_product_report_service.h"
#include "app/platform/app_services.h"
#include "app/printing/pdv_background_print.h"
#include "app/printing/pdv_print_actions.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora {

using history_ui::historyLabel;
using history_ui::PdvHistoryRead;

namespace {

// The button is created without a parent; the layout it joins takes ownership. The object name
// lets tests find it, and the role picks its design style.
QPushButton* closedCashButton(const QString& text, const char* name, const char* role) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  ui::setPdvRole(b, role);
  return b;
}

}  // namespace

ClosedCashList::ClosedCashList(ui::PdvPageContext& context, AppServices& services, std::optional<std::string> adminId,
                               std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _services(services),
      _adminId(std::move(adminId)),
      _onChanged(std::move(onChanged)) {
  setObjectName("pdvClosedCashList");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  LocalStore* store = &_services.store();
  QPointer<ClosedCashList> self(this);
  // The outer function reads the rows and returns a builder that makes the widgets, so reading and
  // building are separate steps. Capturing the store pointer and a QPointer instead of `this` lets
  // the builder find out whether the list still exists.
  auto* read = new PdvHistoryRead(context, [store, self]() -> std::function<QWidget*()> {
    try {
      // A failing load is caught below, and the builder then shows an error label instead of the
      // table.
      std::vector<Json> rows = PdvClosedCashService(*store).load();
      return [self, rows = std::move(rows)]() -> QWidget* {
        auto* box = new QWidget;
        auto* list = new QVBoxLayout(box);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        list->addWidget(historyLabel(QStringLiteral("Caixas fechados"), nullptr, 16, 800));
        // With no closings there is only the heading and a muted note, and no pdvClosedCashTable
        // is ever created.
        if (rows.empty()) {
          auto* none = historyLabel(QStringLiteral("Nenhum fechamento registrado ainda."), "muted");
          none->setObjectName("pdvClosedCashNone");
          list->addWidget(none);
          return box;
        }
        // The model is parented to `box`, so it is destroyed together with the widgets that show
        // it.
        auto* model = new PdvClosedCashModel(box);
        model->reset(rows);
        QTableView* view = history_ui::historyTable(model, false);
        view->setObjectName("pdvClosedCashTable");
        // The header is hidden. Column 0 stretches with the closing's text, and column 1 sizes to
        // its button stack but is never narrower than 120 px.
        view->horizontalHeader()->hide();
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        view->horizontalHeader()->setMinimumSectionSize(120);
        for (int r = 0; r < model->rowCount(); ++r) {
          // The whole row is copied for the correction dialog, which reads its close details; the
          // print buttons need only the id.
          const Json row = *model->at(r);
          const std::string id = jsonFieldText(row, "id");
          // The three actions one under the other: their texts are long.
          auto* actions = new QWidget;
          auto* line = new QVBoxLayout(actions);
          line->setContentsMargins(4, 4, 4, 4);
          line->setSpacing(6);
          // The correction button appears only for a non-empty administrator id. `self` is checked
          // because the builder can run after the list is gone.
          if (self && self->_adminId && !self->_adminId->empty()) {
            auto* fix = closedCashButton(QStringLiteral("Retificar divergencia (admin)"), "pdvClosedCashCorrect", "text");
            // `box` is the connection's context, so the connection dies with the table; `self`
            // guards the list itself.
            QObject::connect(fix, &QPushButton::clicked, box, [self, row] {
              if (self) self->correct(row);
            });
            line->addWidget(fix);
          }
          auto* products =
              closedCashButton(QStringLiteral("Imprimir produtos vendidos neste caixa"), "pdvClosedCashProducts", "text");
          QObject::connect(products, &QPushButton::clicked, box, [self, id] {
            if (self) self->printProducts(id);
          });
          line->addWidget(products);
          auto* closing = closedCashButton(QStringLiteral("Imprimir fechamento na bobina térmica"),
                                           "pdvClosedCashPrint", "outlined");
          QObject::connect(closing, &QPushButton::clicked, box, [self, id] {
            if (self) self->printClosing(id);
          });
          line->addWidget(closing);
          // The button stack becomes the index widget of column 1 in row r, one stack per closing.
          view->setIndexWidget(model->index(r, 1), actions);
        }
        // The table is sized to its rows rather than scrolling inside itself.
        history_ui::fitTableHeight(view);
        list->addWidget(view);
        return box;
      };
    } catch (const std::exception& e) {
      // The message is built here and captured by value, because the builder runs later than this
      // catch block.
      const QString error = QStringLiteral("Erro no histórico: ") + QString::fromStdString(e.what());
      return [error]() -> QWidget* { return historyLabel(error, "error"); };
    }
  });
  column->addWidget(read);
}

void ClosedCashList::printProducts(const std::string& cashId) {
  // The shared helper prints the products of `cashId` under the given title prefix.
  history_ui::printCashProducts(this, _services, cashId, QStringLiteral("Relatorio de produtos: "));
}

void ClosedCashList::printClosing(const std::string& cashId) {
  QPointer<ClosedCashList> self(this);
  LocalStore* store = &_services.store();
  // A print port is taken for each print. The shared_ptr keeps it alive while the background job
  // uses it.
  std::shared_ptr<PdvPrintPort> port = _services.printPorts()(this);
  // The job is built from the store off the UI thread, and success needs no answer. An error is
  // shown only if the list still exists, over the dialog owner when there is one.
  printInBackground(
      this, port, [store, cashId](PdvPrintPort& p) { return PdvPrintActions(*store, p).closedCashJob(cashId); },
      [](bool) {},
      [self](const std::string& error) {
        if (self)
          ui::pdvError(self->_context.dialogOwner() ? self->_context.dialogOwner() : self.data(),
                       QStringLiteral("Erro ao imprimir fechamento"), QString::fromStdString(error));
      });
}

void ClosedCashList::correct(const Json& session) {
  // This repeats the button's administrator condition, for direct callers of correct().
  if (!_adminId || _adminId->empty()) return;
  const auto counted = PdvClosedCashService::countedAmounts(jsonField(session, "close_details_json"));
  // Close details that do not read, such as an empty string, give no amounts, and no dialog opens.
  if (!counted) return;
  QWidget* owner = _context.dialogOwner() ? _context.dialogOwner() : this;
  const auto [dialog, column, heading] = ui::pdvDialogFrame(
      owner, ui::pdvFixedWidth({.objectName = "pdvCashCorrectionDialog",
                                .title = QStringLiteral("Corrigir divergencia - somente administrador"),
                                .spacing = 10},
                               440));
  // A tap outside never closes it: only its two buttons (and Escape, which cancels).
  dialog->setModal(true);
  column->addWidget(historyLabel(QStringLiteral("O fechamento original sera preservado no historico. A retificacao "
                                                "exige motivo e usuario administrador ativo."),
                                 "muted"));
  std::vector<std::string> keys;
  std::vector<QLineEdit*> edits;
  // There is one field per counted payment method, in the order the details give them. Each starts
  // with its cents in reais, for example 1000 becomes "10,00".
  for (const auto& [key, cents] : *counted) {
    ui::PdvField* amount = ui::field(QString::fromStdString(key) + QStringLiteral(" (Reais)"));
    amount->edit()->setObjectName(QStringLiteral("pdvCashCorrection_") + QString::fromStdString(key));
    ui::pdvStartWith(amount->edit(), QString::fromStdString(PdvClosedCashService::fieldText(cents)));
    amount->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(amount);
    // `keys` and `edits` stay parallel: text i sent to the service belongs to keys[i].
    keys.push_back(key);
    edits.push_back(amount->edit());
  }
  ui::PdvField* reason = ui::field(QStringLiteral("Motivo obrigatorio"));
  reason->edit()->setObjectName("pdvCashCorrectionReason");
  // Only the upper limit of the reason is enforced by the field. The lower limit and the amounts
  // are checked by the service, whose refusal comes back as an error.
  reason->edit()->setMaxLength(static_cast<int>(PdvClosedCashService::kMaxReason));
  column->addWidget(reason);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = closedCashButton(QStringLiteral("Cancelar"), "pdvCashCorrectionCancel", "text");
  auto* confirm = closedCashButton(QStringLiteral("Corrigir e auditar"), "pdvCashCorrectionConfirm", "filled");
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  std::vector<QLineEdit*> chain = edits;
  chain.push_back(reason->edit());
  // The amount fields and then the reason are chained, ending at the confirm button.
  ui::chainPdvFields(chain, confirm);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QPointer<ClosedCashList> self(this);
  const std::string cashId = jsonFieldText(session, "id");
  QObject::connect(confirm, &QPushButton::clicked, dialog, [self, dialog, keys, edits, reason, cashId] {
    std::vector<std::string> texts;
    // The texts and the reason are read before accept() closes the dialog. The dialog closes
    // whatever the outcome, so a refused correction has to be started again from the list.
    for (QLineEdit* edit : edits) texts.push_back(edit->text().toStdString());
    const std::string why = reason->edit()->text().toStdString();
    dialog->accept();
    if (!self) return;
    LocalStore* store = &self->_services.store();
    // The administrator id is copied here, so the background work never touches the widget.
    const std::string admin = *self->_adminId;
    auto refused = [self](const std::string& error) {
      if (self)
        ui::pdvError(self->_context.dialogOwner() ? self->_context.dialogOwner() : self.data(),
                     QStringLiteral("Correcao rejeitada"), QString::fromStdString(error));
    };
    // On the worker, the service checks, writes and audits the correction. On success `onChanged`
    // lets the page reload the list; a throw reaches `refused`, which shows it under "Correcao
    // rejeitada".
    runInBackground(
        self.data(), [store, admin, cashId, keys, texts, why] {
          PdvClosedCashService(*store).correct(admin, cashId, keys, texts, why);
        },
        [self] {
          if (self && self->_onChanged) self->_onChanged();
        },
        refused);
  });
  // open() returns at once; all the work happens in the confirm handler.
  dialog->open();
  // When there are no amount fields, focus goes to the reason instead.
  if (!edits.empty()) edits.front()->setFocus();
  else reason->edit()->setFocus();
}

PdvItemRemovalReport::PdvItemRemovalReport(ui::PdvPageContext& context, AppServices& services, QWidget* parent)
    : QWidget(parent) {
  setObjectName("pdvItemRemovalReport");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  LocalStore* store = &services.store();
  // The operator is read once, when the report is built, and passed to itemRemovals.
  const std::string operatorId = context.operatorId();
  // The same read-then-build pattern as the closed cash list. No QPointer is needed, because these
  // rows have no buttons.
  column->addWidget(new PdvHistoryRead(context, [store, operatorId]() -> std::function<QWidget*()> {
    try {
      std::vector<Json> rows = PdvClosedCashService(*store).itemRemovals(operatorId);
      return [rows = std::move(rows)]() -> QWidget* {
        auto* box = new QWidget;
        auto* list = new QVBoxLayout(box);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(6);
        list->addWidget(historyLabel(QStringLiteral("Auditoria de retiradas de itens"), nullptr, 16, 800));
        if (rows.empty()) {
          list->addWidget(historyLabel(QStringLiteral("Nenhuma retirada registrada."), "muted"));
          return box;
        }
        auto* model = new PdvItemRemovalModel(box);
        model->reset(rows);
        QTableView* view = history_ui::historyTable(model, false);
        view->setObjectName("pdvItemRemovalTable");
        view->horizontalHeader()->hide();
        view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        history_ui::fitTableHeight(view);
        list->addWidget(view);
        return box;
      };
    } catch (const std::exception& e) {
      const QString error = QStringLiteral("Falha no relatorio: ") + QString::fromStdString(e.what());
      return [error]() -> QWidget* { return historyLabel(error, "error"); };
    }
  }));
}

}  // namespace velmora
