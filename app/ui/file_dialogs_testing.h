#pragma once
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/ui/pdv_file_dialogs.h"

namespace velmora::ui {

// A chooser that answers with fixed results and counts the questions (tests).
class PdvFixedFileDialogs : public PdvFileDialogs {
 public:
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> folder;
  int fileQuestions = 0;
  int folderQuestions = 0;
  QStringList lastExtensions;

  std::optional<std::filesystem::path> chooseFile(QWidget*, const QString&, const QString&,
                                                  const QStringList& extensions) override {
    ++fileQuestions;
    lastExtensions = extensions;
    return file;
  }
  // Several files: the answer, the questions and the last type group.
  std::optional<std::vector<std::filesystem::path>> files;
  int filesQuestions = 0;
  QString lastFilesTypeName;
  std::optional<std::vector<std::filesystem::path>> chooseFiles(QWidget*, const QString&, const QString& typeName,
                                                                const QStringList& extensions) override {
    ++filesQuestions;
    lastFilesTypeName = typeName;
    lastExtensions = extensions;
    return files;
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget*, const QString&) override {
    ++folderQuestions;
    return folder;
  }
  // Save questions: the answer, how many were asked and the last proposal.
  std::optional<std::filesystem::path> saveTo;
  int saveQuestions = 0;
  QString lastSuggestedName, lastTypeName, lastExtension;
  std::optional<std::filesystem::path> chooseSaveFile(QWidget*, const QString&, const QString& suggestedName,
                                                      const QString& typeName, const QString& extension) override {
    ++saveQuestions;
    lastSuggestedName = suggestedName;
    lastTypeName = typeName;
    lastExtension = extension;
    return saveTo;
  }
};

}  // namespace velmora::ui
