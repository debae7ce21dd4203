#include "app/ui/pdv_file_dialogs.h"

#include <QFileDialog>

namespace velmora::ui {

namespace {

class SystemFileDialogs : public PdvFileDialogs {
 public:
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const QString& title, const QString& typeName,
                                                  const QStringList& extensions) override {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    const QString filter = typeName + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    const QString chosen = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const QString& title) override {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const QString& title,
                                                      const QString& suggestedName, const QString& typeName,
                                                      const QString& extension) override {
    const QString filter = typeName + QStringLiteral(" (*.") + extension + QStringLiteral(")");
    const QString chosen = QFileDialog::getSaveFileName(parent, title, suggestedName, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
  }
};

PdvFileDialogs*& current() {
  static SystemFileDialogs system;
  static PdvFileDialogs* active = &system;
  return active;
}

}  // namespace

PdvFileDialogs& pdvFileDialogs() { return *current(); }

std::optional<std::filesystem::path> PdvFileDialogs::chooseSaveFile(QWidget*, const QString&, const QString&,
                                                                    const QString&, const QString&) {
  return std::nullopt;
}

SaveFileChooser pdvSaveFileChooser(QWidget* parent) {
  return [parent](const SaveFileRequest& r) {
    return pdvFileDialogs().chooseSaveFile(parent, QString::fromStdString(r.title),
                                           QString::fromStdString(r.suggestedName), QString::fromStdString(r.typeLabel),
                                           QString::fromStdString(r.extension));
  };
}

PdvFileDialogsForTesting::PdvFileDialogsForTesting(std::unique_ptr<PdvFileDialogs> dialogs)
    : _dialogs(std::move(dialogs)), _previous(current()) {
  current() = _dialogs.get();
}

PdvFileDialogsForTesting::~PdvFileDialogsForTesting() { current() = _previous; }

}  // namespace velmora::ui
