#pragma once
// The app's file and folder choosers. Every screen asks through pdvFileDialogs(), so a
// test puts a chooser of its own in place (PdvFileDialogsForTesting) and no system
// dialog opens.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/common/save_file_chooser.h"

namespace velmora::ui {

class PdvFileDialogs {
 public:
  virtual ~PdvFileDialogs() = default;
  // One existing file of the type `typeName` with one of `extensions` (without dots,
  // e.g. {"png", "jpg"}); none when the operator cancels.
  virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title,
                                                          const QString& typeName, const QStringList& extensions) = 0;
  // One existing folder; none when the operator cancels.
  virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) = 0;
  // Where to save a new file of the type `typeName` with the extension `extension`
  // (without the dot), `suggestedName` proposed; none when the operator cancels. A
  // chooser that does not offer saving answers none.
  virtual std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& title,
                                                              const QString& suggestedName, const QString& typeName,
                                                              const QString& extension);
};

// The choosers in use: the system's dialogs unless a test replaced them.
PdvFileDialogs& pdvFileDialogs();

// The save question of the services (SaveFileChooser) answered by pdvFileDialogs()
// over `parent`. Call it on the UI thread.
SaveFileChooser pdvSaveFileChooser(QWidget* parent);

// Puts `dialogs` in place of the system's while it lives (tests only).
class PdvFileDialogsForTesting {
 public:
  explicit PdvFileDialogsForTesting(std::unique_ptr<PdvFileDialogs> dialogs);
  ~PdvFileDialogsForTesting();
  PdvFileDialogsForTesting(const PdvFileDialogsForTesting&) = delete;
  PdvFileDialogsForTesting& operator=(const PdvFileDialogsForTesting&) = delete;

 private:
  std::unique_ptr<PdvFileDialogs> _dialogs;
  PdvFileDialogs* _previous;
};

}  // namespace velmora::ui
