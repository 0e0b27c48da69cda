/*
 * Exercises the single slot for network detections and the runs that occupy it. Starting a run
 * takes a flag from the shared state, cancelling sets that flag, and the slot is free again once
 * the flag is let go. The first tests use the state alone; the fixture's tests do complete runs,
 * mostly against a local reflector that shares the build's probe key, and check how results,
 * cancellation and failures reach the caller.
 */
#include "network_quality/detection_run.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/build_secrets.h"
#include "network_quality/options_validation.h"
#include "network_quality/probe_key.h"
#include "support/test_reflector.h"

namespace tarvelix::network_quality {
namespace {

using namespace std::chrono;
using test_support::TestReflector;

TEST(NetworkQualityState, SlotIsBusyExactlyWhileAFlagLives) {
  NetworkQualityState state;
  EXPECT_EQ(cancel(state), false) << "nothing ever started";

  auto flag = begin_network_detection(state);
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE((*flag)->load());
  EXPECT_EQ(begin_network_detection(state).error(), (ProbeError{"busy", "A network detection is already running"}));
  // The answer says whether a run exists to cancel, not whether this call changed the flag, so
  // repeating it still gives true.
  EXPECT_EQ(cancel(state), true);
  EXPECT_EQ(cancel(state), true) << "a second cancel of the same run";
  EXPECT_TRUE((*flag)->load());

  // Letting go of the flag is all it takes to end the run; there is no separate call to free the
  // slot.
  flag->reset();
  EXPECT_EQ(cancel(state), false) << "the run has ended";
  auto next = begin_network_detection(state);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE((*next)->load()) << "a new measurement gets a new flag";
}

TEST(NetworkQualityState, PoisonedLockIsReportedNotUsed) {
  NetworkQualityState state;
  // After poisoning, both starting and cancelling must return an error; cancel() must not answer
  // false as if nothing were running.
  state.latest.poison_for_test();
  const ProbeError state_failed{"state_failed", "Detection state unavailable"};
  EXPECT_EQ(begin_network_detection(state).error(), state_failed);
  EXPECT_EQ(cancel(state).error(), state_failed);
}

TEST(ProbeErrorForms, JsonValueAndDebugRendering) {
  // The quotes and the line break check that both renderings escape the message.
  const ProbeError error{"busy", "say \"no\"\n"};
  EXPECT_EQ(core::to_json_text(error_value_to_json(error)), R"({"code":"busy","message":"say \"no\"\n"})");
  EXPECT_EQ(debug_rendering(error), R"(TestError { code: "busy", message: "say \"no\"\n" })");
}

// A missing setting and a key that cannot be decoded both give an empty vector, which SetUp()
// turns into a failure.
std::vector<std::uint8_t> product_key() {
  const auto text = core::build_secret(kProbeKeySetting);
  if (!text) return {};
  auto key = decode_probe_key(*text);
  if (!key) return {};
  return {key->bytes().begin(), key->bytes().end()};
}

// Progress that reports when the first packet has gone out.
struct StartedSignal {
  std::promise<void> started;
  std::once_flag once;
  // The sink captures this, so the signal must outlive the run that uses it.
  ProgressSink sink() {
    return [this](const core::Json& message) -> std::expected<void, std::string> {
      // Progress arrives repeatedly, and a second set_value() on the same promise would throw,
      // hence the once flag.
      if (message["sent"] != 0) std::call_once(once, [&] { started.set_value(); });
      return {};
    };
  }
};

class NetworkQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = product_key();
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on with an
    // empty key.
    ASSERT_FALSE(key.empty()) << "the build gives no usable " << kProbeKeySetting;
  }
  core::TaskRuntime runtime;
  std::vector<std::uint8_t> key;
  NetworkQualityState state;
};

TEST_F(NetworkQualityTest, AnswersTheResultJsonRunningUnderTheCallersContext) {
  TestReflector reflector(key);
  core::LogContext context;
  context.trace_id = "trace-1";
  std::vector<core::LogContext> seen;
  const ProgressSink progress = [&](const core::Json&) -> std::expected<void, std::string> {
    seen.push_back(core::current_log_context());
    return {};
  };

  const auto answer = run_network_detection(runtime, Options{"127.0.0.1", reflector.port(), 3, 3, 10, 300, 3000},
                                            progress, state, context);

  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The first key is checked because the order of the result's fields matters here, not just their
  // values.
  EXPECT_EQ(answer->begin().key(), "status");
  EXPECT_EQ((*answer)["status"], "completed");
  EXPECT_EQ((*answer)["received"], 3);
  // Without this the loop below would pass even if progress had never been reported.
  ASSERT_FALSE(seen.empty());
  for (const auto& c : seen) EXPECT_EQ(c.trace_id, "trace-1");
  EXPECT_EQ(cancel(state), false) << "the slot is free once the answer is in";
}

TEST_F(NetworkQualityTest, SecondTestWhileOneRunsIsBusyAndCancelEndsTheFirst) {
  TestReflector reflector(key);
  StartedSignal signal;
  auto started = signal.started.get_future();
  // The run blocks until it is over, so it needs its own thread. The explicit async policy
  // matters: a deferred task would not start before get(), and the wait below would run out.
  auto first = std::async(std::launch::async, [&] {
    return run_network_detection(runtime, Options{"127.0.0.1", reflector.port(), 300, 1, 10, 300, 12000}, signal.sink(),
                                 state, {});
  });
  // Once a packet has gone out the first run surely holds the slot, so the busy answer below does
  // not depend on timing.
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);

  // Refused before the options are looked at.
  const auto second = run_network_detection(runtime, Options{}, nullptr, state, {});
  EXPECT_EQ(second.error(), (ProbeError{"busy", "A network detection is already running"}));

  EXPECT_EQ(cancel(state), true);
  // A cancelled run still answers with a result and not an error; fewer than 300 packets sent
  // shows that it stopped early.
  const auto answer = first.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ((*answer)["status"], "cancelled");
  EXPECT_LT((*answer)["sent"].get<int>(), 300);

  // The slot was freed by the ended run: the next test runs at once.
  const ProgressSink listening = [](const core::Json&) { return std::expected<void, std::string>{}; };
  const auto next =
      run_network_detection(runtime, Options{"127.0.0.1", reflector.port(), 1, 1, 10, 300, 3000}, listening, state, {});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ((*next)["status"], "completed");
}

TEST_F(NetworkQualityTest, WorkerThatDiesFailsTheTestAndFreesTheSlot) {
  ProbeEnvironment dying;
  // The exception is thrown inside the run, and its text must not reach the caller, who gets the
  // fixed worker_failed error.
  dying.resolve = [](const std::string&,
                     std::uint16_t) -> std::expected<std::vector<platform::SocketAddress>, platform::SocketError> {
    throw std::runtime_error("resolver blew up");
  };
  const ProgressSink listening = [](const core::Json&) { return std::expected<void, std::string>{}; };
  const auto answer =
      run_network_detection(runtime, Options{"127.0.0.1", 9, 1, 1, 10, 300, 3000}, listening, state, {}, dying);
  EXPECT_EQ(answer.error(), (ProbeError{"worker_failed", "Network detection worker failed"}));
  EXPECT_TRUE(begin_network_detection(state).has_value()) << "the dead worker released its flag";
}

TEST_F(NetworkQualityTest, RunErrorsReachTheCaller) {
  // The options match those of the dying worker test except for port 0, and that alone makes them
  // invalid.
  const auto answer = run_network_detection(runtime, Options{"127.0.0.1", 0, 1, 1, 10, 300, 3000}, nullptr, state, {});
  EXPECT_EQ(answer.error(), (ProbeError{"invalid_options", kInvalidOptionsMessage}));
}

}  // namespace
}  // namespace tarvelix::network_quality
