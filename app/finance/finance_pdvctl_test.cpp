// pdvctl's `finance` command: the slip codes, the remittance from ERP records on standard
// input with the clock pinned, the return file read from its bytes, and the two bank
// slips as PDF files.
#include <gtest/gtest.h>

#include "app/common/json.h"
#include "app/printing/printing_testing.h"
#include "testkit/testkit.h"


namespace velmora::finance_pdvctl_test {

namespace {

struct Answer {
  int status;
  Json json;
};

// Runs pdvctl with "finance" put before the given arguments, in a fresh APPDATA temporary
// directory so that no run sees what an earlier run saved. Standard output is parsed without
// throwing, so output that is not JSON still returns an Answer, and the expectations on its json
// then fail.
Answer ctl(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "finance");
  testkit::TempDir appData;
  testkit::ProcessOptions options;
  options.env["APPDATA"] = appData.path().string();
  options.input = input;
  // With no input, standard input is closed, so a command that reads it gets end of file at once
  // instead of waiting.
  options.closeStdin = input.empty();
  const auto result = testkit::runProcess(testkit::binDir() / "pdvctl", args, options);
  return {result.exitCode, Json::parse(result.out, nullptr, false)};
}

Json records() {
  // boleto_homologado false is what makes the test=false run below fail with the production
  // refusal.
  Json account = {{"banco_codigo", "237"},  {"boleto_layout_cnab", "400"}, {"boleto_homologado", false},
                  {"boleto_carteira", "9"}, {"agencia", "1234"},            {"conta", "12345"},
                  {"digito_conta", "6"},    {"boleto_convenio", "4567890"}, {"boleto_especie", "DM"}};
  Json clients = Json::array();
  Json boletos = Json::array();
  for (int i = 1; i <= 2; ++i) {
    clients.push_back({{"id", "cli-" + std::to_string(i)},
                       {"nome_razao_social", i == 1 ? "Ação Comercial" : "João"},
                       {"cpf_cnpj", "11222333000181"},
                       {"cep", "01310100"},
                       {"logradouro", "Rua A"},
                       {"numero", "1"},
                       {"cidade", "São Paulo"},
                       {"uf", "SP"}});
    boletos.push_back({{"id", "b" + std::to_string(i)},
                       {"modalidade", "cnab"},
                       {"cliente", "cli-" + std::to_string(i)},
                       {"vencimento", "2025-04-10"},
                       {"nosso_numero", std::to_string(122 + i)},
                       {"valor", 10.25 * i}});
  }
  return {{"beneficiary_name", "Velmora"}, {"boletos", boletos}, {"clients", clients}, {"account", account}};
}

}  // namespace

// Both banks get the same cents and due date. The Itaú barcode and line match the constants of the
// Itaú PDF test. A due date past the factor range must give exit 1 and an answer object with
// exactly these four keys, because the whole json is compared.
TEST(FinancePdvctl, BoletoCodes) {
  const Answer bradesco = ctl({"action=boleto-codes", "bank=bradesco", "agency=1234", "wallet=09", "account=12345",
                               "nosso_numero=123", "cents=15050", "due=2025-03-10"});
  EXPECT_EQ(bradesco.status, 0);
  EXPECT_EQ(bradesco.json["barcode"], "23797101600000150501234090000000012300123450");
  EXPECT_EQ(bradesco.json["line"], "23791.23405 90000.000019 23001.234501 7 10160000015050");
  EXPECT_EQ(bradesco.json["nosso_numero_dv"], "9");
  const Answer itau = ctl({"action=boleto-codes", "bank=itau", "agency=1234", "account=12345", "account_dac=1",
                           "wallet=109", "nosso_numero=00000123", "cents=15050", "due=2025-03-10"});
  EXPECT_EQ(itau.json["barcode"], "34198101600000150501090000012321234123451000");
  EXPECT_EQ(itau.json["line"], "34191.09008 00012.321238 41234.510000 8 10160000015050");
  // The Itaú check digit comes back as a JSON number, while Bradesco's nosso_numero_dv comes back
  // as a string.
  EXPECT_EQ(itau.json["nosso_numero_dac"], 2);

  const Answer late = ctl({"action=boleto-codes", "bank=bradesco", "agency=1234", "wallet=09", "account=12345",
                           "nosso_numero=123", "cents=15050", "due=2049-10-14"});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.json, (Json{{"ok", false},
                             {"error", "Fator de vencimento fora da faixa permitida."},
                             {"error_kind", "argument"},
                             {"error_text", "Invalid argument(s): Fator de vencimento fora da faixa permitida."}}));
}

// The pinned now and sequence make file_name and content repeatable. The refusals check that a
// failed run carries no partial output.
TEST(FinancePdvctl, RemittanceWithThePinnedClockAndItsRefusals) {
  testkit::TempDir dir;
  const std::string out = (dir.path() / "remessa.TST").string();
  const Answer made =
      ctl({"action=cnab400-remessa", "now=2025-03-10T09:30:00-03:00", "sequence=37", "out=" + out}, records().dump());
  ASSERT_EQ(made.status, 0) << made.json.dump();
  EXPECT_EQ(made.json["file_name"], "CB100311.TST");
  EXPECT_DOUBLE_EQ(made.json["total_value"].get<double>(), 30.75);
  const std::string bytes = testkit::readFile(out);
  // The file written at out holds exactly the bytes returned in content.
  EXPECT_EQ(bytes, made.json["content"].get<std::string>());
  EXPECT_NE(bytes.find("ACAO COMERCIAL"), std::string::npos);
  // Every byte must be printable ASCII, CR or LF, so accented names have to be turned into plain
  // letters rather than written as Latin-1 or UTF-8.
  for (unsigned char c : bytes) EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n');
  // cut counts columns per line, so columns 395–400 are the last six of each 400-wide record. Four
  // records are numbered 000001 to 000004 in order for the two boletos.
  const auto cut = testkit::runProcess("/usr/bin/cut", {"-c395-400", out});
  EXPECT_EQ(cut.out, "000001\n000002\n000003\n000004\n");

  // valor given as the text "20.50" must be refused even though it reads as a number. The refusal
  // carries neither content nor file_name.
  Json textValue = records();
  textValue["boletos"][1]["valor"] = "20.50";
  const Answer refused = ctl({"action=cnab400-remessa", "now=2025-03-10T09:30:00-03:00"}, textValue.dump());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.json["error_text"], "Invalid argument(s): Campo valor deve ser numérico.");
  EXPECT_FALSE(refused.json.contains("content"));
  EXPECT_FALSE(refused.json.contains("file_name"));

  // With test=false and no pinned clock, the unhomologated account blocks the production file.
  // This refusal is reported with the "Bad state: " prefix instead of "Invalid argument(s): ".
  const Answer production = ctl({"action=cnab400-remessa", "test=false"}, records().dump());
  EXPECT_EQ(production.json["error_text"],
            "Bad state: Remessa de producao bloqueada: carteira Bradesco ainda nao homologada. Confirme a liberacao "
            "com o banco antes de gerar .REM.");
  // Valid JSON that is an array rather than an object is reported as a format error.
  EXPECT_EQ(ctl({"action=cnab400-remessa"}, "[1, 2]").json["error_kind"], "format");
}

TEST(FinancePdvctl, ReturnFileFromItsLatin1Bytes) {
  const std::string fixture = (testkit::sourceDir() / "testing/fixtures/finance/bradesco_cnab400_retorno.ret").string();
  // The fixture is read from its bytes, and the answer reports the encoding it used, latin-1.
  const Answer read = ctl({"action=cnab400-retorno", "file=" + fixture, "now=2025-03-20T12:00:00Z"});
  ASSERT_EQ(read.status, 0) << read.json.dump();
  EXPECT_EQ(read.json["encoding"], "latin-1");
  const Json& events = read.json["events"];
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> keys;
  // The expected keys are not in alphabetical order, so this checks that Json keeps the order in
  // which the command wrote the event fields.
  for (const auto& [key, value] : events[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"nosso_numero", "seu_numero", "codigo_ocorrencia", "descricao", "valor_pago",
                                            "tarifa", "data_evento", "data_credito", "categoria_ocorrencia",
                                            "linha_origem"}));
  EXPECT_EQ(events[0]["valor_pago"], 150.5);
  // A date-only value becomes midnight at UTC−3, which is written as 03:00 UTC. For example, the
  // credit date 12 March gives 2025-03-12T03:00:00.000Z.
  EXPECT_EQ(events[0]["data_credito"], "2025-03-12T03:00:00.000Z");
  EXPECT_EQ(events[3]["descricao"], "Tarifa bancaria");
  EXPECT_EQ(events[3]["data_evento"], "2025-03-15T03:00:00.000Z");

  testkit::TempDir dir;
  // An empty file gets the same message as one that is too large.
  const auto empty = dir.path() / "vazio.ret";
  testkit::writeFile(empty, "");
  EXPECT_EQ(ctl({"action=cnab400-retorno", "file=" + empty.string()}).json["error"],
            "Arquivo de retorno vazio ou grande demais.");
  const auto shortLine = dir.path() / "curto.ret";
  // 399 bytes is one short of a record, so it is refused as a format error instead of being read
  // as a partial line.
  testkit::writeFile(shortLine, std::string(399, '1'));
  EXPECT_EQ(ctl({"action=cnab400-retorno", "file=" + shortLine.string()}).json["error_text"],
            "FormatException: Registro retorno Bradesco nao possui 400 bytes.");
}

TEST(FinancePdvctl, BankSlipPdfsAreSavedOnlyWhenDrawn) {
  testkit::TempDir dir;
  const std::string out = (dir.path() / "boleto.pdf").string();
  // valor_centavos 100000 is printed as "R$ 1.000,00", with a thousands dot, unlike the Itaú
  // amount. registrado false puts the homologation notice on the page.
  Json bradesco = {{"aceite", "N"},
                   {"agencia", "1234"},
                   {"beneficiario", "Velmora Comércio"},
                   {"carteira", "09"},
                   {"valor_centavos", 100000},
                   {"cnpj_beneficiario", "11.222.333/0001-81"},
                   {"conta", "12345"},
                   {"digito_conta", "6"},
                   {"cpf_cnpj_pagador", "123.456.789-09"},
                   {"data_documento", "2025-02-20"},
                   {"endereco_pagador", "Rua A, 1, Centro, São Paulo, SP"},
                   {"especie", "DM"},
                   {"nosso_numero", "123"},
                   {"numero_documento", "NF-123"},
                   {"pagador", "Ação Comercial"},
                   {"registrado", false},
                   {"vencimento", "2025-03-10"}};
  const Answer drawn = ctl({"action=boleto-bradesco", "boleto=" + bradesco.dump(), "out=" + out});
  ASSERT_EQ(drawn.status, 0) << drawn.json;
  EXPECT_EQ(drawn.json["out"], out);
  const std::string bytes = testkit::readFile(out);
  // The reported bytes count must equal the size of the file on disk.
  EXPECT_EQ(drawn.json["bytes"], bytes.size());
  const std::string text = printing_testing::layoutText(bytes);
  EXPECT_EQ(printing_testing::count(text, "R$ 1.000,00"), 3) << text;
  EXPECT_NE(text.find("DOCUMENTO PARA HOMOLOGACAO"), std::string::npos) << "not registered";
  // The file is removed so that each later exists check proves the refused run wrote nothing.
  std::filesystem::remove(out);

  // Each change is merged over the valid record with update, replacing one key or adding one. The
  // refusals are: a 12-digit CPF, which is neither 11 nor 14 digits; cents given as text; a
  // boolean given as text; an impossible date; and an unknown key, so the set of accepted keys is
  // closed.
  struct Refusal {
    Json change;
    std::string kind, error;
  } refusals[] = {
      {{{"cpf_cnpj_pagador", "123.456.789-012"}}, "argument", "CPF/CNPJ do pagador invalido."},
      {{{"valor_centavos", "1000"}}, "format", "Use centavos inteiros em valor_centavos."},
      {{{"registrado", "sim"}}, "format", "Use true ou false em registrado."},
      {{{"vencimento", "2025-02-30"}}, "format", "Data inválida em vencimento: 2025-02-30"},
      {{{"valor", 10}}, "format", "Campo desconhecido em boleto: valor."},
  };
  for (const auto& r : refusals) {
    Json record = bradesco;
    record.update(r.change);
    const Answer refused = ctl({"action=boleto-bradesco", "boleto=" + record.dump(), "out=" + out});
    EXPECT_EQ(refused.status, 1) << r.error;
    EXPECT_EQ(refused.json["error"], r.error);
    EXPECT_EQ(refused.json["error_kind"], r.kind) << r.error;
    EXPECT_FALSE(std::filesystem::exists(out)) << r.error;
  }
  // A logo path that does not exist is a state error, and it too leaves no PDF behind.
  const Answer badLogo = ctl({"action=boleto-bradesco", "boleto=" + bradesco.dump(), "out=" + out,
                              "logo=" + (dir.path() / "none.svg").string()});
  EXPECT_EQ(badLogo.json["error_kind"], "state");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Only bank_line is given here, so only the line is compared with the computed codes.
  Json itau = {{"account", "12345"},
               {"account_dac", "1"},
               {"agency", "1234"},
               {"bank_line", "34191.09008 00012.321238 41234.510000 8 10160000015050"},
               {"beneficiary_name", "Velmora Comércio"},
               {"beneficiary_address", "Rua B, 2, Recife, PE"},
               {"beneficiary_document", "11.222.333/0001-81"},
               {"value_cents", 15050},
               {"document_number", "123/1"},
               {"due_date", "2025-03-10"},
               {"document_date", "2025-02-20"},
               {"our_number", "00000123"},
               {"payer_name", "Maria"},
               {"payer_address", "Rua C, 3, Recife, PE"},
               {"payer_document", "12345678909"},
               {"wallet", "109"}};
  // The pinned now sets the processing date. 12/03/2025 and R$ 150,50 each appear twice, once on
  // the receipt and once on the compensation slip, whereas the Bradesco amount appeared three
  // times.
  const Answer itauDrawn =
      ctl({"action=boleto-itau", "boleto=" + itau.dump(), "out=" + out, "now=2025-03-12T10:00:00-03:00"});
  ASSERT_EQ(itauDrawn.status, 0) << itauDrawn.json;
  const std::string itauText = printing_testing::layoutText(testkit::readFile(out));
  EXPECT_EQ(printing_testing::count(itauText, "12/03/2025"), 2) << "the processing date of the pinned clock";
  EXPECT_EQ(printing_testing::count(itauText, "R$ 150,50"), 2);
  std::filesystem::remove(out);

  // Only the last digit of the third group differs, and that alone must block printing.
  itau["bank_line"] = "34191.09008 00012.321238 41234.510001 8 10160000015050";
  const Answer diverges = ctl({"action=boleto-itau", "boleto=" + itau.dump(), "out=" + out});
  EXPECT_EQ(diverges.status, 1);
  EXPECT_EQ(diverges.json["error_text"], "Bad state: Dados retornados pelo banco divergem. Não imprimir.");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(FinancePdvctl, ProfileRemittanceAndReturnFromStandardInput) {
  // The field starts in the profile are 1-based, and numeric fields are zero-padded to their
  // length. money fields are written in cents.
  const Json remessa = Json::parse(R"({"line_size": 240,
    "header": [{"start": 1, "length": 3, "source": "banco_codigo", "numeric": true},
               {"start": 144, "length": 8, "source": "data_geracao"}, {"start": 152, "length": 6, "source": "hora_geracao"}],
    "detail": [{"start": 1, "length": 1, "value": "3"},
               {"start": 9, "length": 5, "source": "sequencial_registro", "numeric": true},
               {"start": 86, "length": 15, "source": "valor", "money": true, "numeric": true}],
    "trailer": [{"start": 1, "length": 1, "value": "9"},
                {"start": 18, "length": 6, "source": "quantidade_linhas", "numeric": true}]})");
  // banco_codigo "1" is padded to "001". The three valor forms are a number, Brazilian text and an
  // integer: 10.50 + 1,234.56 + 3 = 1,248.06.
  Json input = {{"integracao", {{"homologado", true}, {"banco_codigo", "1"}, {"layout_cnab", ""}}},
                {"boletos", Json::array({{{"valor", 10.5}}, {{"valor", "1.234,56"}}, {{"valor", 3}}})}};
  // The profile as the bank form stores it: the text of the object.
  input["integracao"]["configuracao_layout"] = Json{{"remessa", remessa}}.dump();

  const Answer made = ctl({"action=cnab-profile-remessa", "now=2025-03-10T14:05:09", "sequence=7"}, input.dump());
  ASSERT_EQ(made.status, 0) << made.json.dump();
  // The name is built from the padded bank code 001, the day from now as 10032025, sequence 7
  // padded to 000007, and CNAB240 taken from line_size.
  EXPECT_EQ(made.json["file_name"], "REM_001_10032025_000007_CNAB240.rem");
  EXPECT_DOUBLE_EQ(made.json["total_value"].get<double>(), 1248.06);
  const std::string content = made.json["content"];
  // Five lines of 240 characters plus CRLF: one header, one detail per boleto and one trailer.
  ASSERT_EQ(content.size(), 5u * 242);
  std::vector<std::string> lines;
  for (size_t at = 0; at < content.size(); at += 242) {
    EXPECT_EQ(content.substr(at + 240, 2), "\r\n");
    lines.push_back(content.substr(at, 240));
  }
  // substr takes 0-based offsets, so start 144 is offset 143. The date 10032025 and the time
  // 140509 sit next to each other and both come from the pinned now.
  EXPECT_EQ(lines[0].substr(0, 3) + lines[0].substr(143, 14), "00110032025140509");
  // Detail sequences start at 00001. For example, 10.5 becomes 1050 cents, zero-padded to 15
  // digits.
  EXPECT_EQ(lines[1].substr(8, 5) + lines[1].substr(85, 15), "00001000000000001050");
  // The text "1.234,56" is read with a dot for thousands and a comma for decimals, giving 123456
  // cents.
  EXPECT_EQ(lines[2].substr(8, 5) + lines[2].substr(85, 15), "00002000000000123456");
  EXPECT_EQ(lines[3].substr(8, 5) + lines[3].substr(85, 15), "00003000000000000300");
  // quantidade_linhas is 5, so it counts the header and trailer as well as the three details.
  EXPECT_EQ(lines[4].substr(0, 1) + lines[4].substr(17, 6), "9000005");

  struct Case {
    const char* what;
    Json patch;
    std::string text;
  };
  // merge_patch replaces the whole boletos array. 1e13 reais is 1e15 cents, which has 16 digits,
  // one more than the field's 15. homologado "sim" is a string, not true, so it does not count as
  // homologated.
  const std::vector<Case> refusals = {
      {"negative amount", {{"boletos", Json::array({{{"valor", -10.5}}})}},
       "Exception: Regra CNAB: valor negativo não pode ser enviado ao banco."},
      {"amount beyond its field", {{"boletos", Json::array({{{"valor", 1e13}}})}},
       "Exception: Regra CNAB: valor excede 15 posições."},
      {"not homologated", {{"integracao", {{"homologado", "sim"}}}},
       "Exception: A integração CNAB precisa estar marcada como homologada antes de gerar remessa."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    Json changed = input;
    changed.merge_patch(c.patch);
    const Answer refused = ctl({"action=cnab-profile-remessa", "now=2025-03-10T14:05:09"}, changed.dump());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.json["error_kind"], "exception");
    EXPECT_EQ(refused.json["error_text"], c.text);
    EXPECT_FALSE(refused.json.contains("content"));
  }

  // The return: lone CR line breaks, the credit date in the stored form, the import time
  // where a line has none.
  const Json retorno = {{"line_size", 240},
                        {"detail_selector", {{"start", 14}, {"length", 1}, {"values", "T"}}},
                        {"fields",
                         {{"occurrence", {{"start", 16}, {"length", 2}}},
                          {"paid_value", {{"start", 78}, {"length", 15}}},
                          {"credit_date", {{"start", 146}, {"length", 8}}},
                          {"nosso_numero", {{"start", 38}, {"length", 20}}}}},
                        {"liquidation_codes", "06"}};
  // The 0-based replace offsets are one less than the profile's 1-based starts. The paid value is
  // right-aligned so that it ends at offset 91, the last column of the 15-wide field that starts
  // at 78. Only 5 of nosso_numero's 20 columns are filled, and the rest stay blank.
  auto line = [](const std::string& code, const std::string& paid, const std::string& credit) {
    std::string l(240, ' ');
    l.replace(13, 1, "T");
    l.replace(15, 2, code);
    l.replace(37, 5, "00042");
    l.replace(92 - paid.size(), paid.size(), paid);
    l.replace(145, credit.size(), credit);
    return l;
  };
  // The first line is all zeros, with no T at column 14, so it is not a detail. Occurrence 06 is a
  // liquidation code: 15050 gives 150.5, and 11032025 gives midnight at UTC−3. The 02 line has a
  // blank credit date, so its data_evento falls back to the pinned now.
  const Json returnInput = {
      {"integracao", {{"homologado", true}, {"configuracao_layout", {{"retorno", retorno}}}}},
      {"conteudo", std::string(240, '0') + "\r" + line("06", "15050", "11032025") + "\r" + line("02", "0", "") + "\r"}};
  const Answer read = ctl({"action=cnab-profile-retorno", "now=2025-03-20T12:00:00Z"}, returnInput.dump());
  ASSERT_EQ(read.status, 0) << read.json.dump();
  const Json& events = read.json["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["categoria_ocorrencia"], "liquidacao");
  EXPECT_EQ(events[0]["valor_pago"], 150.5);
  // The blanks after the five digits in the 20-wide field are not kept.
  EXPECT_EQ(events[0]["nosso_numero"], "00042");
  EXPECT_EQ(events[0]["data_credito"], "2025-03-11T03:00:00.000Z");
  // A code with no known text is described by its number.
  EXPECT_EQ(events[1]["descricao"], "Ocorrência 02");
  EXPECT_EQ(events[1]["data_evento"], "2025-03-20T12:00:00.000Z");

  Json noText = returnInput;
  noText["conteudo"] = Json::array();
  EXPECT_EQ(ctl({"action=cnab-profile-retorno"}, noText.dump()).json["error_text"],
            "FormatException: Informe o texto do arquivo de retorno em conteudo.");
  Json wrongSize = returnInput;
  // line_size must be one of the two widths, and a text that merely starts with 240 is refused.
  wrongSize["integracao"]["configuracao_layout"]["retorno"]["line_size"] = "240a";
  const Answer refused = ctl({"action=cnab-profile-retorno"}, wrongSize.dump());
  EXPECT_EQ(refused.json["error_text"], "Exception: O perfil de retorno deve informar line_size 240 ou 400.");
  EXPECT_FALSE(refused.json.contains("events"));
}

}  // namespace velmora::finance_pdvctl_test

namespace velmora::finance_pdvctl_test {

TEST(FinancePdvctl, FilterAnswersThePassingTitlesInOrder) {
  // t3 is paid and has no vencimento. The last entry is a string, not a title object.
  const Json rows = Json::array({{{"id", "t1"}, {"codigo", "A9"}, {"cliente_nome", "João"}, {"vencimento", "2026-03-17"}},
                                 {{"id", "t2"}, {"codigo", "A10"}, {"cliente_nome", "Joana"}, {"vencimento", "2026-03-18"}},
                                 {{"id", "t3"}, {"codigo", "B1"}, {"cliente_nome", "João"}, {"status", "pago"}},
                                 "not a title"});
  // The search is trimmed and ignores case, so it matches both "João" rows but not Joana. t1 is
  // due on the 17th, seven days after the pinned 10th, and still passes the 7dias period. Only t1
  // is returned.
  const Answer week = ctl({"action=filter", "rows=" + rows.dump(),
                           R"(choices={"search":" JOÃO ","period":"7dias","order":"codigo"})", "now=2026-03-10T15:00:00"});
  ASSERT_EQ(week.status, 0) << week.json.dump();
  EXPECT_EQ(week.json["count"], 1);
  ASSERT_EQ(week.json["rows"].size(), 1u);
  EXPECT_EQ(week.json["rows"][0]["id"], "t1");

  // With no search and no period, the three titles pass and the string entry is dropped. Sorting
  // by codigo puts A10 before A9, so codes compare as text, not by their numbers.
  const Answer byCode = ctl({"action=filter", "rows=" + rows.dump(), R"(choices={"order":"codigo"})"});
  ASSERT_EQ(byCode.status, 0) << byCode.json.dump();
  std::vector<std::string> order;
  for (const Json& r : byCode.json["rows"]) order.push_back(r["codigo"]);
  EXPECT_EQ(order, (std::vector<std::string>{"A10", "A9", "B1"}));

  // A rows value that is an object, not a list, is refused.
  const Answer refused = ctl({"action=filter", "rows={\"id\":1}"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.json["error"], "Use uma lista JSON de títulos em rows.");
}

}  // namespace velmora::finance_pdvctl_test
