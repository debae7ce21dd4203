#pragma once
// BradescoCnab400Service: the Bradesco (bank 237) CNAB 400 remittance file that
// registers bank slips, and the reader of the bank's return file. Static operations that
// take ERP records and give values or raise; they touch no file and no ERP.
//
// Remittance: lines of exactly 400 printable ASCII characters joined by CR LF (none after
// the last): a header ("0"), one detail ("1") per slip in the order given, a trailer
// ("9"); positions 395-400 carry the line number. Every refusal of `gerar` is a state
// error with its Portuguese message, except the nosso-número check digit's argument error
// (a three-digit wallet) and the argument error of a record value of the wrong type
// where a number is read (`valor` sent as text); nothing partial is returned.
//
// Return: the detail lines ("1") of 400 characters become CnabReturnEvent, in line
// order; a malformed line, or a header ("0") that names another bank than 237 at
// positions 77-79, is a format error and nothing is returned.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/finance/cnab_records.h"

namespace velmora {

class BradescoCnab400Service {
 public:
  // The remittance of `boletos` (ERP records) with their `payers` (the snapshot's client
  // records) for the wallet's `account` record. `test` marks a homologation test file
  // (name ending .TST; a wallet not homologated takes at most 10 slips), `sequence` is
  // the remittance's number (1 to 1295 for the file name's suffix). The clock is read
  // once: the header date, the fall-back issue date and the file name's day and month
  // are of that local date.
  static CnabBuildResult gerar(const std::string& beneficiaryName, const Json& boletos, const Json& payers,
                               const Json& account, bool test, int64_t sequence, const Clock& clock);

  // Re-checks a finished remittance text; raises the state error of the first problem.
  static void validarConteudo(std::string_view content);

  // DDMMYY (the year modulo 100).
  static std::string date(std::chrono::year_month_day day);

  // Writes `value` into `line` (400 cells) between the 1-based positions `start` and
  // `end` inclusive. Numeric: the value's digits, zero-filled on the left; more digits
  // than the field holds: the state error "Campo numerico CNAB excede <width>
  // posicoes.". Alphanumeric: `ascii` of the value, cut to the width or filled with
  // blanks on the right.
  static void set(std::string& line, int start, int end, std::string_view value, bool numeric = false);

  // The file's form of a text: trimmed, upper case, the accented capitals as plain
  // letters (Á À Â Ã Ä, É È Ê Ë, Í Ì Î Ï, Ó Ò Ô Õ Ö, Ú Ù Û Ü, Ç, Ñ), then one blank for
  // every character outside 0x20 to 0x7E. "Conceição" gives "CONCEICAO".
  static std::string ascii(std::string_view text);

  // The file name's two-character suffix: the sequence (1 to 1295) in base 36 with
  // digits 0-9 then A-Z; otherwise the state error "Sequencial excedeu a capacidade do
  // sufixo do arquivo.".
  static std::string _sufixo(int64_t sequence);

  // The events of a return text, in line order. 0x1A marks are dropped; lines end at
  // CR LF only (a lone CR stays in its line); blank lines are passed over; every other
  // line must hold exactly 400 characters of the text, else the format error "Registro
  // retorno Bradesco nao possui 400 bytes."; a detail's occurrence code (109-110) must be
  // two ASCII digits, else "Codigo de ocorrencia invalido no arquivo retorno.". A header
  // line ("0") must carry 237 at positions 77-79, else the format error "Arquivo de
  // retorno não é do banco 237: o header indica o banco <code>." ("o header não indica o
  // banco" when the field is blank); this is checked where the line is met, so no event
  // of a file of another bank is returned.
  static std::vector<CnabReturnEvent> lerRetorno(std::string_view content);

  // A return file to be posted must begin with its header: the first line not blank once
  // the 0x1A marks are dropped (lines ending at CR LF) must be of type "0", else the format
  // error "Arquivo de retorno não é do banco 237: o arquivo não começa pelo header.".
  static void exigirHeader(std::string_view content);

  // A DDMMYY field as the local midnight of that day (years below 80 in 2000-2079, else
  // 1900s); nothing for "000000", anything but six ASCII digits, or a day that does not
  // exist.
  static std::optional<TimePoint> parseData(std::string_view field);
};

}  // namespace velmora
