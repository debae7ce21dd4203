// The Bradesco CNAB 400 remittance (a golden file, the refusals in their order, the
// fields) and the return reader (fields, refusals, every truncated prefix of a file).
#include "app/finance/bradesco_cnab400_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/finance/cnab_records.h"
#include "contract/text.h"
#include "testkit/app_error_testing.h"
#include "testkit/testkit.h"

namespace velmora::cnab400_test {

using namespace std::chrono;
using Cnab = BradescoCnab400Service;

namespace {

// 10 March 2025, 09:30 in São Paulo.
const TimePoint kNow = TimePoint(sys_days(2025y / March / 10) + hours(12) + minutes(30));

// The wallet record every run starts from: bank 237, layout "400", not homologated, wallet "09",
// branch 1234, account 12345-6, company code 4567890, a 2.5 % fine, kind "dm", a 30-day write-off
// and no protest. The golden header shows the company code zero-filled to 20 digits at positions
// 27-46.
Json account() {
  return {{"id", "conta-1"},
          {"banco_codigo", 237},
          {"boleto_layout_cnab", "400"},
          {"boleto_homologado", false},
          {"boleto_carteira", "09"},
          {"agencia", "1234"},
          {"conta", "12345"},
          {"digito_conta", "6"},
          {"boleto_codigo_beneficiario", ""},
          {"boleto_convenio", "4567890"},
          {"boleto_multa_percentual", 2.5},
          {"boleto_especie", "dm"},
          {"boleto_protesto_dias", 0},
          {"boleto_baixa_dias", 30}};
}

// A client record whose blank `cobranca_cep` lets the plain `cep` be used. Its 11-digit CPF is
// written at 219-234 as kind "01" plus the digits zero-filled to 14.
Json payer(const std::string& id, const std::string& name) {
  return {{"id", id},
          {"nome_razao_social", name},
          {"cpf_cnpj", "123.456.789-09"},
          {"cobranca_cep", ""},
          {"cep", "01310-100"},
          {"logradouro", "Avenida Paulista"},
          {"numero", "1000"},
          {"bairro", "Bela Vista"},
          {"cidade", "São Paulo"},
          {"uf", "SP"}};
}

// An ERP slip of modality "cnab" due 10 April 2025. `valor` is in reais and is written in
// centavos: 150.5 gives 15050. The issue date comes from `data_cobranca` (010325), with `created`
// as the fall-back.
Json boleto(const std::string& id, const std::string& client, const std::string& nossoNumero, double valor) {
  return {{"id", id},
          {"modalidade", "cnab"},
          {"cliente", client},
          {"vencimento", "2025-04-10"},
          {"nosso_numero", nossoNumero},
          {"valor", valor},
          {"seu_numero", "NF-000123"},
          {"data_cobranca", "2025-03-01T10:00:00-03:00"},
          {"created", "2025-02-28T12:00:00Z"}};
}

// The arguments of one `gerar` call. Each test takes a fresh copy and changes only what its case
// is about, so the defaults alone must give a remittance that passes.
struct Remit {
  // Its accents are written as plain letters: "VELMORA COMERCIO DE PECAS LTDA", exactly the 30
  // cells of header positions 47-76.
  std::string beneficiary = "Velmora Comércio de Peças Ltda";
  // Two slips with distinct nosso números for two different payers, so the golden file has two
  // detail lines.
  Json boletos = Json::array({boleto("bol-1", "cli-1", "123", 150.5), boleto("bol-2", "cli-2", "124", 99.99)});
  // The trailing 7 is not a record, yet the golden run succeeds, so such an entry in the payer
  // list does not stop the remittance.
  Json payers = Json::array({payer("cli-1", "Maria da Conceição"), payer("cli-2", "Padaria São João Ltda"), 7});
  // Qualified because the member's own name hides the free function `account()` inside this class.
  Json account = cnab400_test::account();
  // A test run, so the name ends .TST and the wallet that is not homologated is allowed.
  bool test = true;
  int64_t sequence = 1;

  CnabBuildResult gerar() const {
    // A fixed clock keeps the header date, the fall-back issue date and the file name's day and
    // month at 10 March 2025.
    ManualClock clock(kNow);
    return Cnab::gerar(beneficiary, boletos, payers, account, test, sequence, clock);
  }
};

// Splits only at CR LF, as the remittance is joined. The piece after the last separator is kept,
// so a trailing CR LF would show up as an empty last element.
std::vector<std::string> lines(const std::string& content) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t end = content.find("\r\n", start);
    out.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

// Takes the 1-based, inclusive positions of the layout. For example, cut(line, 395, 400) is
// substr(394, 6).
std::string cut(const std::string& line, int first, int last) {
  return line.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
}

std::filesystem::path fixture(const char* name) { return testkit::sourceDir() / "testing/fixtures/finance" / name; }

}  // namespace

// The name "CB100301.TST" is CB, day 10, month 03, the suffix "01" of sequence 1, and .TST for a
// test run. The content must match the stored file byte for byte.
TEST(BradescoCnab400, TwoSlipRemittanceIsTheGoldenFile) {
  const CnabBuildResult result = Remit{}.gerar();
  EXPECT_EQ(result.fileName, "CB100301.TST");
  EXPECT_DOUBLE_EQ(result.totalValue, 150.5 + 99.99);
  EXPECT_EQ(result.content, testkit::readFile(fixture("bradesco_cnab400_remessa.TST")));

  const auto all = lines(result.content);
  ASSERT_EQ(all.size(), 4u);
  // The last line has no CR LF, so 4 lines carry exactly 3 line feeds.
  EXPECT_NE(result.content.substr(result.content.size() - 2), "\r\n");
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].size(), 400u);
    // The sequence field is the line number zero-filled to 6 digits. This simple string form only
    // holds while there are fewer than 10 lines.
    EXPECT_EQ(cut(all[i], 395, 400), "00000" + std::to_string(i + 1));
    for (unsigned char c : all[i]) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << i;
  }
  EXPECT_EQ(std::count(result.content.begin(), result.content.end(), '\n'), 3);

  // The fields, position by position (1-based, inclusive).
  struct Field {
    int line, first, last;
    std::string value;
  };
  const Field fields[] = {
      {0, 1, 26, "01REMESSA01COBRANCA       "},
      {0, 27, 46, "00000000000004567890"},
      {0, 47, 76, "VELMORA COMERCIO DE PECAS LTDA"},
      {0, 77, 100, "237BRADESCO       100325"},
      {0, 101, 117, "        MX0000001"},
      {1, 1, 37, "1" + std::string(19, ' ') + "0009012340012345" + "6"},
      {1, 38, 62, "BOL-1                    "},
      {1, 63, 70, "00020250"},
      {1, 71, 82, "000000001239"},
      {1, 83, 93, "00000000002"},
      {1, 109, 126, "01NF-000123 100425"},
      {1, 127, 139, "0000000015050"},
      {1, 140, 158, "0000000001N01032518"},
      {1, 159, 160, "30"},
      {1, 219, 234, "0100012345678909"},
      {1, 235, 274, "MARIA DA CONCEICAO                      "},
      {1, 275, 314, "AVENIDA PAULISTA 1000, BELA VISTA       "},
      {1, 327, 334, "01310100"},
      {2, 127, 139, "0000000009999"},
      {2, 235, 274, "PADARIA SAO JOAO LTDA                   "},
      {3, 1, 1, "9"},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(std::to_string(f.line) + ":" + std::to_string(f.first));
    EXPECT_EQ(cut(all[static_cast<size_t>(f.line)], f.first, f.last), f.value);
  }
  // The trailer is only its type and its line number, with blanks between.
  EXPECT_EQ(cut(all[3], 2, 394), std::string(393, ' '));

  // A homologated wallet may send a production file. Sequence 36 gives the suffix "10" and the
  // extension .REM.
  Remit production;
  production.account["boleto_homologado"] = true;
  production.test = false;
  production.sequence = 36;
  EXPECT_EQ(production.gerar().fileName, "CB100310.REM");
}

// Each case breaks one thing in a passing remittance. Some cases also break a second thing to show
// which check is reported first. Every refusal must leave `result` empty.
TEST(BradescoCnab400, RefusalsInTheirOrderWithNothingReturned) {
  using Kind = AppError::Kind;
  struct Case {
    const char* what;
    std::function<void(Remit&)> change;
    std::string message;
    Kind kind = Kind::State;
  };
  // Builds `count` slips for the same payer with nosso números 100, 101, …, so only the count can
  // trip a check.
  auto slips = [](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(boleto("b" + std::to_string(i), "cli-1", std::to_string(100 + i), 10));
    return list;
  };
  // Some cases show edge rules. "341" as text and 240 as a number are both refused. A "-" has no
  // digits for a company code. A payer listed twice counts as not located. "00000000123"
  // duplicates 123 once zero-filled. A wallet of three digits passes the data check but fails the
  // check digit with an argument error. 1e11 reais is 1e13 centavos, 14 digits against 13 cells.
  // Sequence 10000000 overflows the header's 7-digit field before the suffix is checked.
  const Case cases[] = {
      {"other bank", [](Remit& r) { r.account["banco_codigo"] = "341"; }, "Banco/layout nao e Bradesco CNAB400."},
      {"other layout", [](Remit& r) { r.account["boleto_layout_cnab"] = 240; }, "Banco/layout nao e Bradesco CNAB400."},
      {"production on a wallet not homologated", [](Remit& r) { r.test = false; },
       "Remessa de producao bloqueada: carteira Bradesco ainda nao homologada. Confirme a liberacao com o banco antes de "
       "gerar .REM."},
      {"beneficiary blank", [](Remit& r) { r.beneficiary = "  "; }, "Dados bancarios para CNAB400 incompletos."},
      {"wallet of four digits", [](Remit& r) { r.account["boleto_carteira"] = "1234"; },
       "Dados bancarios para CNAB400 incompletos."},
      {"branch of six digits", [](Remit& r) { r.account["agencia"] = "123456"; },
       "Dados bancarios para CNAB400 incompletos."},
      {"account check digit of two", [](Remit& r) { r.account["digito_conta"] = "12"; },
       "Dados bancarios para CNAB400 incompletos."},
      {"no company code", [](Remit& r) { r.account["boleto_convenio"] = "-"; }, "Dados bancarios para CNAB400 incompletos."},
      {"no slips", [](Remit& r) { r.boletos = Json::array({"not a record"}); }, "Nenhum boleto selecionado."},
      {"11 slips on a wallet not homologated", [&](Remit& r) { r.boletos = slips(11); },
       "Homologacao Bradesco permite no maximo 10 titulos."},
      {"not CNAB", [](Remit& r) { r.boletos[1]["modalidade"] = "pix"; }, "Cobranca nao usa CNAB."},
      {"payer missing", [](Remit& r) { r.boletos[0]["cliente"] = "cli-9"; }, "Pagador do boleto nao localizado."},
      {"payer twice", [](Remit& r) { r.payers.push_back(payer("cli-2", "Outro")); }, "Pagador do boleto nao localizado."},
      {"payer name of blanks", [](Remit& r) {
         // The fantasy name does not stand in for a legal name made only of blanks.
         r.payers[0]["nome_razao_social"] = "   ";
         r.payers[0]["nome_fantasia"] = "Maria";
       },
       "Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP."},
      {"document of 12 digits", [](Remit& r) { r.payers[0]["cpf_cnpj"] = "123456789012"; },
       "Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP."},
      {"CEP of 7 digits", [](Remit& r) { r.payers[0]["cep"] = "0131010"; },
       "Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP."},
      {"no number", [](Remit& r) { r.payers[0]["numero"] = " "; },
       "Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP."},
      {"state of 3 characters", [](Remit& r) { r.payers[0]["uf"] = "SPX"; },
       "Pagador deve ter nome, CPF/CNPJ e endereco completo com CEP."},
      {"impossible due date", [](Remit& r) { r.boletos[0]["vencimento"] = "2025-02-30"; }, "Vencimento CNAB invalido."},
      {"no nosso número", [](Remit& r) { r.boletos[0]["nosso_numero"] = "ABC"; },
       "Nosso Numero ausente, duplicado ou invalido."},
      {"nosso número of 12 digits", [](Remit& r) { r.boletos[0]["nosso_numero"] = "123456789012"; },
       "Nosso Numero ausente, duplicado ou invalido."},
      {"nosso número repeated with leading zeros", [](Remit& r) { r.boletos[1]["nosso_numero"] = "00000000123"; },
       "Nosso Numero ausente, duplicado ou invalido."},
      {"value 0", [](Remit& r) { r.boletos[0]["valor"] = 0; }, "Boleto com valor invalido."},
      {"value as text", [](Remit& r) { r.boletos[0]["valor"] = "150.50"; }, "Campo valor deve ser numérico.",
       Kind::Argument},
      {"fine of 100 %", [](Remit& r) { r.account["boleto_multa_percentual"] = 100; }, "Multa fora da faixa."},
      {"protest of 3 days", [](Remit& r) {
         // The write-off is cleared, so only the 5-day protest minimum is broken. The next case
         // keeps the default 30-day write-off and breaks the rule that protest and write-off
         // cannot both be set.
         r.account["boleto_protesto_dias"] = 3;
         r.account["boleto_baixa_dias"] = 0;
       },
       "Bradesco exige pelo menos 5 dias para protesto."},
      {"protest with write-off", [](Remit& r) { r.account["boleto_protesto_dias"] = 5; },
       "Protesto e baixa nao podem ser simultaneos."},
      {"write-off of 100 days", [](Remit& r) { r.account["boleto_baixa_dias"] = 100; },
       "Campo numerico CNAB excede 2 posicoes."},
      {"interest", [](Remit& r) { r.account["boleto_juros_percentual"] = 1; },
       "Juros precisam de regra diaria homologada."},
      {"three-digit wallet", [](Remit& r) { r.account["boleto_carteira"] = "109"; }, "Carteira ou Nosso Numero invalido.",
       Kind::Argument},
      {"value of 100,000,000,000 reais", [](Remit& r) { r.boletos[1]["valor"] = 1e11; },
       "Campo numerico CNAB excede 13 posicoes."},
      {"sequence 0", [](Remit& r) { r.sequence = 0; }, "Sequencial excedeu a capacidade do sufixo do arquivo."},
      {"sequence 1296", [](Remit& r) { r.sequence = 1296; }, "Sequencial excedeu a capacidade do sufixo do arquivo."},
      {"sequence 1296 and a bad slip: the slip first", [](Remit& r) {
         // Both faults are present, and the slip's value is reported, so slips are checked before
         // the file name suffix.
         r.sequence = 1296;
         r.boletos[1]["valor"] = -1;
       },
       "Boleto com valor invalido."},
      {"sequence of 8 digits", [](Remit& r) { r.sequence = 10000000; }, "Campo numerico CNAB excede 7 posicoes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remit run;
    c.change(run);
    // Stays empty unless `gerar` returns, which proves no partial result escapes a refusal.
    std::optional<CnabBuildResult> result;
    Kind kind{};
    // `testkit::failure` gives the raised message and stores the error kind in `kind`.
    EXPECT_EQ(testkit::failure([&] { result = run.gerar(); }, &kind), c.message);
    EXPECT_EQ(kind, c.kind);
    EXPECT_FALSE(result.has_value());
  }

  // Ten slips pass a wallet not homologated; a homologated one in a test run has no limit.
  Remit ten;
  ten.boletos = slips(10);
  // Ten slips give a header, ten details and a trailer, which is 12 lines.
  EXPECT_EQ(lines(ten.gerar().content).size(), 12u);
  Remit many;
  many.boletos = slips(11);
  // Once the wallet is homologated, 11 slips in a test run are accepted.
  many.account["boleto_homologado"] = true;
  EXPECT_EQ(many.gerar().fileName, "CB100301.TST");
}

// Each case changes one record value and reads one field of the first detail line.
TEST(BradescoCnab400, FieldsFromTheRecords) {
  struct Case {
    const char* what;
    std::function<void(Remit&)> change;
    int first, last;
    const char* value;
  };
  // The kind is matched in any case: "dm" gives 01, DMI gives 99 and rec gives 05. A null
  // write-off and no protest give "0000". Without a fine, positions 66-70 are zeros; a fine of
  // 99.99 gives flag 2 and then 9999. A 12-character seu número keeps its last 10 characters. A
  // numeric seu número is written as text on the left. The euro sign becomes one blank. For 0.125
  // reais, 12.5 centavos rounds to 13. 22:00 at -03:00 is 01:00 UTC on the 11th.
  const Case cases[] = {
      {"kind DM in any case", [](Remit&) {}, 148, 149, "01"},
      {"kind DMI", [](Remit& r) { r.account["boleto_especie"] = "DMI"; }, 148, 149, "99"},
      {"kind REC", [](Remit& r) { r.account["boleto_especie"] = "rec"; }, 148, 149, "05"},
      {"protest 5, write-off 0", [](Remit& r) {
         // 5.7 days is written as 05, so the fraction is dropped; 06 is the protest instruction.
         r.account["boleto_protesto_dias"] = 5.7;
         r.account["boleto_baixa_dias"] = 0;
       },
       157, 160, "0605"},
      {"write-off 30", [](Remit&) {}, 157, 160, "1830"},
      {"neither", [](Remit& r) { r.account["boleto_baixa_dias"] = nullptr; }, 157, 160, "0000"},
      {"no fine", [](Remit& r) { r.account.erase("boleto_multa_percentual"); }, 66, 70, "00000"},
      {"fine 99.99", [](Remit& r) { r.account["boleto_multa_percentual"] = 99.99; }, 66, 70, "29999"},
      {"seu número of 12 characters", [](Remit& r) { r.boletos[0]["seu_numero"] = "ABCDEFGHIJKL"; }, 111, 120,
       "CDEFGHIJKL"},
      {"seu número as a number", [](Remit& r) { r.boletos[0]["seu_numero"] = 4512; }, 111, 120, "4512      "},
      {"billing CEP wins", [](Remit& r) { r.payers[0]["cobranca_cep"] = "20040-020"; }, 327, 334, "20040020"},
      {"company document", [](Remit& r) { r.payers[0]["cpf_cnpj"] = "11.222.333/0001-81"; }, 219, 234,
       "0211222333000181"},
      {"accents and a euro sign", [](Remit& r) { r.payers[0]["nome_razao_social"] = " ção Ñandú €x "; }, 235, 247,
       "CAO NANDU  X "},
      {"value rounded half away from zero", [](Remit& r) { r.boletos[0]["valor"] = 0.125; }, 127, 139, "0000000000013"},
      {"due date with a zone is its UTC day", [](Remit& r) { r.boletos[0]["vencimento"] = "2025-04-10T22:00:00-03:00"; },
       121, 126, "110425"},
      {"issue date: created when data_cobranca is unreadable", [](Remit& r) { r.boletos[0]["data_cobranca"] = "ontem"; },
       151, 156, "280225"},
      {"issue date: the generation date when neither reads", [](Remit& r) {
         // With `data_cobranca` gone and 29 February 2025 not a real day, the clock's date 100325
         // is used.
         r.boletos[0].erase("data_cobranca");
         r.boletos[0]["created"] = "2025-02-29";
       },
       151, 156, "100325"},
      {"the slip id cut to 25", [](Remit& r) { r.boletos[0]["id"] = std::string(30, 'x'); }, 38, 62,
       "XXXXXXXXXXXXXXXXXXXXXXXXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remit run;
    c.change(run);
    const auto all = lines(run.gerar().content);
    EXPECT_EQ(cut(all[1], c.first, c.last), c.value);
  }
}

// Base 36 with digits 0-9 then A-Z: 35 gives "0Z", 36 gives "10", and 1295 = 35·36 + 35 gives
// "ZZ".
TEST(BradescoCnab400, SuffixFieldWriterAndAscii) {
  for (auto [sequence, suffix] : {std::pair{1, "01"}, {35, "0Z"}, {36, "10"}, {1295, "ZZ"}})
    EXPECT_EQ(Cnab::_sufixo(sequence), suffix);

  std::string line(400, ' ');
  // A numeric field keeps only the digits, so "1-2a3" becomes 123, zero-filled to 00123.
  Cnab::set(line, 10, 14, "1-2a3", true);
  EXPECT_EQ(line.substr(9, 5), "00123");
  // "Çedilha" is written as ascii text and cut to 4 cells; position 5 keeps its blank.
  Cnab::set(line, 1, 4, "Çedilha", false);
  EXPECT_EQ(line.substr(0, 5), "CEDI ");
  EXPECT_EQ(testkit::failure([&] { Cnab::set(line, 1, 2, "123", true); }), "Campo numerico CNAB excede 2 posicoes.");
  // The refused write leaves the line at its 400 cells.
  EXPECT_EQ(line.size(), 400u);

  struct Case {
    const char *in, *out;
  };
  // ÿ and ß are outside the mapped capitals, so each becomes one blank. The invalid byte 0xFF also
  // becomes one blank.
  const Case ascii[] = {
      {"  produção  ", "PRODUCAO"}, {"ÁÀÂÃÄ ÉÈÊË ÍÌÎÏ ÓÒÔÕÖ ÚÙÛÜ Ç Ñ", "AAAAA EEEE IIII OOOOO UUUU C N"},
      {"a\tb€c", "A B C"},         {"ÿ ß", "   "},
      {"x\xFFy", "X Y"},
  };
  for (const Case& c : ascii) EXPECT_EQ(Cnab::ascii(c.in), c.out) << c.in;
  EXPECT_EQ(Cnab::date(2025y / March / 10), "100325");
  EXPECT_EQ(Cnab::date(2000y / January / 5), "050100");
}

TEST(BradescoCnab400, ContentCheck) {
  // A text that `gerar` produced must pass the re-check; "(ok)" is the helper's answer when
  // nothing is raised.
  const std::string good = Remit{}.gerar().content;
  EXPECT_EQ(testkit::failure([&] { Cnab::validarConteudo(good); }), "(ok)");
  const char* kControl = "CNAB Bradesco: caractere de controle ou linha extra.";
  const char* kShape = "CNAB Bradesco deve conter header, detalhe e trailer.";
  auto line = [&](int n) { return lines(good)[static_cast<size_t>(n)]; };
  std::string badNumber = good;
  badNumber[402 + 399] = '9';
  std::string badType = good;
  badType[402 * 2] = '2';
  std::string wide = good;
  wide.insert(402 + 10, "x");
  struct Case {
    std::string text;
    std::string message;
  };
  // A trailing CR LF, a 0x1A mark and LF-only separators are control errors. A missing detail or
  // trailer, an empty text or a first line that is blank are shape errors.
  const Case cases[] = {
      {good + "\r\n", kControl},
      {good + "\x1A", kControl},
      {line(0) + "\n\n" + line(3), kControl},
      {line(0) + "\r\n" + line(3), kShape},
      {"", kShape},
      {"\r\n" + line(1) + "\r\n" + line(3), kShape},
      {line(0) + "\r\n" + line(1) + "\r\n" + line(2), kShape},
      {badNumber, "Registro CNAB Bradesco invalido na linha 2."},
      {badType, "Registro CNAB Bradesco invalido na linha 3."},
      {wide, "Registro CNAB Bradesco invalido na linha 2."},
  };
  for (const Case& c : cases) {
    AppError::Kind kind{};
    EXPECT_EQ(testkit::failure([&] { Cnab::validarConteudo(c.text); }, &kind), c.message);
    EXPECT_EQ(kind, AppError::Kind::State);
  }
}

// ---- return ----------------------------------------------------------------------------

namespace {

// A return detail line: the fields the reader takes, the rest blank.
std::string detail(const std::string& code, const std::string& ourNumber = "00000000123",
                   const std::string& paid = "0000000015050", const std::string& credit = "120325",
                   const std::string& occurred = "110325", const std::string& fee = "0000000000195") {
  // Only the fields the reader takes are filled. Positions: 71 nosso número, 109 code, 111
  // occurrence date, 117 seu número, 176 fee, 254 paid value, 296 credit date.
  std::string line(400, ' ');
  auto put = [&line](size_t first, size_t width, std::string value) {
    // Cuts or blank-fills the value to the field width so the line stays at 400 cells.
    value.resize(width, ' ');
    line.replace(first - 1, width, value);
  };
  put(1, 1, "1");
  put(71, 11, ourNumber);
  put(109, 2, code);
  put(111, 6, occurred);
  put(117, 10, "NF-000123");
  put(176, 13, fee);
  put(254, 13, paid);
  put(296, 6, credit);
  put(395, 6, "000002");
  return line;
}

// A return header naming `bank` at positions 77-79.
std::string header(const std::string& bank = "237") {
  // 19 characters plus 381 blanks makes 400. Offset 76 is position 77, where the bank code goes.
  std::string line = "02RETORNO01COBRANCA" + std::string(381, ' ');
  line.replace(76, 3, bank);
  return line;
}
std::string trailer() { return "9" + std::string(399, ' '); }

// The expected instant for a parsed DDMMYY: local midnight of that day.
TimePoint localDate(year_month_day day) { return TimePoint(seconds(localMidnight(day))); }

std::string refusal(const std::string& text) {
  return testkit::failure([&] { Cnab::lerRetorno(text); });
}

}  // namespace

TEST(BradescoCnab400Return, EventsFromDetailLines) {
  // The blank CR LF line and the line of two blanks are passed over. " 0000000124" is read
  // trimmed. The third detail has blank paid and fee fields, which read as 0, and credit 000000,
  // which falls back to the occurrence date.
  const std::string file = header() + "\r\n" + detail("06") + "\r\n\r\n  \r\n" + detail("28", " 0000000124") +
                           "\r\n" + detail("12", "1", "", "000000", "150325", "   ") + "\r\n" + trailer();
  const auto events = Cnab::lerRetorno(file);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].ourNumber, "00000000123");
  EXPECT_EQ(events[0].yourNumber, "NF-000123");
  EXPECT_EQ(events[0].occurrenceCode, "06");
  EXPECT_EQ(events[0].category, "liquidacao");
  EXPECT_EQ(events[0].description, "Liquidacao confirmada");
  // 15050 centavos is 150.5, and a fee of 195 is 1.95.
  EXPECT_DOUBLE_EQ(events[0].paidValue, 150.5);
  EXPECT_DOUBLE_EQ(events[0].fee, 1.95);
  EXPECT_EQ(events[0].creditDate, localDate(2025y / March / 12));
  EXPECT_EQ(events[0].sourceLine, detail("06"));
  EXPECT_EQ(events[1].category, "ocorrencia");
  EXPECT_EQ(events[1].description, "Tarifa bancaria");
  EXPECT_EQ(events[1].ourNumber, "0000000124");
  EXPECT_EQ(events[2].description, "Ocorrencia Bradesco 12");
  EXPECT_EQ(events[2].category, "ocorrencia");
  EXPECT_EQ(events[2].creditDate, localDate(2025y / March / 15));  // credit 000000: the occurrence date
  EXPECT_DOUBLE_EQ(events[2].paidValue, 0);                        // a field of blanks
  EXPECT_DOUBLE_EQ(events[2].fee, 0);

  // A final CR LF and an end-of-file mark read like the plain file.
  EXPECT_EQ(Cnab::lerRetorno(file + "\r\n\x1A"), events);
  EXPECT_EQ(Cnab::lerRetorno(file + "\x1A"), events);
  EXPECT_TRUE(Cnab::lerRetorno(header() + "\r\n" + trailer()).empty());
  EXPECT_TRUE(Cnab::lerRetorno("").empty());

  const struct {
    const char* code;
    const char *category, *description;
  } codes[] = {{"02", "registro", "Entrada confirmada"},
               {"03", "rejeicao", "Entrada rejeitada"},
               {"09", "baixa", "Baixa do titulo"},
               {"19", "protesto", "Protesto"}};
  for (const auto& c : codes) {
    // A lone detail line with no header is read, because `lerRetorno` does not require the header;
    // `exigirHeader` does.
    const auto read = Cnab::lerRetorno(detail(c.code));
    EXPECT_EQ(read.at(0).category, c.category);
    EXPECT_EQ(read.at(0).description, c.description);
  }
}

TEST(BradescoCnab400Return, MalformedLinesAreFormatErrorsWithNoEvents) {
  const char* kWidth = "Registro retorno Bradesco nao possui 400 bytes.";
  const char* kCode = "Codigo de ocorrencia invalido no arquivo retorno.";
  const std::string good = detail("06");
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  // A lone CR stays inside its line, making it 401 characters. An LF alone joins two details into
  // 801 characters. A second header for bank 341 is refused where it is met, even after good
  // details.
  const Case cases[] = {
      {"399 characters", good + "\r\n" + good.substr(0, 399), kWidth},
      {"401 characters", good + "\r\n" + good + "X", kWidth},
      {"a lone CR in the line", good + "\r" + "\r\n" + good, kWidth},
      {"LF alone does not end a line", good + "\n" + good, kWidth},
      {"a short header", header().substr(1) + "\r\n" + good, kWidth},
      {"a long trailer", good + "\r\n" + trailer() + " ", kWidth},
      {"a letter in the code", good + "\r\n" + detail("0A"), kCode},
      {"a blank in the code", good + "\r\n" + detail(" 6"), kCode},
      {"another bank's header", header("341") + "\r\n" + good,
       "Arquivo de retorno não é do banco 237: o header indica o banco 341."},
      {"a header naming no bank", header("   ") + "\r\n" + good,
       "Arquivo de retorno não é do banco 237: o header não indica o banco."},
      {"another bank's file after this one's", header() + "\r\n" + good + "\r\n" + header("341") + "\r\n" + good,
       "Arquivo de retorno não é do banco 237: o header indica o banco 341."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with one element, so an unchanged size shows the assignment never happened.
    std::vector<CnabReturnEvent> events{CnabReturnEvent{}};
    AppError::Kind kind{};
    EXPECT_EQ(testkit::failure([&] { events = Cnab::lerRetorno(c.text); }, &kind), c.message);
    // Every refusal of the reader is a format (input) error, not a state error.
    EXPECT_EQ(kind, AppError::Kind::Input);
    EXPECT_EQ(events.size(), 1u);  // nothing came back
  }
  // Length counts characters of the text: an accented letter is one.
  std::string accented = detail("06");
  // "Ã" takes two UTF-8 bytes at position 201, a cell no field reads, so the bytes number 401 but
  // the characters 400.
  accented.replace(200, 1, "Ã");
  EXPECT_EQ(accented.size(), 401u);
  EXPECT_DOUBLE_EQ(Cnab::lerRetorno(accented).at(0).paidValue, 150.5);
  EXPECT_EQ(refusal(accented + "x"), kWidth);
}

TEST(BradescoCnab400Return, Dates) {
  struct Case {
    const char* field;
    std::optional<year_month_day> day;
  };
  // 29 February exists in 1980 but not in 2079. 79 maps to 2079 and 80 to 1980. Day 00, month 13,
  // a blank and five digits are all refused.
  const Case cases[] = {
      {"150325", 2025y / March / 15}, {"000000", std::nullopt}, {"290279", std::nullopt}, {"290280", 1980y / February / 29},
      {"311299", 1999y / December / 31}, {"010179", 2079y / January / 1}, {"310225", std::nullopt},
      {"1503 5", std::nullopt}, {"15032", std::nullopt}, {"000325", std::nullopt}, {"151325", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const auto read = Cnab::parseData(c.field);
    ASSERT_EQ(read.has_value(), c.day.has_value());
    if (c.day) {
      EXPECT_EQ(*read, localDate(*c.day));
    }
  }
  // São Paulo is at -03:00, so local midnight of 15 March is 03:00 UTC.
  EXPECT_EQ(isoUtc(*Cnab::parseData("150325")), "2025-03-15T03:00:00.000Z");  // local midnight in São Paulo
  // With both the credit date and the occurrence date at 000000, no credit date remains.
  EXPECT_FALSE(Cnab::lerRetorno(detail("06", "1", "0", "000000", "000000")).at(0).creditDate.has_value());
}

// The return fixture (header with a Latin-1 accent, four details, trailer, CR LF and an
// end-of-file mark) read from its bytes as the CNAB page reads it: every prefix gives its
// whole lines' events or the width refusal, never anything else.
TEST(BradescoCnab400Return, EveryTruncatedPrefixReadsOrIsRefused) {
  const std::string bytes = testkit::readFile(fixture("bradesco_cnab400_retorno.ret"));
  // The fixture is not valid UTF-8. `cnabReturnText` must still give one character per byte for
  // the 402-byte line arithmetic below.
  ASSERT_FALSE(contract::text::decodeUtf8Strict(bytes).has_value());  // Latin-1, not UTF-8
  const auto whole = Cnab::lerRetorno(cnabReturnText(bytes));
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[0].category, "liquidacao");
  EXPECT_EQ(whole[3].description, "Tarifa bancaria");

  // The fixture has six lines of 402 bytes, then a final 0x1A, for 2413 bytes.
  const size_t kLine = 402;  // 400 characters (one byte each in Latin-1) and CR LF
  for (size_t length = 0; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string text = cnabReturnText(bytes.substr(0, length));
    std::vector<CnabReturnEvent> events;
    const std::string outcome = testkit::failure([&] { events = Cnab::lerRetorno(text); });
    // A prefix ending just before a CR LF still holds its whole line. Length 802 gives 804 / 402 =
    // 2 lines.
    const size_t lines = (length + 2) / kLine;  // whole lines in the prefix
    // The whole file of 2413 bytes is the one length past 2412 with a remainder of 1. Any other
    // cut inside a line, or between its CR and LF, leaves a line that is not 400 characters.
    const bool atBoundary = length == 0 || length % kLine == 0 || (length + 2) % kLine == 0 ||
                            (length % kLine == 1 && length > kLine * 6);  // the CR LF and 0x1A at the end
    if (atBoundary) {
      ASSERT_EQ(outcome, "(ok)");
      // The first line is the header, and the trailer yields no event, so the count is the whole
      // lines less one, at most 4. For length 802 that is 1.
      const size_t details = std::min<size_t>(lines > 1 ? lines - 1 : 0, 4);
      ASSERT_EQ(events.size(), details);
      for (size_t i = 0; i < details; ++i) EXPECT_EQ(events[i], whole[i]);
    } else {
      // Any other cut is refused with the width message and no other error.
      ASSERT_EQ(outcome, "Registro retorno Bradesco nao possui 400 bytes.");
    }
  }
}

}  // namespace velmora::cnab400_test
