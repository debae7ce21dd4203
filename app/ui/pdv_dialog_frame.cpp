/*
 * Builds every dialog's frame on a given dialog, or on a new one over an owner, and returns the
 * dialog, its column and its title label so the caller can add rows below the title.
 */
#include "app/ui/pdv_dialog_frame.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/pdv_design.h"

namespace velmora::ui {

PdvDialogFrame pdvFrameDialog(QDialog* dialog, const PdvDialogFrameOptions& options) {
  dialog->setObjectName(options.objectName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(options.title);
  // NonModal means no change, leaving whatever modality the dialog already has.
  if (options.modality != Qt::NonModal) dialog->setWindowModality(options.modality);
  if (options.minimumWidth > 0) dialog->setMinimumWidth(options.minimumWidth);
  // Width bounds are set only when the options narrow them from their defaults.
  if (options.maximumWidth < QWIDGETSIZE_MAX) dialog->setMaximumWidth(options.maximumWidth);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(24, 22, 24, 18);
  column->setSpacing(options.spacing);
  auto* title = new QLabel(options.title);
  title->setObjectName("pdvDialogTitle");
  title->setFont(pdvFont(18, 700));
  title->setWordWrap(options.wrapTitle);
  // With an icon, the title sits in a row beside it and takes all the spare width.
  if (options.titleIcon) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(options.titleIcon);
    row->addWidget(title, 1);
    column->addLayout(row);
  } else {
    column->addWidget(title);
  }
  return {dialog, column, title};
}

PdvDialogFrame pdvDialogFrame(QWidget* owner, const PdvDialogFrameOptions& options) {
  return pdvFrameDialog(new QDialog(owner), options);
}

}  // namespace velmora::ui
