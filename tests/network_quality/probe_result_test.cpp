/*
 * Turns hand-made probe records into results and checks the statistics, the status, the loss
 * figures and the JSON. counters_with makes the records, result_of adds fixed addresses, a
 * duration and options and calls build_probe_result, and the tests read the returned fields. No
 * socket is opened and no time is measured, so exact values can be compared.
 */
#include "network_quality/probe_result.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "telemetry/operation_records.h"

namespace tarvelix::network_quality {
namespace {

using namespace std::chrono;

// One record per entry, answered with that round-trip time when it has one.
ProbeCounters counters_with(const std::vector<std::optional<double>>& round_trips) {
  ProbeCounters counters;
  for (const auto& rtt : round_trips) {
    // The flag, not the time, marks a missing reply, since an unanswered record holds 0.0 as well.
    // received has to agree with the number of flags set.
    counters.records.push_back(SentProbe{rtt.has_value(), rtt.value_or(0.0), {}, 0});
    if (rtt) ++counters.received;
  }
  return counters;
}

platform::SocketAddress loopback(std::uint16_t port) {
  in_addr address{};
  inet_pton(AF_INET, "127.0.0.1", &address);
  return platform::SocketAddress::ipv4(address, port);
}

// Only count follows the number of entries. With 600 entries these options would not pass
// validate_probe_options, as 599 waits of 10 ms exceed the 1000 ms round; here they are just
// carried into the result.
NetworkQualityResult result_of(const std::vector<std::optional<double>>& round_trips, RunEnding ending = {}) {
  return build_probe_result(
      counters_with(round_trips), ending, loopback(862), loopback(40000), 1500ms,
      Options{"127.0.0.1", 862, static_cast<std::uint32_t>(round_trips.size()), 1, 10, 100, 1000});
}

TEST(ProbeResultStatistics, OneSampleIsEveryStatisticAndHasNoJitter) {
  const auto result = result_of({12.5});
  ASSERT_TRUE(result.rtt.has_value());
  for (double value : {result.rtt->minMs, result.rtt->avgMs, result.rtt->maxMs, result.rtt->p50Ms, result.rtt->p95Ms}) {
    EXPECT_EQ(value, 12.5);
  }
  // Jitter compares two answered packets, so with one it is absent, not 0.
  EXPECT_FALSE(result.jitterMs.has_value());
}

TEST(ProbeResultStatistics, JitterFollowsSendOrderAndPercentilesTheSortedSamples) {
  const auto two = result_of({30.0, 10.0});
  ASSERT_TRUE(two.rtt.has_value());
  // Jitter is the mean absolute difference between neighbouring answers in send order; here |10 -
  // 30| = 20.
  EXPECT_EQ(two.jitterMs, 20.0);
  EXPECT_EQ(two.rtt->minMs, 10.0);
  EXPECT_EQ(two.rtt->maxMs, 30.0);
  EXPECT_EQ(two.rtt->avgMs, 20.0);
  // Nearest rank takes index ceil(p * n / 100) - 1 of the sorted samples and interpolates nothing.
  // With n = 2, p50 gives index 0 and p95 gives ceil(1.9) - 1 = 1.
  EXPECT_EQ(two.rtt->p50Ms, 10.0);
  EXPECT_EQ(two.rtt->p95Ms, 30.0);

  // Sorted order would give 6.67.
  EXPECT_EQ(result_of({10.0, 30.0, 10.0, 30.0}).jitterMs, 20.0);
  // Unanswered packets are skipped, not counted as zero.
  EXPECT_EQ(result_of({10.0, std::nullopt, 30.0}).jitterMs, 20.0);
}

class NearestRankPercentiles : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(NearestRankPercentiles, PickTheSampleAtTheRankIndex) {
  const auto [n, p50_index, p95_index] = GetParam();
  // Sample i is i, given in reverse so that sorting matters.
  std::vector<std::optional<double>> samples;
  for (int i = n - 1; i >= 0; --i) samples.push_back(static_cast<double>(i));
  const auto result = result_of(samples);
  ASSERT_TRUE(result.rtt.has_value());
  // The sample at sorted index i has the value i, so a percentile can be compared with an index
  // directly.
  EXPECT_EQ(result.rtt->p50Ms, p50_index);
  EXPECT_EQ(result.rtt->p95Ms, p95_index);
}

// With 20, 100 and 600 samples both ranks are whole; with 3 and 21 they are rounded up. For n =
// 21, p50 is ceil(10.5) - 1 = 10 and p95 is ceil(19.95) - 1 = 19.
INSTANTIATE_TEST_SUITE_P(Indexes, NearestRankPercentiles,
                         ::testing::Values(std::tuple{3, 1, 2}, std::tuple{20, 9, 18}, std::tuple{21, 10, 19},
                                           std::tuple{100, 49, 94}, std::tuple{600, 299, 569}));

TEST(ProbeResultStatus, FirstMatchingOutcomeWins) {
  // RunEnding holds the cancelled flag, then the deadline flag. With both set the status is
  // cancelled, yet abortedEarly still follows the deadline flag.
  EXPECT_EQ(result_of({1.0}, {true, true}).status, Status::cancelled);
  EXPECT_TRUE(result_of({1.0}, {true, true}).abortedEarly);
  EXPECT_EQ(result_of({1.0}, {false, true}).status, Status::timed_out);
  EXPECT_EQ(result_of({std::nullopt}).status, Status::no_response);
  EXPECT_EQ(result_of({1.0}).status, Status::completed);
  EXPECT_FALSE(result_of({1.0}).abortedEarly);
}

TEST(ProbeResultLoss, OnlyACompletedRunReportsLoss) {
  std::vector<std::optional<double>> run(600, 1.0);
  run[3] = run[300] = run[599] = std::nullopt;
  const auto completed = result_of(run);
  EXPECT_EQ(completed.lostPackets, 3u);
  // 3 of 600 packets are 0.5 percent.
  EXPECT_EQ(completed.lossPercent, 0.5);

  const auto all_answered = result_of({1.0, 2.0});
  EXPECT_EQ(all_answered.lostPackets, 0u);
  EXPECT_EQ(all_answered.lossPercent, 0.0);

  for (RunEnding ending : {RunEnding{false, true}, RunEnding{true, false}}) {
    const auto partial = result_of({1.0, std::nullopt, 3.0}, ending);
    // A run cut short cannot tell a lost packet from one whose reply was still to come, so the
    // loss fields stay empty. The round-trip figures and jitter need only the replies already in.
    EXPECT_FALSE(partial.lostPackets.has_value());
    EXPECT_FALSE(partial.lossPercent.has_value());
    EXPECT_TRUE(partial.rtt.has_value());
    EXPECT_TRUE(partial.jitterMs.has_value());
  }
}

TEST(ProbeResultJson, AnswerKeepsDeclaredOrderWithNullsAndValueSortsKeys) {
  auto counters = counters_with({std::nullopt, std::nullopt});
  counters.duplicatePackets = 1;
  counters.latePackets = 2;
  counters.invalidPackets = 3;
  counters.authenticationFailures = 4;
  // 1999999 us must come out as 1999 ms: the duration is cut down to whole milliseconds, not
  // rounded.
  const auto result = build_probe_result(std::move(counters), {}, loopback(862), loopback(40000), 1999999us,
                                         Options{"127.0.0.1", 862, 2, 1, 10, 100, 1000});
  EXPECT_EQ(core::to_json_text(network_quality_result_to_json(result)),
            R"({"status":"no_response","remoteAddress":"127.0.0.1:862","localAddress":"127.0.0.1:40000",)"
            R"("sent":2,"received":0,"lostPackets":null,"lossPercent":null,"rtt":null,"jitterMs":null,)"
            R"("duplicatePackets":1,"latePackets":2,"invalidPackets":3,"authenticationFailures":4,)"
            R"("durationMs":1999,"abortedEarly":false,"options":{"host":"127.0.0.1","port":862,"count":2,)"
            R"("batchSize":1,"batchWaitMs":10,"responsesWaitMs":100,"roundTimeoutMs":1000}})");

  // The completion record's `result`: the same content with sorted keys.
  const auto value = telemetry::detail::result_value(network_quality_result_to_json(result));
  // Sorting brings abortedEarly and batchSize to the front; in declared order status and host come
  // first.
  EXPECT_EQ(value.begin().key(), "abortedEarly");
  EXPECT_EQ(value["options"].begin().key(), "batchSize");
  EXPECT_EQ(value["invalidPackets"], 3);
}

TEST(ProbeResultJson, RttKeysInDeclaredOrder) {
  const auto json = network_quality_result_to_json(result_of({1.0, 3.0}));
  EXPECT_EQ(core::to_json_text(json["rtt"]), R"({"minMs":1.0,"avgMs":2.0,"maxMs":3.0,"p50Ms":1.0,"p95Ms":3.0})");
  EXPECT_EQ(json["lossPercent"], 0.0);
}

}  // namespace
}  // namespace tarvelix::network_quality
