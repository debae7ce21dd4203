#pragma once
// The app's file and folder choosers. Every screen asks the choosers its services hold
// (AppServices::fileDialogs), so a test builds its services with a chooser of its own
// and no system dialog opens.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/save_file_chooser.h"

class QWidget;

namespace velmora::ui {

class PdvFileDialogs {
 public:
  virtual ~PdvFileDialogs() = default;
  // One existing file of the type `typeName` with one of `extensions` (without dots,
  // e.g. {"png", "jpg"}); none when the operator cancels.
  virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title,
                                                          const QString& typeName, const QStringList& extensions) = 0;
  // Several existing files at once, of the same one type; none (or an empty list) when
  // the operator cancels. A chooser that does not offer it answers none.
  virtual std::optional<std::vector<std::filesystem::path>> chooseFiles(QWidget* /*parent*/, const QString& /*title*/,
                                                                        const QString& /*typeName*/,
                                                                        const QStringList& /*extensions*/) {
    return std::nullopt;
  }
  // One existing folder; none when the operator cancels.
  virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) = 0;
  // Where to save a new file of the type `typeName` with the extension `extension`
  // (without the dot), `suggestedName` proposed; none when the operator cancels. A
  // chooser that does not offer saving answers none.
  virtual std::optional<std::filesystem::path> chooseSaveFile(QWidget* /*parent*/, const QString& /*title*/,
                                                              const QString& /*suggestedName*/,
                                                              const QString& /*typeName*/,
                                                              const QString& /*extension*/) {
    return std::nullopt;
  }
};

// The system's dialogs (QFileDialog). A save starts in the folder of the last file saved
// in this session, at first in the user's documents folder, with the suggested name
// made safe (safeFileName).
std::unique_ptr<PdvFileDialogs> pdvSystemFileDialogs();
// Where the save dialog starts: `suggestedName` made safe, in `lastFolder` when it is
// an existing folder, else in the user's documents folder (the home folder without one).
QString pdvSaveDialogStart(const QString& lastFolder, const QString& suggestedName);

// The save question of the services (SaveFileChooser) answered by `dialogs` over
// `parent`. Call it on the UI thread.
SaveFileChooser pdvSaveFileChooser(PdvFileDialogs& dialogs, QWidget* parent);

}  // namespace velmora::ui
