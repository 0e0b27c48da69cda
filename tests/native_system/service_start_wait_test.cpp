/*
 * Checks how long a service start is waited for and what it answers when the service runs, stalls,
 * runs out of time or enters another state. Each case scripts the statuses that successive reads
 * show, and a jumping clock records the sleeps between them, so limits of many minutes can be
 * tested by counting sleeps. The start goes through timed_service_start on a task runtime, and the
 * test thread blocks on a future until the answer is there. Limits are measured from the time of
 * the call, which the fixture takes before any simulated queueing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/task_runtime.h"
#include "native_system/service_commands.h"
#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/testing/jumping_clock.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {
namespace {

using namespace std::chrono_literals;
using platform::standin::ServiceEntry;
using platform::standin::StatusStep;
namespace states = platform::service_states;

constexpr auto pending = states::start_pending;

// Checkpoints that rise by one at every read, from `first`.
std::vector<StatusStep> rising(std::uint32_t wait_hint, std::uint32_t reads, std::uint32_t first = 1) {
  std::vector<StatusStep> walk;
  for (std::uint32_t i = 0; i < reads; ++i)
    walk.push_back({.state = pending, .checkpoint = first + i, .wait_hint = wait_hint});
  return walk;
}

// Takes the first walk by value, so the caller's steps stay as they were and the joined copy is
// returned.
std::vector<StatusStep> then(std::vector<StatusStep> walk, std::vector<StatusStep> rest) {
  walk.insert(walk.end(), rest.begin(), rest.end());
  return walk;
}

// One scripted start and its expected end. The last step of a walk keeps answering once the others
// are used up, so a single pending step is enough for a stall of 600 sleeps.
struct Case {
  const char* what;
  std::vector<StatusStep> walk;  // what the reads after the start show
  std::int32_t code;
  std::string text;  // stderr, or for code 0 the state line of stdout
  std::size_t sleeps;
  std::chrono::nanoseconds sleep = 0ns;  // each sleep's span, when given
  std::uint32_t state = states::stopped;
};

class ServiceStartWaitTest : public ::testing::Test {
 protected:
  // `queued`: how long the call waited before the start began.
  NativeCommandOutput start(const Case& test, std::chrono::seconds queued = 0s) {
    // Stored as "Svc" but started as "svc", so each case also relies on the lookup ignoring case.
    const ServiceEntry entry{.name = "Svc",
                             .config = {.binary_path = "C:\\svc.exe"},
                             .status = {.state = test.state},
                             .start_walk = test.walk};
    EXPECT_TRUE(manager->add_service(entry));
    // Taken before the queueing sleep, so that the queued time counts against the limits. The
    // sleep count below is taken after it, so that this sleep is not counted as one of the wait's
    // own.
    const auto called_at = clock.steady_now();
    if (queued > 0s) clock.sleep_for(queued);
    const auto sleeps = clock.sleeps().size();
    auto answer = start_service("svc", called_at);
    EXPECT_EQ(clock.sleeps().size() - sleeps, test.sleeps) << "sleeps of the wait";
    return answer;
  }

  // The start as native_service_start runs it: every read after a sleep on
  // a lane thread, the answer from the last read.
  NativeCommandOutput start_service(const std::string& name, platform::SteadyTime called_at) {
    auto platform = std::make_shared<platform::Platform>();
    platform->service_manager = manager;
    platform->clock = shared_clock;
    // The callback holds this promise by reference. That works because get() below does not return
    // before the callback has set the value, so the promise outlives its use.
    std::promise<std::expected<NativeCommandOutput, std::string>> answered;
    auto answer = answered.get_future();
    timed_service_start(telemetry, runtime, name, platform, "native_service_start", called_at,
                        [&answered](auto outcome) { answered.set_value(std::move(outcome)); });
    auto outcome = answer.get();
    // error() may be read only when there is no value; the streamed part of a gtest check is
    // evaluated only on failure, which is just that case.
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(NativeCommandOutput{});
  }

  // Declaration order matters: telemetry needs the folder's path, and clock refers to the object
  // shared_clock owns. Destruction runs in reverse, so the runtime goes first, while telemetry and
  // the folder still exist.
  test_support::TempFolder folder;
  std::shared_ptr<platform::standin::ServiceManagerStandin> manager =
      std::make_shared<platform::standin::ServiceManagerStandin>(
          std::make_shared<platform::standin::RegistryStandin>());
  std::shared_ptr<platform::JumpingClock> shared_clock = std::make_shared<platform::JumpingClock>();
  platform::JumpingClock& clock = *shared_clock;
  telemetry::Telemetry telemetry{test_support::telemetry_options_in(folder.path())};
  core::TaskRuntime runtime;
};

TEST_F(ServiceStartWaitTest, StallAndTimeLimitsFollowTheWaitHint) {
  const std::string running = "        STATE              : 4  RUNNING\r\n";
  // Only a checkpoint above the highest so far restarts the stall time, though the message shows
  // the last one read. In the case that climbs back, 5 is read once and 1 for 99 reads, so 6 comes
  // after 100 sleeps, at 20 s; 120 s more makes 140 s, or 700 sleeps. In the case with both
  // limits, checkpoint 150 is first read at 300 s, so its 300 s stall limit falls exactly on the
  // 600 s limit.
  const Case cases[] = {
      {"already running: 1056 counts as started, the first poll comes at once",
       {},
       0,
       running,
       0,
       0ns,
       states::running},
      {"pending then running",
       {{.state = pending, .checkpoint = 1, .wait_hint = 2005}, {.state = states::running}},
       0,
       running,
       1,
       200'500us},
      {"hint 0: polls every 200 ms and stalls after 120 s",
       {{.state = pending}},
       128,
       "service svc made no start progress for 120000ms (checkpoint=0)",
       600,
       200ms},
      {"hint 5 s: sleeps 500 ms, stall limit 120 s",
       {{.state = pending, .wait_hint = 5'000}},
       128,
       "service svc made no start progress for 120000ms (checkpoint=0)",
       240,
       500ms},
      {"hint 150 s: sleeps 2 s, stall limit 150 s",
       {{.state = pending, .wait_hint = 150'000}},
       128,
       "service svc made no start progress for 150000ms (checkpoint=0)",
       75,
       2s},
      {"hint 400 s: sleeps 2 s, stall limit 300 s",
       {{.state = pending, .wait_hint = 400'000}},
       128,
       "service svc made no start progress for 300000ms (checkpoint=0)",
       150,
       2s},
      {"a rising checkpoint that never runs ends at the first poll at 600 s", rising(20'000, 400), 128,
       "service svc did not reach RUNNING within 600 seconds", 300, 2s},
      {"stalled and out of time at once: the stall is reported",
       then(rising(300'000, 151, 0), {{.state = pending, .checkpoint = 150, .wait_hint = 300'000}}), 128,
       "service svc made no start progress for 300000ms (checkpoint=150)", 300, 2s},
      {"5, 1, 2, 3: only the rise to 5 is progress",
       {{.state = pending, .checkpoint = 5},
        {.state = pending, .checkpoint = 1},
        {.state = pending, .checkpoint = 2},
        {.state = pending, .checkpoint = 3}},
       128,
       "service svc made no start progress for 120000ms (checkpoint=3)",
       600,
       200ms},
      {"a checkpoint that falls back and climbs past the highest is progress again",
       then({{.state = pending, .checkpoint = 5}, {.state = pending, .checkpoint = 1, .reads = 99}},
            {{.state = pending, .checkpoint = 6}}),
       128, "service svc made no start progress for 120000ms (checkpoint=6)", 700, 200ms},
      {"a service that stops while starting",
       {{.state = pending, .checkpoint = 1, .wait_hint = 1'000}, {.state = states::stopped}},
       128,
       "service svc entered STOPPED before reaching RUNNING",
       1,
       200ms},
      {"a state outside Windows' seven", {{.state = 9}}, 128, "service svc entered UNKNOWN before reaching RUNNING", 0},
      {"paused", {{.state = states::paused}}, 128, "service svc entered PAUSED before reaching RUNNING", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A new manager for each case, since add_service must succeed for the same name again. The
    // clock is kept, so its list of sleeps grows across cases and is read from `before` on.
    manager = std::make_shared<platform::standin::ServiceManagerStandin>(
        std::make_shared<platform::standin::RegistryStandin>());
    const auto before = clock.sleeps().size();
    const auto answer = start(test);
    EXPECT_EQ(answer.code, test.code);
    if (test.code == 0) {
      EXPECT_NE(answer.stdout_text.find(test.text), std::string::npos) << answer.stdout_text;
      EXPECT_EQ(answer.stderr_text, "");
    } else {
      EXPECT_EQ(answer.stderr_text, test.text);
      EXPECT_EQ(answer.stdout_text, "");
    }
    const auto sleeps = clock.sleeps();
    // ASSERT ends the test at the first wrong span, instead of reporting up to hundreds of them.
    for (std::size_t i = before; i < sleeps.size(); ++i) ASSERT_EQ(sleeps[i], test.sleep) << "sleep " << i - before;
  }
}

// A call that waited for its turn has spent that much of its limits.
TEST_F(ServiceStartWaitTest, TheLimitsCountFromTheCall) {
  // With no hint the polls are 200 ms apart, so 119 s of queueing leaves five sleeps to 120 s. The
  // second case shows that the message gives the time really passed, 150000ms, not the limit. In
  // the third, checkpoint 1 counts as progress at 599 s, and the 2 s sleep then passes 600 s.
  const struct {
    std::chrono::seconds queued;
    Case test;
  } cases[] = {
      {119s,
       {"stalls after the first sleep past 120 s",
        {{.state = pending}},
        128,
        "service svc made no start progress for 120000ms (checkpoint=0)",
        5}},
      {150s,
       {"queued past the stall limit: stalls at the first poll",
        {{.state = pending}},
        128,
        "service svc made no start progress for 150000ms (checkpoint=0)",
        0}},
      {599s,
       {"rising, out of time one sleep later", rising(20'000, 5), 128,
        "service svc did not reach RUNNING within 600 seconds", 1}},
      {599s,
       {"a quick start is not refused for its queueing",
        {{.state = pending, .checkpoint = 1}, {.state = states::running}},
        0,
        "        STATE              : 4  RUNNING\r\n",
        1}},
  };
  for (const auto& [queued, test] : cases) {
    SCOPED_TRACE(test.what);
    manager = std::make_shared<platform::standin::ServiceManagerStandin>(
        std::make_shared<platform::standin::RegistryStandin>());
    const auto answer = start(test, queued);
    EXPECT_EQ(answer.code, test.code);
    if (test.code == 0) {
      EXPECT_NE(answer.stdout_text.find(test.text), std::string::npos) << answer.stdout_text;
    } else {
      EXPECT_EQ(answer.stderr_text, test.text);
    }
  }
}

// A disabled service is found and refused at the start, a missing one already at the open, so the
// texts differ in their verb. Both are answers with a code, not errors of the call.
TEST_F(ServiceStartWaitTest, RefusedStartsAndMissingServicesAnswerTheirWindowsError) {
  ASSERT_TRUE(manager->add_service(
      {.name = "Off", .config = {.start_type = platform::service_start_types::disabled, .binary_path = "C:\\o.exe"}}));
  const auto disabled = start_service("off", clock.steady_now());
  EXPECT_EQ(disabled, NativeCommandOutput::failure(
                          1058,
                          "failed to start service off: The service cannot be started, either because it is "
                          "disabled or because it has no enabled devices associated with it. (0x80070422)"));
  const auto missing = start_service("Nope", clock.steady_now());
  EXPECT_EQ(missing, NativeCommandOutput::failure(1060,
                                                  "failed to open service Nope: The specified service does not "
                                                  "exist as an installed service. (0x80070424)"));
  // The clock is new for this test, so an empty list proves that neither refusal was polled or
  // retried after a sleep.
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace tarvelix::native_system
