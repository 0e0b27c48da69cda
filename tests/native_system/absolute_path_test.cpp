// The rule for the paths the page names in installation and clean-up requests.

#include "native_system/absolute_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tarvelix::native_system {
namespace {

// Runs a table of path texts through is_plain_absolute_path, naming the failing path in the trace.
struct PathCase {
  std::string_view path;
  bool passes;
};

using namespace std::string_view_literals;

// A share path needs both server and share. Only a component that is exactly two dots counts as a
// parent step, so a..b passes. The last row needs the sv suffix: without it the text would end at
// the NUL.
const PathCase cases[] = {
    {R"(C:\Windows\System32\drivers\a.sys)", true},
    {"c:/windows/a.sys", true},
    {R"(C:\)", true},
    {R"(C:\a..b\.\c)", true},
    {R"(\\server\share\file)", true},
    {"//server/share", true},
    {R"(\\.\C:\file)", true},
    {R"(\\?\C:\file)", true},
    {R"(relative\file)", false},
    {R"(\Windows\file)", false},
    {"C:file", false},
    {"C:", false},
    {"", false},
    {R"(\\server)", false},
    {R"(\\server\)", false},
    {R"(C:\Windows\..\file)", false},
    {"C:/a/..", false},
    {R"(\\?\C:\a\..\b)", false},
    {"C:\\a\0b"sv, false},
};

TEST(AbsolutePathTest, PassesOnlyAbsolutePathsWithoutParentStepsOrNul) {
  for (const auto& [path, passes] : cases) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(is_plain_absolute_path(path), passes);
  }
}

}  // namespace
}  // namespace tarvelix::native_system
