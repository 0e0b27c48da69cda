// The runner on its own, on a manual clock: order of service, the reply
// timeout, workers that die, and the restart flag at each of its checks.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log_context.h"
#include "core/panic.h"
#include "core/thread.h"
#include "platform/testing/manual_clock.h"
#include "support/eventually.h"
#include "usb/ung_runner.h"

namespace tarvelix::usb {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using Answer = std::expected<int, std::string>;

const Answer kRefused = std::unexpected(std::string(kRestartRequired));

class UngRunnerTest : public ::testing::Test {
 protected:
  // Starts a command on a thread of its own (as a task of the runtime would
  // run it) and waits until it holds or waits for the command lock.
  std::future<Answer> start(std::string name, std::function<Answer()> work) {
    const auto before = runner_.command_lock().queued();
    auto answer = std::async(std::launch::async, [this, name, work] { return runner_.run(name, work); });
    EXPECT_TRUE(eventually([&] { return runner_.command_lock().queued() > before; }));
    return answer;
  }

  static bool answered(std::future<Answer>& answer) { return answer.wait_for(10s) == std::future_status::ready; }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  UngRunner runner_{clock_};
};

TEST_F(UngRunnerTest, ServesWaitingCommandsInTheOrderTheyCame) {
  std::latch gate(1);
  std::mutex mutex;
  std::vector<int> served;
  auto serve = [&](int number) {
    return [&, number]() -> Answer {
      if (number == 0) gate.wait();
      std::lock_guard lock(mutex);
      served.push_back(number);
      return number;
    };
  };
  std::vector<std::future<Answer>> answers;
  for (int number = 0; number < 6; ++number)
    answers.push_back(start("ung_call_" + std::to_string(number), serve(number)));
  gate.count_down();
  for (int number = 0; number < 6; ++number) {
    ASSERT_TRUE(answered(answers[number]));
    EXPECT_EQ(answers[number].get(), Answer(number));
  }
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(UngRunnerTest, WorkRunsOnAThreadNamedAfterTheOperationWithTheCallersContext) {
  core::LogContext context;
  context.trace_id = "t-7";
  std::string thread_name;
  core::LogContext seen;
  auto answer = core::run_with_log_context(context, [&] {
    return runner_.run("ung_load_library", [&]() -> Answer {
      thread_name = core::current_thread_name();
      seen = core::current_log_context();
      return 1;
    });
  });
  EXPECT_EQ(answer, Answer(1));
  EXPECT_EQ(thread_name, "ung_load_library");
  EXPECT_EQ(seen, context);
  EXPECT_NE(core::current_thread_name(), "ung_load_library");
}

TEST_F(UngRunnerTest, AWorkersErrorTextPassesThroughAndLeavesTheFlagClear) {
  EXPECT_EQ(runner_.run("ung_load_library", []() -> Answer { return std::unexpected("load UNG library failed: x"); }),
            Answer(std::unexpected("load UNG library failed: x")));
  EXPECT_FALSE(runner_.restart_required());
}

TEST_F(UngRunnerTest, AWorkerThatMissesTheReplyTimeoutLatchesTheFlag) {
  std::latch entered(1), gate(1);
  std::atomic<bool> finished = false;
  auto answer = start("ung_unload_library", [&]() -> Answer {
    entered.count_down();
    gate.wait();
    finished = true;
    return 1;
  });
  // Time runs out only once the work is under way (a worker that finds the
  // flag already set does no work at all).
  entered.wait();
  ASSERT_TRUE(clock_->await_waiters(1));
  clock_->advance(kDefaultReplyTimeout - 1ms);
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  clock_->advance(1ms);
  ASSERT_TRUE(answered(answer));
  EXPECT_EQ(answer.get(), kRefused);
  EXPECT_TRUE(runner_.restart_required());

  // The hung worker goes on alone; nothing later reaches the SDK.
  bool later_ran = false;
  EXPECT_EQ(runner_.run("ung_load_library", [&]() -> Answer { return later_ran = true, 2; }), kRefused);
  EXPECT_FALSE(later_ran);
  gate.count_down();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST_F(UngRunnerTest, TheReplyTimeoutInForceIsTheOneGiven) {
  UngRunner runner(clock_, 40ms);
  std::latch entered(1), gate(1);
  std::atomic<bool> finished = false;
  auto answer = std::async(std::launch::async, [&] {
    return runner.run("ung_unload_library", [&]() -> Answer {
      entered.count_down();
      gate.wait();
      finished = true;
      return 1;
    });
  });
  entered.wait();
  ASSERT_TRUE(clock_->await_waiters(1));
  clock_->advance(40ms);
  ASSERT_TRUE(answered(answer));
  EXPECT_EQ(answer.get(), kRefused);
  gate.count_down();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST_F(UngRunnerTest, AWorkerThatEndsWithoutAnsweringIsAnsweredAtOnce) {
  core::set_panic_hook([](const core::PanicInfo&) {});
  // The clock never moves: only the closed reply can end the wait.
  auto answer = runner_.run("ung_load_library", []() -> Answer { core::panic("the worker broke"); });
  core::set_panic_hook({});
  EXPECT_EQ(answer, kRefused);
  EXPECT_TRUE(runner_.restart_required());
}

TEST_F(UngRunnerTest, AFlagSetDuringTheWaitDropsTheWorkersReply) {
  std::latch gate(1);
  auto answer = start("ung_unload_library", [&]() -> Answer { return gate.wait(), 1; });
  ASSERT_TRUE(clock_->await_waiters(1));
  runner_.require_restart();
  gate.count_down();
  ASSERT_TRUE(answered(answer));
  EXPECT_EQ(answer.get(), kRefused);
}

TEST_F(UngRunnerTest, ASetFlagRefusesWithoutWaitingForTheLock) {
  std::latch gate(1);
  auto holder = start("ung_unload_library", [&]() -> Answer { return gate.wait(), 1; });
  auto waiter = start("ung_load_library", []() -> Answer { return 2; });
  runner_.require_restart();

  // The holder still has the lock: a call that waited for it would hang.
  bool ran = false;
  auto refused = std::async(std::launch::async,
                            [&] { return runner_.run("ung_load_library", [&]() -> Answer { return ran = true, 3; }); });
  ASSERT_TRUE(answered(refused));
  EXPECT_EQ(refused.get(), kRefused);

  gate.count_down();
  ASSERT_TRUE(answered(holder));
  ASSERT_TRUE(answered(waiter));
  // The waiting call meets the flag once it has the lock, before any worker.
  EXPECT_EQ(waiter.get(), kRefused);
  EXPECT_EQ(holder.get(), kRefused);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarvelix::usb
