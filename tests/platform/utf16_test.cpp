#include "platform/windows/utf16.h"

#include <gtest/gtest.h>

namespace tarvelix::platform {
namespace {

TEST(WideBufferToString, EndsAtTheFirstNulAndReplacesUnpairedSurrogates) {
  const std::pair<std::u16string, std::string> cases[] = {
      {std::u16string(u"name\0rest", 9), "name"},
      {u"no terminator", "no terminator"},  // all units when none is NUL
      {std::u16string(u"\0x", 2), ""},
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},                                  // a lone high surrogate
      {u"\xDC00", "\xEF\xBF\xBD"},            // a lone low one
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair stays one character
  };
  for (const auto& [buffer, text] : cases) EXPECT_EQ(wide_buffer_to_string(buffer), text);
  EXPECT_EQ(utf16_to_utf8(u"a\xD800"), std::nullopt);  // the strict form still refuses
}

}  // namespace
}  // namespace tarvelix::platform
