/*
 * Runs the whole probe over loopback sockets against a scripted reflector and checks the result,
 * the progress messages and the errors. options_for builds short runs, ProgressRecorder supplies
 * the sink, and the run helpers pass both on with the shared key. The later tests replace the
 * resolver or the clock through ProbeEnvironment to reach failures that real sockets do not give
 * on demand. Many tests depend on real time, so their waits, deadlines and bounds have to be
 * changed together.
 */
#include "network_quality/probe_run.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "network_quality/options_validation.h"
#include "platform/testing/manual_clock.h"
#include "support/test_reflector.h"

namespace tarvelix::network_quality {
namespace {

using namespace std::chrono;
using test_support::ReflectorReply;
using test_support::TestReflector;

// Spells the bytes 00 to 1f, the same 32 bytes as kKey. The probe gets the text and the reflector
// the bytes, so they must change together or authentication fails on both sides.
const char* const kKeyText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::vector<std::uint8_t> kKey = [] {
  std::vector<std::uint8_t> key;
  for (std::uint8_t i = 0; i < 32; ++i) key.push_back(i);
  return key;
}();

// Batches of 5 with 10 ms between them, a 300 ms response wait and a 3000 ms round. The default 10
// packets go out as two batches, so a fully answered run ends quickly.
Options options_for(std::uint16_t port, std::uint32_t count = 10, std::string host = "127.0.0.1") {
  return Options{std::move(host), port, count, 5, 10, 300, 3000};
}

// Collects progress messages; can stop listening after a number of them.
class ProgressRecorder {
 public:
  explicit ProgressRecorder(std::size_t accepted = SIZE_MAX) : accepted_(accepted) {}

  // The returned function captures this, so the recorder has to outlive the run that uses it.
  ProgressSink sink() {
    return [this](const core::Json& message) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      // The message is stored before the check, so a refused one is recorded too: with accepted_
      // at 3, the fourth message is kept and then answered with the error.
      if (messages_.size() > accepted_) return std::unexpected(std::string("channel closed"));
      return {};
    };
  }

  std::vector<core::Json> messages() const {
    std::lock_guard lock(mutex_);
    // Hands out a copy made under the lock, so the caller can read it while the sink goes on
    // adding messages.
    return messages_;
  }

 private:
  std::size_t accepted_;
  mutable std::mutex mutex_;
  std::vector<core::Json> messages_;
};

std::expected<NetworkQualityResult, ProbeError> run(const Options& options, ProgressRecorder& progress,
                                                    CancelFlag& cancel, const ProbeEnvironment& environment = {}) {
  // The key is always kKeyText here; a test that needs another key calls run_network_quality_probe
  // itself.
  return run_network_quality_probe(options, kKeyText, cancel, progress.sink(), environment);
}

std::expected<NetworkQualityResult, ProbeError> run(const Options& options) {
  ProgressRecorder progress;
  CancelFlag cancel{false};
  return run(options, progress, cancel);
}

TEST(ProbeRun, FaithfulReflectorCompletesWithoutWaitingForTheResponseWait) {
  TestReflector reflector(kKey);
  ProgressRecorder progress;
  CancelFlag cancel{false};
  Options options = options_for(reflector.port(), 20);
  // The wait is far longer than the run needs, and the round is raised as well so that its
  // deadline cannot be what ends the run. Sending takes four batches of 5 with three 10 ms waits,
  // so a duration under 4 s shows that the last reply ended it.
  options.responsesWaitMs = 5000;
  options.roundTimeoutMs = 12000;

  const auto result = run(options, progress, cancel);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::completed);
  EXPECT_EQ(result->sent, 20u);
  EXPECT_EQ(result->received, 20u);
  EXPECT_EQ(result->lostPackets, 0u);
  EXPECT_EQ(result->lossPercent, 0.0);
  ASSERT_TRUE(result->rtt.has_value());
  EXPECT_GE(result->rtt->minMs, 0.0);
  EXPECT_TRUE(result->jitterMs.has_value());
  EXPECT_EQ(result->remoteAddress, "127.0.0.1:" + std::to_string(reflector.port()));
  EXPECT_TRUE(result->localAddress.starts_with("127.0.0.1:"));
  EXPECT_FALSE(result->abortedEarly);
  EXPECT_LT(result->durationMs, 4000u) << "ended at the last reply, not after the 5 s response wait";

  // The reflector saw authentic packets 0..19 in order, each stamped now.
  const auto seen = reflector.received();
  ASSERT_EQ(seen.size(), 20u);
  for (std::uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(seen[i].sequence, i);
    EXPECT_TRUE(seen[i].authentic);
    EXPECT_EQ(seen[i].error_estimate, 1);
    // The upper 32 bits of an NTP timestamp are seconds since 1900. A sender that used Unix
    // seconds unchanged would be 2208988800 too low and fall below this bound.
    EXPECT_GT(seen[i].timestamp >> 32, 3'900'000'000u);  // after 2023 in NTP seconds
  }

  const auto messages = progress.messages();
  // front() and back() need a message to exist; the opening and the final one make at least two.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(core::to_json_text(messages.front()), R"({"total":20,"sent":0,"received":0})");
  EXPECT_EQ(core::to_json_text(messages.back()), R"({"total":20,"sent":20,"received":20})");
  // Both counters are running totals, so neither may fall from one message to the next.
  for (std::size_t i = 1; i < messages.size(); ++i) {
    EXPECT_GE(messages[i]["sent"], messages[i - 1]["sent"]);
    EXPECT_GE(messages[i]["received"], messages[i - 1]["received"]);
  }
}

struct FaultCase {
  const char* name;
  // Only this packet gets the replies below; the other nine are answered once.
  std::uint32_t faulty_sequence;
  std::vector<ReflectorReply> replies;  // what the reflector sends for that packet
  // Expected totals for the whole run. A reply with a wrong key counts as invalid and as an
  // authentication failure, so the last two can both rise for one datagram.
  std::uint32_t received, duplicate, invalid, authentication;
};

class ReflectorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReflectorFaults, CountsMatchWhatTheReflectorDid) {
  const FaultCase& fault = GetParam();
  TestReflector reflector(kKey, [&](std::uint32_t sequence) {
    return sequence == fault.faulty_sequence ? fault.replies : test_support::answer_once(sequence);
  });

  const auto result = run(options_for(reflector.port()));

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::completed);
  EXPECT_EQ(result->sent, 10u);
  EXPECT_EQ(result->received, fault.received);
  EXPECT_EQ(result->lostPackets, 10u - fault.received);
  // Each of the 10 packets is worth 10 percent, so 9 received give (10 - 9) * 10 = 10.
  EXPECT_EQ(result->lossPercent, (10.0 - fault.received) * 10.0);
  EXPECT_EQ(result->duplicatePackets, fault.duplicate);
  EXPECT_EQ(result->invalidPackets, fault.invalid);
  EXPECT_EQ(result->authenticationFailures, fault.authentication);
  // The longest delay in the table is 100 ms, inside the 300 ms response wait, so no reply comes
  // late.
  EXPECT_EQ(result->latePackets, 0u);
}

// Starts from a default reply and changes one thing, so each faulty reply differs from a good one
// in that respect only.
ReflectorReply with(void (*change)(ReflectorReply&)) {
  ReflectorReply reply;
  change(reply);
  return reply;
}

// A rejected reply leaves its packet unanswered, hence 9 received. Three copies count as one
// received and two duplicates, so nothing is lost. The delayed reply belongs to packet 9, the last
// one, so only the response wait is left to catch it. Lengths 111 and 113 lie one byte to either
// side of the accepted 112. Sequence 600 was never sent in a run numbered 0 to 9, and the error
// estimate 0 differs from the 1 that the probe sends.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReflectorFaults,
    ::testing::Values(
        FaultCase{"Dropped", 3, {}, 9, 0, 0, 0},
        FaultCase{"Duplicated", 2, {ReflectorReply{}, ReflectorReply{}, ReflectorReply{}}, 10, 2, 0, 0},
        FaultCase{"DelayedWithinResponseWait", 9, {with([](ReflectorReply& r) { r.delay = 100ms; })}, 10, 0, 0, 0},
        FaultCase{
            "WrongKey", 4, {with([](ReflectorReply& r) { r.key = std::vector<std::uint8_t>(32, 0xEE); })}, 9, 0, 1, 1},
        FaultCase{"Short", 5, {with([](ReflectorReply& r) { r.length = 111; })}, 9, 0, 1, 0},
        FaultCase{"Long", 6, {with([](ReflectorReply& r) { r.length = 113; })}, 9, 0, 1, 0},
        FaultCase{"UnknownSequence", 0, {with([](ReflectorReply& r) { r.sender_sequence = 600; })}, 9, 0, 1, 0},
        FaultCase{"WrongTimestamp", 1, {with([](ReflectorReply& r) { r.sender_timestamp = 7; })}, 9, 0, 1, 0},
        FaultCase{"WrongErrorEstimate", 7, {with([](ReflectorReply& r) { r.sender_error_estimate = 0; })}, 9, 0, 1, 0},
        // The connected socket never hands over a datagram from another port.
        FaultCase{"FromAnotherPort", 8, {with([](ReflectorReply& r) { r.from_other_port = true; })}, 9, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRun, DelayedReplyRaisesTheRoundTrip) {
  TestReflector reflector(kKey,
                          [](std::uint32_t) { return std::vector{with([](ReflectorReply& r) { r.delay = 60ms; })}; });
  const auto result = run(options_for(reflector.port(), 3));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_TRUE(result->rtt.has_value());
  // The minimum is checked, so each of the three replies must show the delay. The bound sits 5 ms
  // under the 60 ms delay, which leaves room for timer inaccuracy.
  EXPECT_GE(result->rtt->minMs, 55.0);
}

TEST(ProbeRun, SinglePacketWithoutReplyEndsAtTheResponsesDeadline) {
  TestReflector silent(kKey, [](std::uint32_t) { return std::vector<ReflectorReply>{}; });
  Options options = options_for(silent.port(), 1);
  // With a single packet there is no batch wait, so the run lasts about this long. The 3000 ms
  // round is still open when the wait ends, which makes this a normal end with no_response and not
  // a timeout.
  options.responsesWaitMs = 100;

  const auto result = run(options);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::no_response);
  EXPECT_EQ(result->sent, 1u);
  EXPECT_FALSE(result->lostPackets.has_value());
  EXPECT_FALSE(result->rtt.has_value());
  EXPECT_FALSE(result->abortedEarly);
  EXPECT_GE(result->durationMs, 100u);
}

TEST(ProbeRun, ResponseWaitPastTheRoundDeadlineIsADeadlineHit) {
  TestReflector silent(kKey, [](std::uint32_t) { return std::vector<ReflectorReply>{}; });
  Options options = options_for(silent.port(), 1);
  options.responsesWaitMs = 5000;
  // The round deadline comes first, at 200 ms against 5000 ms, and cuts the response wait short.
  // The status is timed_out although the only packet was sent.
  options.roundTimeoutMs = 200;

  const auto result = run(options);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::timed_out);
  EXPECT_TRUE(result->abortedEarly);
  EXPECT_EQ(result->sent, 1u);
}

TEST(ProbeRun, RoundDeadlineWithPacketsUnsentTimesOut) {
  TestReflector reflector(kKey);
  // 100 waits of 10 ms fit the 1001 ms rule, but each wait counts from the end
  // of its batch, so the schedule drifts past the deadline.
  const Options options{"127.0.0.1", reflector.port(), 101, 1, 10, 100, 1001};

  const auto result = run(options);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::timed_out);
  EXPECT_TRUE(result->abortedEarly);
  EXPECT_LT(result->sent, 101u);
  // More than the first batch went out; how many more depends on the load
  // (42 of 101 with sixteen suites at once on a two-CPU quota).
  EXPECT_GT(result->sent, 1u);
  // A run stopped by its deadline reports no loss, as the unsent packets cannot count as lost.
  EXPECT_FALSE(result->lostPackets.has_value());
}

TEST(ProbeRun, ClosedPortEndsWithTheRefusal) {
  // The refusal comes back on the next call on the socket: the receive after
  // a one-packet batch, or the next send inside a larger batch.
  const test_support::ClosedUdpPort closed;
  Options one_per_batch = options_for(closed.port());
  // With one packet per batch, the next call on the socket after the first send is a receive,
  // which then picks up the refusal.
  one_per_batch.batchSize = 1;
  const auto on_receive = run(one_per_batch);
  ASSERT_FALSE(on_receive.has_value());
  // 111 is ECONNREFUSED on Linux. The kernel reports the ICMP port-unreachable answer on a
  // connected UDP socket, and the run then ends with an error instead of a result full of lost
  // packets.
  EXPECT_EQ(on_receive.error(), (ProbeError{"receive_failed", "Connection refused (os error 111)"}));

  // Batches of 5 this time, so the second send of the first batch meets the refusal and the error
  // code changes.
  const auto in_batch = run(options_for(closed.port()));
  ASSERT_FALSE(in_batch.has_value());
  EXPECT_EQ(in_batch.error(), (ProbeError{"send_failed", "Connection refused (os error 111)"}));
}

TEST(ProbeRun, Ipv6TargetAndLocalhostPreferringIpv4) {
  TestReflector v6(kKey, test_support::answer_once, AF_INET6);
  const auto over_v6 = run(options_for(v6.port(), 3, "::1"));
  ASSERT_TRUE(over_v6.has_value()) << over_v6.error().message;
  EXPECT_EQ(over_v6->status, Status::completed);
  EXPECT_EQ(over_v6->remoteAddress, "[::1]:" + std::to_string(v6.port()));
  EXPECT_TRUE(over_v6->localAddress.starts_with("[::1]:"));

  TestReflector v4(kKey);
  // localhost may resolve to ::1 as well as 127.0.0.1. The reflector listens on IPv4 only, so the
  // run completes only if the IPv4 address is picked.
  const auto by_name = run(options_for(v4.port(), 3, "localhost"));
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message;
  EXPECT_EQ(by_name->remoteAddress, "127.0.0.1:" + std::to_string(v4.port()));
}

TEST(ProbeRun, CancelDuringMeasurementGivesACancelledResult) {
  TestReflector reflector(kKey);
  CancelFlag cancel{false};
  ProgressRecorder progress;
  // One packet per batch and 99 waits of 10 ms keep the sending going for at least 990 ms, so the
  // cancellation after 100 ms falls in the middle of it.
  Options options{"127.0.0.1", reflector.port(), 100, 1, 10, 300, 3000};
  // Declared after cancel, so it is destroyed first: the jthread joins before the flag it writes
  // to goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.store(true);
  });

  const auto result = run(options, progress, cancel);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::cancelled);
  EXPECT_LT(result->sent, 100u);
  // abortedEarly marks a deadline hit; a cancelled run leaves it false.
  EXPECT_FALSE(result->abortedEarly);
  // The last progress message has to agree with the result, even when the run was cancelled.
  EXPECT_EQ(progress.messages().back()["sent"], result->sent);
}

TEST(ProbeRun, PageThatStopsListeningCancelsTheRun) {
  TestReflector reflector(kKey);
  CancelFlag cancel{false};
  // The sink refuses the fourth message. The opening one reports nothing sent, which leaves room
  // for at most three packets before the refusal.
  ProgressRecorder progress(3);
  const Options options{"127.0.0.1", reflector.port(), 50, 1, 10, 300, 3000};

  const auto result = run(options, progress, cancel);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, Status::cancelled);
  EXPECT_LE(result->sent, 3u);
  // Nothing in this test sets the flag, so the run itself must have set it when the sink failed.
  EXPECT_TRUE(cancel.load());
}

struct EarlyErrorCase {
  const char* name;
  Options options;
  const char* key;
  bool cancelled_before;
  ProbeError expected;
};

class ProbeRunEarlyErrors : public ::testing::TestWithParam<EarlyErrorCase> {};

TEST_P(ProbeRunEarlyErrors, EndWithTheErrorAndNoProgress) {
  ProgressRecorder progress;
  CancelFlag cancel{GetParam().cancelled_before};
  // Called directly because the key differs between cases.
  const auto result = run_network_quality_probe(GetParam().options, GetParam().key, cancel, progress.sink());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().expected);
  // These errors come before the opening message, so a caller sees either progress or one of them,
  // not both.
  EXPECT_TRUE(progress.messages().empty());
}

// Shares its code with a failed lookup; only the message tells that addresses were found but none
// could be used.
const ProbeError kUnusable{"dns_failed", "No usable unicast address resolved"};

// The cases follow the order of the checks: options, key, cancellation, resolution.
// InvalidOptionsBeforeKey breaks both the host and the key and must report the options. The
// address literals pass validation and are turned down only after resolving. NulInHost needs the
// explicit length 18, that is 9 + 1 + 8 characters, because a string built from the bare literal
// would end at the NUL and become plain localhost.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProbeRunEarlyErrors,
    ::testing::Values(EarlyErrorCase{"InvalidOptions",
                                     Options{"127.0.0.1", 0, 10, 5, 10, 300, 3000},
                                     kKeyText,
                                     false,
                                     {"invalid_options", kInvalidOptionsMessage}},
                      // Options are checked before the key.
                      EarlyErrorCase{"InvalidOptionsBeforeKey",
                                     Options{"", 9, 10, 5, 10, 300, 3000},
                                     "zz",
                                     false,
                                     {"invalid_options", kInvalidOptionsMessage}},
                      EarlyErrorCase{"InvalidKey", options_for(9), "abc", false, {"invalid_key", kInvalidKeyMessage}},
                      EarlyErrorCase{"CancelledBeforeResolving",
                                     options_for(9),
                                     kKeyText,
                                     true,
                                     {"cancelled", "Detection cancelled before resolving"}},
                      EarlyErrorCase{"OnlyUnspecifiedIpv4", options_for(9, 10, "0.0.0.0"), kKeyText, false, kUnusable},
                      EarlyErrorCase{"OnlyBroadcast", options_for(9, 10, "255.255.255.255"), kKeyText, false,
                                     kUnusable},
                      EarlyErrorCase{"OnlyMulticast", options_for(9, 10, "224.0.0.1"), kKeyText, false, kUnusable},
                      EarlyErrorCase{"OnlyUnspecifiedIpv6", options_for(9, 10, "::"), kKeyText, false, kUnusable},
                      EarlyErrorCase{"OnlyMulticastIpv6", options_for(9, 10, "ff02::1"), kKeyText, false, kUnusable},
                      // The resolver would read only "localhost"; the name as given does not resolve.
                      EarlyErrorCase{"NulInHost",
                                     options_for(9, 10, std::string("localhost\0.example", 18)),
                                     kKeyText,
                                     false,
                                     {"dns_failed", "Name or service not known"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRunResolution, CancellationWhileResolvingIsReportedOnceTheResolverReturns) {
  ProgressRecorder progress;
  CancelFlag cancel{false};
  ProbeEnvironment environment;
  // Sets the flag inside the resolver and then lets the lookup succeed, so the error can only come
  // from a check made after the resolver returns.
  environment.resolve = [&](const std::string& host, std::uint16_t port) {
    cancel.store(true);
    return platform::resolve_host(host, port);
  };
  const auto result = run(options_for(9), progress, cancel, environment);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ProbeError{"cancelled", "Detection cancelled during resolution"}));
}

TEST(ProbeRunResolution, ResolutionPastTheRoundDeadline) {
  ProgressRecorder progress;
  CancelFlag cancel{false};
  ProbeEnvironment environment;
  environment.resolve = [](const std::string& host, std::uint16_t port) {
    std::this_thread::sleep_for(150ms);
    return platform::resolve_host(host, port);
  };
  Options options = options_for(9, 1);
  // The round includes name resolution: the 150 ms sleep uses up these 100 ms before a packet is
  // sent. That ends in an error, not in a timed_out result. One packet needs no batch wait, so the
  // short round still passes validation.
  options.roundTimeoutMs = 100;
  const auto result = run(options, progress, cancel, environment);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ProbeError{"round_timeout", "Name resolution exceeded the round deadline"}));
}

TEST(ProbeRunResolution, ResolverErrorTextIsTheMessage) {
  ProgressRecorder progress;
  CancelFlag cancel{false};
  ProbeEnvironment environment;
  environment.resolve = [](const std::string&, std::uint16_t) {
    return std::expected<std::vector<platform::SocketAddress>, platform::SocketError>(
        std::unexpected(platform::SocketError::own("Temporary failure in name resolution")));
  };
  const auto result = run(options_for(9), progress, cancel, environment);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ProbeError{"dns_failed", "Temporary failure in name resolution"}));
}

TEST(ProbeRun, ClockBeforeTheEpochEndsTheRunWithoutAFinalProgressMessage) {
  TestReflector reflector(kKey);
  ProgressRecorder progress;
  CancelFlag cancel{false};
  ProbeEnvironment environment;
  auto clock = std::make_shared<platform::ManualClock>();
  // One second before the Unix epoch. The opening message still goes out, then the run fails
  // before a packet reaches the reflector.
  clock->set_wall(platform::WallTime(-1s));
  environment.clock = clock;
  const auto result = run(options_for(reflector.port()), progress, cancel, environment);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ProbeError{"invalid_clock", "System clock predates the Unix epoch"}));
  ASSERT_EQ(progress.messages().size(), 1u);  // the opening message only
  EXPECT_TRUE(reflector.received().empty());
}

}  // namespace
}  // namespace tarvelix::network_quality
