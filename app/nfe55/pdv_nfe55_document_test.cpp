// The NF-e 55 document request: its checks in order, the fields as the engine reads them,
// the operator's corrections, the CPF/CNPJ check and the emission time.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/common/clock.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "contract/nfe_records.h"
#include "sorvane_cli.h"     // the engine's request decoding
#include "sorvane_nfe55.h"   // the engine's NF-e 55 mode record
#include "app/nfe55/nfe55_testing.h"
#include "testkit/app_error_testing.h"

namespace velmora {
namespace {

using testkit::failure;
using namespace nfe55_testing;
using S = PdvNfe55IssueService;

// Runs fiscalDocument on the shared fixtures in the "homologacao" environment, with 5 and 1 as the
// two trailing numbers. The first test reads "numero" back as the number 5 and "serie" as the text
// "1", so the series leaves the request as text even though it goes in as a number.
Json build(const Json& d = draft(), const Json& f = form()) {
  return S::fiscalDocument("homologacao", company(), d, f, kWhen, profile(), 5, 1);
}

// Collects an object's keys in the order the Json type iterates them. The first test compares that
// whole sequence, so the check depends on Json keeping the order in which fiscalDocument set the
// fields.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

TEST(Nfe55Document, RequestFieldsInTheProtocolsOrder) {
  const Json r = build();
  // The full key list is compared, so adding, dropping or moving any request field fails here
  // before any value is checked.
  EXPECT_EQ(keysOf(r), (std::vector<std::string>{
                           "empresa_id", "referencia", "ambiente", "modelo", "serie", "numero", "tipo_emissao",
                           "tipo_documento", "data_emissao", "natureza_operacao", "finalidade", "indicador_presenca",
                           "consumidor_final", "emitente", "destinatario", "valores", "modalidade_frete", "itens",
                           "duplicatas", "pagamentos", "informacoes_adicionais"}));
  EXPECT_EQ(r["empresa_id"], "11222333000181");
  EXPECT_EQ(r["referencia"], "PDV55-q-1");
  EXPECT_EQ(r["serie"], "1");
  EXPECT_EQ(r["numero"], 5);
  EXPECT_EQ(r["tipo_documento"], "saida");
  EXPECT_EQ(r["data_emissao"], kWhen);
  EXPECT_EQ(r["consumidor_final"], true);
  // Compared as exact dumped text, so the emitter's key order, the nested endereco and every
  // value's type (all text here, including "numero" and "crt") are checked at once.
  EXPECT_EQ(r["emitente"].dump(),
            R"({"cnpj":"11222333000181","nome":"Loja Velmora Ltda","inscricao_estadual":"110042490114","crt":"1",)"
            R"("endereco":{"uf":"SP","codigo_ibge":"3550308","cidade":"São Paulo","logradouro":"Avenida Paulista",)"
            R"("numero":"1000","bairro":"Bela Vista","cep":"01310100"}})");
  EXPECT_EQ(r["destinatario"].dump(),
            R"({"nome":"Maria da Silva","cpf":"52998224725","inscricao_estadual":"","indicador_ie":"9",)"
            R"("endereco":{"cep":"01305000","logradouro":"Rua Augusta","numero":"15","complemento":"ap 3",)"
            R"("bairro":"Consolação","cidade":"São Paulo","uf":"SP","codigo_ibge":"3550308"}})");
  // No freight: mode 9 and no `frete`, whatever the form says.
  EXPECT_EQ(r["valores"].dump(), R"({"total":100.01,"desconto":1.0})");
  EXPECT_EQ(r["modalidade_frete"], "9");
  EXPECT_EQ(r["itens"][1].dump(),
            R"({"codigo":"P2","descricao":"Produto P2","ncm":"09012100","cfop":"5102","origem":"0","csosn":"102",)"
            R"("cst_pis":"49","cst_cofins":"49","unidade":"UN","quantidade":0.375,"valor_unitario":136.03,)"
            R"("total":51.01})");
  // Item 0's whole quantity dumps as the integer 2, and item 1's fractional 0.375 dumps as
  // written. Money values such as desconto 1.0 keep a decimal point whatever their value.
  EXPECT_EQ(r["itens"][0]["quantidade"].dump(), "2");
  // A deferred payment: instalments on the issue date, the remainder last, indicator 1.
  EXPECT_EQ(r["duplicatas"].dump(), R"([{"numero":"001","vencimento":"2026-03-02","valor":50.0},)"
                                    R"({"numero":"002","vencimento":"2026-04-01","valor":50.01}])");
  // The single payment's 100.01 equals the two instalments above, 50.00 plus the 50.01 remainder,
  // and matches valores.total.
  EXPECT_EQ(r["pagamentos"].dump(), R"([{"tipo":"15","valor":100.01,"indicador":"1"}])");
  EXPECT_EQ(r["informacoes_adicionais"], "Orcamento Velmora 17");
}

// Each case changes one or two draft or form fields through the testing helpers and checks only
// the part of the request that the variant touches, after a build that must not throw.
TEST(Nfe55Document, PaymentsFreightAndRecipientVariants) {
  struct Case {
    std::string name;
    Json draft, form;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> cases = {
      {"no payment", draft(), changed(form(), "pagamento", "90"),
       [](const Json& r) {
         // With pagamento "90" the payment list holds one entry worth 0.0, and the request has no
         // duplicatas key at all rather than an empty list.
         EXPECT_EQ(r["pagamentos"].dump(), R"([{"tipo":"90","valor":0.0}])");
         EXPECT_FALSE(r.contains("duplicatas"));
       }},
      {"cash", draft(), changed(form(), "pagamento", "01"),
       [](const Json& r) { EXPECT_EQ(r["pagamentos"].dump(), R"([{"tipo":"01","valor":100.01}])"); }},
      {"freight by the sender", changed(draft(), "frete_centavos", 150), changed(form(), "modalidade_frete", "3"),
       [](const Json& r) {
         // frete_centavos 150 becomes frete 1.5, placed after desconto, and the form's freight
         // mode "3" is passed through unchanged.
         EXPECT_EQ(r["valores"].dump(), R"({"total":100.01,"desconto":1.0,"frete":1.5})");
         EXPECT_EQ(r["modalidade_frete"], "3");
       }},
      {"company recipient, taxpayer",
       changed(changed(draft(), "destinatario_documento", "11.222.333/0001-81"), "destinatario_nome", "Mercado Ltda"),
       changed(changed(form(), "indicador_ie", "1"), "inscricao_estadual", "110.042.490.114"),
       [](const Json& r) {
         EXPECT_EQ(r["destinatario"]["cnpj"], "11222333000181");
         EXPECT_FALSE(r["destinatario"].contains("cpf"));
         EXPECT_EQ(r["destinatario"]["inscricao_estadual"], "110042490114");
       }},
      {"exempt word with a non-taxpayer", draft(), changed(form(), "inscricao_estadual", "ISENTO"),
       [](const Json& r) { EXPECT_EQ(r["destinatario"]["inscricao_estadual"], ""); }},
      {"not final consumer, no complement", draft(), dropped(changed(form(), "consumidor_final", "nao"), "complemento"),
       [](const Json& r) {
         EXPECT_EQ(r["consumidor_final"], false);
         // A complement dropped from the form still appears in the address, as an empty string.
         EXPECT_EQ(r["destinatario"]["endereco"]["complemento"], "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json r;
    // failure returns "(ok)" when the build throws nothing. ASSERT stops the case there, so check
    // never reads an unset r.
    ASSERT_EQ(failure([&] { r = build(c.draft, c.form); }), "(ok)");
    c.check(r);
  }
}

// Each case starts from the valid fixtures and breaks one thing, so exactly one refusal's message
// is expected. The case with two faults pins which check runs first.
TEST(Nfe55Document, RefusalsInTheirOrder) {
  const std::string recipient = "Destinatário precisa de CPF/CNPJ, CEP, UF e IBGE.";
  const std::string offsets = "Informe os dias em ordem crescente, separados por vírgula (ex.: 15,30).";
  Json untaxed = draft();
  // A blank csosn on item index 1 is reported as product P2, and the dotted NCM on item index 0 as
  // P1, so the message names the product, not the position.
  untaxed["itens"][1]["csosn"] = " ";
  Json shortNcm = draft();
  shortNcm["itens"][0]["ncm"] = "0901.21";
  Json textQuantity = draft();
  // A quantity given as text, even the digits "2", is a wrong kind and fails the draft check, not
  // the tax check.
  textQuantity["itens"][0]["quantidade"] = "2";
  struct Case {
    Json draft, form;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {changed(draft(), "destinatario_documento", "111.111.111-11"), form(), recipient},
      {changed(draft(), "destinatario_documento", "52998224724"), form(), recipient},
      {changed(draft(), "destinatario_nome", "consumidor Final"), form(), recipient},
      {changed(draft(), "destinatario_nome", "  "), form(), recipient},
      {draft(), changed(form(), "cep", "0130500"), recipient},
      {draft(), changed(form(), "ibge", "355030"), recipient},
      {draft(), changed(form(), "uf", "S"), recipient},
      // A missing recipient comes before a missing street.
      {changed(draft(), "destinatario_documento", ""), changed(form(), "rua", ""), recipient},
      {draft(), changed(form(), "rua", " "), "Complete o campo obrigatório: rua"},
      {draft(), changed(form(), "bairro", ""), "Complete o campo obrigatório: bairro"},
      {draft(), dropped(form(), "natureza"), "Complete o campo obrigatório: natureza"},
      {draft(), changed(form(), "indicador_ie", ""), "Complete o campo obrigatório: indicador_ie"},
      {draft(), changed(form(), "indicador_ie", "3"), "Indicador IE inválido."},
      {draft(), changed(changed(form(), "indicador_ie", "1"), "inscricao_estadual", "ISENTO"),
       "Contribuinte deve informar inscrição estadual."},
      {draft(), changed(form(), "pagamento", "05"), "Selecione a forma de pagamento da NF-e."},
      {draft(), dropped(form(), "pagamento"), "Selecione a forma de pagamento da NF-e."},
      {changed(draft(), "acrescimo_centavos", 500), form(), "Acréscimos exigem rateio fiscal por item."},
      {changed(draft(), "acrescimo_centavos", "0"), form(), "Acréscimos exigem rateio fiscal por item."},
      {changed(draft(), "frete_centavos", -1), form(), "Frete inválido no rascunho."},
      {changed(draft(), "frete_centavos", 1'000'000'000), form(), "Frete inválido no rascunho."},
      {changed(draft(), "frete_centavos", 1.5), form(), "Frete inválido no rascunho."},
      {changed(draft(), "frete_centavos", 1), changed(form(), "modalidade_frete", "9"),
       "Informe se o transporte é contratado pelo remetente ou próprio."},
      {untaxed, form(), "Tributação incompleta no produto P2. Revise o cadastro fiscal."},
      {shortNcm, form(), "Tributação incompleta no produto P1. Revise o cadastro fiscal."},
      {draft(), changed(form(), "parcelas_dias", "60,30"), offsets},
      {draft(), dropped(form(), "parcelas_dias"), offsets},
      {changed(draft(), "total_centavos", 1), changed(form(), "parcelas_dias", "30,60"), "Total inválido para parcelamento."},
      // Values of the wrong kind fail the build too.
      {changed(draft(), "total_centavos", "10001"), form(), "Rascunho da NF-e 55 inválido: total_centavos."},
      {changed(draft(), "itens", Json::object()), form(), "Rascunho da NF-e 55 inválido: itens."},
      {changed(draft(), "itens", Json::array()), form(), "Rascunho da NF-e 55 inválido: itens."},
      {textQuantity, form(), "Rascunho da NF-e 55 inválido: quantidade."},
  };
  for (const Case& c : cases) {
    AppError::Kind kind{};
    // Every refusal is compared as its full message and must carry AppError kind Input; the dumped
    // draft and form identify the failing case.
    EXPECT_EQ(failure([&] { build(c.draft, c.form); }, &kind), c.expected) << c.draft.dump() << "\n" << c.form.dump();
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // An issue date that is not one fails the plan.
  EXPECT_EQ(failure([&] { S::fiscalDocument("homologacao", company(), draft(), form(), "31/01/2026", profile(), 5, 1); }),
            "Data de emissão inválida.");
}

// The request as the engine's NF-e 55 mode decodes it is the record the app filled.
TEST(Nfe55Document, RoundTripsThroughTheEnginesDecoding) {
  // A CNPJ recipient with 250 cents of freight, so the round trip also covers the cnpj branch and
  // the frete value.
  Json cnpjRecipient = changed(changed(draft(), "destinatario_documento", "11222333000181"), "frete_centavos", 250);
  const std::vector<std::pair<Json, Json>> cases = {
      {draft(), form()},
      {cnpjRecipient, changed(changed(form(), "pagamento", "03"), "modalidade_frete", "0")},
      {draft(), changed(form(), "pagamento", "90")},
  };
  for (const auto& [d, f] : cases) {
    const contract::PrepareNFeRequest filled = S::fiscalRecord("producao", company(), d, f, kWhen, profile(), 123, 7);
    const Json document = S::fiscalDocument("producao", company(), d, f, kWhen, profile(), 123, 7);
    // The contract record that fiscalRecord fills must serialise through requestJson to exactly
    // the document fiscalDocument builds, so the two construction paths cannot drift apart.
    ASSERT_EQ(S::requestJson(filled), document);
    // Wraps the document in the engine's outer "preparar" request, whose emitter CNPJ, UF and
    // environment agree with the document's own.
    Json request = {{"acao", "preparar"},
                    {"certificate_path", "/tmp/a1.pfx"},
                    {"certificate_password", "segredo"},
                    {"emitente_cnpj", "11222333000181"},
                    {"uf", "SP"},
                    {"ambiente", "producao"},
                    {"documento", document}};
    std::string text = request.dump();
    brantel::LocalNFe55Request received;
    // The engine must decode the text, the decoded documento must equal the record the app filled,
    // and the engine's validation must return no error.
    ASSERT_TRUE(brantel::decodeRequest(text, received)) << document.dump();
    EXPECT_TRUE(received.documento == filled) << document.dump();
    EXPECT_EQ(brantel::validateLocalNFe55Request(received), std::nullopt) << document.dump();
  }
}

TEST(Nfe55Document, CorrectionsOfTheRecipientAndTheItems) {
  // The values carry padding (" 102 ", " kg ") so the assertions below show csosn being trimmed
  // and unidade being trimmed and upper-cased.
  auto correction = [](const std::string& ncm, const std::string& cfop) {
    return Json{{"ncm", ncm},  {"cfop", cfop},    {"csosn", " 102 "}, {"pis", "49"},
                {"cofins", "49"}, {"origem", "0"}, {"unidade", " kg "}};
  };
  // The second correction keeps the formatted "0901.21.00" and "6.108" as given. Stripping them to
  // digits is not part of withFiscalCorrections, as the next assertions show.
  const Json two = Json::array({correction("09012100", "5102"), correction("0901.21.00", "6.108")});
  const Json corrected = S::withFiscalCorrections("529.982.247-25", draft(), "  Maria Souza ", two);
  EXPECT_EQ(corrected["destinatario_nome"], "Maria Souza");
  EXPECT_EQ(corrected["destinatario_documento"], "52998224725");
  EXPECT_EQ(corrected["itens"][1]["ncm"], "0901.21.00");
  EXPECT_EQ(corrected["itens"][1]["cfop"], "6.108");
  EXPECT_EQ(corrected["itens"][1]["unidade"], "KG");
  EXPECT_EQ(corrected["itens"][1]["csosn"], "102");
  EXPECT_EQ(corrected["itens"][1]["valor_total_centavos"], 5101);  // other keys kept
  EXPECT_EQ(corrected["orcamento_id"], "q-1");
  // The fixture draft still reads "UN", showing that the corrections were applied to a returned
  // copy.
  EXPECT_EQ(draft()["itens"][1]["unidade"], "UN");

  const std::string name = "Informe o nome ou razão social do destinatário.";
  const std::string itemsDiffer = "Itens do orçamento não conferem com a revisão fiscal.";
  const std::string ncmCfop = ": informe NCM (8 dígitos) e CFOP de saída.";
  const std::string codes = ": confira origem, CSOSN, CST PIS/COFINS e unidade.";
  // Copies the valid pair and changes one key of one item, so each case below carries a single
  // fault, reported with the 1-based item number ("Item 1" is index 0).
  auto correctionWith = [&](size_t index, const std::string& key, const std::string& value) {
    Json list = two;
    list[index][key] = value;
    return list;
  };
  struct Case {
    std::string document, name;
    Json draft, corrections;
    std::string expected;
  };
  // Checks run in this order: the recipient's name, then the CPF/CNPJ, then whether the item
  // counts match, then each item's NCM/CFOP and its codes. A missing or empty item list counts as
  // a mismatch.
  const std::vector<Case> cases = {
      {"52998224725", "CONSUMIDOR final", draft(), two, name},
      {"52998224725", " ", draft(), two, name},
      {"52998224724", "Maria", draft(), two, "Informe um CPF/CNPJ válido para a NF-e 55."},
      {"52998224725", "Maria", draft(), Json::array({two[0]}), itemsDiffer},
      {"52998224725", "Maria", changed(draft(), "itens", Json::array()), Json::array(), itemsDiffer},
      {"52998224725", "Maria", dropped(draft(), "itens"), two, itemsDiffer},
      {"52998224725", "Maria", draft(), correctionWith(0, "cfop", "1102"), "Item 1" + ncmCfop},
      {"52998224725", "Maria", draft(), correctionWith(1, "ncm", "0901210"), "Item 2" + ncmCfop},
      {"52998224725", "Maria", draft(), correctionWith(1, "cfop", "51020"), "Item 2" + ncmCfop},
      {"52998224725", "Maria", draft(), correctionWith(0, "origem", "9"), "Item 1" + codes},
      {"52998224725", "Maria", draft(), correctionWith(1, "csosn", "12"), "Item 2" + codes},
      {"52998224725", "Maria", draft(), correctionWith(1, "pis", "4"), "Item 2" + codes},
      {"52998224725", "Maria", draft(), correctionWith(1, "cofins", "4a"), "Item 2" + codes},
      {"52998224725", "Maria", draft(), correctionWith(0, "unidade", "  "), "Item 1" + codes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure([&] { S::withFiscalCorrections(c.document, c.draft, c.name, c.corrections); }), c.expected)
        << c.name << " " << c.corrections.dump();

  // An inbound CFOP passes the build's digit check and is refused only here.
  Json inbound = draft();
  inbound["itens"][0]["cfop"] = "1102";
  // Outbound "5102" is the fixture's value; swapping in "1102" still builds. The CFOP direction is
  // refused only by withFiscalCorrections, as the case for Item 1 shows.
  EXPECT_EQ(failure([&] { build(inbound); }), "(ok)");
}

TEST(Nfe55Document, ValidDocumentsAndDigits) {
  // Non-digits are ignored, so dotted and prefixed forms pass. Repeated digits, a wrong check
  // digit, all zeros, empty text, and 10 or 12 digits fail.
  const std::pair<const char*, bool> cases[] = {
      {"529.982.247-25", true},     {"100.000.001-08", true},      {"111.111.111-11", false},
      {"52998224724", false},       {"11.222.333/0001-81", true},  {"11222333000180", false},
      {"00000000000000", false},    {"", false},                   {"5299822472", false},
      {"529982247250", false},      {"CPF 529.982.247-25", true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(S::validDocument(text), valid) << text;
  // digits gives "" for null and the decimal text of a number, so an IBGE code stored as a number
  // reads like one stored as text.
  EXPECT_EQ(S::digits(Json(nullptr)), "");
  EXPECT_EQ(S::digits(Json("01.310-100")), "01310100");
  EXPECT_EQ(S::digits(Json(3550308)), "3550308");
}

TEST(Nfe55Document, EmissionTimeIsLocalWithItsOffset) {
  // CTest runs every test with TZ=America/Sao_Paulo.
  EXPECT_TRUE(std::regex_match(S::timestamp(SystemClock()),
                               std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-03:00$)")))
      << S::timestamp(SystemClock());
  TimePoint t;
  ASSERT_TRUE(parseIsoUtc("2026-03-05T17:07:09.987654Z", t));
  // The UTC instant 17:07:09.987654Z is written as local time three hours earlier with its offset,
  // 14:07:09-03:00. The fractional seconds are dropped, not rounded up to :10.
  EXPECT_EQ(S::timestamp(ManualClock(t)), "2026-03-05T14:07:09-03:00");
}

}  // namespace velmora
