// Answers are one HTML-safe JSON line; requests decode with keys in any case.
#include "engine_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_contract.h"
#include "prepare_fixture.h"

using brantel::AnswerEncodingError;
using brantel::encodeJson;
using brantel::Json;
using brantel::KeyOrder;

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
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // cut three-byte character
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  // Each invalid byte gives its own U+FFFD because the writer steps one byte past a sequence it
  // cannot decode: a cut three-byte character gives two, a surrogate three.
  for (const auto& c : cases) EXPECT_EQ(encodeJson(Json(c.in)), c.out) << c.in;
}

// AsStored keeps insertion order at every depth; Ascending sorts the nested object too.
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

// Integral doubles lose ".0", negative zero keeps its sign, 0.000001 stays plain because only
// values below 1e-6 take an exponent, 1e-7 loses the exponent's leading zero and 1e21 gains a "+".
TEST(AnswerWriter, NumbersAsTheAppReadsThem) {
  struct Case {
    Json in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {Json(12.5), "12.5"},
      {Json(100.0), "100"},
      {Json(0.0), "0"},
      {Json(-0.0), "-0"},
      {Json(0.1), "0.1"},
      {Json(1234567.891), "1234567.891"},
      {Json(0.000001), "0.000001"},
      {Json(1e-7), "1e-7"},
      {Json(1.5e-10), "1.5e-10"},
      {Json(1e21), "1e+21"},
      {Json(1e20), "100000000000000000000"},
      {Json(-42), "-42"},
      {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.in), c.out);
}

// A NaN anywhere fails the whole answer, not just its field.
TEST(AnswerWriter, NotANumberCannotBeEncoded) {
  Json record = {{"ok", true}, {"valor", std::nan("")}};
  EXPECT_THROW(encodeJson(record), AnswerEncodingError);
  EXPECT_THROW(encodeJson(Json(std::numeric_limits<double>::infinity())), AnswerEncodingError);
}

namespace {
// A record that puts kOmitEmpty on each kind of field and sets a plain list beside optional ones.
struct Sample {
  bool ok = false;
  std::string texto;
  bool flag = false;
  std::int64_t n = 0;
  double v = 0;
  std::vector<std::string> nunca;                 // never filled: null
  std::optional<std::vector<std::string>> vazia;  // filled with nothing: []
  std::optional<std::vector<std::string>> omitida;
  std::string password;
};
// The output follows these calls, so their order is the order of the keys written.
template <class V>
void describe(Sample& r, V& v) {
  v("ok", r.ok);
  v("texto", r.texto, brantel::kOmitEmpty);
  v("flag", r.flag, brantel::kOmitEmpty);
  v("n", r.n, brantel::kOmitEmpty);
  v("v", r.v, brantel::kOmitEmpty);
  v("nunca", r.nunca);
  v("vazia", r.vazia);
  v("omitida", r.omitida, brantel::kOmitEmpty);
  v("password", r.password, brantel::kOmitEmpty);
}
}  // namespace

// Defaults first: kOmitEmpty drops the empty text, false, zero and the unset optional, while
// unflagged fields are written, the empty plain list as null and the engaged empty optional as [].
TEST(AnswerWriter, RecordsInFieldOrderWithOmissionsAndNullVersusEmptyList) {
  Sample s;
  s.vazia.emplace();
  EXPECT_EQ(encodeJson(brantel::toJson(brantel::encodeRecord(s))), R"({"ok":false,"nunca":null,"vazia":[]})");
  s.texto = "<a>";
  s.flag = true;
  s.n = 7;
  s.v = 0.5;
  s.nunca = {"x"};
  // An engaged optional is written even when empty and flagged kOmitEmpty; the password is still
  // empty, so it stays out.
  s.omitida.emplace();
  EXPECT_EQ(encodeJson(brantel::toJson(brantel::encodeRecord(s))),
            R"({"ok":false,"texto":"\u003ca\u003e","flag":true,"n":7,"v":0.5,"nunca":["x"],"vazia":[],"omitida":[]})");
}

// The invalid byte comes back as the three UTF-8 bytes of U+FFFD; empty and blank text, two
// values, an unclosed object and a raw control character in a string are all refused.
TEST(RequestText, InvalidUtf8ReadsAsReplacementCharacterAndTrailingTextIsRefused) {
  Json tree = brantel::parseRequestJson("{\"texto\":\"a\xff\"}");
  EXPECT_EQ(tree["texto"], "a\xef\xbf\xbd");
  for (const char* text : {"", "   ", R"({"a":1} {"a":2})", R"({"a":1)", "{\"a\":\"\x01\"}"})
    EXPECT_THROW(brantel::parseRequestJson(text), brantel::RecordDecodeError) << text;
}

TEST(RequestText, MembersStayInTheOrderWrittenRepeatedKeysIncluded) {
  const std::string text = R"({"b":1,"a":[1,{"d":null,"c":true,"d":-2}],"B":"x","b":2.5,"e":{}})";
  Json tree = brantel::parseRequestJson(text);
  // Dumping gives back the exact text, so member order, the repeated "d", both "b" members and "B"
  // all survive.
  EXPECT_EQ(tree.dump(), text);
  // The record decoder takes the later of the keys for one field, in any case.
  EXPECT_EQ(
      brantel::decodePrepareNFeRequest(brantel::parseRequestJson(R"({"modelo":"1","MODELO":"2","modelo":"3"})")).modelo,
      "3");
  EXPECT_EQ(brantel::decodePrepareNFeRequest(brantel::parseRequestJson(R"({"numero":1,"numero":2})")).numero, 2);
  EXPECT_EQ(brantel::parseRequestJson("[]").dump(), "[]");
  EXPECT_EQ(brantel::parseRequestJson(" 7 ").dump(), "7");
  // A number past the range of a double is refused while reading.
  EXPECT_THROW(brantel::parseRequestJson(R"({"a":1e400})"), brantel::RecordDecodeError);
}

TEST(RequestText, NestingPastTheLimitIsRefusedAsItIsRead) {
  auto refusal = [](const std::string& text) {
    try {
      brantel::parseRequestJson(text, &brantel::recordKeys<brantel::PrepareNFeRequest>());
    } catch (const brantel::RecordDecodeError& e) {
      return std::string(e.what());
    }
    return std::string("read");
  };
  // nested(n) is an object member "zz" holding n-1 nested arrays, so nested(64) is 64 levels: the
  // object plus 63 arrays.
  auto nested = [](int levels) { return "{\"zz\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  EXPECT_EQ(refusal(nested(64)), "read");
  // Brackets of a member left out count too.
  EXPECT_EQ(refusal(nested(65)), "JSON aninhado demais");
  // A million levels is refused at the first level too deep, so nothing that deep is built or
  // walked.
  EXPECT_EQ(refusal(nested(1'000'000)), "JSON aninhado demais");
}

TEST(RequestText, KeysThatFillNoFieldAreLeftOutWithTheSameResult) {
  const brantel::RecordKeys& keys = brantel::recordKeys<brantel::PrepareNFeRequest>();
  // Folded as the decoder matches them: any letter case, the long s and the Kelvin sign.
  for (const char* key : {"modelo", "MODELO",
                          "\xC5\xBF"
                          "erie",
                          "codigo_ibge", "itens", "cep"})
    EXPECT_TRUE(keys.fills(key)) << key;
  // Near spellings fill nothing.
  for (const char* key : {"", "x", "modelos", "model", "s\xC3\xA9rie"}) EXPECT_FALSE(keys.fills(key)) << key;

  const std::string text =
      R"({"x":{"modelo":"1","y":[{"serie":"2"}]},"MODELO":"55","zz":[1,{"a":"b"},[[]]],"itens":[{"zz":1,"cfop":"5102"}],"w":null})";
  // Unknown members are dropped whole, so the "modelo" inside "x" goes with it; the kept "MODELO"
  // keeps its case, and inside the known "itens" the unknown "zz" is dropped too.
  EXPECT_EQ(brantel::parseRequestJson(text, &keys).dump(), R"({"MODELO":"55","itens":[{"cfop":"5102"}]})");

  // A whole document with unknown members at every depth decodes to the same record.
  Json document = brantel::toJson(brantel::encodeFields(brantel::fixtures::sampleNFCe()));
  // Adds the same noise member to every object at every depth of a full NFC-e request.
  std::vector<Json*> pending{&document};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      (*v)["ru\u00eddo"] = Json::parse(R"([{"modelo":1,"numero":"x"},"segredo"])");
      // Only the original members are queued, so the inserted noise is never walked and gets no
      // noise of its own.
      for (auto& item : v->items())
        if (item.key() != "ru\u00eddo") pending.push_back(&item.value());
    } else if (v->is_array()) {
      for (auto& item : *v) pending.push_back(&item);
    }
  }
  const std::string noisy = document.dump();
  auto decoded = [](const Json& tree) {
    return brantel::toJson(brantel::encodeFields(brantel::decodePrepareNFeRequest(tree))).dump();
  };
  const Json filtered = brantel::parseRequestJson(noisy, &keys);
  // The noise key is absent after filtering but present before, so the filter did drop something.
  EXPECT_EQ(filtered.dump().find("ru\xC3\xAD"
                                 "do"),
            std::string::npos);
  EXPECT_NE(noisy.find("ru\xC3\xAD"
                       "do"),
            std::string::npos);
  // Filtering changes nothing the decoder produces, and both decode back to the fixture.
  EXPECT_EQ(decoded(filtered), decoded(brantel::parseRequestJson(noisy)));
  EXPECT_EQ(decoded(filtered), brantel::toJson(brantel::encodeFields(brantel::fixtures::sampleNFCe())).dump());

  // Left out or not, a broken value still breaks the request; a wrong type only counts in a field.
  EXPECT_THROW(brantel::parseRequestJson(R"({"zz":[1,}],"modelo":"65"})", &keys), brantel::RecordDecodeError);
  // An overflowing number in a dropped member still fails the read, while a wrong type there is
  // harmless; in a field it throws at decoding.
  EXPECT_THROW(brantel::parseRequestJson(R"({"zz":1e999})", &keys), brantel::RecordDecodeError);
  EXPECT_EQ(brantel::decodePrepareNFeRequest(brantel::parseRequestJson(R"({"zz":65,"modelo":"65"})", &keys)).modelo,
            "65");
  EXPECT_THROW(brantel::decodePrepareNFeRequest(brantel::parseRequestJson(R"({"modelo":65})", &keys)),
               brantel::RecordDecodeError);
}

// The secret in an object, an array and an object inside that array is overwritten in place, so
// the dump holds none.
TEST(RequestText, WipeLeavesNoTextBehind) {
  Json tree = brantel::parseRequestJson(R"({"certificate_password":"segredo","x":["segredo",{"y":"segredo"}]})");
  brantel::wipeJson(tree);
  EXPECT_EQ(tree.dump().find("segredo"), std::string::npos);
}
