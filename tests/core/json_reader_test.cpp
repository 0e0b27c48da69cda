// The one reader of JSON from outside: nesting is limited before a value is
// built, so hostile text cannot overflow the stack of whoever copies,
// compares or writes what was read.

#include <gtest/gtest.h>

#include "core/json.h"

namespace tarvelix::core {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

TEST(JsonReaderTest, ReadsUpTo128LevelsAndRefusesDeeperTextOfBothValueTypes) {
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {nested_arrays(128), true},      {nested_objects(128), true},
      {nested_arrays(129), false},     {nested_objects(129), false},
      {nested_arrays(200'000), false}, {"{\"a\":[" + nested_objects(200'000) + "]}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " of " + std::to_string(c.text.size()) + " bytes");
    const auto ordered = read_json(c.text);
    const auto sorted = read_json_as<nlohmann::json>(c.text);
    ASSERT_EQ(ordered.has_value(), c.read);
    ASSERT_EQ(sorted.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(to_json_text(*ordered), c.text);
      EXPECT_EQ(sorted->dump(), c.text);
    } else {
      EXPECT_EQ(ordered.error().kind, JsonReadError::Kind::too_deep);
      EXPECT_EQ(ordered.error().message, "nested deeper than 128 levels");
      EXPECT_EQ(sorted.error().message, "nested deeper than 128 levels");
    }
  }
}

TEST(JsonReaderTest, SyntaxErrorsCarryTheParsersText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"1 2",
       "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - "
       "unexpected number literal; expected end of input"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = read_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind, JsonReadError::Kind::syntax);
    EXPECT_EQ(read.error().message, message);
    // The same text the library throws.
    try {
      const Json parsed = Json::parse(text);
      ADD_FAILURE() << text << " parsed as " << parsed.dump();
    } catch (const nlohmann::json::parse_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_EQ(*read_json(" {\"b\":1,\"a\":[true,null,1.5,\"x\"]} "), Json::parse(R"({"b":1,"a":[true,null,1.5,"x"]})"));
}

}  // namespace
}  // namespace tarvelix::core
