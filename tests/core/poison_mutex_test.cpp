#include "core/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/panic_capture.h"
#include "core/thread.h"

namespace tarvelix::core {
namespace {

TEST(PoisonMutex, LockGivesTheValue) {
  PoisonMutex<std::string> mutex("a");
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    **guard += "b";
  }
  EXPECT_EQ(**mutex.lock(), "ab");
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutex, GuardReleasedWhileUnwindingPoisons) {
  PoisonMutex<int> mutex(1);
  try {
    auto guard = mutex.lock();
    **guard = 2;
    throw std::runtime_error("fails while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_poisoned());

  {
    auto poisoned = mutex.lock();
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(*poisoned.error().guard, 2);  // the value is still reachable
    *poisoned.error().guard = 3;
  }
  EXPECT_EQ(*mutex.lock_ignoring_poison(), 3);
  EXPECT_TRUE(mutex.is_poisoned());
}

TEST(PoisonMutex, PanicOnAnotherThreadPoisons) {
  test_support::PanicCapture quiet;
  PoisonMutex<int> mutex;
  auto thread = spawn_thread({.name = "holder"}, [&] {
    auto guard = mutex.lock();
    panic("holder failed");
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_FALSE(mutex.lock());
}

TEST(PoisonMutex, LockTakenAndReleasedInsideADestructorDuringUnwindingDoesNotPoison) {
  PoisonMutex<int> mutex;
  struct UsesLockWhenDestroyed {
    PoisonMutex<int>& mutex;
    ~UsesLockWhenDestroyed() { **mutex.lock() += 1; }
  };
  try {
    UsesLockWhenDestroyed user{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_EQ(**mutex.lock(), 1);
}

TEST(PoisonMutex, PoisonForTest) {
  PoisonMutex<int> mutex;
  mutex.poison_for_test();
  EXPECT_TRUE(mutex.is_poisoned());
  EXPECT_FALSE(mutex.lock());
}

}  // namespace
}  // namespace tarvelix::core
