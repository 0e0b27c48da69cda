#include "core/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/panic_capture.h"
#include "core/thread.h"

// Outside any namespace and not inlined, so its exported name shows in traces.
[[gnu::noinline]] std::string trace_from_marker_frame() {
  std::string trace = tarvelix::core::capture_stack_trace();
  asm volatile("");  // keeps the call from becoming a tail call
  return trace;
}

namespace tarvelix::core {
namespace {

using test_support::PanicCapture;

TEST(Panic, ReportsThreadLocationAndTraceThenUnwindsToCatchPanic) {
  PanicCapture capture;
  int line = 0;
  std::optional<std::string> result;
  auto thread = spawn_thread({.name = "panicking-worker"}, [&] {
    result = catch_panic([&] {
      line = __LINE__ + 1;
      panic("disk on fire");
    });
  });
  ASSERT_TRUE(thread);
  thread->join();

  EXPECT_EQ(result, "disk on fire");
  auto reports = capture.reports();
  ASSERT_EQ(reports.size(), 1u);  // catch_panic does not report a panic again
  EXPECT_EQ(reports[0].message, "disk on fire");
  EXPECT_EQ(reports[0].thread_name, "panicking-worker");
  EXPECT_NE(reports[0].location.find("panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos)
      << reports[0].location;
  EXPECT_NE(reports[0].backtrace.find("tarvelix::core::panic("), std::string::npos) << reports[0].backtrace;
}

TEST(Panic, UnnamedThreadIsUnknown) {
  PanicCapture capture;
  auto thread = spawn_thread({}, [] { panic("boom"); });
  ASSERT_TRUE(thread);
  thread->join();
  auto reports = capture.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].thread_name, "unknown");
}

TEST(Panic, CatchPanicTurnsEscapedExceptionsIntoReportedMessages) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"no failure", [] {}, std::nullopt},
      {"std::exception", [] { throw std::runtime_error("socket closed"); }, "socket closed"},
      {"non-text payload", [] { throw 42; }, "unknown panic payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanicCapture capture;
    EXPECT_EQ(catch_panic(c.body), c.message);
    auto reports = capture.reports();
    if (!c.message) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, *c.message);
    EXPECT_EQ(reports[0].location, "unknown");
    EXPECT_FALSE(reports[0].backtrace.empty());
  }
}

TEST(Panic, PanicInsideTheHookStillUnwindsWithoutRecursing) {
  int calls = 0;
  set_panic_hook([&](const PanicInfo&) {
    ++calls;
    panic("hook failed");
  });
  auto result = catch_panic([] { panic("original"); });
  set_panic_hook({});
  EXPECT_EQ(result, "original");
  EXPECT_EQ(calls, 1);
}

TEST(Panic, StackTraceNamesExportedFunctions) {
  std::string trace = trace_from_marker_frame();
  EXPECT_NE(trace.find("trace_from_marker_frame"), std::string::npos) << trace;
}

TEST(PanicText, ThreeLinesThenTraceAndLineEnd) {
  PanicInfo info{"failed to load runtime config", "main", "src/app/main.cpp:12:5", "0: a()\n1: b()"};
  EXPECT_EQ(format_panic_text(info, 1700000000),
            "[panic][ts=1700000000][thread=main][location=src/app/main.cpp:12:5]\n"
            "message: failed to load runtime config\n"
            "backtrace:\n"
            "0: a()\n1: b()\n");
}

TEST(PanicText, ClockBefore1970IsZeroAndTraceEndsWithOneLineEnd) {
  PanicInfo info{"m", "unknown", "unknown", "0: a()\n"};
  EXPECT_EQ(format_panic_text(info, -5),
            "[panic][ts=0][thread=unknown][location=unknown]\nmessage: m\nbacktrace:\n0: a()\n");
}

TEST(PanicText, FromARealPanic) {
  PanicCapture capture;
  catch_panic([] { panic("unknown state"); });
  auto reports = capture.reports();
  ASSERT_EQ(reports.size(), 1u);
  std::string text = format_panic_text(reports[0], 42);
  EXPECT_EQ(text.rfind("[panic][ts=42][thread=", 0), 0u) << text;
  EXPECT_NE(text.find("]\nmessage: unknown state\nbacktrace:\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace tarvelix::core
