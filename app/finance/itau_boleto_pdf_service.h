#pragma once
// ItauBoletoPdfService: the Itaú bank slip's machine forms (bank 341, wallets 109 and
// 110): the 44-digit barcode with the nosso-número DAC and the digitable line, and the
// check of the values the bank returned against the computed ones. Static, pure
// operations; the shared digit rules are BradescoBoletoPdfService's. Inputs are taken in
// their exact form (never reduced to digits).
//
// Free field: wallet (3), nosso número (8), nosso-número DAC (modulo 10 of agency,
// account, wallet and nosso número), agency (4), account (5), account DAC, "000".
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class ItauBoletoPdfService {
 public:
  // The general check digit (the same computation as the Bradesco slip's).
  static int mod11(std::string_view digits);
  // The due-date factor; out of range: the format error "Fator de vencimento inválido.".
  static int factor(std::chrono::year_month_day due);
  // The nosso-número DAC: modulo 10 of agency, account, wallet and nosso número.
  static int nossoNumeroDac(std::string_view agency, std::string_view account, std::string_view wallet,
                            std::string_view nossoNumero);

  // The 44-digit barcode. Agency of 4 digits, account of 5, account DAC of 1 equal to
  // modulo 10 of agency and account, nosso número of 8, wallet "109" or "110", value of 1
  // to 9,999,999,999 cents; otherwise the format error "Itaú: confira agência, conta,
  // DAC, carteira 109/110 e Nosso Número de oito dígitos.".
  static std::string barcode(std::string_view account, std::string_view accountDac, std::string_view agency,
                             int64_t valueCents, std::chrono::year_month_day due, std::string_view nossoNumero,
                             std::string_view wallet);

  // The digitable line of an Itaú barcode in reais ("3419" and 40 digits) whose general
  // check digit is right; otherwise the format error "Código de barras Itaú inválido.".
  static std::string line(std::string_view barcode);

  // The bank's own barcode and digitable line held against the computed ones (digits
  // only on both sides; an empty bank value is not compared). A difference: the state
  // error "Dados retornados pelo banco divergem. Não imprimir.".
  static void checkBankValues(std::string_view computedBarcode, std::string_view computedLine,
                              std::string_view bankBarcode, std::string_view bankLine);
};

}  // namespace velmora
