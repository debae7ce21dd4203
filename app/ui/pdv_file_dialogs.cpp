/*
 * Answers the app's file questions with QFileDialog's static choosers, each run through
 * pdvAskKeepingFocus so the keyboard returns to where it was asked from. Each chooser builds a
 * name filter from the type name and extensions, turns an empty answer (a cancel) into none, and
 * converts the chosen strings to filesystem paths. The save chooser remembers the folder of its
 * last confirmed answer and starts the next save there via pdvSaveDialogStart. pdvSaveFileChooser
 * adapts any PdvFileDialogs to the services' SaveFileChooser callback.
 */
#include "app/ui/pdv_file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/common/safe_file_name.h"
#include "app/ui/pdv_focus_return.h"

namespace velmora::ui {

namespace {

// The system's dialogs, which may be the desktop's own windows: each gives the keyboard
// back to where it was asked from (pdvAskKeepingFocus).
class SystemFileDialogs : public PdvFileDialogs {
 public:
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title, const QString& typeName,
                                                  const QStringList& extensions) override {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    // For typeName "Images" and extensions {"png", "jpg"} the filter reads "Images (*.png *.jpg)".
    const QString filter = typeName + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    const QString chosen =
        pdvAskKeepingFocus(parent, [&] { return QFileDialog::getOpenFileName(parent, title, QString(), filter); });
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
  std::optional<std::vector<std::filesystem::path>> chooseFiles(QWidget* parent, const QString& title,
                                                                const QString& typeName,
                                                                const QStringList& extensions) override {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    const QString filter = typeName + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    const QStringList chosen =
        pdvAskKeepingFocus(parent, [&] { return QFileDialog::getOpenFileNames(parent, title, QString(), filter); });
    // A cancel gives an empty list, so this chooser answers none rather than an empty vector.
    if (chosen.isEmpty()) return std::nullopt;
    std::vector<std::filesystem::path> out;
    for (const QString& c : chosen) out.emplace_back(c.toStdString());
    return out;
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) override {
    const QString chosen = pdvAskKeepingFocus(parent, [&] { return QFileDialog::getExistingDirectory(parent, title); });
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& title,
                                                      const QString& suggestedName, const QString& typeName,
                                                      const QString& extension) override {
    // One extension only, e.g. "PDF (*.pdf)".
    const QString filter = typeName + QStringLiteral(" (*.") + extension + QStringLiteral(")");
    const QString chosen = pdvAskKeepingFocus(parent, [&] {
      return QFileDialog::getSaveFileName(parent, title, pdvSaveDialogStart(_lastSaveFolder, suggestedName), filter);
    });
    if (chosen.isEmpty()) return std::nullopt;
    // Only a confirmed save moves the remembered folder; a cancel keeps the previous one.
    _lastSaveFolder = QFileInfo(chosen).absolutePath();
    return std::filesystem::path(chosen.toStdString());
  }

 private:
  // The folder of the last file saved in this session.
  QString _lastSaveFolder;
};

}  // namespace

// Each fallback is checked for an existing folder: the last folder, then the documents location,
// then the home folder. A remembered folder deleted since is skipped.
QString pdvSaveDialogStart(const QString& lastFolder, const QString& suggestedName) {
  QString folder = lastFolder;
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  // The suggested name is passed through safeFileName; the tests expect "/" and ":" to become "-".
  return QDir(folder).filePath(QString::fromStdString(safeFileName(suggestedName.toStdString())));
}

// Each call makes a new instance with its own remembered save folder.
std::unique_ptr<PdvFileDialogs> pdvSystemFileDialogs() { return std::make_unique<SystemFileDialogs>(); }

SaveFileChooser pdvSaveFileChooser(PdvFileDialogs& dialogs, QWidget* parent) {
  // `dialogs` is captured by reference and `parent` as a plain pointer, so both must outlive the
  // returned chooser.
  return [&dialogs, parent](const SaveFileRequest& r) {
    return dialogs.chooseSaveFile(parent, QString::fromStdString(r.title), QString::fromStdString(r.suggestedName),
                                  QString::fromStdString(r.typeLabel), QString::fromStdString(r.extension));
  };
}

}  // namespace velmora::ui
