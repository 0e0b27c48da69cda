/*
 * Pins the numbers and bytes of an outgoing test packet: the 64-bit NTP timestamp, with seconds in
 * the upper half and the fraction in the lower, and the packet layout with its HMAC. Expected
 * timestamps and header bytes are written out as literals, so a change of epoch, rounding or byte
 * order shows up here.
 */
#include "network_quality/stamp_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/digest.h"

namespace tarvelix::network_quality {
namespace {

using namespace std::chrono;

system_clock::time_point at_unix(nanoseconds since_epoch) {
  return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
}

TEST(NtpTimestamp, ConvertsSecondsAndFraction) {
  const auto half_second = to_ntp_timestamp(at_unix(milliseconds(500)));
  ASSERT_TRUE(half_second.has_value());
  // NTP counts from 1900, which is 2208988800 s before the Unix epoch. Half a second is 2^32 / 2 =
  // 2147483648.
  EXPECT_EQ(*half_second >> 32, 2208988800u);
  EXPECT_EQ(*half_second & 0xFFFFFFFFu, 2147483648u);

  // 2036-02-07 06:28:16 UTC: the seconds field wraps to zero.
  const auto wrapped = to_ntp_timestamp(at_unix(seconds(4294967296LL - 2208988800LL) + nanoseconds(1)));
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped >> 32, 0u);
  EXPECT_EQ(*wrapped & 0xFFFFFFFFu, 4u);  // 2^32 / 10^9, rounded down
}

TEST(NtpTimestamp, RefusesAClockBeforeTheUnixEpoch) {
  const auto before = to_ntp_timestamp(at_unix(-microseconds(1)));
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error(), (ProbeError{"invalid_clock", "System clock predates the Unix epoch"}));
}

TEST(StampTestPacket, HasTheSenderLayoutAndTruncatedHmac) {
  const std::vector<std::uint8_t> key(32, 0x5A);
  const auto packet = build_stamp_test_packet(0x01020304, 0x1122334455667788ull, key);

  const std::vector<std::uint8_t> head(packet.begin(), packet.begin() + 26);
  // The sequence number stands at offset 0, the timestamp at 16 and 0x0001 at 24, all big-endian.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{1, 2, 3, 4,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                             0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x01}));
  for (std::size_t i = 26; i < 96; ++i) EXPECT_EQ(packet[i], 0) << "offset " << i;

  const auto mac = core::hmac_sha256(key, std::span(packet).first(96));
  // Only the first 16 of the 32 HMAC bytes go into the packet, right after the 96 bytes they
  // cover.
  EXPECT_TRUE(std::equal(mac.begin(), mac.begin() + 16, packet.begin() + 96));
}

}  // namespace
}  // namespace tarvelix::network_quality
