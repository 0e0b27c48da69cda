#include "network_quality/stamp_packet.h"

#include <algorithm>

#include "core/digest.h"

namespace tarvelix::network_quality {
namespace {

constexpr std::uint64_t kSecondsFrom1900To1970 = 2'208'988'800;

}  // namespace

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

std::uint64_t read_be64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

void write_be32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void write_be64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
}

std::expected<std::uint64_t, ProbeError> to_ntp_timestamp(std::chrono::system_clock::time_point wall_time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(wall_time.time_since_epoch());
  if (since_epoch < nanoseconds::zero()) {
    return std::unexpected(ProbeError{error_code::kInvalidClock, kInvalidClockMessage});
  }
  const auto whole = duration_cast<seconds>(since_epoch);
  const auto nanos = static_cast<std::uint64_t>((since_epoch - whole).count());
  const std::uint64_t high = (static_cast<std::uint64_t>(whole.count()) + kSecondsFrom1900To1970) & 0xFFFF'FFFFu;
  const std::uint64_t low = (nanos << 32) / 1'000'000'000u;
  return high << 32 | low;
}

std::array<std::uint8_t, kStampHmacSize> stamp_hmac(std::span<const std::uint8_t> packet,
                                                    std::span<const std::uint8_t> key) {
  const auto full = core::hmac_sha256(key, packet.first(kStampHmacOffset));
  std::array<std::uint8_t, kStampHmacSize> truncated{};
  std::copy_n(full.begin(), kStampHmacSize, truncated.begin());
  return truncated;
}

StampPacket build_stamp_test_packet(std::uint32_t sequence, std::uint64_t timestamp,
                                    std::span<const std::uint8_t> key) {
  StampPacket packet{};
  write_be32(packet, 0, sequence);
  write_be64(packet, 16, timestamp);
  packet[24] = static_cast<std::uint8_t>(kStampErrorEstimate >> 8);
  packet[25] = static_cast<std::uint8_t>(kStampErrorEstimate & 0xFF);
  const auto mac = stamp_hmac(packet, key);
  std::copy(mac.begin(), mac.end(), packet.begin() + kStampHmacOffset);
  return packet;
}

}  // namespace tarvelix::network_quality
