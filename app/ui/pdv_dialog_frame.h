#pragma once
// The frame every dialog of the app is built in: a dialog that deletes itself when it
// closes, with its window title, modality and width range, one column with the dialogs'
// margins, and the title line in the dialogs' title font (after a leading icon when one
// is given). The caller fills the column below the title and opens the dialog.
#include <QString>
#include <QWidget>
#include <Qt>

class QDialog;
class QLabel;
class QVBoxLayout;

namespace velmora::ui {

struct PdvDialogFrameOptions {
  const char* objectName = "pdvDialog";
  // The window title and the title line's text.
  QString title;
  int minimumWidth = 0;
  int maximumWidth = QWIDGETSIZE_MAX;
  // Between the column's rows.
  int spacing = 12;
  Qt::WindowModality modality = Qt::WindowModal;
  // A long title wraps onto more lines.
  bool wrapTitle = true;
  // Shown left of the title, 10 px apart (taken over by the dialog).
  QWidget* titleIcon = nullptr;
};

struct PdvDialogFrame {
  QDialog* dialog;
  QVBoxLayout* column;
  QLabel* title;  // object name "pdvDialogTitle"
};

// The same width at both ends of the range.
inline PdvDialogFrameOptions pdvFixedWidth(PdvDialogFrameOptions options, int width) {
  options.minimumWidth = options.maximumWidth = width;
  return options;
}

// A new dialog over `owner`, framed.
PdvDialogFrame pdvDialogFrame(QWidget* owner, const PdvDialogFrameOptions& options);
// Frames `dialog` (a dialog class of its own, from its constructor): it must have no
// layout yet.
PdvDialogFrame pdvFrameDialog(QDialog* dialog, const PdvDialogFrameOptions& options);

}  // namespace velmora::ui
