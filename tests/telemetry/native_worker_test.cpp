// Where native work runs: the pool worker with the caller's log
// context, the named thread without it, and the texts of work that fails.

#include "telemetry/native_worker.h"

#include <gtest/gtest.h>

#include "core/panic.h"
#include "core/panic_capture.h"
#include "core/task_runtime.h"
#include "core/thread.h"
#include "support/thread_view.h"

namespace tarvelix::telemetry {
namespace {

using test_support::request_context;
using test_support::view_this_thread;

TEST(RunWorker, RunsWithTheCallersContextAndLeavesThePoolThreadsOwn) {
  core::TaskRuntime runtime;
  const auto seen = core::scope_log_context(
      request_context("r-1"), [&] { return run_worker(runtime, "read_registry_value", view_this_thread); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->context, request_context("r-1"));
  // The next job on the pool (most likely the same thread) starts empty.
  const auto after = run_worker(runtime, "read_registry_value", view_this_thread);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->context, core::LogContext{});
}

TEST(RunWorker, PassesTheWorksErrorTextAndReportsAPanicWithTheCommandName) {
  test_support::PanicCapture quiet;
  core::TaskRuntime runtime;
  const auto failed = run_worker(runtime, "delete_registry_value",
                                 []() -> std::expected<bool, std::string> { return std::unexpected("refused"); });
  EXPECT_EQ(failed, (std::expected<bool, std::string>(std::unexpected("refused"))));

  const auto panicked = core::scope_log_context(request_context("r-2"), [&] {
    return run_worker(runtime, "delete_registry_value", []() -> bool { core::panic("hive \"gone\""); });
  });
  ASSERT_FALSE(panicked);
  EXPECT_TRUE(panicked.error().starts_with("delete_registry_value worker failed: task ")) << panicked.error();
  EXPECT_TRUE(panicked.error().ends_with(" panicked with message \"hive \\\"gone\\\"\"")) << panicked.error();
  // The panicking worker's thread got its own context back.
  EXPECT_EQ(run_worker(runtime, "delete_registry_value", view_this_thread)->context, core::LogContext{});
}

TEST(RunOnNamedThread, RunsOnAThreadNamedAfterTheCommandWithoutTheCallersContext) {
  const auto seen = core::run_with_log_context(
      request_context("r-3"), [] { return run_on_named_thread("native_registry_write_values", view_this_thread); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->thread_name, "native_registry_write_values");
  EXPECT_EQ(seen->context, core::LogContext{});
  EXPECT_NE(core::current_thread_name(), "native_registry_write_values");
}

TEST(RunOnNamedThread, AnswersTheWorksOutcomeOrThatTheThreadPanicked) {
  test_support::PanicCapture quiet;
  using Outcome = std::expected<void, std::string>;
  EXPECT_EQ(run_on_named_thread("native_installation_state", []() -> Outcome { return {}; }), Outcome());
  EXPECT_EQ(run_on_named_thread("native_installation_state", []() -> Outcome { return std::unexpected("bad"); }),
            Outcome(std::unexpected("bad")));
  const auto panicked = run_on_named_thread("native_installation_state", []() -> Outcome { core::panic("lost"); });
  EXPECT_EQ(panicked, Outcome(std::unexpected("native_installation_state thread panicked")));
  EXPECT_EQ(quiet.reports().size(), 1u);
}

}  // namespace
}  // namespace tarvelix::telemetry
