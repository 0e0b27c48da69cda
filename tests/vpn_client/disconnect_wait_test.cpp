// The deadline and poll rules of the disconnect wait, against the stand-in
// RPC service on a clock whose sleeps end at once and whose client calls
// take one millisecond each, so every elapsed time is exact.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "softether/fake_client_service.h"
#include "support/host_harness.h"
#include "vpn_client/connection_state.h"

namespace tarvelix::vpn_client {
namespace {

using logstore::RecordJson;
using softether::PackValue;
using softether::SoftEtherPack;
using test_support::RecordedCall;
using test_support::ServiceReply;

// A clock that moves when it is told to and lets no thread wait. Its sleeps, timed waits and calls
// go through sleep_until, which jumps straight to the deadline.
class SteppingClock final : public platform::Clock {
 public:
  platform::WallTime wall_now() const override { return {}; }
  platform::SteadyTime steady_now() const override {
    return platform::SteadyTime(platform::SteadyTime::duration(now_));
  }
  void sleep_until(platform::SteadyTime deadline) override {
    // A deadline already passed leaves the time as it is, so the clock does not run backwards.
    if (deadline > steady_now()) now_ = deadline.time_since_epoch().count();
  }
  // The condition variable and the lock are ignored: time jumps to the deadline and the condition
  // is tested once, so a notification cannot end the wait early.
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, platform::SteadyTime deadline,
                  const std::function<bool()>& done) override {
    sleep_until(deadline);
    return done();
  }
  // Runs `due` on the calling thread before returning, so the caller must not hold a lock that
  // `due` takes.
  void call_at(platform::SteadyTime deadline, std::function<void()> due) override {
    sleep_until(deadline);
    due();
  }
  // Saturating, because the case with the longest waits may carry the clock to the end of its
  // range, and the millisecond of the next call must not wrap it round.
  void advance(std::chrono::milliseconds by) { sleep_until(platform::saturating_add(steady_now(), by)); }

 private:
  // Atomic because the service's handler moves it on while the code under test reads it.
  std::atomic<platform::SteadyTime::rep> now_{0};
};

ServiceReply active_status() {
  SoftEtherPack reply;
  reply.elements.push_back({"Active", {PackValue::from_int(1)}});
  reply.elements.push_back({"Connected", {PackValue::from_int(1)}});
  return test_support::ok_reply(reply);
}

// Answers for one run. The default has no connection from the start, accepts a disconnect and has
// no failing poll.
struct Script {
  int active_answers = 0;                        // status requests answered "active" before the connection is gone
  std::optional<ServiceReply> disconnect_reply;  // default: accepted
  std::optional<ServiceReply> failing_poll;      // answers the first poll instead
};

// `answers` includes the status request made before the disconnect: with 1 the first poll already
// finds the connection gone, with 3 the third poll does.
Script active(int answers) {
  Script script;
  script.active_answers = answers;
  return script;
}
// Takes a script and returns it changed, so that a table row can wrap another:
// refusing_disconnect(active(1), ...).
Script refusing_disconnect(Script script, ServiceReply reply) {
  script.disconnect_reply = std::move(reply);
  return script;
}
Script failing_first_poll(Script script, ServiceReply reply) {
  script.failing_poll = std::move(reply);
  return script;
}

class DisconnectWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.call("telemetry_page_ready");
    ASSERT_TRUE(host_.wait_for_store());
  }

  // Runs the wait against `service` scripted by `script`; the client calls made.
  std::expected<bool, softether::CommandError> run(test_support::FakeClientService& service, const Script& script,
                                                   std::uint64_t timeout_ms, std::uint64_t interval_ms) {
    // The handler refers to this local and to `script`, so the service must get no call after run
    // has returned.
    int status_requests = 0;
    service.set_handler([&](const RecordedCall& call) -> ServiceReply {
      // Every client call costs 1 ms, the disconnect included, and it is charged before the reply
      // goes out.
      clock_->advance(std::chrono::milliseconds(1));
      if (call.function == "Disconnect") return script.disconnect_reply.value_or(test_support::ok_reply());
      ++status_requests;
      // The second status request is the first poll, as the first one comes before the disconnect.
      // It is tested ahead of the active count, so a failing poll wins over active(100).
      if (status_requests == 2 && script.failing_poll) return *script.failing_poll;
      if (status_requests <= script.active_answers) return active_status();
      // The wait takes this code as "no connection" and so as success, while code 2 in the table
      // below is an error that ends it.
      return test_support::error_reply(37);  // inactive
    });
    auto env = test_support::environment_for_ports({service.port()});
    // The wait must read the same clock that the handler moves; with a real one the elapsed times
    // would not be exact.
    env.clock = clock_;
    return ensure_account_disconnected(host_.telemetry(), env, "tarvelix", timeout_ms, interval_ms);
  }

  static std::vector<std::string> functions(const test_support::FakeClientService& service) {
    std::vector<std::string> out;
    for (const auto& call : service.calls()) out.push_back(call.function);
    return out;
  }

  // Also checks what the wait's records have in common: level, module and empty details. A record
  // without details counts as having empty ones.
  std::vector<std::string> messages(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& record : host_.records(event)) {
      EXPECT_EQ(record["level"], "info");
      EXPECT_EQ(record["module"], "app::ov_client_cmd");
      EXPECT_EQ(RecordJson::parse(record.value("details_json", "{}")), RecordJson::object());
      out.push_back(record["message"]);
    }
    return out;
  }

  test_support::Host host_;
  test_support::FakeClientService service_;
  // Shared with each run's environment and not set back between table cases; the limits are
  // measured from the start of a run, so the clock's absolute value does not matter.
  std::shared_ptr<SteppingClock> clock_ = std::make_shared<SteppingClock>();
};

constexpr const char* kDisconnectStart =
    "native.ov_client_cmd.ov.client.ensure.disconnected.start.timeout.ms.interval.ms";
constexpr const char* kAlready = "native.ov_client_cmd.ov.client.ensure.disconnected.already.done.ms";
constexpr const char* kDone = "native.ov_client_cmd.ov.client.ensure.disconnected.done.ms.attempts";

const std::vector<std::string> kStatus = {"GetAccountStatus"};
// Status, disconnect, one poll: the shortest run that sleeps.
const std::vector<std::string> kOnePoll = {"GetAccountStatus", "Disconnect", "GetAccountStatus"};

TEST_F(DisconnectWaitTest, NoActiveConnectionEndsAtOnceWithoutADisconnect) {
  // The default script answers the first status request with "inactive", so the one call made
  // gives the 1ms in the record.
  EXPECT_EQ(run(service_, {}, 1000, 100), true);
  EXPECT_EQ(functions(service_), kStatus);
  EXPECT_EQ(messages(kDisconnectStart),
            std::vector<std::string>{"[OV_CLIENT] ensure_disconnected start timeout=1000ms interval=100ms"});
  EXPECT_EQ(messages(kAlready), std::vector<std::string>{"[OV_CLIENT] ensure_disconnected already done 1ms"});
  EXPECT_TRUE(messages(kDone).empty());
}

TEST_F(DisconnectWaitTest, PollsAfterEachIntervalUntilTheConnectionIsGone) {
  // With active(3) the first status and two polls find the connection, and the third poll does
  // not.
  EXPECT_EQ(run(service_, active(3), 1000, 100), true);
  EXPECT_EQ(functions(service_), (std::vector<std::string>{"GetAccountStatus", "Disconnect", "GetAccountStatus",
                                                           "GetAccountStatus", "GetAccountStatus"}));
  // Five calls of 1 ms and three sleeps of 100 ms; the third poll found nothing.
  EXPECT_EQ(messages(kDone), std::vector<std::string>{"[OV_CLIENT] ensure_disconnected done 305ms attempts=3"});
  EXPECT_TRUE(messages(kAlready).empty());
}

// Time-out 50 and interval 200, traced: status and disconnect bring the clock to 2 ms, which is
// within 50, so the wait sleeps to 202 and polls at 203. A connection gone by then is a success
// although 203 is past the limit. One still there leads to the next deadline test, which ends the
// wait without a second sleep.
TEST_F(DisconnectWaitTest, DeadlineIsTestedBeforeEachSleepOnly) {
  // The time-out is the wait's own error and names no operation; the comparison at the end of the
  // loop relies on that.
  const auto timeout = softether::command_error_from_str(-1, "softether-rpc", "disconnect timeout");
  struct Case {
    const char* what;
    Script script;
    std::uint64_t timeout_ms, interval_ms;
    std::expected<bool, softether::CommandError> answer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a time-out of 0 sends the disconnect and never polls",
       active(100),
       0,
       10,
       std::unexpected(timeout),
       {"GetAccountStatus", "Disconnect"}},
      {"an interval beyond the time-out polls once, then times out", active(100), 50, 200, std::unexpected(timeout),
       kOnePoll},
      {"a connection gone during the last sleep is a success past the deadline", active(1), 50, 200, true, kOnePoll},
      // Two calls of 1 ms before the first deadline test.
      {"an elapsed time equal to the time-out still sleeps and polls", active(1), 2, 1, true, kOnePoll},
      {"one millisecond beyond it does not",
       active(1),
       1,
       1,
       std::unexpected(timeout),
       {"GetAccountStatus", "Disconnect"}},
      {"a refused disconnect is left to the polls", refusing_disconnect(active(1), test_support::error_reply(1)), 1000,
       10, true, kOnePoll},
      {"a failing poll is the answer, not a time-out", failing_first_poll(active(100), test_support::error_reply(2)),
       1000, 10, std::unexpected(softether::CommandError{2, "", "softether-rpc", std::nullopt, "GetAccountStatus"}),
       kOnePoll},
      {"the longest waits do not overflow", active(1), std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), true, kOnePoll},
      {"an interval of 0 polls at once", active(1), 1000, 0, true, kOnePoll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case, so that its list of calls holds this run alone.
    test_support::FakeClientService service;
    const auto answer = run(service, c.script, c.timeout_ms, c.interval_ms);
    // Fatal on a mismatch, because the branches below read the value or the error of both sides.
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (answer) {
      EXPECT_EQ(*answer, *c.answer);
    } else {
      EXPECT_EQ(answer.error().code, c.answer.error().code);
      EXPECT_EQ(answer.error().source, c.answer.error().source);
      EXPECT_EQ(answer.error().operation, c.answer.error().operation);
      // The expected error of the failing poll gives code, source and operation, but leaves its
      // message empty. Only the time-out, which has no operation, is compared whole.
      if (c.answer.error().operation == std::nullopt) {
        EXPECT_EQ(answer.error(), c.answer.error());
      }
    }
    // The calls tell apart outcomes that look alike: both kinds of time-out answer the same error,
    // but one has polled and the other has not.
    EXPECT_EQ(functions(service), c.calls);
  }
}

}  // namespace
}  // namespace tarvelix::vpn_client
