/*
 * Computes the Itaú slip's 44-digit barcode and digitable line, and compares the bank's returned
 * values against them. It reuses the Bradesco service's modulo-10, modulo-11, due-factor and
 * line-formatting routines. barcode validates every input, builds a 43-digit body and inserts the
 * general check digit. line checks that digit again before formatting. All functions are static
 * and keep no state.
 */
#include "app/finance/itau_boleto_pdf_service.h"

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/finance/bradesco_boleto_pdf_service.h"

namespace velmora {

namespace {

using Bradesco = BradescoBoletoPdfService;

// Both the length and the all-digits test must hold, so "12a4" fails for count 4 even though its
// length matches.
bool exactDigits(std::string_view value, size_t count) { return value.size() == count && text::isAllDigits(value); }

// Pads with leading zeros, so (42, 4) gives "0042". A value already as wide as `width` or wider
// comes back unchanged.
std::string paddedNumber(int64_t value, size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

int ItauBoletoPdfService::mod11(std::string_view digits) { return Bradesco::_mod11(digits); }

int ItauBoletoPdfService::factor(std::chrono::year_month_day due) {
  // A zero from factorOrZero marks a due date outside the factor's range and is turned into the
  // input error.
  const int value = Bradesco::factorOrZero(due);
  if (value == 0) throwInput("Fator de vencimento inválido.");
  return value;
}

int ItauBoletoPdfService::nossoNumeroDac(std::string_view agency, std::string_view account, std::string_view wallet,
                                         std::string_view nossoNumero) {
  return Bradesco::_mod10(std::string(agency) + std::string(account) + std::string(wallet) + std::string(nossoNumero));
}

std::string ItauBoletoPdfService::barcode(std::string_view account, std::string_view accountDac,
                                          std::string_view agency, int64_t valueCents, std::chrono::year_month_day due,
                                          std::string_view nossoNumero, std::string_view wallet) {
  // Besides the shape checks, the account DAC digit must equal modulo 10 of the agency text
  // followed by the account text.
  if (!exactDigits(agency, 4) || !exactDigits(account, 5) || !exactDigits(accountDac, 1) ||
      !exactDigits(nossoNumero, 8) || (wallet != "109" && wallet != "110") || valueCents < 1 ||
      valueCents > 9999999999LL || accountDac[0] - '0' != Bradesco::_mod10(std::string(agency) + std::string(account)))
    throwInput("Itaú: confira agência, conta, DAC, carteira 109/110 e Nosso Número de oito dígitos.");
  // The free field is 3 + 8 + 1 + 4 + 5 + 1 + 3 = 25 digits, so the body becomes 4 + 4 + 10 + 25 =
  // 43 digits.
  const std::string freeField = std::string(wallet) + std::string(nossoNumero) +
                                std::to_string(nossoNumeroDac(agency, account, wallet, nossoNumero)) +
                                std::string(agency) + std::string(account) + std::string(accountDac) + "000";
  const std::string body = "3419" + paddedNumber(factor(due), 4) + paddedNumber(valueCents, 10) + freeField;
  // The check digit is computed over the 43-digit body and inserted at index 4, which makes the
  // 44-digit barcode.
  return body.substr(0, 4) + std::to_string(mod11(body)) + body.substr(4);
}

std::string ItauBoletoPdfService::line(std::string_view code) {
  // The general digit at index 4 is recomputed over the other 43 digits and must match.
  if (code.size() != 44 || code.substr(0, 4) != "3419" || !text::isAllDigits(code) ||
      code[4] - '0' != mod11(std::string(code.substr(0, 4)) + std::string(code.substr(5))))
    throwInput("Código de barras Itaú inválido.");
  return Bradesco::lineOf(code);
}

void ItauBoletoPdfService::checkBankValues(std::string_view computedBarcode, std::string_view computedLine,
                                           std::string_view bankBarcode, std::string_view bankLine) {
  // The computed barcode is compared as given. The line is reduced to digits on both sides, so
  // separators in either line are ignored.
  const bool barcodeDiffers = !bankBarcode.empty() && text::digitsOnly(bankBarcode) != computedBarcode;
  const bool lineDiffers = !bankLine.empty() && text::digitsOnly(bankLine) != text::digitsOnly(computedLine);
  if (barcodeDiffers || lineDiffers) throwState("Dados retornados pelo banco divergem. Não imprimir.");
}

}  // namespace velmora
