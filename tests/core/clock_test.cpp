#include "core/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvelix::core {
namespace {

TEST(Clock, SystemNowIsMicrosecondsSince1970) {
  auto before =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto now = system_now_micros();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000'000);  // seconds, not nanoseconds or milliseconds
}

}  // namespace
}  // namespace tarvelix::core
