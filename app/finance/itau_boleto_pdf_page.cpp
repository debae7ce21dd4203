// The Itaú bank slip as a one-page A4 PDF: the payer's receipt and, below a divider, the
// compensation slip with the barcode, after the codes were checked against the bank's.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/money_text.h"
#include "app/finance/boleto_pdf_layout.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/finance/itau_boleto_pdf_service.h"
#include "app/printing/pdv_pdf_service.h"
#include "contract/text.h"

namespace velmora {

namespace {

using pdf::Field;

bool itauBlank(const std::string& value) { return contract::text::trim(value).empty(); }

bool holdsCpfOrCnpj(const std::string& value) {
  const size_t digits = contract::text::digitsOnly(value).size();
  return digits == 11 || digits == 14;
}

// `cell`: the caption (7 pt) above the value (9 pt), framed (0.35 pt), at least 34 pt high.
Field cell(const std::string& caption, const std::string& value, double flex = 1) {
  return Field{caption, value, flex, false, std::nullopt};
}

// `row`: cells side by side, aligned at their tops.
pdf::ElementPtr itauRow(std::vector<Field> cells) {
  pdf::FieldStyle style;
  style.captionSize = 7;
  style.captionColor = pdf::Color::gray(0x444444);
  style.valueSize = 9;
  style.rule = 0.35;
  style.minHeight = 34;
  style.maxLines = 0;
  style.padY = 3;
  return pdf::fieldRow(std::move(cells), style);
}

struct ItauTexts {
  std::string line, barcode;
  std::string ourNumber, agencyCode, amount, dueDate, documentDate, processingDate;
};

// `slip`: the blocks of one part of the page; the barcode only in the compensation part.
std::vector<pdf::ElementPtr> slip(const std::string& title, const ItauBoleto& b, const ItauTexts& t,
                                  bool compensation) {
  std::vector<pdf::ElementPtr> blocks;
  blocks.push_back(pdf::text(title, {9, false, {}}));
  blocks.push_back(pdf::gap(3));
  blocks.push_back(pdf::row({{42, pdf::text("ITAÚ", {15, true, {}})},
                             {44, pdf::text("341-7", {13, true, {}})},
                             {0, pdf::text(t.line, {10, true, {}}, pdf::Align::Right)}},
                            6, pdf::VAlign::Bottom));
  blocks.push_back(pdf::gap(4));
  blocks.push_back(pdf::stack({
      itauRow({cell("Local de pagamento", "Pagável em qualquer banco até o vencimento", 4),
               cell("Vencimento", t.dueDate)}),
      itauRow({cell("Beneficiário / CPF ou CNPJ",
                    b.beneficiaryName + " - " + b.beneficiaryDocument + "\n" + b.beneficiaryAddress, 4),
               cell("Agência / código beneficiário", t.agencyCode)}),
      itauRow({cell("Data documento", t.documentDate), cell("Nº documento", b.documentNumber),
               cell("Espécie doc.", "DM"), cell("Aceite", "N"), cell("Nosso Número", t.ourNumber, 2)}),
      itauRow({cell("Carteira", b.wallet), cell("Moeda", "R$"), cell("Data processamento", t.processingDate),
               cell("Valor documento", t.amount, 2)}),
      itauRow({cell("Instruções do beneficiário", "Em caso de dúvida, contate o beneficiário.", 3),
               cell("Desconto/abatimento", ""), cell("Juros/multa", "")}),
      itauRow({cell("Pagador / CPF ou CNPJ", b.payerName + " - " + b.payerDocument + "\n" + b.payerAddress, 4),
               cell("Valor cobrado", "")}),
  }));
  if (compensation) {
    blocks.push_back(pdf::gap(8));
    blocks.push_back(pdf::row({{pdf::mm(103), pdf::interleaved2of5(t.barcode, pdf::mm(103), pdf::mm(13))}, {0, {}}}));
  }
  blocks.push_back(pdf::paragraph({{"Autenticação mecânica", {8, false, {}}}}, pdf::Align::Right, 3, 0));
  return blocks;
}

}  // namespace

std::string ItauBoletoPdfService::amount(int64_t cents) { return reais(cents); }

std::string ItauBoletoPdfService::generate(const ItauBoleto& b, const Clock& clock) {
  // 1: one message for every missing text and either document that is no CPF or CNPJ.
  if (itauBlank(b.beneficiaryName) || itauBlank(b.beneficiaryAddress) || itauBlank(b.payerName) ||
      itauBlank(b.payerAddress) || itauBlank(b.documentNumber) || !holdsCpfOrCnpj(b.beneficiaryDocument) ||
      !holdsCpfOrCnpj(b.payerDocument))
    throwInput("Dados do beneficiário/pagador incompletos.");

  // 2, 3: the codes, held against the bank's (an empty value of the bank is not compared).
  ItauTexts t;
  t.barcode = barcode(b.account, b.accountDac, b.agency, b.valueCents, b.dueDate, b.ourNumber, b.wallet);
  t.line = line(t.barcode);
  checkBankValues(t.barcode, t.line, b.bankBarcode, b.bankLine);

  // 4: the derived texts and the page.
  t.ourNumber = b.wallet + "/" + b.ourNumber + "-" + std::to_string(nossoNumeroDac(b.agency, b.account, b.wallet, b.ourNumber));
  t.agencyCode = b.agency + "/" + b.account + "-" + b.accountDac;
  t.amount = amount(b.valueCents);
  t.dueDate = BradescoBoletoPdfService::data(b.dueDate);
  t.documentDate = BradescoBoletoPdfService::data(b.documentDate);
  t.processingDate = BradescoBoletoPdfService::data(localCalendarDay(clock.now()));

  std::vector<pdf::ElementPtr> body = slip("Recibo do pagador", b, t, false);
  body.push_back(pdf::rule(0.6, 12, 12, pdf::Color::gray(0x777777)));
  for (auto& block : slip("Ficha de compensação", b, t, true)) body.push_back(std::move(block));
  const pdf::PageFormat a4{595.28, 841.89, 24, 24, 24, 24};
  // Values have no line limit: texts so long that the compensation part would run off
  // the page (and lose its barcode) are refused rather than printed cut.
  pdf::Writer measure(pdf::Theme::standard());
  double contentHeight = 0;
  for (const auto& block : body) contentHeight += block->height(measure, a4.printableWidth());
  if (contentHeight > a4.printableHeight())
    throwInput("Textos do boleto Itaú longos demais para uma página. Encurte nomes e endereços.");
  return pdf::singlePage(pdf::Theme::standard(), a4, body);
}

}  // namespace velmora
