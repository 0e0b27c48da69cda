/*
 * Feeds JSON texts to the runtime configuration parser and checks the fields it yields or the
 * exact error text. Many cases start from one complete object, change a member or two, serialise
 * the result and reduce the parser's answer to "ok" or its message. Expected columns are mostly
 * computed from offsets in the very text that was parsed, so they hold whatever the other values
 * are. The built-in configuration and the test configuration file go through loading too, and the
 * way back to JSON is checked for key order and for nulls.
 */
#include "core/runtime_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/build_secrets.h"
#include "core/builtin_text.h"
#include "support/build_paths.h"
#include "support/files.h"

namespace tarvelix::core {
namespace {

using ::testing::HasSubstr;

// A complete configuration object; each test changes what it is about.
Json valid_object() {
  return Json{{"clientMode", "client"},   {"region", "cn"},
              {"storageNamespace", "ns"}, {"baseApiUrl", "https://api.example.test"},
              {"mqttAddress", "wss://m"}, {"mqttUsername", "u"},
              {"mqttPassword", "p"},      {"callbackUrl", "https://api.example.test/callback"},
              {"brandName", "Brand"}};
}

// The change is made before serialising, so offsets that a test measures in the returned text are
// those the parser sees.
std::string text_with(const std::function<void(Json&)>& change) {
  Json object = valid_object();
  change(object);
  return to_json_text(object);
}

// Folds success and failure into one string, so a single comparison covers both, and a text
// accepted by mistake shows up as "ok" against the expected message.
std::string config_error_of(std::string_view text) {
  auto r = parse_runtime_config(text);
  return r ? "ok" : r.error();
}

// " at line 1 column C" for the character at `offset` of a one-line text.
std::string at(std::size_t offset) { return " at line 1 column " + std::to_string(offset + 1); }

TEST(RuntimeConfigTest, BuiltInTextLoadsAsTheBusinessEdition) {
  auto config = load_runtime_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->clientMode, "business");
  EXPECT_EQ(config->region, "oversea");
  EXPECT_EQ(config->storageNamespace, "business_aboard");
  EXPECT_EQ(config->mqttUsername, "client");
  EXPECT_EQ(config->brandName, "Tarvelix Technician");
  EXPECT_FALSE(config->teamId);
  EXPECT_FALSE(config->wechatAppId);
  EXPECT_FALSE(config->microsoftClientId);
  EXPECT_THAT(config->baseApiUrl, ::testing::StartsWith("https://"));
  // The callback address is this value plus "/callback", so a slash at the end would be doubled
  // there.
  EXPECT_NE(config->baseApiUrl.back(), '/');
  EXPECT_EQ(config->callbackUrl, config->baseApiUrl + "/callback");
  EXPECT_THAT(config->mqttAddress, ::testing::MatchesRegex("wss://[^/:]+:8084/mqtt"));
  EXPECT_EQ(config->mqttPassword.size(), 12u);
  ASSERT_TRUE(config->googleClientId);
  // The pattern must match the whole string, so its counts fix the length as well: 12 digits, a
  // dash, 32 characters, a dot and 26 more make 72.
  EXPECT_THAT(*config->googleClientId, ::testing::MatchesRegex("[0-9]{12}-[a-z0-9]{32}\\..{26}"));
  ASSERT_TRUE(config->stripeKey);
  EXPECT_THAT(*config->stripeKey, ::testing::MatchesRegex("pk_test_[A-Za-z0-9]{99}"));
}

TEST(RuntimeConfigTest, BuiltInTextIsOneCompactObjectOfElevenMembersInOrder) {
  const std::string_view text = builtin_runtime_config_text();
  const auto object = parse_json(text);
  ASSERT_TRUE(object);
  // The round trip compares bytes, so spare whitespace or an escape that the writer spells
  // differently fails here.
  EXPECT_EQ(to_json_text(*object), text);
  std::vector<std::string> keys;
  for (auto it = object->begin(); it != object->end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so it holds only while the JSON type keeps members in the
  // order they were read.
  EXPECT_EQ(keys, (std::vector<std::string>{"clientMode", "region", "storageNamespace", "baseApiUrl", "mqttAddress",
                                            "mqttUsername", "mqttPassword", "callbackUrl", "googleClientId",
                                            "stripeKey", "brandName"}));
}

TEST(RuntimeConfigTest, TestConfigurationPointsAtTheLoopbackApiServer) {
  auto config = parse_runtime_config(
      test_support::read_file(std::string(test_support::build_paths::source_dir) + "/config/runtime-config.test.json"));
  // The whole file has to pass the parser, so a missing field or a refused value fails here with
  // the parser's own message.
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->baseApiUrl, "http://127.0.0.1:47615");
  EXPECT_EQ(config->brandName, "Tarvelix Technician");
}

TEST(RuntimeConfigTest, ValueChecksAreExact) {
  // Only clientMode and region are held to fixed words, where case and spaces count. baseApiUrl
  // must merely be non-empty, so a single space passes, while brandName and storageNamespace may
  // be empty.
  const struct {
    const char* key;
    Json value;
    bool accepted;
  } cases[] = {
      {"clientMode", "business", true},  {"clientMode", "Business", false}, {"clientMode", "client ", false},
      {"clientMode", "", false},         {"region", "oversea", true},       {"region", "OVERSEA", false},
      {"region", "us", false},           {"baseApiUrl", "", false},         {"baseApiUrl", " ", true},
      {"baseApiUrl", "not a url", true}, {"brandName", "", true},           {"storageNamespace", "", true},
  };
  for (const auto& c : cases) {
    const std::string text = text_with([&](Json& o) { o[c.key] = c.value; });
    EXPECT_EQ(config_error_of(text), c.accepted ? "ok" : "invalid runtime config values") << text;
  }
  // Two bad values give the same message as one: it names no field and carries no position, unlike
  // the errors raised while parsing.
  EXPECT_EQ(config_error_of(text_with([](Json& o) {
              o["clientMode"] = "x";
              o["region"] = "y";
            })),
            "invalid runtime config values");
}

TEST(RuntimeConfigTest, MissingFieldsAreNamedInDeclarationOrderAtTheClosingBrace) {
  // The last offset is that of the closing brace, and columns count from 1: in "{}" the brace has
  // offset 1 and column 2.
  const std::string no_brand = text_with([](Json& o) { o.erase("brandName"); });
  EXPECT_EQ(config_error_of(no_brand), "invalid runtime config: missing field `brandName`" + at(no_brand.size() - 1));

  const std::string no_region_no_brand = text_with([](Json& o) {
    o.erase("region");
    o.erase("brandName");
  });
  // Two fields are missing but one is reported, the one declared first.
  EXPECT_EQ(config_error_of(no_region_no_brand),
            "invalid runtime config: missing field `region`" + at(no_region_no_brand.size() - 1));
}

TEST(RuntimeConfigTest, OptionalFieldsNullAbsentOrEmpty) {
  const auto absent = parse_runtime_config(to_json_text(valid_object()));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(absent->teamId);
  const auto null = parse_runtime_config(text_with([](Json& o) { o["teamId"] = nullptr; }));
  ASSERT_TRUE(null);
  // An explicit null leaves the field as empty as leaving the member out, so the two
  // configurations compare equal.
  EXPECT_EQ(*null, *absent);
  const auto empty = parse_runtime_config(text_with([](Json& o) { o["teamId"] = ""; }));
  ASSERT_TRUE(empty);
  // An empty string is kept as a value, distinct from having none.
  EXPECT_EQ(empty->teamId, "");
}

TEST(RuntimeConfigTest, RepeatedMemberIsADuplicateEvenAfterNull) {
  // After null the field is still empty, so a parser that looked only for an earlier value would
  // miss the repeat; it has to remember that the key was seen.
  for (const char* first : {"null", "\"a\""}) {
    std::string text = to_json_text(valid_object());
    text.insert(1, std::string("\"teamId\":") + first + ",\"teamId\":\"b\",");
    // The first key starts at offset 1, so searching from 2 finds the second, and adding 7 reaches
    // its closing quote. With null first, that key starts at 15, its last quote is at 22 and the
    // column is 23.
    const std::size_t second_key_last = text.find("\"teamId\"", 2) + 7;
    EXPECT_EQ(config_error_of(text), "invalid runtime config: duplicate field `teamId`" + at(second_key_last)) << text;
  }
}

TEST(RuntimeConfigTest, UnknownMembersAreSkippedWhateverTheirValue) {
  const std::string text = text_with([](Json& o) {
    // The nested teamId holds a number, which would be a type error if members inside a skipped
    // value were taken for fields.
    o["extra"] = Json{{"teamId", 1}, {"deep", Json::array({1, Json::object()})}};
    o["list"] = Json::array({1, "x"});
    o["number"] = -1.5;
    // Keys match by exact case, so this is one more unknown member and its number does no harm.
    o["ClientMode"] = 3;
  });
  EXPECT_EQ(config_error_of(text), "ok");
}

TEST(RuntimeConfigTest, NonTextValueIsAnInvalidTypeExpectingAString) {
  const std::string text = text_with([](Json& o) { o["teamId"] = 5; });
  // The position is that of the digit itself, one past the colon.
  EXPECT_EQ(config_error_of(text),
            "invalid runtime config: invalid type: integer `5`, expected a string" + at(text.find(":5") + 1));
  // brandName is required, so null is a type error here, where for teamId it means absent.
  EXPECT_THAT(config_error_of(text_with([](Json& o) { o["brandName"] = nullptr; })),
              HasSubstr("invalid type: null, expected a string at line 1 column"));
}

TEST(RuntimeConfigTest, TextAfterTheObjectIsTrailingCharacters) {
  const std::string text = to_json_text(valid_object()) + "\n x";
  EXPECT_EQ(config_error_of(text), "invalid runtime config: trailing characters at line 2 column 2");
  EXPECT_EQ(config_error_of(" " + to_json_text(valid_object()) + " \n\t"), "ok");
}

TEST(RuntimeConfigTest, ArrayFormHoldsTheFourteenFieldsInOrder) {
  // Writing a parsed configuration gives every field in order, with null for absent ones, so its
  // values alone make up the array form.
  const Json expected = runtime_config_to_json(*parse_runtime_config(to_json_text(valid_object())));
  Json values = Json::array();
  for (const auto& [key, value] : expected.items()) values.push_back(value);
  ASSERT_EQ(values.size(), 14u);

  const auto from_array = parse_runtime_config(to_json_text(values));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(runtime_config_to_json(*from_array), expected);

  Json short_values = values;
  short_values.erase(short_values.size() - 1);
  const std::string short_text = to_json_text(short_values);
  // Too few elements are noticed only at the closing bracket, the last character of the text.
  EXPECT_EQ(config_error_of(short_text),
            "invalid runtime config: invalid length 13, expected struct RuntimeConfig with 14 elements" +
                at(short_text.size() - 1));

  Json long_values = values;
  long_values.push_back("extra");
  const std::string long_text = to_json_text(long_values);
  // Too many are noticed at the start of the fifteenth element, its opening quote, not at the
  // comma before it.
  EXPECT_EQ(config_error_of(long_text),
            "invalid runtime config: trailing characters" + at(long_text.rfind("\"extra\"")));

  EXPECT_EQ(config_error_of("5"),
            "invalid runtime config: invalid type: integer `5`, expected struct RuntimeConfig" + at(0));
}

TEST(RuntimeConfigTest, PageObjectHasAllFourteenKeysWithAbsentAsNull) {
  auto config = load_runtime_config();
  ASSERT_TRUE(config);
  const Json page = runtime_config_to_json(*config);
  std::vector<std::string> keys;
  for (auto it = page.begin(); it != page.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"clientMode", "region", "teamId", "storageNamespace", "baseApiUrl",
                                            "mqttAddress", "mqttUsername", "mqttPassword", "callbackUrl", "wechatAppId",
                                            "googleClientId", "microsoftClientId", "stripeKey", "brandName"}));
  EXPECT_TRUE(page["teamId"].is_null());
  EXPECT_TRUE(page["wechatAppId"].is_null());
  EXPECT_TRUE(page["microsoftClientId"].is_null());
  EXPECT_EQ(page["brandName"], "Tarvelix Technician");
}

TEST(BuildSecretTest, UnknownNameHasNoValue) {
  EXPECT_FALSE(build_secret("no-such-key"));
  // An empty object passes too; an array or a bare value would not.
  EXPECT_TRUE(parse_json(builtin_secrets_text()).value().is_object());
}

}  // namespace
}  // namespace tarvelix::core
