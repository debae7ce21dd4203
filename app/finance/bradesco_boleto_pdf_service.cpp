/*
 * Computes the codes of a Bradesco slip from its bank data, and formats the digits and dates the
 * page prints. barras builds the 44-digit code from zero-filled fields, the due-date factor and a
 * modulo-11 check digit. linha turns a checked code into the printed line, adding modulo-10
 * digits. dvNossoNumero gives the nosso número check digit separately. Each failure is raised as
 * an argument error before any text is returned.
 */
#include "app/finance/bradesco_boleto_pdf_service.h"

#include <cstdio>

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

using namespace std::chrono;

// `digits` zero-filled on the left to `width` (never shortened).
std::string zeroFilled(std::string digits, size_t width) {
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string numberText(int64_t value, size_t width) { return zeroFilled(std::to_string(value), width); }

// The whole of `text` is 1 to `most` characters.
bool lengthWithin(const std::string& text, size_t most) { return !text.empty() && text.size() <= most; }

}  // namespace

std::string BradescoBoletoPdfService::digitos(std::string_view text) { return text::digitsOnly(text); }

std::string BradescoBoletoPdfService::data(year_month_day date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return buffer;
}

int BradescoBoletoPdfService::_mod10(std::string_view digits) {
  int sum = 0, weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // Weights 2 and 1 alternate from the rightmost digit, and a two-digit product adds its own
    // digits. For 237912340 the sum is 35, which gives 5.
    const int product = (*it - '0') * weight;
    sum += product / 10 + product % 10;
    weight = weight == 2 ? 1 : 2;
  }
  return (10 - sum % 10) % 10;
}

int BradescoBoletoPdfService::_mod11(std::string_view digits) {
  int sum = 0, weight = 2;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    sum += (*it - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  // When d falls outside 2..9, meaning a remainder of 0, 1 or 10, the result is 1. The barcode's
  // check digit is therefore never 0.
  const int d = 11 - sum % 11;
  return d < 2 || d > 9 ? 1 : d;
}

std::string BradescoBoletoPdfService::dvNossoNumero(std::string_view wallet, std::string_view nossoNumero) {
  const std::string w = zeroFilled(digitos(wallet), 2);
  const std::string n = zeroFilled(digitos(nossoNumero), 11);
  // After zero-filling, only overlong input can fail this check: more than 2 wallet digits or more
  // than 11 nosso número digits.
  if (w.size() > 2 || n.size() > 11) throwArgument("Carteira ou Nosso Numero invalido.");
  const std::string all = w + n;
  int sum = 0, weight = 2;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    sum += (*it - '0') * weight;
    // The weights cycle from 2 to 7, starting at the rightmost digit.
    weight = weight == 7 ? 2 : weight + 1;
  }
  // For wallet 09 and nosso número 123 the sum is 79, the remainder 2 and the digit 9. A remainder
  // of 0 gives "0" and a remainder of 1 gives "P".
  const int r = sum % 11;
  if (r == 0) return "0";
  if (r == 1) return "P";
  return std::string(1, static_cast<char>('0' + 11 - r));
}

int BradescoBoletoPdfService::factorOrZero(year_month_day due) {
  if (!due.ok()) return 0;
  constexpr sys_days kBase{1997y / October / 7};
  constexpr sys_days kRestart{2025y / February / 22};
  const sys_days day{due};
  // Before the restart day the factor counts days since the base day. From the restart day on, the
  // count begins again at 1000, so 16 days after the restart day gives 1016.
  const long long factor = day < kRestart ? (day - kBase).count() : 1000 + (day - kRestart).count();
  // A factor outside 1000..9999, or an invalid date, gives 0. fator turns that 0 into an argument
  // error.
  return factor >= 1000 && factor <= 9999 ? static_cast<int>(factor) : 0;
}

int BradescoBoletoPdfService::fator(year_month_day due) {
  const int factor = factorOrZero(due);
  if (factor == 0) throwArgument("Fator de vencimento fora da faixa permitida.");
  return factor;
}

std::string BradescoBoletoPdfService::barras(std::string_view agency, std::string_view wallet, int64_t valueCents,
                                             std::string_view account, std::string_view nossoNumero,
                                             year_month_day due) {
  const std::string a = digitos(agency), w = digitos(wallet), n = digitos(nossoNumero), c = digitos(account);
  // After non-digits are dropped, each part must have from one digit up to its field width. The
  // value must be positive and fit in 10 digits.
  if (!lengthWithin(a, 4) || !lengthWithin(w, 2) || !lengthWithin(n, 11) || !lengthWithin(c, 7) || valueCents <= 0 ||
      valueCents > 9999999999LL)
    throwArgument("Dados bancarios incompletos para o boleto Bradesco.");
  // The 25-digit free field holds the agency in 4 digits, the wallet in 2, the nosso número in 11,
  // the account in 7 and a closing 0.
  const std::string freeField = zeroFilled(a, 4) + zeroFilled(w, 2) + zeroFilled(n, 11) + zeroFilled(c, 7) + "0";
  const std::string body = "2379" + numberText(fator(due), 4) + numberText(valueCents, 10) + freeField;
  // The modulo-11 digit over the other 43 digits is inserted at position 4, which makes 44 digits.
  return body.substr(0, 4) + std::to_string(_mod11(body)) + body.substr(4);
}

std::string BradescoBoletoPdfService::lineOf(std::string_view code) {
  const std::string b(code);
  // Group 1 is the first four digits plus code digits 19..23, and groups 2 and 3 are the next
  // twenty. Each group gets a modulo-10 digit. The code's check digit follows, then digits 5..18,
  // which hold the factor and the value.
  const std::string g1 = b.substr(0, 4) + b.substr(19, 5);
  const std::string g2 = b.substr(24, 10);
  const std::string g3 = b.substr(34, 10);
  return g1.substr(0, 5) + "." + g1.substr(5) + std::to_string(_mod10(g1)) + " " + g2.substr(0, 5) + "." +
         g2.substr(5) + std::to_string(_mod10(g2)) + " " + g3.substr(0, 5) + "." + g3.substr(5) +
         std::to_string(_mod10(g3)) + " " + b.substr(4, 1) + " " + b.substr(5, 14);
}

std::string BradescoBoletoPdfService::linha(std::string_view barcode) {
  // A code that is not exactly 44 digits is refused before lineOf indexes into it.
  if (barcode.size() != 44 || !text::isAllDigits(barcode)) throwArgument("Codigo de barras deve ter 44 digitos.");
  return lineOf(barcode);
}

}  // namespace velmora
