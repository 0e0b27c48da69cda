// The command lookup must not allocate: this binary counts every allocation
// made while counting is switched on.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/command_table.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Not inlined, so the compiler does not pair a malloc seen here with a delete elsewhere.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarvelix::app {
namespace {

TEST(CommandLookup, AllocatesNothing) {
  (void)command_table();  // the table itself is built once, before counting
  const std::string known = "native_network_quality_test";
  const std::string unknown = "native_network_quality_tesT";
  counting = true;
  const Command* found = find_command(known);
  const Command* missing = find_command(unknown);
  const Command* too_long = find_command("ov_client_check_tcp_ack_optimization_and_more");
  counting = false;
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(too_long, nullptr);
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace tarvelix::app
