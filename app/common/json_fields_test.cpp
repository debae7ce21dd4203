/*
 * Checks the lenient readers against one record holding every JSON type, and against rows that are
 * not objects. It then checks the readers used for ERP records: reals as plain decimal text, the
 * first filled key among several, list defaults, and the number reader that refuses a value of the
 * wrong type.
 */
#include "app/common/json_fields.h"
#include "app/common/app_error.h"

#include <gtest/gtest.h>

using namespace velmora;

// Each reader over every type a member can hold, a missing member and a row that is not
// an object.
TEST(JsonFields, EachReaderOverEveryType) {
  // "u" holds the largest uint64, which the parser keeps as unsigned; "m" checks that cutting a
  // negative real goes toward zero.
  const Json row = Json::parse(R"({"s": "abc", "n": null, "i": 12, "u": 18446744073709551615, "r": 1.5, "m": -2.9,
                                   "b": true, "a": [1, "x"], "o": {"k": 1}})");
  // One row of expectations per key: text for jsonText, string for jsonFieldString, number for
  // jsonFieldNumber, whole for jsonFieldInteger, integer for jsonIsInteger.
  struct Case {
    const char* key;
    const char *text, *string;
    double number;
    int64_t whole;
    bool integer;
  };
  const Case cases[] = {
      {"s", "abc", "abc", 0, 0, false},
      {"n", "", "", 0, 0, false},
      {"i", "12", "", 12, 12, true},
      {"u", "18446744073709551615", "", 18446744073709551615.0, -1, true},
      {"r", "1.5", "", 1.5, 1, false},
      {"m", "-2.9", "", -2.9, -2, false},
      {"b", "true", "", 0, 0, false},
      {"a", R"([1,"x"])", "", 0, 0, false},
      {"o", R"({"k":1})", "", 0, 0, false},
      {"missing", "", "", 0, 0, false},
  };
  for (const Case& c : cases) {
    // Puts the key into any failure message from the loop body.
    SCOPED_TRACE(c.key);
    EXPECT_EQ(jsonFieldText(row, c.key), c.text);
    EXPECT_EQ(jsonText(jsonField(row, c.key)), c.text);
    EXPECT_EQ(jsonFieldString(row, c.key), c.string);
    EXPECT_EQ(jsonFieldNumber(row, c.key), c.number);
    EXPECT_EQ(jsonFieldInteger(row, c.key), c.whole);
    EXPECT_EQ(jsonIsInteger(jsonField(row, c.key)), c.integer);
  }
  EXPECT_TRUE(jsonField(row, "missing").is_null());
  // A null, a string, an array and a number used as the row: each reader falls back to its default
  // instead of throwing.
  for (const Json& notObject : {Json(), Json("s"), Json::array({1}), Json(3)}) {
    EXPECT_EQ(jsonFieldText(notObject, "s"), "");
    EXPECT_EQ(jsonFieldString(notObject, "s"), "");
    EXPECT_EQ(jsonFieldNumber(notObject, "s"), 0);
    EXPECT_EQ(jsonFieldInteger(notObject, "s"), 0);
    EXPECT_TRUE(jsonField(notObject, "s").is_null());
  }
}

// The ERP record readers: reals in plain decimal form, the first filled key, lists, and
// the number reader that refuses a number sent in another form.
TEST(JsonFields, ErpRecordReaders) {
  // "ibge" is written as a real (3550308.0), so it is stored as a double, and "tiny" would print
  // with an exponent in scientific form.
  const Json record = Json::parse(R"({"ibge": 3550308.0, "big": 1e20, "tiny": 0.0000001, "blank": "  ",
                                      "word": "null", "cep": " 01310-100 ", "list": [1, {"id": "a"}], "obj": {},
                                      "valor": "150.50", "dias": 5.9, "nada": null, "flag": false})");
  EXPECT_EQ(jsonFieldText(record, "ibge"), "3550308");
  // 1e20 comes back as fixed digits, never with an exponent.
  EXPECT_EQ(jsonFieldText(record, "big"), "100000000000000000000");
  EXPECT_EQ(jsonFieldText(record, "tiny"), "0.0000001");
  EXPECT_EQ(jsonFieldText(record, "flag"), "false");

  // Traced: "missing" is absent, "blank" trims to "", "word" is "null", "nada" is null and gives
  // "", so the trimmed "cep" wins before "ibge" is reached.
  EXPECT_EQ(jsonFirstText(record, {"missing", "blank", "word", "nada", "cep", "ibge"}), "01310-100");
  EXPECT_EQ(jsonFirstText(record, {"blank", "word"}), "");
  EXPECT_EQ(jsonFirstText(Json::array(), {"cep"}), "");

  EXPECT_EQ(jsonFieldList(record, "list").size(), 2u);
  // An object, an absent key, a string and a null each give the shared empty array.
  for (const char* key : {"obj", "missing", "cep", "nada"}) EXPECT_TRUE(jsonFieldList(record, key).empty()) << key;
  EXPECT_TRUE(jsonFieldList(Json("x"), "list").is_array());

  // 5.9 is returned as is, not cut the way jsonFieldInteger would cut it.
  EXPECT_EQ(jsonFieldNumberOrRefuse(record, "dias"), 5.9);
  EXPECT_EQ(jsonFieldNumberOrRefuse(record, "nada"), 0);
  EXPECT_EQ(jsonFieldNumberOrRefuse(record, "missing"), 0);
  // A number sent as a string, a boolean and an array are each refused with the argument error
  // that names the key.
  for (const char* key : {"valor", "flag", "list"}) {
    try {
      jsonFieldNumberOrRefuse(record, key);
      // Reached only when the call did not throw.
      ADD_FAILURE() << key;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Argument);
      EXPECT_EQ(e.message(), std::string("Campo ") + key + " deve ser numérico.");
    }
  }
}
