// The failed Windows call's code and text: the Win32 code of an HRESULT
// 0x8007xxxx, the description or the system's message, and the hexadecimal
// form.

#include "platform/windows/com_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {
namespace {

platform::ComError com_error_of(std::uint32_t hresult, std::optional<std::string> description = std::nullopt) {
  return {.hresult = static_cast<std::int32_t>(hresult), .description = std::move(description)};
}

TEST(ComError, CodeAndTextOfWin32ErrorsAndHresults) {
  struct Case {
    platform::ComError failure;
    std::int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {platform::ComError::from_win32(platform::windows_errors::service_does_not_exist), 1060,
       "The specified service does not exist as an installed service. (0x80070424)"},
      {platform::ComError::from_win32(platform::windows_errors::access_denied), 5, "Access is denied. (0x80070005)"},
      // Not of the Win32 form: the signed HRESULT.
      {com_error_of(0x80004005), -2147467259, "Unspecified error (0x80004005)"},
      // No message: the hexadecimal form alone.
      {com_error_of(0x80AB0001), -2136276991, "0x80AB0001"},
      // A COM error's own description wins, trailing white space removed.
      {com_error_of(0x80070005, "Rule denied.\r\n\t "), 5, "Rule denied. (0x80070005)"},
      // A Win32 code above 16 bits keeps only its low 16 in the HRESULT.
      {platform::ComError::from_win32({0x10002}), 2, "The system cannot find the file specified. (0x80070002)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::com_error_code(c.failure), c.code) << c.text;
    EXPECT_EQ(platform::com_error_text(c.failure), c.text);
  }
}

}  // namespace
}  // namespace tarvelix::platform
