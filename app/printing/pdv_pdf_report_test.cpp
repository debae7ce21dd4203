// The A4 table report file: pages, heading rows, the proposed name and the dialog.
#include <gtest/gtest.h>

#include "app/common/safe_file_name.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/danfe_testing.h"
#include "app/printing/printing_testing.h"
#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using printing_testing::count;
using printing_testing::pageSizes;
using printing_testing::readPdf;

// Tests run on the sales store fixture. Each chooser records every request it gets in asked, so a
// test can check the dialog's title, proposed name and type.
class PdfReportTest : public store_testing::SalesStoreTest {
 protected:
  // A chooser that answers `answer` and keeps the question.
  SaveFileChooser chooser(std::optional<std::filesystem::path> answer) {
    return [this, answer](const SaveFileRequest& r) {
      asked.push_back(r);
      return answer;
    };
  }
  std::vector<SaveFileRequest> asked;
  testkit::TempDir dir;
};

// 200 rows are more than one A4 page holds, so the table must break and repeat its heading.
TEST_F(PdfReportTest, LongReportFlowsOverA4PagesEachStartingWithTheHeadingRow) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 200; ++i)
    rows.push_back({"Venda " + std::to_string(i), "R$ " + std::to_string(i) + ",00", "Ana"});
  const auto file = dir / "saida.pdf";
  // An existing file at the chosen path must be replaced by the report.
  testkit::writeFile(file, "arquivo anterior");
  const auto path =
      PdvPdfService(store()).saveReport({"Venda", "Total", "Operador"}, rows, "Vendas do Mes", chooser(file));
  ASSERT_EQ(path, file);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].suggestedName, "relatorio_vendas_do_mes.pdf");
  EXPECT_EQ(asked[0].typeLabel, "PDF");
  EXPECT_EQ(asked[0].extension, "pdf");

  const std::string bytes = testkit::readFile(file);
  const auto sizes = pageSizes(bytes);
  ASSERT_GE(sizes.size(), 2u);
  for (const auto& size : sizes) EXPECT_EQ(size, "595.28 x 841.89");
  const auto check = readPdf(bytes);
  const std::string text = danfe_testing::layoutText(bytes);
  // The heading text appears once per page, so its count must equal the page count.
  EXPECT_EQ(count(text, "Venda Total Operador"), static_cast<int>(sizes.size())) << text.substr(0, 600);
  for (const char* piece : {"PDV VELMORA", "Loja", "CNPJ: 11222333000181 | Gerado em: ", "Vendas do Mes",
                            "Venda 200 R$ 200,00 Ana", "Total de registros: 200"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  // The report uses the standard fonts, so the file names Helvetica.
  EXPECT_NE(check.fonts.find("Helvetica"), std::string::npos);
  // Every page starts with the heading row: page 2 onwards begins with it.
  auto page2 = testkit::runProcess("/usr/bin/pdftotext", {"-f", "2", "-l", "2", file.string(), "-"});
  EXPECT_TRUE(page2.out.starts_with("Venda")) << page2.out.substr(0, 100);
}

TEST_F(PdfReportTest, CancelledDialogWritesNothingAndEmptyReportCountsZero) {
  const auto file = dir / "r.pdf";
  // A cancelled dialog leaves the folder empty, with neither the file nor any temporary.
  EXPECT_EQ(PdvPdfService(store()).saveReport({"A"}, {{"1"}}, "Teste", chooser(std::nullopt)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // An empty table still makes a one-page file that reports a count of 0.
  ASSERT_EQ(PdvPdfService(store()).saveReport({"Produto", "Qtd"}, {}, "Vazio", chooser(file)), file);
  const auto check = readPdf(testkit::readFile(file));
  EXPECT_EQ(check.pages, 1);
  EXPECT_NE(check.text.find("Total de registros: 0"), std::string::npos) << check.text;

  // A folder in place of the file: the file system's error, nothing half-written.
  std::filesystem::create_directories(dir / "pasta.pdf" / "x");
  EXPECT_TRUE(testkit::failure([&] {
                PdvPdfService(store()).saveReport({"A"}, {{"1"}}, "Teste", chooser(dir / "pasta.pdf"));
              }).starts_with("Não foi possível salvar o PDF: "));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "pasta.pdf"));
}

// The proposed name (safeFileName): what a file name cannot hold replaced, a report's
// date kept whole.
TEST(SafeFileName, ReplacesWhatAFileNameCannotHoldAndKeepsTheRest) {
  // Each case pairs a name with its safe form. Slashes, backslashes and colons become dashes,
  // other characters a file name cannot hold and control characters become underscores, and
  // accented letters stay.
  const struct {
    const char* name;
    const char* safe;
  } cases[] = {
      {"relatorio_vendas.pdf", "relatorio_vendas.pdf"},
      {"relatorio_01/12/2026_-_31/12/2026_-_todas_as_vendas.pdf",
       "relatorio_01-12-2026_-_31-12-2026_-_todas_as_vendas.pdf"},
      {"C:\\pasta\\nota.pdf", "C--pasta-nota.pdf"},
      {"a*b?c\"d<e>f|g.pdf", "a_b_c_d_e_f_g.pdf"},
      {"linha\nnova\ttab\x7f.pdf", "linha_nova_tab_.pdf"},
      {"relatório_orçamentos_ação.pdf", "relatório_orçamentos_ação.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.name;
  // suggestedName lowers the title and adds underscores before safeFileName turns the date's
  // slashes into dashes.
  EXPECT_EQ(PdvPdfService::suggestedName("Vendas 01/12/2026 a 31/12/2026"),
            "relatorio_vendas_01-12-2026_a_31-12-2026.pdf");
}

}  // namespace
}  // namespace velmora
