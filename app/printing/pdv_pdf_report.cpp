// PdvPdfService::saveReport: the A4 table report file.
#include <ctime>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/safe_file_name.h"
#include "app/common/text.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/store/local_store.h"
#include "app/common/json_fields.h"
#include "contract/atomic_file.h"

namespace velmora {

namespace {

}  // namespace

// Lowercases the title and turns blanks into underscores, then safeFileName replaces what a file
// name cannot hold. "Vendas 01/12/2026 a 31/12/2026" becomes
// "relatorio_vendas_01-12-2026_a_31-12-2026.pdf".
std::string PdvPdfService::suggestedName(const std::string& title) {
  std::string name = text::toLower(title);
  for (char& c : name)
    if (c == ' ') c = '_';
  return safeFileName("relatorio_" + name + ".pdf");
}

// Builds the report as one flowing body: brand line, company name, CNPJ with the time stamp, a
// rule, the title, the table and the row count. The flow breaks pages between elements and between
// table rows, repeating the table's heading row.
std::string PdvPdfService::reportPdf(const std::vector<std::string>& headers,
                                     const std::vector<std::vector<std::string>>& rows, const std::string& title,
                                     const std::string& generatedAt) {
  const Json company = _store.company();
  // A4 in points with 26-point margins on each side; the test reads pages of 595.28 x 841.89.
  const pdf::PageFormat a4{pdf::mm(210), pdf::mm(297), 26, 26, 26, 26};
  std::vector<pdf::ElementPtr> body;
  body.push_back(pdf::text("PDV VELMORA", {20, true, {}}));
  body.push_back(pdf::text(jsonFieldText(company, "name"), {12, false, {}}));
  body.push_back(
      pdf::text("CNPJ: " + jsonFieldText(company, "cnpj") + "  |  Gerado em: " + generatedAt, {12, false, {}}));
  body.push_back(pdf::rule(1, 4, 4));
  body.push_back(pdf::text(title, {16, true, {}}));
  body.push_back(pdf::gap(12));
  pdf::TableStyle style;
  style.text = {8, false, {}};
  style.headingBackground = pdf::Color::gray(0xEEEEEE);
  style.padX = 4;
  style.padY = 5;
  // Widths of 0 make every column flexible, so each column takes an equal share of the printable
  // width.
  body.push_back(pdf::table(std::vector<double>(headers.size(), 0), headers, rows, style));
  body.push_back(pdf::gap(15));
  body.push_back(pdf::text("Total de registros: " + std::to_string(rows.size()), {12, false, {}}));
  // The standard fonts are used, so the report does not depend on installed font files, and no
  // header or footer means a single layout pass.
  return pdf::flow(pdf::Theme::standard(), a4, body);
}

std::optional<std::filesystem::path> PdvPdfService::saveReport(const std::vector<std::string>& headers,
                                                               const std::vector<std::vector<std::string>>& rows,
                                                               const std::string& title,
                                                               const SaveFileChooser& chooseFile) {
  _store.company();  // no report without the company row
  // The stamp is taken before the dialog opens, so it shows when the save began rather than when
  // the user answered.
  const std::string generatedAt = localDateTimeText(_store.clock().now());
  const auto path = chooseFile(SaveFileRequest{"Salvar relatório em PDF", suggestedName(title), "PDF", "pdf"});
  // A cancelled dialog returns before the PDF is built, so nothing is written.
  if (!path) return std::nullopt;
  const std::string bytes = reportPdf(headers, rows, title, generatedAt);
  // The file is written in one step with mode 0644. An error text, such as the one for a folder at
  // the chosen path, becomes the user's message, and the path is left as it was.
  const std::string failure = contract::writeFileAtomically(*path, bytes, 0644);
  if (!failure.empty()) throwState("Não foi possível salvar o PDF: " + failure);
  return path;
}

}  // namespace velmora
