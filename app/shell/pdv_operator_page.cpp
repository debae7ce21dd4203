// The operators' section of the "Funcionários" tab.
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/platform/app_services.h"
#include "app/shell/app_workspace.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_icons.h"
#include "app/store/local_store.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Builds one row: the name in bold, "login · role" muted beneath it and a 22-pixel mark at the
// right. Missing keys show as empty text, and the object name carries the login so a row can be
// found by it.
QWidget* operatorLine(const Json& op) {
  const PdvPalette p = pdvColors();
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("pdvOperatorLine_") + QString::fromStdString(op.value("login", std::string())));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(4, 8, 4, 8);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new QLabel(QString::fromStdString(op.value("name", std::string())));
  name->setFont(pdvFont(15, 600));
  texts->addWidget(name);
  auto* sub =
      new QLabel(QString::fromStdString(op.value("login", std::string()) + " · " + op.value("role", std::string())));
  setPdvRole(sub, "muted");
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  // Only an active value of exactly 1 counts; a missing key defaults to 0 and shows as blocked.
  const bool active = op.value("active", 0) == 1;
  auto* mark = new QLabel;
  mark->setObjectName(active ? "pdvOperatorActive" : "pdvOperatorBlocked");
  mark->setToolTip(active ? QStringLiteral("Ativo") : QStringLiteral("Bloqueado"));
  mark->setPixmap(
      pdvFrameIcon(active ? PdvFrameIcon::CheckCircle : PdvFrameIcon::Blocked, active ? p.positive : p.mutedText, 22)
          .pixmap(22));
  row->addWidget(mark);
  return line;
}

}  // namespace

QWidget* AppWorkspaceState::operatorPage() {
  auto* page = new QWidget;
  page->setObjectName("pdvOperatorPage");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // Without users.manage the page holds just this notice: no heading, no add action and no list.
  if (!can("users.manage")) {
    column->addWidget(new QLabel(QStringLiteral("Você não tem autoridade para gerenciar operadores.")));
    return page;
  }
  // The add action can fire after the page is gone; the QPointer is null then and the action does
  // nothing.
  QPointer<QWidget> context(page);
  column->addWidget(heading(QStringLiteral("Operadores locais"), nullptr, [this, context] {
    if (!context) return;
    promptFields(context, QStringLiteral("Novo operador"),
                 {QStringLiteral("Nome"), QStringLiteral("Usuário"), QStringLiteral("Senha (6 a 64 caracteres)"),
                  QStringLiteral("Perfil: admin ou caixa")},
                 {QString(), QString(), QString(), QStringLiteral("caixa")}, [this](std::optional<QStringList> values) {
                   // An empty optional means the prompt was cancelled, and nothing is created.
                   if (!values) return;
                   const QStringList v = *values;
                   // The work passed to run holds a reference to the store, the acting operator's
                   // id and std::string copies of the four values, with no reference to the
                   // prompt's widgets.
                   run([&store = _services.store(), acting = operatorId(), name = v[0].toStdString(),
                        login = v[1].toStdString(), password = v[2].toStdString(), role = v[3].toStdString()] {
                     OperatorStore(store).createOperator(acting, login, name, password, role);
                   });
                 });
  }));
  // query reads the operators off the UI thread and reads them again whenever the workspace's
  // refresh counter changes.
  column->addWidget(query([&store = _services.store()] { return OperatorStore(store).operators(); },
                          [](const std::vector<Json>& rows) {
                            auto* list = new QWidget;
                            list->setObjectName("pdvOperatorList");
                            auto* lines = new QVBoxLayout(list);
                            lines->setContentsMargins(0, 0, 0, 0);
                            lines->setSpacing(0);
                            // An empty store gives an empty list widget rather than a message.
                            for (const Json& op : rows) lines->addWidget(operatorLine(op));
                            return list;
                          }));
  return page;
}

}  // namespace velmora::shell
