#pragma once
// Money text of the workspace: the one display form of an amount in cents
// ("R$ 1234,56": two decimals, decimal comma, no thousands separator) and the
// readers of amounts typed by the operator. No reader uses strtod-like functions:
// the text is checked against the decimal syntax first, so hex, "inf" and "nan"
// spellings never become numbers.
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// "R$ " and the amount in reais, e.g. R$ 0,05, R$ -1,50, R$ 9999999,99.
std::string reais(int64_t cents);
// The same amount without "R$ " (price fields and labels): 0,05, -1,50, 9999999,99.
std::string reaisWithoutSymbol(int64_t cents);
// The printed bank-slip form: "R$ ", the whole reais with a "." before every group of
// three digits counted from the right, ",", the cents as two digits: R$ 1.234.567,89,
// R$ 0,05, R$ -1.000,00.
std::string moeda(int64_t cents);
// An amount already in reais (a fiscal document's value) as "R$ " and two decimals,
// rounded as contract::fixedText does: R$ 10,50.
std::string reaisOfReal(double reais);
// The same without "R$ " (the A4 DANFE NF-e's figures): 10,50, 1234,00.
std::string reaisOfRealWithoutSymbol(double reais);
// Cents that may hold a fraction (a record's real): "R$ " and cents / 100 to two decimals,
// the exact binary value of the quotient rounded half away from zero (0.5 gives R$ 0,01,
// 1.5 gives R$ 0,01 as 0.015 is stored just below the half). Callers give finite values.
std::string reaisOfFractionalCents(double cents);

// The lenient reader of the cash and product dialogs: unreadable text is 0; a comma
// makes full stops thousands separators. Fails (input error) only for a number that is
// not finite ("NaN", "Infinity", 1e400).
int64_t parseMoney(const std::string& text);

// The blind closing's counted-amount reader: full stops are always dropped and a comma
// is the decimal separator. No value for unreadable, non-finite or negative text.
std::optional<int64_t> parseCountedMoney(const std::string& text);

namespace money_text {
// Steps shared by the lenient and the strict reader: outer white space trimmed, every
// "R$" and space removed, and with a comma present full stops dropped and the comma
// turned into the decimal point.
std::string normalizeTyped(const std::string& text);
}  // namespace money_text

}  // namespace velmora
