/*
 * Checks that the services' save question reaches the given chooser with its fields intact and
 * returns that chooser's answer. It also checks where a save dialog starts: in the last folder, or
 * in the documents folder when there is none, with the suggested name made safe.
 */
#include "app/ui/pdv_file_dialogs.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/ui/file_dialogs_testing.h"

namespace velmora {
namespace {

TEST(PdvFileDialogs, ServicesSaveQuestionGoesToTheGivenChooser) {
  ui::PdvFixedFileDialogs dialogs;
  auto* chooser = &dialogs;
  const SaveFileChooser ask = ui::pdvSaveFileChooser(dialogs, nullptr);
  const SaveFileRequest request{"Salvar", "relatorio_vendas.pdf", "PDF", "pdf"};

  // The fixed chooser has no saveTo yet, so it answers as a cancel.
  EXPECT_EQ(ask(request), std::nullopt);  // cancelled
  chooser->saveTo = std::filesystem::path("/tmp/relatorio.pdf");
  EXPECT_EQ(ask(request), std::filesystem::path("/tmp/relatorio.pdf"));
  // Both questions, the cancelled one included, reached the chooser.
  EXPECT_EQ(chooser->saveQuestions, 2);
  EXPECT_EQ(chooser->lastSuggestedName, QString("relatorio_vendas.pdf"));
  EXPECT_EQ(chooser->lastTypeName, QString("PDF"));
  EXPECT_EQ(chooser->lastExtension, QString("pdf"));
}

TEST(PdvFileDialogs, ASaveStartsInTheLastFolderElseTheDocumentsWithASafeName) {
  QTemporaryDir last;
  ASSERT_TRUE(last.isValid());
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Repeats the function's fallback, so the expected start holds on machines without a documents
  // folder.
  if (documents.isEmpty() || !QDir(documents).exists()) documents = QDir::homePath();
  // The second case keeps an existing last folder and turns the name's slashes into dashes. The
  // third names a subfolder never created, so it falls back to documents, and its ":" becomes "-".
  const struct {
    QString lastFolder;
    QString suggested;
    QString start;
  } cases[] = {
      {QString(), "relatorio_vendas.pdf", QDir(documents).filePath("relatorio_vendas.pdf")},
      {last.path(), "relatorio_01/12/2026_-_31/12/2026.pdf", last.path() + "/relatorio_01-12-2026_-_31-12-2026.pdf"},
      {last.path() + "/sumiu", "a:b.pdf", QDir(documents).filePath("a-b.pdf")},
  };
  // The last folder is printed to tell which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(ui::pdvSaveDialogStart(c.lastFolder, c.suggested), c.start) << c.lastFolder.toStdString();
}

}  // namespace
}  // namespace velmora
