#include "core/json_text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tarvelix::core {
namespace {

std::string error_of(std::string_view text) {
  auto r = read_json_text(text);
  return r ? "ok" : r.error();
}

TEST(JsonTextReaderTest, SyntaxErrorsCarryTheirPosition) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"?", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(JsonTextReaderTest, KeepsMembersInOrderWithDuplicatesAndPositions) {
  const std::string text = "{\"b\":1,\n \"a\":[true,null],\"b\":\"x\"}";
  auto r = read_json_text(text);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->members[0].key, "b");
  EXPECT_EQ(r->members[1].key, "a");
  EXPECT_EQ(r->members[2].key, "b");
  EXPECT_EQ(r->members[1].key_last, text.find("\"a\"") + 2);
  EXPECT_EQ(r->members[1].value.kind, TextValue::Kind::array);
  EXPECT_EQ(r->members[1].value.first, text.find('['));
  EXPECT_EQ(r->members[1].value.last, text.find(']'));
  EXPECT_EQ(r->last, text.size() - 1);
  // The Json form keeps one value per key, the last one.
  EXPECT_EQ(r->json(), (Json{{"b", "x"}, {"a", Json::array({true, nullptr})}}));
}

TEST(JsonTextReaderTest, ReadsNumbersAndEscapesLikeAStrictJsonReader) {
  const auto value = [](std::string_view text) { return read_json_text(text).value().json(); };
  EXPECT_TRUE(value("18446744073709551615").is_number_unsigned());
  EXPECT_EQ(value("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(value("18446744073709551616").is_number_float());
  EXPECT_TRUE(value("-9223372036854775809").is_number_float());
  const Json negative_zero = value("-0");
  ASSERT_TRUE(negative_zero.is_number_float());
  EXPECT_TRUE(std::signbit(negative_zero.get<double>()));
  EXPECT_EQ(value("1e-400").get<double>(), 0.0);
  EXPECT_EQ(value("0.00000e-99999999999999999999").get<double>(), 0.0);
  EXPECT_EQ(value("2.5E+1").get<double>(), 25.0);
  EXPECT_EQ(value(R"("\ud83d\ude00\u00e9\n\/")"), "\xF0\x9F\x98\x80\xC3\xA9\n/");
  EXPECT_EQ(value("\"\xE2\x82\xAC\""), "\xE2\x82\xAC");
}

struct Pair {
  std::string left;
  std::optional<std::string> right;
};

class RecordFromTextTest : public ::testing::Test {
 protected:
  static std::string decode(std::string_view text, bool refuse_unknown = false) {
    decode::RecordDecoder<Pair> d("Pair", refuse_unknown);
    const auto text_field = [](const Json& v) { return decode::text(v); };
    d.required("left", &Pair::left, text_field).optional("right", &Pair::right, text_field);
    auto r = decode_record_text(text, d);
    if (!r) return r.error();
    return r->left + "|" + r->right.value_or("<absent>");
  }
};

TEST_F(RecordFromTextTest, AppliesTheRecordRulesAndPlacesEachError) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"right":null,"left":"l","x":{"left":1}})", "l|<absent>"},
      {R"(["l","r"])", "l|r"},
      {R"({})", "missing field `left` at line 1 column 2"},
      {"{\n  \"right\": \"r\"\n}", "missing field `left` at line 3 column 1"},
      {"{\n  \"left\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
      {R"({"left":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"left":"l","left":"m"})", "duplicate field `left` at line 1 column 18"},
      {R"({"right":null,"left":"l","right":"r"})", "duplicate field `right` at line 1 column 32"},
      {R"({"x":1,"left":"l","x":2})", "l|<absent>"},
      {R"(["l"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"(["l",null,"z"])", "trailing characters at line 1 column 11"},
      {R"([5,null,"z"])", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pair at line 1 column 4"},
      {R"({"left":"l"} {})", "trailing characters at line 1 column 14"},
      {R"({"left":"l")", "EOF while parsing an object at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.expected) << c.text;
}

TEST_F(RecordFromTextTest, RefusedUnknownMemberIsPlacedAtItsKey) {
  EXPECT_EQ(decode(R"({"left":"l","zz":1})", true),
            "unknown field `zz`, expected `left` or `right` at line 1 column 16");
}

}  // namespace
}  // namespace tarvelix::core
