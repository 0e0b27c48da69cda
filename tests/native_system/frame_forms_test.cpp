// The shared forms of the administration commands: the command output, the
// Windows error code and text, the name check and the path form.

#include <gtest/gtest.h>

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

TEST(WindowsFailureOutput, HoldsTheWin32CodeAndTheContextBeforeTheComErrorText) {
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
