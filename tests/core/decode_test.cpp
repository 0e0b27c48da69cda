#include "core/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelix::core::decode {
namespace {

Json parsed(std::string_view text) { return *parse_json(text); }

TEST(DescribeTest, NamesFoundValuesAsReasonsShowThem) {
  const struct {
    Json value;
    std::string expected;
  } cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {parsed("-1"), "integer `-1`"},
      {parsed("18446744073709551615"), "integer `18446744073709551615`"},
      {1.0, "floating point `1.0`"},
      {1.5, "floating point `1.5`"},
      {0.1, "floating point `0.1`"},
      {-0.0, "floating point `-0.0`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {123456789012345678901234.0, "floating point `123456789012345690000000.0`"},
      {"x", "string \"x\""},
      {"a\"b\\c\nd", "string \"a\\\"b\\\\c\\nd\""},
      {Json::array({1}), "sequence"},
      {Json::object({{"a", 1}}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.expected) << c.value.dump();
}

TEST(DecodeTextsTest, UnknownFieldAndVariantListTheExpectedNames) {
  const std::span<const std::string_view> none;
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_field("x", none), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("x", one), "unknown field `x`, expected `a`");
  EXPECT_EQ(unknown_field("x", two), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("hklm", two), "unknown variant `hklm`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

template <class T>
std::string integer_outcome(const Json& value) {
  auto r = integer<T>(value);
  return r ? std::to_string(*r) : r.error();
}

TEST(IntegerTest, AcceptsTheTypesRangeAndNamesTheRestByKind) {
  using Decode = std::string (*)(const Json&);
  const struct {
    Decode decode;
    Json value;
    std::string expected;
  } cases[] = {
      {integer_outcome<std::uint16_t>, parsed("65535"), "65535"},
      {integer_outcome<std::uint16_t>, parsed("65536"), "invalid value: integer `65536`, expected u16"},
      {integer_outcome<std::uint16_t>, Json(std::int64_t{70000}), "invalid value: integer `70000`, expected u16"},
      {integer_outcome<std::uint32_t>, parsed("0"), "0"},
      {integer_outcome<std::uint32_t>, parsed("4294967295"), "4294967295"},
      {integer_outcome<std::uint32_t>, parsed("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {integer_outcome<std::uint32_t>, parsed("-1"), "invalid value: integer `-1`, expected u32"},
      {integer_outcome<std::uint32_t>, parsed("1.0"), "invalid type: floating point `1.0`, expected u32"},
      {integer_outcome<std::uint32_t>, parsed("1e2"), "invalid type: floating point `100.0`, expected u32"},
      {integer_outcome<std::uint32_t>, parsed("\"5\""), "invalid type: string \"5\", expected u32"},
      {integer_outcome<std::uint32_t>, nullptr, "invalid type: null, expected u32"},
      {integer_outcome<std::uint64_t>, parsed("18446744073709551615"), "18446744073709551615"},
      {integer_outcome<std::uint64_t>, parsed("-1"), "invalid value: integer `-1`, expected u64"},
      {integer_outcome<std::int32_t>, parsed("-2147483648"), "-2147483648"},
      {integer_outcome<std::int32_t>, parsed("2147483647"), "2147483647"},
      {integer_outcome<std::int32_t>, parsed("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {integer_outcome<std::int32_t>, parsed("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {integer_outcome<std::int64_t>, parsed("-9223372036854775808"), "-9223372036854775808"},
      {integer_outcome<std::int64_t>, parsed("9223372036854775807"), "9223372036854775807"},
      {integer_outcome<std::int64_t>, parsed("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {integer_outcome<std::int64_t>, parsed("-0.5"), "invalid type: floating point `-0.5`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.value), c.expected) << c.value.dump();
}

TEST(ScalarTest, TextBooleanAndNumberNameTheirExpectation) {
  EXPECT_EQ(text(Json("")).value(), "");
  EXPECT_EQ(text(nullptr).error(), "invalid type: null, expected a string");
  EXPECT_EQ(text(nullptr, "a borrowed string").error(), "invalid type: null, expected a borrowed string");
  EXPECT_EQ(boolean(Json(false)).value(), false);
  EXPECT_EQ(boolean(Json(1)).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(number(parsed("5")).value(), 5.0);
  EXPECT_EQ(number(parsed("-5")).value(), -5.0);
  EXPECT_EQ(number(parsed("2.5")).value(), 2.5);
  EXPECT_EQ(number(Json("5")).error(), "invalid type: string \"5\", expected f64");
}

TEST(ListTest, ElementsAreDecodedInOrderAndTheFirstFailureWins) {
  EXPECT_EQ(text_list(parsed(R"(["a",""])")).value(), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(text_list(parsed(R"(["a",1,null])")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(text_list(parsed("{}")).error(), "invalid type: map, expected a sequence");

  auto objects = object_list(parsed(R"([{"a":1},{}])"));
  ASSERT_TRUE(objects);
  EXPECT_EQ((*objects)[0], parsed(R"({"a":1})"));
  EXPECT_EQ(object_list(parsed(R"([{},[1]])")).error(), "invalid type: sequence, expected a map");
  EXPECT_EQ(object_list(parsed("null")).error(), "invalid type: null, expected a sequence");

  auto map = text_map(parsed(R"({"z":"1","a":"2"})"));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"a", "2"}}));
  EXPECT_EQ(text_map(parsed(R"({"z":true})")).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(text_map(parsed("[]")).error(), "invalid type: sequence, expected a map");
}

struct Inner {
  std::string id;
};

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::optional<Inner> inner;
};

class RecordDecoderTest : public ::testing::Test {
 protected:
  static RecordDecoder<Sample> sample(bool refuse_unknown = false) {
    RecordDecoder<Inner> inner("Inner");
    inner.required("id", &Inner::id, [](const Json& v) { return text(v); });
    RecordDecoder<Sample> d("Sample", refuse_unknown);
    d.required("name", &Sample::name, [](const Json& v) { return text(v); })
        .required("count", &Sample::count, integer<std::uint32_t>)
        .optional("note", &Sample::note, [](const Json& v) { return text(v); })
        .optional("inner", &Sample::inner, inner);
    return d;
  }

  static std::string error_of(std::string_view json, bool refuse_unknown = false) {
    auto r = sample(refuse_unknown)(parsed(json));
    return r ? "ok" : r.error();
  }
};

TEST_F(RecordDecoderTest, ReadsAnObjectByKeyAndIgnoresUnknownMembers) {
  auto r = sample()(parsed(R"({"extra":{"x":[1]},"count":7,"name":"n","inner":{"id":"i"}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->note);
  ASSERT_TRUE(r->inner);
  EXPECT_EQ(r->inner->id, "i");

  auto null_note = sample()(parsed(R"({"name":"n","count":1,"note":null})"));
  ASSERT_TRUE(null_note);
  EXPECT_FALSE(null_note->note);
}

TEST_F(RecordDecoderTest, ReadsAnArrayOfAllFieldsInDeclaredOrder) {
  auto r = sample()(parsed(R"(["n",3,"x",null])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->note, "x");
  EXPECT_FALSE(r->inner);
}

TEST_F(RecordDecoderTest, FailuresNameTheRecordTheFieldOrTheLength) {
  const struct {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"name":"n"})", "missing field `count`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"n","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","count":1,"inner":{}})", "missing field `id`"},
      {R"({"name":"n","count":1,"inner":5})", "invalid type: integer `5`, expected struct Inner"},
      {R"(["n",1,null])", "invalid length 3, expected struct Sample with 4 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements"},
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["n",1,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.expected) << c.json;
}

TEST_F(RecordDecoderTest, RefusesUnknownMembersWhenAsked) {
  EXPECT_EQ(error_of(R"({"name":"n","count":1,"other":1})", true),
            "unknown field `other`, expected one of `name`, `count`, `note`, `inner`");
  EXPECT_EQ(error_of(R"({"name":"n","count":1})", true), "ok");
}

// A stored record: defaulted fields keep the starting record's values, a
// field's reason carries its key (nested keys in order), and only the object
// form is read.
TEST_F(RecordDecoderTest, StoredFormKeepsDefaultsAndNamesTheFieldAtFault) {
  RecordDecoder<Inner> inner("Inner");
  inner.stored_form().required("id", &Inner::id, [](const Json& v) { return text(v); });
  RecordDecoder<Sample> d("Sample");
  d.stored_form()
      .starting_with({.name = "unnamed", .count = 9, .note = std::nullopt, .inner = std::nullopt})
      .defaulted("name", &Sample::name, [](const Json& v) { return text(v); })
      .defaulted("count", &Sample::count, integer<std::uint32_t>)
      .defaulted(
          "inner", [](Sample & s) -> auto& { return s.inner; }, inner)
      .required("note", [](const Json& v, Sample& s) -> Result<void> {
        auto note = text(v);
        if (!note) return std::unexpected(note.error());
        s.note = "note: " + *note;
        return {};
      });

  auto r = d(parsed(R"({"note":"n","inner":{"id":"i"}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "unnamed");
  EXPECT_EQ(r->count, 9u);
  EXPECT_EQ(r->note, "note: n");
  EXPECT_EQ(r->inner->id, "i");

  const struct {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"count":1})", "missing field `note`"},
      {R"({"note":"n","name":null})", "`name`: invalid type: null, expected a string"},
      {R"({"note":5})", "`note`: invalid type: integer `5`, expected a string"},
      {R"({"note":"n","inner":{"id":1}})", "`inner`: `id`: invalid type: integer `1`, expected a string"},
      {R"(["n",1])", "invalid type: sequence, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto failed = d(parsed(c.json));
    ASSERT_FALSE(failed) << c.json;
    EXPECT_EQ(failed.error(), c.expected) << c.json;
  }
}

TEST(JsonTextTest, WritingReplacesInvalidUtf8AndParsingRejectsBadText) {
  EXPECT_EQ(to_json_text(Json{{"b", 1}, {"a", "x\xff"}}), "{\"b\":1,\"a\":\"x\xEF\xBF\xBD\"}");
  EXPECT_FALSE(parse_json("{"));
  EXPECT_FALSE(parse_json("1 2"));
  EXPECT_EQ(*parse_json(" [1] "), Json::array({1}));
}

}  // namespace
}  // namespace tarvelix::core::decode
