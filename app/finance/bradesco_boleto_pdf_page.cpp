// The Bradesco bank slip as a one-page A4 PDF: the payer's receipt above the cut line,
// the compensation slip below it, drawn on the PDF layer with the standard Helvetica fonts.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/money_text.h"
#include "app/finance/boleto_pdf_layout.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/platform/executable.h"
#include "app/printing/pdv_pdf_service.h"
#include "contract/text.h"

namespace velmora {

namespace {

using pdf::Field;

// These colours are for the rules, the captions, and the warning's text, frame and ground.
const pdf::Color kBradescoGrey = pdf::Color::gray(0x8A8A8A);
const pdf::Color kBradescoCaption = pdf::Color::gray(0x555555);
const pdf::Color kBradescoRed = pdf::Color::gray(0xE5173F);
const pdf::Color kBradescoPaleRed = pdf::Color::gray(0xFFF1F3);

// This text is printed in the instructions cell when the slip's own instructions are blank.
constexpr const char* kDefaultInstructions =
    "Apos o vencimento, consultar as condicoes de pagamento com o beneficiario.";
// This text is shown in a box at the end of the page, only when the slip is not registered.
constexpr const char* kNotRegisteredWarning =
    "DOCUMENTO PARA HOMOLOGACAO / REGISTRO AINDA NAO CONFIRMADO PELO BANCO. NAO DISPONIBILIZAR PARA PAGAMENTO.";

// A value made only of spaces, tabs or line breaks counts as blank, the same as an empty one.
bool slipBlank(const std::string& value) { return contract::text::trim(value).empty(); }

// Pads with zeros on the left up to `width` and keeps longer input whole. "9" to width 2 gives
// "09", and "123" to width 11 gives "00000000123".
std::string slipZeroFilled(std::string digits, size_t width) {
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// `_campo`: a field cell; value at 9.3 pt unless `tamanho` says otherwise.
Field _campo(const std::string& legenda, const std::string& valor, double peso, bool destaque = false,
            double tamanho = 9.3) {
  return Field{legenda, valor, peso, destaque, tamanho};
}

// `_linha`: a row of cells aligned at their tops.
pdf::ElementPtr _linha(std::vector<Field> campos) {
  // Every row of both sections uses this one style, so the receipt and the compensation slip share
  // caption size, rule weight and minimum height. The 9.3-point value size matches the _campo
  // default.
  pdf::FieldStyle style;
  style.captionSize = 6.8;
  style.captionColor = kBradescoCaption;
  style.valueSize = 9.3;
  style.rule = 0.5;
  style.ruleColor = kBradescoGrey;
  style.minHeight = 31;
  style.maxLines = 2;
  style.padX = 2.5;
  return pdf::fieldRow(std::move(campos), style);
}

// The three values are the size, the bold flag and a colour, which is left at its default here.
pdf::TextStyle slipRegular(double size) { return {size, false, {}}; }
pdf::TextStyle slipBold(double size) { return {size, true, {}}; }

}  // namespace

// Forwards to the shared money formatter, so 15050 cents prints as "R$ 150,50".
std::string BradescoBoletoPdfService::moeda(int64_t cents) { return velmora::moeda(cents); }

// The logo is found under assets/branding in the folder of the running executable, not in the
// working folder.
std::filesystem::path BradescoBoletoPdfService::logoFile() {
  return platform::executableFolder() / "assets" / "branding" / "bradesco_logo.svg";
}

// This overload uses the shipped logo. The two-argument form lets a caller supply another file.
std::string BradescoBoletoPdfService::gerarBoleto(const BradescoBoleto& boleto) {
  return gerarBoleto(boleto, logoFile());
}

// All argument checks run before the logo file is read, and the logo is read before any element is
// built. The checks come in this order: blank texts, then the payer's digit count, then the bank
// data and due date checked inside barras.
std::string BradescoBoletoPdfService::gerarBoleto(const BradescoBoleto& b, const std::filesystem::path& logoPath) {
  // 1, 2: the required texts, then the payer's document (the beneficiary's is not counted).
  if (slipBlank(b.beneficiario) || slipBlank(b.cnpjBeneficiario) || slipBlank(b.pagador) || slipBlank(b.cpfCnpjPagador) ||
      slipBlank(b.enderecoPagador) || slipBlank(b.numeroDocumento))
    throwArgument("Preencha beneficiario, pagador, CPF/CNPJ, endereco e numero do documento.");
  // Only digits are counted, so "123.456.789-09" has 11 and passes. Any count other than 11 or 14,
  // such as 12 or 13, is refused.
  const size_t payerDigits = digitos(b.cpfCnpjPagador).size();
  if (payerDigits != 11 && payerDigits != 14) throwArgument("CPF/CNPJ do pagador invalido.");

  // 3, 4: the document number's last 10 characters; the codes from the zero-filled wallet
  // and nosso número, so empty ones become zeros.
  const std::string numeroDocumento = boleto_pdf::lastCharacters(b.numeroDocumento, 10);
  // The wallet and nosso número are zero-filled before barras and dvNossoNumero see them. An empty
  // wallet therefore becomes "00" and an empty nosso número eleven zeros, and both pass the length
  // checks.
  const std::string carteira = slipZeroFilled(digitos(b.carteira), 2);
  const std::string nossoNumero = slipZeroFilled(digitos(b.nossoNumero), 11);
  // barras refuses a missing agency or account, a value outside 1..9999999999 cents, or a due date
  // outside the factor range.
  const std::string codigoBarras = barras(b.agencia, carteira, b.valorCentavos, b.conta, nossoNumero, b.vencimento);
  const std::string linhaDigitavel = linha(codigoBarras);
  // The check digit is 0 to 9 or "P". For wallet 09 and nosso número 123 it is 9.
  const std::string dv = dvNossoNumero(carteira, nossoNumero);

  // 5: the logo, read before anything is drawn.
  const pdf::SvgPicture logo = pdf::SvgPicture::readFile(logoPath);

  // 6: the derived texts and the page.
  const std::string agenciaConta =
      slipZeroFilled(digitos(b.agencia), 4) + "/" + slipZeroFilled(digitos(b.conta), 7) + "-" + b.digitoConta;
  // This reads as wallet / nosso número-digit, for example "09 / 00000000123-9". The
  // agency/account text above reads "1234/0012345-6" for agency 1234, account 12345 and digit 6,
  // with the account digit copied as given.
  const std::string carteiraNossoNumero = carteira + " / " + nossoNumero + "-" + dv;
  const std::string valor = moeda(b.valorCentavos);
  // Both dates print as a two-digit day and month and a four-digit year. The document date also
  // fills the Data Processamento cell.
  const std::string vencimento = data(b.vencimento);
  const std::string dataDocumento = data(b.dataDocumento);
  // Instructions made only of whitespace are replaced by the default text. Otherwise they print as
  // supplied.
  const std::string instrucoes = slipBlank(b.instrucoes) ? kDefaultInstructions : b.instrucoes;

  // Elements stack top to bottom in push order: header, receipt, cut line, compensation slip,
  // barcode row and, when the slip is unregistered, the warning.
  std::vector<pdf::ElementPtr> body;
  // Header.
  body.push_back(pdf::row({{130, pdf::svg(logo, 130, 27)},
                           {0, pdf::stack({pdf::text("RECIBO DO PAGADOR", slipBold(10.5), pdf::Align::Right),
                                                  pdf::text("Boleto de cobranca registrada | Bradesco 237-2",
                                                            slipRegular(7.4), pdf::Align::Right)})}},
                          10, pdf::VAlign::Middle));
  body.push_back(pdf::gap(8));
  // The payer's receipt.
  body.push_back(pdf::stack(
      {_linha({_campo("Beneficiario", b.beneficiario, 4), _campo("CNPJ do beneficiario", b.cnpjBeneficiario, 2)}),
       _linha({_campo("Endereco do beneficiario", b.enderecoBeneficiario, 5, false, 8.5),
              _campo("Agencia / Conta", agenciaConta, 2)}),
       _linha({_campo("Pagador", b.pagador, 4), _campo("CPF / CNPJ do pagador", b.cpfCnpjPagador, 2)}),
       _linha({_campo("Carteira / Nosso Numero", carteiraNossoNumero, 3),
              _campo("Numero do Documento", numeroDocumento, 2), _campo("Vencimento", vencimento, 2, true),
              _campo("Valor do Documento", valor, 2, true)})},
      0.5, kBradescoGrey));
  body.push_back(pdf::paragraph({{"Informacoes do pagamento e autenticacao no recibo do pagador.", slipRegular(7)}},
                                pdf::Align::Left, 4, 0));
  // The cut line.
  body.push_back(pdf::gap(14));
  // The cut line separates the payer's receipt from the compensation slip, with a 14-point gap on
  // each side.
  body.push_back(boleto_pdf::cutLine("CORTE AQUI", {7, false, kBradescoCaption}, 0.5, kBradescoGrey));
  body.push_back(pdf::gap(14));
  // The compensation slip.
  body.push_back(pdf::row({{101, pdf::svg(logo, 101, 24)},
                           {46, boleto_pdf::boxedText("237-2", slipBold(12.5), 1, 4)},
                           {0, pdf::text(linhaDigitavel, slipBold(10.3), pdf::Align::Right)}},
                          10, pdf::VAlign::Middle));
  // Under the compensation header, which has the smaller logo, the boxed bank code and the line
  // digitável on the right, the bank's field grid follows.
  body.push_back(pdf::gap(6));
  // Several cells repeat receipt values: the due date, agency and account, wallet and nosso
  // número, and the amount. Uso do Banco, Quantidade and Valor are printed with empty values.
  body.push_back(pdf::stack(
      {_linha({_campo("Local de Pagamento", "Pagavel preferencialmente na rede Bradesco ou Bradesco Expresso", 5, false,
                    8.6),
              _campo("Vencimento", vencimento, 2, true)}),
       _linha({_campo("Beneficiario / CNPJ", b.beneficiario + " - " + b.cnpjBeneficiario, 5),
              _campo("Agencia / Codigo Beneficiario", agenciaConta, 2)}),
       _linha({_campo("Data do Documento", dataDocumento, 2), _campo("Numero do Documento", numeroDocumento, 3),
              _campo("Especie Doc.", b.especie, 1), _campo("Aceite", b.aceite, 1),
              _campo("Data Processamento", dataDocumento, 2),
              _campo("Carteira / Nosso Numero", carteiraNossoNumero, 3, false, 8.4)}),
       _linha({_campo("Uso do Banco", "", 2), _campo("Carteira", carteira, 1), _campo("Moeda", "R$", 1),
              _campo("Quantidade", "", 2), _campo("Valor", "", 2), _campo("(=) Valor do Documento", valor, 3, true)}),
       _linha({_campo("Instrucoes (de responsabilidade do beneficiario)", instrucoes, 5, false, 8.2),
              _campo("(-) Descontos / (+) Acrescimos", "Conforme instrucoes", 2)}),
       _linha({_campo("Pagador / CPF ou CNPJ", b.pagador + " - " + b.cpfCnpjPagador, 5),
              _campo("(=) Valor Cobrado", valor, 2, true)}),
       _linha({_campo("Endereco do Pagador", b.enderecoPagador, 1, false, 8.3)})},
      0.5, kBradescoGrey));
  body.push_back(pdf::gap(10));
  // The 44-digit code is drawn as Interleaved 2 of 5 bars, 351 by 66 points, with no digits
  // printed under them. The line digitável above carries the readable form.
  body.push_back(pdf::row({{351, pdf::interleaved2of5(codigoBarras, 351, 66)},
                           {0, pdf::stack({pdf::text("FICHA DE COMPENSACAO", slipBold(8.5), pdf::Align::Right),
                                                  pdf::text("Autenticacao mecanica", slipRegular(7), pdf::Align::Right)})}},
                          10, pdf::VAlign::Bottom));
  // The warning box is pushed last, so on unregistered slips it ends the page.
  if (!b.registrado) {
    body.push_back(pdf::gap(14));
    body.push_back(boleto_pdf::noticeBox(kNotRegisteredWarning, {8.4, true, kBradescoRed}, 0.8, kBradescoRed,
                                         kBradescoPaleRed, 7));
  }
  // A4 in points, 595.28 by 841.89, which the tests read back from the PDF.
  const pdf::PageFormat a4{595.28, 841.89, 26, 25, 26, 26};
  return pdf::singlePage(pdf::Theme::standard(), a4, body);
}

}  // namespace velmora
