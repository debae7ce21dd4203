#pragma once
// BradescoBoletoPdfService: the Bradesco bank slip's machine forms (bank 237): the
// 44-digit barcode, the 47-digit digitable line, their check digits, the due-date factor
// and the nosso-número check digit; with the two text helpers the slips share. Static,
// pure operations: a refused input raises AppError (kind and message per operation).
// `gerarBoleto` draws the slip itself as an A4 PDF (bradesco_boleto_pdf_page.cpp).
//
// Barcode: bank "237", currency 9, the general check digit, the factor (4), the value in
// cents (10) and the free field: agency (4), wallet (2), nosso número (11), account
// without its check digit (7), "0".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The inputs of one Bradesco slip (gerarBoleto), as the CNAB page fills them from the ERP
// records. Texts are UTF-8.
struct BradescoBoleto {
  std::string aceite;
  std::string agencia;
  std::string beneficiario;  // name; required
  std::string carteira;
  int64_t valorCentavos = 0;
  std::string cnpjBeneficiario;  // required; shown as given
  std::string conta;
  std::string digitoConta;     // shown as given after the account
  std::string cpfCnpjPagador;  // required, 11 or 14 digits; shown as given
  std::chrono::year_month_day dataDocumento{};
  std::string enderecoBeneficiario;
  std::string enderecoPagador;  // required
  std::string especie;
  std::string instrucoes;  // blank: the default sentence
  std::string nossoNumero;
  std::string numeroDocumento;  // required; its last 10 characters are shown
  std::string pagador;          // name; required
  bool registrado = false;      // false adds the warning box
  std::chrono::year_month_day vencimento{};
};


class BradescoBoletoPdfService {
 public:
  // The ASCII digits of `text`, in order (may be empty).
  static std::string digitos(std::string_view text);
  // The date as "dd/mm/yyyy" from its own calendar fields.
  static std::string data(std::chrono::year_month_day date);

  // Modulo 10 of a digit string: weights 2, 1, 2, ... from the right, the digits of each
  // product summed; (10 - sum mod 10) mod 10.
  static int _mod10(std::string_view digits);
  // The general check digit: weights 2 to 9 repeating from the right; 11 - sum mod 11,
  // with 1 in place of 0, 10 and 11.
  static int _mod11(std::string_view digits);

  // The nosso-número check digit, "0" to "9" or "P", over the wallet (zero-filled to 2)
  // and the nosso número (to 11), both reduced to digits. Longer values: the argument
  // error "Carteira ou Nosso Numero invalido.".
  static std::string dvNossoNumero(std::string_view wallet, std::string_view nossoNumero);

  // The due-date factor of the day, 1000 to 9999: days since 7 October 1997 up to
  // 21 February 2025, then 1000 plus the days since 22 February 2025. Out of range: the
  // argument error "Fator de vencimento fora da faixa permitida.".
  static int fator(std::chrono::year_month_day due);

  // The 44-digit barcode. Agency (1 to 4 digits), wallet (1 to 2), nosso número (1 to 11)
  // and account (1 to 7) are reduced to their digits first; any of them empty or too
  // long, or a value outside 1 to 9,999,999,999 cents: the argument error "Dados
  // bancarios incompletos para o boleto Bradesco."; then the factor's own refusal.
  static std::string barras(std::string_view agency, std::string_view wallet, int64_t valueCents,
                            std::string_view account, std::string_view nossoNumero, std::chrono::year_month_day due);

  // The digitable line of any 44-digit barcode (the general check digit is copied, not
  // checked): "23791.23405 90000.000019 23001.234501 7 10160000015050". Not exactly 44
  // digits: the argument error "Codigo de barras deve ter 44 digitos.".
  static std::string linha(std::string_view barcode);

  // The due-date factor without its refusal: nothing outside 1000 to 9999. Shared with
  // the Itaú slip, which refuses with its own message.
  static int factorOrZero(std::chrono::year_month_day due);
  // The digitable line of 44 digits the caller has checked.
  static std::string lineOf(std::string_view barcode);

  // One Bradesco slip as a one-page A4 PDF (the payer's receipt, the cut line, the
  // compensation slip with the digitable line and the barcode; the warning box when not
  // registered); the document's bytes. In order: the argument errors "Preencha
  // beneficiario, pagador, CPF/CNPJ, endereco e numero do documento." and "CPF/CNPJ do
  // pagador invalido.", then barras' and dvNossoNumero's refusals, then the logo's reader
  // errors (the file unreadable, or markup outside the SVG the PDF layer reads). Nothing is
  // drawn before every check passed. The logo is `logoFile()` unless one is given.
  static std::string gerarBoleto(const BradescoBoleto& boleto);
  static std::string gerarBoleto(const BradescoBoleto& boleto, const std::filesystem::path& logoFile);
  // The logo shipped with the app: assets/branding/bradesco_logo.svg beside the program.
  static std::filesystem::path logoFile();
  // The amount as the slip prints it, thousands grouped: R$ 1.234.567,89 (`moeda`,
  // app/common/money_text.h).
  static std::string moeda(int64_t cents);
};

}  // namespace velmora
