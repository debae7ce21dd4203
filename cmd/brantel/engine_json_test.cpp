// Answers are one HTML-safe JSON line; requests decode with keys in any case.
#include "engine_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using brantel::AnswerEncodingError;
using brantel::encodeJson;
using brantel::Json;
using brantel::KeyOrder;
using brantel::RecordReader;
using brantel::RequestError;

TEST(AnswerWriter, EscapesTextsSafeForHtml) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"<infNFe>", R"("\u003cinfNFe\u003e")"},
      {"a & b", R"("a \u0026 b")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"aspas \" e \\", R"("aspas \" e \\")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"Ação ✓ 😀", "\"Ação ✓ 😀\""},
      {"\x7f/", "\"\x7f/\""},
      // Each byte that is not valid UTF-8 becomes one U+FFFD.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},          // cut three-byte character
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(Json(c.in)), c.out) << c.in;
}

TEST(AnswerWriter, KeysInRecordOrderOrAscendingForFreeObjects) {
  Json record = Json::object();
  record["ok"] = false;
  record["acao"] = "status";
  record["error"] = "x";
  record["inner"] = Json{{"z", 1}, {"a", 2}};
  EXPECT_EQ(encodeJson(record), R"({"ok":false,"acao":"status","error":"x","inner":{"z":1,"a":2}})");
  EXPECT_EQ(encodeJson(record, KeyOrder::Ascending),
            R"({"acao":"status","error":"x","inner":{"a":2,"z":1},"ok":false})");
  // Keys are escaped like values.
  EXPECT_EQ(encodeJson(Json{{"<k>", true}}), R"({"\u003ck\u003e":true})");
}

TEST(AnswerWriter, NumbersAsTheAppReadsThem) {
  struct Case {
    Json in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {Json(12.5), "12.5"},         {Json(100.0), "100"},          {Json(0.0), "0"},
      {Json(-0.0), "-0"},           {Json(0.1), "0.1"},            {Json(1234567.891), "1234567.891"},
      {Json(0.000001), "0.000001"}, {Json(1e-7), "1e-7"},          {Json(1.5e-10), "1.5e-10"},
      {Json(1e21), "1e+21"},        {Json(1e20), "100000000000000000000"},
      {Json(-42), "-42"},           {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.in), c.out);
}

TEST(AnswerWriter, NotANumberCannotBeEncoded) {
  Json record = {{"ok", true}, {"valor", std::nan("")}};
  EXPECT_THROW(encodeJson(record), AnswerEncodingError);
  EXPECT_THROW(encodeJson(Json(std::numeric_limits<double>::infinity())), AnswerEncodingError);
}

TEST(AnswerWriter, OmittedWhenEmptyAndNullVersusEmptyList) {
  Json j = Json::object();
  j["ok"] = false;
  brantel::putUnlessEmpty(j, "texto", std::string());
  brantel::putUnlessEmpty(j, "flag", false);
  brantel::putUnlessEmpty(j, "n", 0);
  brantel::putUnlessEmpty(j, "v", 0.0);
  brantel::putUnlessEmpty(j, "lista", Json());
  brantel::putUnlessEmpty(j, "vazia", Json::array());
  EXPECT_EQ(encodeJson(j), R"({"ok":false})");
  brantel::putUnlessEmpty(j, "texto", std::string("a"));
  brantel::putUnlessEmpty(j, "flag", true);
  brantel::putUnlessEmpty(j, "n", std::int64_t{7});
  brantel::putUnlessEmpty(j, "v", 0.5);
  brantel::putUnlessEmpty(j, "lista", Json::array({1}));
  EXPECT_EQ(encodeJson(j), R"({"ok":false,"texto":"a","flag":true,"n":7,"v":0.5,"lista":[1]})");
  // Fields that are always written keep the difference between null and [].
  EXPECT_EQ(encodeJson(Json{{"avisos", nullptr}, {"itens", Json::array()}}), R"({"avisos":null,"itens":[]})");
}

namespace {
struct Item {
  std::string codigo;
  double quantidade = 0;
};
struct Request {
  std::string acao;
  std::int64_t numero = 0;
  int serie = 0;
  double valor = 0;
  bool ativo = false;
  Item principal;
  std::vector<Item> itens;
  std::vector<std::string> tags;
};
void decodeItem(const RecordReader& r, Item& out) {
  r.text("codigo", out.codigo);
  r.number("quantidade", out.quantidade);
}
void decodeRequest(const RecordReader& r, Request& out) {
  r.text("acao", out.acao);
  r.integer("numero", out.numero);
  r.integer("serie", out.serie);
  r.number("valor", out.valor);
  r.boolean("ativo", out.ativo);
  r.record("principal", out.principal, decodeItem);
  r.list("itens", out.itens, [](const Json& v, Item& item) { decodeItem(RecordReader(v), item); });
  r.list("tags", out.tags, RecordReader::decodeText);
}
Request decode(const std::string& text) {
  Json tree = brantel::parseRequestJson(text);
  Request out;
  decodeRequest(RecordReader(tree), out);
  return out;
}
}  // namespace

TEST(RequestReader, KeysMatchInAnyLetterCaseAndUnknownKeysAreIgnored) {
  for (const char* text : {R"({"acao":"consultar","numero":5,"itens":[{"codigo":"A"}]})",
                           R"({"ACAO":"consultar","NUMERO":5,"ITENS":[{"CODIGO":"A"}]})",
                           R"({"AcAo":"consultar","Numero":5,"Itens":[{"Codigo":"A"}],"outra":{"x":[1]}})"}) {
    Request r = decode(text);
    EXPECT_EQ(r.acao, "consultar") << text;
    EXPECT_EQ(r.numero, 5) << text;
    ASSERT_EQ(r.itens.size(), 1u) << text;
    EXPECT_EQ(r.itens[0].codigo, "A") << text;
  }
  // The last of several matching keys wins.
  EXPECT_EQ(decode(R"({"acao":"a","ACAO":"b"})").acao, "b");
}

TEST(RequestReader, AbsentAndNullKeepZeroValues) {
  Request r = decode(R"({"acao":null,"principal":null,"itens":null,"valor":null})");
  EXPECT_EQ(r.acao, "");
  EXPECT_TRUE(r.itens.empty());
  EXPECT_EQ(decode("null").acao, "");
  Request full = decode(R"({"valor":12,"ativo":true,"principal":{"quantidade":1.5},"tags":["x","y"],"serie":-3})");
  EXPECT_EQ(full.valor, 12.0);
  EXPECT_TRUE(full.ativo);
  EXPECT_EQ(full.principal.quantidade, 1.5);
  EXPECT_EQ(full.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(full.serie, -3);
}

TEST(RequestReader, WrongTypeOrNotOneValueRefusesTheWholeRequest) {
  for (const char* text : {
           R"({"acao":5})", R"({"acao":true})", R"({"numero":"5"})", R"({"numero":1.0})", R"({"numero":1e2})",
           R"({"serie":4294967296})", R"({"numero":18446744073709551615})", R"({"valor":"1"})",
           R"({"ativo":1})", R"({"principal":[]})", R"({"itens":{}})", R"({"itens":[5]})", R"({"tags":[1]})",
           R"({"itens":[{"quantidade":"2"}]})", R"({"valor":1e999})", R"([])", R"("texto")", R"(5)",
           R"({"acao":"a"} {"acao":"b"})", R"({"acao":"a")", "", "   ",
           // A wrong type in an earlier duplicate still refuses the request.
           R"({"ACAO":1,"acao":"x"})"}) {
    EXPECT_THROW(decode(text), RequestError) << text;
  }
}

TEST(RequestReader, InvalidUtf8InTextsReadsAsReplacementCharacter) {
  EXPECT_EQ(decode("{\"acao\":\"a\xff\"}").acao, "a\xef\xbf\xbd");
}
