#include "app/ui/pdv_file_dialogs.h"

#include <gtest/gtest.h>

#include "app/ui/file_dialogs_testing.h"

namespace velmora {
namespace {

TEST(PdvFileDialogs, ServicesSaveQuestionGoesToTheGivenChooser) {
  ui::PdvFixedFileDialogs dialogs;
  auto* chooser = &dialogs;
  const SaveFileChooser ask = ui::pdvSaveFileChooser(dialogs, nullptr);
  const SaveFileRequest request{"Salvar", "relatorio_vendas.pdf", "PDF", "pdf"};

  EXPECT_EQ(ask(request), std::nullopt);  // cancelled
  chooser->saveTo = std::filesystem::path("/tmp/relatorio.pdf");
  EXPECT_EQ(ask(request), std::filesystem::path("/tmp/relatorio.pdf"));
  EXPECT_EQ(chooser->saveQuestions, 2);
  EXPECT_EQ(chooser->lastSuggestedName, QString("relatorio_vendas.pdf"));
  EXPECT_EQ(chooser->lastTypeName, QString("PDF"));
  EXPECT_EQ(chooser->lastExtension, QString("pdf"));
}

}  // namespace
}  // namespace velmora
