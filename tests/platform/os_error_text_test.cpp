/*
 * Pins the exact wording of system error texts, so a change to a message or to the number's suffix
 * fails here.
 */
#include "platform/windows/os_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/sockets/socket_error.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {
namespace {

// Windows codes, errno values and socket errors all end in the same form.
TEST(OsErrorText, OneFormForEverySource) {
  EXPECT_EQ(with_os_error_number("Access is denied.", 5), "Access is denied. (os error 5)");
  // An empty message keeps the space before the bracket, and the number is printed as unsigned, so
  // 4294967295 must not come out as -1.
  EXPECT_EQ(with_os_error_number("", 4294967295), " (os error 4294967295)");
  EXPECT_EQ(errno_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(errno_error_text(std::make_error_code(std::errc::invalid_argument)), "Invalid argument (os error 22)");
  EXPECT_EQ(os_error_text(5), "Access is denied. (os error 5)");
  EXPECT_EQ(SocketError::from_os(ECONNREFUSED).text(), "Connection refused (os error 111)");
}

}  // namespace
}  // namespace tarvelix::platform
