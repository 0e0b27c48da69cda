/*
 * Feeds hand-built reflected packets to handle_reflected_packet and then checks the counters, the
 * records of the sent packets and the deadline for responses. The fixture stands for one round of
 * three sent packets, and its handle() supplies the key and the round deadline, so a test names
 * only the datagram, its arrival and sometimes the wait. A parameterized suite classifies one
 * datagram per run; the other tests send several through the same counters, so the order of their
 * calls matters.
 */
#include "network_quality/probe_counters.h"

#include <gtest/gtest.h>

#include <vector>

#include "network_quality/stamp_packet.h"
#include "support/test_reflector.h"

namespace tarvelix::network_quality {
namespace {

using namespace std::chrono;
using test_support::reflected_packet;

const std::vector<std::uint8_t> kReflectionKey(32, 0x42);
const std::vector<std::uint8_t> kOtherKey(32, 0x24);

// Three packets sent at t0 with timestamps 100, 101, 102; round deadline t0 + 1 s.
class ReflectionCheck : public ::testing::Test {
 protected:
  // The index in records is the sequence number a reflection must carry, so sequence 1 goes with
  // timestamp 101. Members are initialized before this body runs, so t0 is already set.
  ReflectionCheck() {
    for (std::uint64_t ts = 100; ts < 103; ++ts) counters.records.push_back(SentProbe{false, 0.0, t0, ts});
  }

  void handle(const std::vector<std::uint8_t>& datagram, SteadyInstant at, milliseconds wait = 100ms) {
    handle_reflected_packet(counters, datagram, kReflectionKey, at, wait, round_deadline);
  }

  // Takes the timestamp from the record itself, so the packet matches what was sent under that
  // sequence number.
  std::vector<std::uint8_t> reflection_of(std::uint32_t sequence) {
    return reflected_packet(sequence, counters.records[sequence].timestamp, 0x0001, kReflectionKey);
  }

  const SteadyInstant t0 = steady_clock::now();
  const SteadyInstant round_deadline = t0 + 1s;
  ProbeCounters counters;
};

struct Counts {
  std::uint32_t received, duplicate, late, invalid, authentication;
  bool operator==(const Counts&) const = default;
};

Counts counts_of(const ProbeCounters& c) {
  return {c.received, c.duplicatePackets, c.latePackets, c.invalidPackets, c.authenticationFailures};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Counts;
// without it a failed comparison prints raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{received " << c.received << ", duplicate " << c.duplicate << ", late " << c.late << ", invalid " << c.invalid
      << ", authentication " << c.authentication << "}";
}

struct DatagramCase {
  const char* name;
  // A plain function pointer, so the lambdas in the cases must capture nothing. The datagram is
  // built when the test runs, not when the cases are registered.
  std::vector<std::uint8_t> (*make)();
  Counts expected;
};

class ReflectionClassification : public ReflectionCheck, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(ReflectionClassification, CountsTheDatagramOnce) {
  handle(GetParam().make(), t0 + 5ms);
  EXPECT_EQ(counts_of(counters), GetParam().expected);
  EXPECT_EQ(counters.records[1].answered, GetParam().expected.received == 1);
}

// A failed HMAC raises invalid and authentication together, while a wrong length or a correctly
// signed packet with a wrong field raises invalid alone. The case names become part of the test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ReflectionClassification,
    ::testing::Values(
        DatagramCase{"Valid", [] { return reflected_packet(1, 101, 1, kReflectionKey); }, {1, 0, 0, 0, 0}},
        // A correct HMAC over the first 96 bytes does not rescue a wrong length.
        DatagramCase{"Short111",
                     [] {
                       auto p = reflected_packet(1, 101, 1, kReflectionKey);
                       p.resize(111);
                       return p;
                     },
                     {0, 0, 0, 1, 0}},
        DatagramCase{"Long113",
                     [] {
                       auto p = reflected_packet(1, 101, 1, kReflectionKey);
                       p.push_back(0);
                       return p;
                     },
                     {0, 0, 0, 1, 0}},
        DatagramCase{"Empty", [] { return std::vector<std::uint8_t>{}; }, {0, 0, 0, 1, 0}},
        DatagramCase{"OtherKey", [] { return reflected_packet(1, 101, 1, kOtherKey); }, {0, 0, 0, 1, 1}},
        DatagramCase{"TamperedAfterSigning",
                     [] {
                       auto p = reflected_packet(1, 101, 1, kReflectionKey);
                       // Byte 50 lies within the 96 bytes the HMAC covers, so one flipped bit is
                       // enough to break it.
                       p[50] ^= 1;
                       return p;
                     },
                     {0, 0, 0, 1, 1}},
        DatagramCase{"SequenceNeverSent", [] { return reflected_packet(3, 101, 1, kReflectionKey); }, {0, 0, 0, 1, 0}},
        DatagramCase{
            "TimestampOfAnotherPacket", [] { return reflected_packet(1, 100, 1, kReflectionKey); }, {0, 0, 0, 1, 0}},
        DatagramCase{
            "OtherErrorEstimate", [] { return reflected_packet(1, 101, 0x8001, kReflectionKey); }, {0, 0, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReflectionCheck, ValidReflectionTakesItsRoundTripFromTheSendInstant) {
  handle(reflection_of(2), t0 + 7500us);
  ASSERT_TRUE(counters.records[2].answered);
  EXPECT_DOUBLE_EQ(counters.records[2].round_trip_ms, 7.5);

  // A receive instant before the send instant gives zero, not a negative time.
  counters.records[0].send_instant = t0 + 1ms;
  handle(reflection_of(0), t0);
  EXPECT_EQ(counters.records[0].round_trip_ms, 0.0);
}

TEST_F(ReflectionCheck, SecondCopyIsDuplicateEvenAfterTheDeadline) {
  handle(reflection_of(1), t0 + 1ms);
  handle(reflection_of(1), t0 + 2ms);
  // A packet already answered is a duplicate before any deadline is looked at: this copy comes 1 s
  // too late, yet late stays 0. The round trip remains that of the first copy, 1 ms.
  handle(reflection_of(1), round_deadline + 1s);
  EXPECT_EQ(counts_of(counters), (Counts{1, 2, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(counters.records[1].round_trip_ms, 1.0);
}

TEST_F(ReflectionCheck, ReflectionAtOrAfterTheEffectiveDeadlineIsLateAndUnanswered) {
  handle(reflection_of(0), round_deadline);
  EXPECT_EQ(counts_of(counters), (Counts{0, 0, 1, 0, 0}));
  EXPECT_FALSE(counters.records[0].answered);

  // The earlier deadline is in force, so 50 ms now cuts off long before the round's 1 s. Arrival
  // at exactly 50 ms is late; at 49 ms it still counts.
  counters.responses_deadline = t0 + 50ms;
  handle(reflection_of(1), t0 + 50ms);
  handle(reflection_of(2), t0 + 49ms);
  EXPECT_EQ(counts_of(counters), (Counts{1, 0, 2, 0, 0}));
  EXPECT_TRUE(counters.records[2].answered);
}

TEST_F(ReflectionCheck, ValidReflectionRenewsTheResponsesDeadlineUpToTheRoundDeadline) {
  handle(reflection_of(0), t0 + 10ms);
  EXPECT_FALSE(counters.responses_deadline.has_value()) << "no deadline before the last packet was sent";

  counters.responses_deadline = t0 + 100ms;
  handle(reflection_of(1), t0 + 60ms, 100ms);
  // Arrival at 60 ms plus the wait of 100 ms. This renewal lets packet 2 in at 150 ms, past the
  // old deadline of 100 ms; its own 150 + 5000 ms is then cut to the round's 1000 ms.
  EXPECT_EQ(counters.responses_deadline, t0 + 160ms);
  handle(reflection_of(2), t0 + 150ms, 5000ms);
  EXPECT_EQ(counters.responses_deadline, round_deadline);
}

TEST_F(ReflectionCheck, InvalidDatagramsChangeNoRecordOrDeadline) {
  counters.responses_deadline = t0 + 100ms;
  // Had either of these two datagrams counted, the deadline would have moved to 10 + 100 = 110 ms.
  handle(reflected_packet(1, 101, 1, kOtherKey), t0 + 10ms);
  handle(reflected_packet(1, 100, 1, kReflectionKey), t0 + 10ms);
  EXPECT_EQ(counters.responses_deadline, t0 + 100ms);
  EXPECT_FALSE(counters.records[1].answered);
}

TEST_F(ReflectionCheck, FailureCountersStopAtTheirMaximum) {
  // At this value one more 32-bit increment would wrap to 0.
  counters.invalidPackets = 0xFFFFFFFFu;
  counters.authenticationFailures = 0xFFFFFFFFu;
  counters.duplicatePackets = 0xFFFFFFFFu;
  counters.latePackets = 0xFFFFFFFFu;
  handle(reflected_packet(1, 101, 1, kOtherKey), t0);
  handle(reflection_of(0), t0);
  handle(reflection_of(0), t0);
  handle(reflection_of(1), round_deadline);
  EXPECT_EQ(counts_of(counters), (Counts{1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

}  // namespace
}  // namespace tarvelix::network_quality
