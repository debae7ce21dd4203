#pragma once
// ItauBoletoPdfService: the Itaú bank slip's machine forms (bank 341, wallets 109 and
// 110): the 44-digit barcode with the nosso-número DAC and the digitable line, and the
// check of the values the bank returned against the computed ones. Static, pure
// operations; the shared digit rules are BradescoBoletoPdfService's. `generate` draws the
// slip itself as an A4 PDF (itau_boleto_pdf_page.cpp). Inputs are taken in
// their exact form (never reduced to digits).
//
// Free field: wallet (3), nosso número (8), nosso-número DAC (modulo 10 of agency,
// account, wallet and nosso número), agency (4), account (5), account DAC, "000".
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/clock.h"

namespace velmora {

// The inputs of one Itaú slip (generate), as the NF-e billing dialog fills them. Texts
// are UTF-8; the bank's barcode and line as the bank returned them (may be empty).
struct ItauBoleto {
  std::string account;       // exactly 5 digits
  std::string accountDac;    // 1 digit, modulo 10 of agency and account
  std::string agency;        // exactly 4 digits
  std::string bankBarcode;   // compared by its digits when not empty
  std::string bankLine;      // compared by its digits when not empty
  std::string beneficiaryName;
  std::string beneficiaryAddress;
  std::string beneficiaryDocument;  // 11 or 14 digits among its characters; shown as given
  int64_t valueCents = 0;
  std::string documentNumber;
  std::chrono::year_month_day dueDate{};
  std::chrono::year_month_day documentDate{};
  std::string ourNumber;  // nosso número, exactly 8 digits
  std::string payerName;
  std::string payerAddress;
  std::string payerDocument;  // 11 or 14 digits among its characters; shown as given
  std::string wallet;         // "109" or "110"
};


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

  // One Itaú slip as a one-page A4 PDF (the payer's receipt and the compensation slip,
  // which alone carries the barcode); the document's bytes. In order: the format error
  // "Dados do beneficiário/pagador incompletos.", barcode's and line's refusals, then the
  // state error "Dados retornados pelo banco divergem. Não imprimir." when the bank's
  // barcode or line (either, when given) differs from the computed one. Nothing is drawn
  // before every check passed. The processing date is the local day of `clock` when drawn.
  static std::string generate(const ItauBoleto& boleto, const Clock& clock);
  // The amount as the slip prints it, without thousands separators: R$ 1234567,89
  // (`reais`, app/common/money_text.h).
  static std::string amount(int64_t cents);
};

}  // namespace velmora
