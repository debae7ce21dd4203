/*
 * Builds the issue window as a child of the caller, shows it without blocking, starts its first
 * load, and runs `done` on close only while the caller still exists.
 */
#include "app/nfe55/pdv_nfe55_issue_dialog.h"

#include <QPointer>

#include "app/nfe55/pdv_nfe55_issue_window.h"

namespace velmora {

void PdvNfe55IssueDialog::open(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points,
                               const Json& draft, const std::string& operatorId, std::function<void()> done) {
  auto* dialog = new PdvNfe55IssueWindow(services, points, draft, operatorId, context);
  QPointer<QWidget> caller(context);
  QObject::connect(dialog, &QDialog::finished, dialog, [caller, done = std::move(done)] {
    if (caller && done) done();
  });
  dialog->show();
  dialog->_load();
}

}  // namespace velmora
