#include "core/unicode_case.h"

#include <gtest/gtest.h>

namespace tarvelix::core {
namespace {

TEST(ToUnicodeLower, LowersEveryScriptByTheFullRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄÖÜ ÀÉ ДОМ Ⰰ", "äöü àé дом ⰰ"},
      {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύ\xCF\x82"},  // a sigma ends the word only at the end
      {"Σ", "σ"},                       // alone it is no word end
      {"İ", "i\xCC\x87"},               // one character becomes two
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // bytes that are not UTF-8 stay
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(to_unicode_lower(text), lowered) << text;
}

}  // namespace
}  // namespace tarvelix::core
