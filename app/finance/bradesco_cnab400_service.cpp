/*
 * Writes the Bradesco CNAB 400 remittance file and reads the bank's CNAB 400 return file. `gerar`
 * checks the account, payer and slip records, and refuses the whole file on the first bad value.
 * It then writes a header, one detail record per slip and a trailer, each 400 characters, joined
 * by CRLF. Every field goes through `set`, which zero-fills numbers, upper-cases text and turns it
 * into plain ASCII. The finished text is checked again line by line and then by `validarConteudo`.
 * On the return side, `exigirHeader` checks that the file opens with a header, and `lerRetorno`
 * turns each detail record into an event read by character position.
 */
#include "app/finance/bradesco_cnab400_service.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "contract/cents.h"

namespace velmora {

namespace {

using namespace std::chrono;

// Every record is exactly this wide, and the record's sequence number sits in positions 395 to
// 400.
constexpr int kLineWidth = 400;
constexpr const char* kBradesco = "237";

// The refusal of a return file that is not shown to be Bradesco's, with the reason.
std::string outroBanco(const std::string& reason) {
  // For example, a header naming bank 341 gives "Arquivo de retorno não é do banco 237: o header
  // indica o banco 341.".
  return std::string("Arquivo de retorno não é do banco ") + kBradesco + ": " + reason + ".";
}

// The calendar day of an ISO 8601 date or date-time text (the UTC day when it names a
// zone).
std::optional<year_month_day> isoDay(const std::string& text) {
  const auto read = parseIso8601(text);
  if (!read) return std::nullopt;
  return read->date;
}

// The whole part of a count of days as text; a count beyond any field's width keeps
// enough digits to be refused by the field writer.
std::string wholeDays(double days) {
  // A negative count becomes "0". A NaN, or any count of 1e15 or more, gives a 16-digit text,
  // which `set` then refuses for the two-position days field. For example, 30.7 gives "30".
  const double whole = std::trunc(days);
  if (!(whole < 1e15)) return "1000000000000000";
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(std::max(whole, 0.0)));
  return std::string(digits, written.ptr);
}

// The last `count` characters of a UTF-8 text (each invalid byte one character).
std::string lastChars(std::string_view text, int count) {
  // Collects the byte offset where each character starts. A byte that does not decode advances by
  // one, so the loop always ends. For example, with a count of 10, "ABCDEFGHIJKL" gives
  // "CDEFGHIJKL".
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    char32_t code = 0;
    const size_t width = text::decodeUtf8(text, i, code);
    i += width == 0 ? 1 : width;
  }
  // A text of `count` characters or fewer is returned whole.
  if (static_cast<int>(starts.size()) <= count) return std::string(text);
  return std::string(text.substr(starts[starts.size() - static_cast<size_t>(count)]));
}

// The plain capital of the 24 accented capitals the file replaces, or 0.
char plainCapital(char32_t code) {
  // `ascii` upper-cases before calling this, so only capital letters are listed.
  switch (code) {
    case U'Á': case U'À': case U'Â': case U'Ã': case U'Ä':
      return 'A';
    case U'É': case U'È': case U'Ê': case U'Ë':
      return 'E';
    case U'Í': case U'Ì': case U'Î': case U'Ï':
      return 'I';
    case U'Ó': case U'Ò': case U'Ô': case U'Õ': case U'Ö':
      return 'O';
    case U'Ú': case U'Ù': case U'Û': case U'Ü':
      return 'U';
    case U'Ç':
      return 'C';
    case U'Ñ':
      return 'N';
    default:
      return 0;
  }
}

// Maps the account's species text, already upper-cased by the caller, to the two-digit code in
// positions 148 to 149. Any other species, including a blank one, becomes "99".
const char* kindCode(const std::string& especie) {
  if (especie == "DM") return "01";
  if (especie == "NP") return "02";
  if (especie == "REC") return "05";
  if (especie == "ND") return "11";
  if (especie == "DS") return "12";
  return "99";
}

std::string sixDigits(size_t number) {
  std::string text = std::to_string(number);
  // For example, 2 gives "000002". A number of more than six digits is kept whole, and writing it
  // into a six-position field is then refused.
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return text;
}

bool printableAscii(std::string_view line) {
  // Only 0x20 to 0x7E pass, so CR, LF, 0x1A and every UTF-8 byte fail the check.
  for (unsigned char c : line)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A payer's address field: the billing key trimmed, else the plain key trimmed.
std::string payerField(const Json& payer, const char* key) {
  return jsonFirstText(payer, {std::string("cobranca_") + key, key});
}

// One line of the return text with its characters' positions (the text is UTF-8; an
// invalid byte counts as one character).
class ReturnLine {
 public:
  // An all-ASCII line uses byte positions as character positions. Otherwise `_starts` holds the
  // byte offset of each character. Only a view is kept, so the text must outlive this object.
  explicit ReturnLine(std::string_view text) : _text(text) {
    _ascii = true;
    for (unsigned char c : text)
      if (c >= 0x80) _ascii = false;
    if (_ascii) return;
    for (size_t i = 0; i < text.size();) {
      _starts.push_back(i);
      char32_t code = 0;
      const size_t width = text::decodeUtf8(text, i, code);
      i += width == 0 ? 1 : width;
    }
  }
  size_t chars() const { return _ascii ? _text.size() : _starts.size(); }
  // Positions `first` to `last`, 1-based and inclusive, within the line's characters.
  std::string_view at(size_t first, size_t last) const {
    // Positions must satisfy 1 <= first <= last <= chars(). The caller makes sure of this by
    // checking for 400 characters before any read.
    if (_ascii) return _text.substr(first - 1, last - first + 1);
    const size_t begin = _starts[first - 1];
    // The slice ends where character `last + 1` starts, or at the end of the text for the final
    // character.
    const size_t end = last < _starts.size() ? _starts[last] : _text.size();
    return _text.substr(begin, end - begin);
  }

 private:
  std::string_view _text;
  bool _ascii = true;
  std::vector<size_t> _starts;
};

// The reais of an amount field of cents: its digits, every other character dropped.
double centsField(std::string_view field) {
  // For example, "0000000015050" gives 15050 cents, which is 150.50 reais. Blanks are skipped, so
  // an all-blank field reads as 0.
  int64_t cents = 0;
  for (char c : field)
    if (c >= '0' && c <= '9') cents = cents * 10 + (c - '0');
  return Money::fromCents(cents).reais();
}

struct Occurrence {
  const char* category;
  const char* description;
};

// Only these six codes have a category of their own. `lerRetorno` gives any other code the
// category "ocorrencia" and a generic description.
std::optional<Occurrence> knownOccurrence(std::string_view code) {
  if (code == "02") return Occurrence{"registro", "Entrada confirmada"};
  if (code == "03") return Occurrence{"rejeicao", "Entrada rejeitada"};
  if (code == "06") return Occurrence{"liquidacao", "Liquidacao confirmada"};
  if (code == "09") return Occurrence{"baixa", "Baixa do titulo"};
  if (code == "19") return Occurrence{"protesto", "Protesto"};
  if (code == "28") return Occurrence{"ocorrencia", "Tarifa bancaria"};
  return std::nullopt;
}

}  // namespace

// Gives DDMMYY, so 10 March 2025 becomes "100325". The trailing zero bytes end the text after six
// characters.
std::string BradescoCnab400Service::date(year_month_day day) {
  const int yy = static_cast<int>(day.year()) % 100;
  char buffer[8] = {
      static_cast<char>('0' + static_cast<unsigned>(day.day()) / 10),
      static_cast<char>('0' + static_cast<unsigned>(day.day()) % 10),
      static_cast<char>('0' + static_cast<unsigned>(day.month()) / 10),
      static_cast<char>('0' + static_cast<unsigned>(day.month()) % 10),
      static_cast<char>('0' + (yy < 0 ? -yy : yy) / 10),
      static_cast<char>('0' + (yy < 0 ? -yy : yy) % 10),
      0,
      0};
  return buffer;
}

std::string BradescoCnab400Service::ascii(std::string_view value) {
  // Each decoded code point becomes exactly one byte, so the result's size equals its character
  // count, which `set` relies on when truncating. An undecodable byte and any character outside
  // printable ASCII become a blank. An accented capital becomes its plain letter.
  const std::string upper = text::toUpper(text::trim(value));
  std::string out;
  out.reserve(upper.size());
  for (size_t i = 0; i < upper.size();) {
    char32_t code = 0;
    const size_t width = text::decodeUtf8(upper, i, code);
    if (width == 0) {
      out += ' ';
      ++i;
      continue;
    }
    i += width;
    if (const char plain = plainCapital(code)) {
      out += plain;
    } else {
      out += code >= 0x20 && code <= 0x7E ? static_cast<char>(code) : ' ';
    }
  }
  return out;
}

void BradescoCnab400Service::set(std::string& line, int start, int end, std::string_view value, bool numeric) {
  // Positions are 1-based and inclusive, and they must lie within the line.
  if (start < 1 || end < start || static_cast<size_t>(end) > line.size())
    throwArgument("Posição de campo CNAB inválida.");
  const size_t width = static_cast<size_t>(end - start + 1);
  std::string field;
  if (numeric) {
    field = text::digitsOnly(value);
    // Too many digits are refused, never cut, so an amount or a day count cannot be silently lost.
    // For example, "42" in 111 to 117 is written as "0000042".
    if (field.size() > width) throwState("Campo numerico CNAB excede " + std::to_string(width) + " posicoes.");
    field.insert(0, width - field.size(), '0');
  } else {
    field = ascii(value);
    // Text is cut on the right or padded with blanks, so the line always keeps its width.
    if (field.size() > width) field.resize(width);
    field.append(width - field.size(), ' ');
  }
  line.replace(static_cast<size_t>(start - 1), width, field);
}

std::string BradescoCnab400Service::_sufixo(int64_t sequence) {
  // Two base-36 characters cover 1 to 1295 (36 x 36 - 1). For example, 37 gives "11" and 1295
  // gives "ZZ".
  if (sequence < 1 || sequence > 1295) throwState("Sequencial excedeu a capacidade do sufixo do arquivo.");
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {kDigits[sequence / 36], kDigits[sequence % 36]};
}

CnabBuildResult BradescoCnab400Service::gerar(const std::string& beneficiaryName, const Json& boletos,
                                              const Json& payers, const Json& account, bool test, int64_t sequence,
                                              const Clock& clock) {
  const year_month_day generated = localCalendarDay(clock.now());

  if (jsonFieldText(account, "banco_codigo") != "237" || jsonFieldText(account, "boleto_layout_cnab") != "400")
    throwState("Banco/layout nao e Bradesco CNAB400.");
  const bool homologated = jsonIsTrue(account, "boleto_homologado");
  // A test file (.TST) may be written before homologation, but a production file may not.
  if (!test && !homologated)
    throwState(
        "Remessa de producao bloqueada: carteira Bradesco ainda nao homologada. Confirme a liberacao com o banco antes "
        "de gerar .REM.");
  // Each limit matches the width of the field it fills: wallet 22-24, agency 25-29, account 30-36,
  // its one digit 37, and company code 27-46.
  const std::string wallet = text::digitsOnly(jsonFieldText(account, "boleto_carteira"));
  const std::string branch = text::digitsOnly(jsonFieldText(account, "agencia"));
  const std::string accountNumber = text::digitsOnly(jsonFieldText(account, "conta"));
  const std::string accountDigit = text::digitsOnly(jsonFieldText(account, "digito_conta"));
  // When the beneficiary code is blank, the agreement code is used instead.
  std::string companyText = jsonFieldText(account, "boleto_codigo_beneficiario");
  if (companyText.empty()) companyText = jsonFieldText(account, "boleto_convenio");
  const std::string companyCode = text::digitsOnly(companyText);
  auto within = [](const std::string& digits, size_t most) { return !digits.empty() && digits.size() <= most; };
  if (text::trim(beneficiaryName).empty() || !within(wallet, 3) || !within(branch, 5) || !within(accountNumber, 7) ||
      accountDigit.size() != 1 || !within(companyCode, 20))
    throwState("Dados bancarios para CNAB400 incompletos.");

  std::vector<const Json*> slips;
  // Entries that are not objects are skipped without a refusal. Only if nothing is left is the
  // file refused.
  if (boletos.is_array())
    for (const Json& boleto : boletos)
      if (boleto.is_object()) slips.push_back(&boleto);
  if (slips.empty()) throwState("Nenhum boleto selecionado.");
  // This cap applies to test files as well as production ones.
  if (!homologated && slips.size() > 10) throwState("Homologacao Bradesco permite no maximo 10 titulos.");

  // The payers by id text, with how many records share it.
  std::unordered_map<std::string, std::pair<const Json*, int>> payersById;
  if (payers.is_array())
    for (const Json& payer : payers) {
      if (!payer.is_object()) continue;
      // Counts the records per id, so a slip whose "cliente" matches two payers is refused instead
      // of going to the first one.
      auto& entry = payersById[jsonFieldText(payer, "id")];
      if (entry.second++ == 0) entry.first = &payer;
    }

  std::string content;
  // Reserves room for the header, each detail and the trailer, each 400 characters plus CRLF.
  content.reserve((slips.size() + 2) * (kLineWidth + 2));
  // Builds the header record: type 0, operation 1, service 01, the company code, the name, bank
  // 237, the generation day, the sequence in 111-117, and record number 000001.
  std::string line(kLineWidth, ' ');
  set(line, 1, 1, "0", true);
  set(line, 2, 2, "1", true);
  set(line, 3, 9, "REMESSA");
  set(line, 10, 11, "01", true);
  set(line, 12, 26, "COBRANCA");
  set(line, 27, 46, companyCode, true);
  set(line, 47, 76, beneficiaryName);
  set(line, 77, 79, "237", true);
  set(line, 80, 94, "BRADESCO");
  set(line, 95, 100, date(generated), true);
  set(line, 109, 110, "MX");
  set(line, 111, 117, std::to_string(sequence), true);
  set(line, 395, 400, sixDigits(1), true);
  content += line;

  // A single species code, read from the account, is used for every slip.
  const std::string especie = kindCode(text::toUpper(jsonFieldText(account, "boleto_especie")));
  // Keys are zero-filled to 11 digits, so "123" and "00000000123" count as duplicates.
  std::unordered_set<std::string> nossoNumeros;
  int64_t totalCents = 0;
  for (size_t index = 0; index < slips.size(); ++index) {
    const Json& boleto = *slips[index];
    if (jsonFieldText(boleto, "modalidade") != "cnab") throwState("Cobranca nao usa CNAB.");

    auto found = payersById.find(jsonFieldText(boleto, "cliente"));
    if (found == payersById.end() || found->second.second != 1) throwState("Pagador do boleto nao localizado.");
    const Json& payer = *found->second.first;
    std::string payerName = jsonFieldText(payer, "nome_razao_social");
    if (payerName.empty()) payerName = jsonFieldText(payer, "nome_fantasia");
    const std::string document = text::digitsOnly(jsonFieldText(payer, "cpf_cnpj"));
    const std::string cep = text::digitsOnly(payerField(payer, "cep"));
    const std::string street = payerField(payer, "logradouro"), number = payerField(payer, "numero");
    const std::string district = payerField(payer, "bairro"), city = payerField(payer, "cidade");
    const std::string uf = payerField(payer, "uf");
    // The document must be 11 digits (CPF) or 14 (CNPJ), and the CEP 8 digits. The district alone
    // may be blank.
    if (text::trim(payerName).empty() || (document.size() != 11 && document.size() != 14) || cep.size() != 8 ||
        street.empty() || number.empty() || city.empty() || text::charCount(uf) != 2)
      throwState("Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP.");

    const auto due = isoDay(jsonFieldText(boleto, "vencimento"));
    if (!due) throwState("Vencimento CNAB invalido.");

    const std::string nossoNumero = text::digitsOnly(jsonFieldText(boleto, "nosso_numero"));
    // Any failure here refuses the whole file, not just this slip.
    if (nossoNumero.empty() || nossoNumero.size() > 11 ||
        !nossoNumeros.insert(std::string(11 - nossoNumero.size(), '0') + nossoNumero).second)
      throwState("Nosso Numero ausente, duplicado ou invalido.");

    const double valor = jsonFieldNumberOrRefuse(boleto, "valor");
    if (!std::isfinite(valor) || valor <= 0) throwState("Boleto com valor invalido.");

    // The percent goes through the same cents conversion as an amount, so it is limited to 99.99,
    // which keeps it within four positions at 67-70.
    const double fine = jsonFieldNumberOrRefuse(account, "boleto_multa_percentual");
    if (!(fine >= 0 && fine <= 99.99)) throwState("Multa fora da faixa.");

    // Both day counts are truncated, and counts below 1 mean none. Protest takes instruction 06
    // and needs at least 5 days, and write-off takes 18. For example, protest 5.9 gives "06" with
    // "05". More than 99 days is refused when written to 159-160.
    const double protestDays = std::trunc(jsonFieldNumberOrRefuse(account, "boleto_protesto_dias"));
    const double writeOffDays = std::trunc(jsonFieldNumberOrRefuse(account, "boleto_baixa_dias"));
    if (protestDays >= 1 && writeOffDays >= 1) throwState("Protesto e baixa nao podem ser simultaneos.");
    if (protestDays >= 1 && protestDays <= 4) throwState("Bradesco exige pelo menos 5 dias para protesto.");
    std::string instruction = "00", days = "0";
    if (protestDays >= 5) {
      instruction = "06";
      days = wholeDays(protestDays);
    } else if (writeOffDays >= 1) {
      instruction = "18";
      days = wholeDays(writeOffDays);
    }

    // Any non-zero interest refuses the file, negative values included.
    if (jsonFieldNumberOrRefuse(account, "boleto_juros_percentual") != 0)
      throwState("Juros precisam de regra diaria homologada.");

    // The issue date is the billing date, else the creation date, else the day of generation.
    year_month_day issued = generated;
    if (auto d = isoDay(jsonFieldText(boleto, "data_cobranca"))) {
      issued = *d;
    } else if (auto c = isoDay(jsonFieldText(boleto, "created"))) {
      issued = *c;
    }

    // Builds the detail record. Positions 22-37 hold wallet, agency, account and digit, and 38-62
    // hold the slip id as text. Positions 71-82 hold the nosso número with the check digit
    // computed from the same wallet, and 111-120 hold the last ten characters of "seu_numero".
    line.assign(kLineWidth, ' ');
    set(line, 1, 1, "1", true);
    set(line, 21, 21, "0", true);
    set(line, 22, 24, wallet, true);
    set(line, 25, 29, branch, true);
    set(line, 30, 36, accountNumber, true);
    set(line, 37, 37, accountDigit, true);
    set(line, 38, 62, jsonFieldText(boleto, "id"));
    set(line, 63, 65, "000", true);
    set(line, 66, 66, fine > 0 ? "2" : "0", true);
    set(line, 67, 70, std::to_string(Money::fromReais(fine).cents()), true);
    set(line, 71, 81, nossoNumero, true);
    set(line, 82, 82, BradescoBoletoPdfService::dvNossoNumero(wallet, nossoNumero));
    set(line, 83, 92, "0", true);
    set(line, 93, 93, "2", true);
    set(line, 109, 110, "01", true);
    set(line, 111, 120, lastChars(jsonFieldText(boleto, "seu_numero"), 10));
    set(line, 121, 126, date(*due), true);
    set(line, 127, 139, std::to_string(Money::fromReais(valor).cents()), true);
    set(line, 140, 147, "0", true);
    set(line, 148, 149, especie, true);
    set(line, 150, 150, "N");
    set(line, 151, 156, date(issued), true);
    set(line, 157, 158, instruction, true);
    set(line, 159, 160, days, true);
    set(line, 161, 173, "0", true);
    set(line, 174, 179, "0", true);
    set(line, 180, 218, "0", true);
    set(line, 219, 220, document.size() == 11 ? "01" : "02", true);
    set(line, 221, 234, document, true);
    set(line, 235, 274, payerName);
    set(line, 275, 314, street + " " + number + ", " + district);
    set(line, 327, 331, cep.substr(0, 5), true);
    set(line, 332, 334, cep.substr(5), true);
    set(line, 395, 400, sixDigits(index + 2), true);
    // The break goes before each record, so the text never ends with CRLF, which `validarConteudo`
    // refuses.
    content += "\r\n";
    content += line;
    cnabAddCents(totalCents, valor);
  }

  // Builds the trailer: type 9, with record number slips + 2.
  line.assign(kLineWidth, ' ');
  set(line, 1, 1, "9", true);
  set(line, 395, 400, sixDigits(slips.size() + 2), true);
  content += "\r\n";
  content += line;

  // Checks each record before the name is built. Moving past the two-byte CRLF also ends the loop
  // after the last record.
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    const std::string_view each(content.data() + start, end - start);
    if (each.size() != kLineWidth || !printableAscii(each)) throwState("CNAB invalido: largura ou caracteres.");
    start = end + 2;
  }

  CnabBuildResult result;
  const std::string day = date(generated);
  // For example, with a generation day of 10 March 2025 and sequence 37, the date gives "100325"
  // and the name is "CB100311.REM".
  result.fileName = "CB" + day.substr(0, 4) + _sufixo(sequence) + (test ? ".TST" : ".REM");
  // This check runs before the content moves into the result, so a refusal leaves no result
  // behind.
  validarConteudo(content);
  result.content = std::move(content);
  result.totalValue = cnabReaisOfCents(totalCents);
  return result;
}

void BradescoCnab400Service::validarConteudo(std::string_view content) {
  // Refuses a 0x1A mark, a trailing CRLF, or an empty line between breaks before splitting.
  const bool endsWithBreak = content.size() >= 2 && content.substr(content.size() - 2) == "\r\n";
  if (content.find('\x1A') != std::string_view::npos || endsWithBreak ||
      content.find("\n\n") != std::string_view::npos)
    throwState("CNAB Bradesco: caractere de controle ou linha extra.");
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = content.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  // At least header, one detail and trailer: the first line must start with 0 and the last with 9.
  if (lines.size() < 3 || lines.front().empty() || lines.front()[0] != '0' || lines.back().empty() ||
      lines.back()[0] != '9')
    throwState("CNAB Bradesco deve conter header, detalhe e trailer.");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view each = lines[i];
    const bool inner = i > 0 && i + 1 < lines.size();
    // The 1-based line number must match positions 395 to 400, so the third line must end
    // "000003".
    if (each.size() != kLineWidth || !printableAscii(each) || each.substr(394) != sixDigits(i + 1) ||
        (inner && each[0] != '1'))
      throwState("Registro CNAB Bradesco invalido na linha " + std::to_string(i + 1) + ".");
  }
}

std::optional<TimePoint> BradescoCnab400Service::parseData(std::string_view field) {
  // Six digits in DDMMYY form, where "000000" means no date. Years 00 to 79 fall in the 2000s and
  // 80 to 99 in the 1900s. An impossible day such as "310225" gives nothing, and any other day
  // gives local midnight.
  if (field.size() != 6 || !text::isAllDigits(field) || field == "000000") return std::nullopt;
  const unsigned dd = static_cast<unsigned>((field[0] - '0') * 10 + (field[1] - '0'));
  const unsigned mm = static_cast<unsigned>((field[2] - '0') * 10 + (field[3] - '0'));
  const int yy = (field[4] - '0') * 10 + (field[5] - '0');
  const year_month_day day{year{yy < 80 ? 2000 + yy : 1900 + yy}, month{mm}, std::chrono::day{dd}};
  if (!day.ok()) return std::nullopt;
  return TimePoint(duration_cast<microseconds>(seconds(localMidnight(day))));
}

void BradescoCnab400Service::exigirHeader(std::string_view content) {
  // Skips blank lines and 0x1A marks. The first remaining line must start with 0, with no leading
  // blank. An empty text is refused too.
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    if (end == std::string_view::npos) end = content.size();
    std::string line(content.substr(start, end - start));
    start = end + 2;
    std::erase(line, '\x1A');
    if (text::trim(line).empty()) continue;
    if (line[0] == '0') return;
    break;
  }
  throwInput(outroBanco("o arquivo não começa pelo header"));
}

std::vector<CnabReturnEvent> BradescoCnab400Service::lerRetorno(std::string_view content) {
  // The end-of-file marks dropped; a copy of the text only when it holds one.
  std::string stripped;
  std::string_view body = content;
  if (body.find('\x1A') != std::string_view::npos) {
    stripped.assign(content);
    std::erase(stripped, '\x1A');
    body = stripped;
  }
  std::vector<CnabReturnEvent> events;
  // The `<=` bound together with `last` reads a final record that has no break. A text ending in
  // CRLF leaves an empty last segment, which is skipped as blank.
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find("\r\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = body.size();
    const std::string_view raw = body.substr(start, end - start);
    start = end + 2;
    if (!text::trim(raw).empty()) {
      const ReturnLine line(raw);
      // Width is counted in characters, so a UTF-8 name does not shift the positions that follow
      // it.
      if (line.chars() != kLineWidth) throwInput("Registro retorno Bradesco nao possui 400 bytes.");
      // Only the header is checked for the bank, and a blank bank field has its own reason. Other
      // record types are checked only for width.
      if (raw[0] == '0') {
        const std::string bank = text::trim(line.at(77, 79));
        if (bank != kBradesco)
          throwInput(outroBanco(bank.empty() ? "o header não indica o banco" : "o header indica o banco " + bank));
      }
      if (raw[0] == '1') {
        // The occurrence code must be two digits, or the whole file is refused.
        const std::string_view code = line.at(109, 110);
        if (code.size() != 2 || !text::isAllDigits(code))
          throwInput("Codigo de ocorrencia invalido no arquivo retorno.");
        CnabReturnEvent event;
        event.ourNumber = text::trim(line.at(71, 81));
        event.occurrenceCode = std::string(code);
        event.yourNumber = text::trim(line.at(117, 126));
        event.fee = centsField(line.at(176, 188));
        event.paidValue = centsField(line.at(254, 266));
        // If the date at 296-301 is blank or invalid, the date at 111-116 is used instead.
        event.creditDate = parseData(line.at(296, 301));
        if (!event.creditDate) event.creditDate = parseData(line.at(111, 116));
        if (const auto known = knownOccurrence(code)) {
          event.category = known->category;
          event.description = known->description;
        } else {
          event.category = "ocorrencia";
          event.description = "Ocorrencia Bradesco " + event.occurrenceCode;
        }
        // The raw line is kept as received, non-ASCII bytes included.
        event.sourceLine = std::string(raw);
        events.push_back(std::move(event));
      }
    }
    if (last) break;
  }
  return events;
}

}  // namespace velmora
