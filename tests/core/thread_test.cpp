/*
 * Starts threads with a chosen name, stack size and log context, and checks what their bodies see.
 * A body writes its findings to locals of the test, which are read after the join and so need no
 * lock. Options that cannot be met come back as an error in place of a thread, while a failure
 * inside a running body goes to the captured reports.
 */
#include "core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/log_context.h"
#include "core/panic_capture.h"

namespace tarvelix::core {
namespace {

using test_support::PanicCapture;

std::string os_thread_name() {
  // Linux keeps at most 16 bytes of a thread name, the terminating zero included, so this buffer
  // has room to spare.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::size_t own_stack_size() {
  pthread_attr_t attributes;
  // Reads the attributes of the running thread, so the size is the one really in effect; the
  // object filled here has to be destroyed afterwards.
  pthread_getattr_np(pthread_self(), &attributes);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(Thread, KeepsFullNameAndGivesTheOsFifteenBytes) {
  const std::string name = "telemetry-upload-worker";
  std::string seen_name, seen_os_name;
  auto thread = spawn_thread({.name = name}, [&] {
    seen_name = current_thread_name();
    seen_os_name = os_thread_name();
  });
  ASSERT_TRUE(thread) << thread.error();
  thread->join();
  EXPECT_EQ(seen_name, name);
  // The system name is cut to "telemetry-uploa", while the thread's own record keeps all 23
  // characters.
  EXPECT_EQ(seen_os_name, name.substr(0, 15));
}

TEST(Thread, UnnamedThreadHasEmptyName) {
  // The starting text differs from the expected one, so an empty result proves that the body ran.
  std::string seen = "not run";
  auto thread = spawn_thread({}, [&] { seen = current_thread_name(); });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(seen, "");
}

TEST(Thread, StackSizeIsApplied) {
  // 16 MiB is above the usual 8 MiB default, 256 KiB below it.
  for (std::size_t requested : {std::size_t{256} << 10, std::size_t{8} << 20, std::size_t{16} << 20}) {
    SCOPED_TRACE(requested);
    std::size_t seen = 0;
    std::string name;
    auto thread = spawn_thread({.name = "big-stack", .stack_size = requested}, [&] {
      seen = own_stack_size();
      name = current_thread_name();
    });
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    // With an 8 MiB default, an ignored request for 16 MiB fails here, and one for 256 KiB fails
    // the next bound, which is then 4.25 MiB.
    EXPECT_GE(seen, requested);
    // Room for guard pages and sanitizer reserves, yet below the default for 256 KiB.
    EXPECT_LT(seen, requested + (std::size_t{4} << 20));
    EXPECT_EQ(name, "big-stack");
  }
}

TEST(Thread, JoiningWaitsForABodyWithItsOwnStack) {
  std::atomic<bool> finished = false;
  auto thread = spawn_thread({.stack_size = std::size_t{8} << 20}, [&] {
    // Long enough that a join returning early would find the flag still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(finished);
}

TEST(Thread, UnusableStackSizeIsAnErrorAndTheBodyNeverRuns) {
  bool ran = false;
  auto thread = spawn_thread({.stack_size = 1}, [&] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_FALSE(thread.error().empty());
  EXPECT_FALSE(ran);
}

TEST(Thread, FailureInsideTheBodyIsReportedAndEndsOnlyThatThread) {
  PanicCapture capture;
  // Two stack sizes with one panicking and one throwing thread each make the four reports expected
  // below.
  for (std::size_t stack_size : {std::size_t{0}, std::size_t{1} << 20}) {
    auto panicking = spawn_thread({.name = "p", .stack_size = stack_size}, [] { panic("lost"); });
    auto throwing = spawn_thread({.name = "t", .stack_size = stack_size}, [] { throw std::logic_error("bad"); });
    ASSERT_TRUE(panicking && throwing);
    panicking->join();
    throwing->join();
  }
  auto reports = capture.reports();
  ASSERT_EQ(reports.size(), 4u);
  int panics = 0, exceptions = 0;
  for (const auto& r : reports) {
    if (r.message == "lost" && r.thread_name == "p") ++panics;
    if (r.message == "bad" && r.thread_name == "t" && r.location == "unknown") ++exceptions;
  }
  EXPECT_EQ(panics, 2);
  EXPECT_EQ(exceptions, 2);
}

TEST(Thread, ThreadWithLogContextRunsInACopyOfTheCallersContextTakenAtTheStart) {
  LogContext caller;
  caller.trace_id = "t-start";
  LogContext in_task;
  in_task.request_id = "r-task";
  struct Seen {
    LogContext context;
    std::string name;
  };
  // The thread slot and, inside a task scope, the task slot that hides it.
  for (const auto& [expected, scoped] : {std::pair{caller, false}, std::pair{in_task, true}}) {
    SCOPED_TRACE(scoped);
    Seen seen;
    // Holds the body back until the caller's context has been cleared, so a thread that read it
    // late would see the empty one.
    std::latch started(1);
    set_current_log_context(caller);
    auto start = [&] {
      return spawn_thread_with_log_context({.name = "with-context"}, [&] {
        started.wait();
        seen = {current_log_context(), current_thread_name()};
      });
    };
    // The task scope has ended before the body goes on, so only a copy taken at the start can
    // still hold in_task.
    auto thread = scoped ? scope_log_context(in_task, start) : start();
    set_current_log_context({});  // changed after the start: not seen
    started.count_down();
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    EXPECT_EQ(seen.context, expected);
    EXPECT_EQ(seen.name, "with-context");
  }
}

}  // namespace
}  // namespace tarvelix::core
