// The shared forms of the administration commands: the command output, the
// Windows error code and text, the name check and the path form.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "native_system/command_output.h"
#include "native_system/target_name.h"
#include "native_system/windows_failure.h"
#include "native_system/windows_path_form.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::native_system {
namespace {

TEST(NativeCommandOutput, WritesItsFourKeysInOrderWithANullSignal) {
  EXPECT_EQ(core::Json(NativeCommandOutput::success("done\r\n")).dump(),
            R"({"code":0,"signal":null,"stdout":"done\r\n","stderr":""})");
  EXPECT_EQ(core::Json(NativeCommandOutput::failure(87, "bad name")).dump(),
            R"({"code":87,"signal":null,"stdout":"","stderr":"bad name"})");
}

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
  EXPECT_EQ(windows_failure_output("failed to query service Spooler",
                                   platform::ComError::from_win32(platform::windows_errors::service_does_not_exist)),
            NativeCommandOutput::failure(1060,
                                         "failed to query service Spooler: The specified service does not exist as "
                                         "an installed service. (0x80070424)"));
}

TEST(ValidateTargetName, RefusesWhatWindowsNamesCannotHold) {
  const std::string refused[] = {"",
                                 " name",
                                 "name ",
                                 "name\xE2\x80\x83",
                                 "name.",
                                 "a/b",
                                 "a\\b",
                                 "a:b",
                                 "a*b",
                                 "a?b",
                                 "a\"b",
                                 "a<b",
                                 "a>b",
                                 "a|b",
                                 "a\tb",
                                 "a\x7F"
                                 "b",
                                 "a\xC2\x85"
                                 "b"};
  for (const auto& name : refused) {
    EXPECT_EQ(validate_target_name(name),
              (std::expected<void, std::string>(std::unexpected("invalid target name: " + name))))
        << name;
  }
  for (const std::string name : {"Tcpip", "a.b", "two words", "Ünïcode-名前", ".hidden"}) {
    EXPECT_TRUE(validate_target_name(name)) << name;
  }
}

TEST(NormalizeWindowsPath, GivesOneComparableForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"!!\\??\\C:/Windows/System32/Drivers/Ab.SYS\\", "c:\\windows\\system32\\drivers\\ab.sys"},
      {"\\\\?\\C:\\Temp\\\\", "c:\\temp"},
      {"\\??\\\\??\\x", "\\??\\x"},  // the prefix goes once
      {"!!!", ""},
      {"C:\\ÄRGER\\ΟΔΟΣ\\İ", "c:\\ärger\\οδο\xCF\x82\\i\xCC\x87"},  // full Unicode lower-casing
      {"C:\\!a", "c:\\!a"},
  };
  for (const auto& [path, form] : cases) EXPECT_EQ(normalize_windows_path(path), form) << path;
}

}  // namespace
}  // namespace tarvelix::native_system
