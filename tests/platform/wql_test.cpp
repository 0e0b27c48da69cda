#include "platform/windows/wql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelix::platform {
namespace {

TEST(WqlLike, TheThreeWildcardsWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"USB\\VID_0BDA&PID_8153", "usb\\vid%", true},
      {"USB\\VID_0BDA&PID_8153", "%PID_8153", true},
      {"USB\\VID_0BDA&PID_8153", "%0bda%", true},
      {"USB\\VID_0BDA&PID_8153", "%0BDB%", false},
      {"", "%", true},
      {"", "%%", true},
      {"", "_", false},
      {"abc", "a_c", true},
      {"ac", "a_c", false},
      {"a\xC3\xA9"
       "c",
       "a_c", true},             // "_" is one character, not one byte
      {"abcabd", "%ab_", true},  // "%" backs off to the last "ab"
      {"aXbXc", "a%b%c", true},
      {"aXbXd", "a%b%c", false},
      {"COM3", "COM[0-9]", true},
      {"COMX", "COM[0-9]", false},
      {"com7", "COM[13579]", true},
      {"COM8", "COM[^0-7]", true},
      {"COM5", "COM[^0-7]", false},
      {"x-", "x[a-]", true},  // a "-" last stands for itself
      {"b", "[a-c]", true},
      {"B", "[a-c]", true},
      {"50%", "50[%]", true},  // brackets make a wildcard literal
      {"505", "50[%]", false},
      {"a_b", "a[_]b", true},
      {"axb", "a[_]b", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wql_like(c.text, c.pattern), c.matches) << c.text << " LIKE " << c.pattern;
  }
}

TEST(WqlLike, MalformedPatternsAreNamed) {
  EXPECT_EQ(wql_like_pattern_error("COM[0-9]"), std::nullopt);
  EXPECT_EQ(wql_like_pattern_error("COM[0-9"), "the LIKE pattern has a \"[\" without \"]\"");
  EXPECT_EQ(wql_like_pattern_error("a[]"), "the LIKE pattern has an empty \"[]\"");
  EXPECT_EQ(wql_like_pattern_error("[z-a]"), "a range runs backwards in the LIKE pattern");
  EXPECT_FALSE(wql_like("COM1", "COM[0-9"));
}

TEST(WqlReader, ReadsTheSelectListClassAndCondition) {
  const auto query =
      parse_wql("SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE");
  ASSERT_TRUE(query.has_value()) << query.error().text();
  EXPECT_EQ(query->properties, (std::vector<std::string>{"__PATH", "SettingID"}));
  EXPECT_EQ(query->class_name, "Win32_NetworkAdapterConfiguration");
  ASSERT_TRUE(query->where.has_value());
  EXPECT_EQ(query->where->kind, WqlCondition::Kind::comparison);
  EXPECT_EQ(query->where->comparison.property, "IPEnabled");
  EXPECT_EQ(query->where->comparison.literal, WmiValue::boolean(true));

  const auto all = parse_wql("select * from Win32_IP4RouteTable");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->properties.empty());
  EXPECT_FALSE(all->where.has_value());
}

TEST(WqlReader, AndBindsBeforeOr) {
  const auto query = parse_wql("SELECT * FROM C WHERE A = 1 OR B = 2 AND (C = 3 OR D = -4.5)");
  ASSERT_TRUE(query.has_value()) << query.error().text();
  const auto& where = *query->where;
  ASSERT_EQ(where.kind, WqlCondition::Kind::any_of);
  ASSERT_EQ(where.operands.size(), 2u);
  EXPECT_EQ(where.operands[0].comparison.literal, WmiValue::sint64(1));
  const auto& both = where.operands[1];
  ASSERT_EQ(both.kind, WqlCondition::Kind::all_of);
  ASSERT_EQ(both.operands.size(), 2u);
  EXPECT_EQ(both.operands[1].kind, WqlCondition::Kind::any_of);
  EXPECT_EQ(both.operands[1].operands[1].comparison.literal, WmiValue::real64(-4.5));
  EXPECT_EQ(wql_condition_properties(where), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST(WqlReader, TextLiteralsTakeEitherQuoteAndBackslashEscapes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(SELECT * FROM C WHERE N = "Dock \"Pro\"")", R"(Dock "Pro")"},
      {R"(SELECT * FROM C WHERE N = 'it''s')", nullptr},  // not SQL: '' is no escape
      {R"(SELECT * FROM C WHERE N = 'it\'s')", "it's"},
      {R"(SELECT * FROM C WHERE N = 'say "hi"')", R"(say "hi")"},
      {R"(SELECT * FROM C WHERE N = "USB\\VID_1")", R"(USB\VID_1)"},
      {R"(SELECT * FROM C WHERE N = "")", ""},
  };
  for (const auto& [wql, expected] : cases) {
    const auto query = parse_wql(wql);
    if (!expected) {
      EXPECT_FALSE(query.has_value()) << wql;
      continue;
    }
    ASSERT_TRUE(query.has_value()) << wql << ": " << query.error().text();
    const auto* text = query->where->comparison.literal.as_text();
    ASSERT_NE(text, nullptr) << wql;
    EXPECT_EQ(*text, expected) << wql;
  }
}

TEST(WqlReader, ErrorsSayWhatAndWhere) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "expected SELECT at position 0"},
      {"DELETE FROM C", "expected SELECT at position 0"},
      {"SELECT FROM C", "expected a property name or * at position 7"},
      {"SELECT A, FROM C", "expected a property name or * at position 10"},
      {"SELECT A FROM", "expected a class name at position 13"},
      {"SELECT A FROM C WHERE", "expected a property name at position 21"},
      {"SELECT A FROM C WHERE A", "expected =, <>, !=, LIKE or IS at position 23"},
      {"SELECT A FROM C WHERE A =", "expected a literal at position 25"},
      {"SELECT A FROM C WHERE A = 'x", "unterminated text literal at position 26"},
      {"SELECT A FROM C WHERE A = 'x\\", "unterminated text literal at position 26"},
      {"SELECT A FROM C WHERE A IS 5", "expected NULL at position 27"},
      {"SELECT A FROM C WHERE A LIKE 5", "expected a text after LIKE at position 29"},
      {"SELECT A FROM C WHERE A LIKE '[a'", "the LIKE pattern has a \"[\" without \"]\" at position 29"},
      {"SELECT A FROM C WHERE (A = 1", "expected ) at position 28"},
      {"SELECT A FROM C WHERE A = 1 B = 2", "unexpected \"B\" at position 28"},
      {"SELECT A FROM C WHERE A > 1", "the operator > is not supported at position 24"},
      {"SELECT A FROM C WHERE A = 1x", "malformed number at position 26"},
      {"SELECT A FROM C WHERE A = 99999999999999999999", "number out of range: 99999999999999999999 at position 26"},
      {"SELECT A FROM C WHERE A = 1 AND", "expected a property name at position 31"},
      {"SELECT A FROM C WHERE A = 1;", "unexpected character \";\" at position 27"},
      {"SELECT A FROM WHERE", "expected a class name at position 14"},
  };
  for (const auto& [wql, message] : cases) {
    const auto query = parse_wql(wql);
    ASSERT_FALSE(query.has_value()) << wql;
    EXPECT_EQ(query.error().text(), message) << wql;
  }
}

}  // namespace
}  // namespace tarvelix::platform
