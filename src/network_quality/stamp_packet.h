#pragma once
// The Session-Sender test packet of STAMP (RFC 8762) in authenticated mode,
// and the fields of the reflected packet that the check reads.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "network_quality/probe_error.h"

namespace tarvelix::network_quality {

inline constexpr std::size_t kStampPacketSize = 112;
inline constexpr std::size_t kStampHmacOffset = 96;
inline constexpr std::size_t kStampHmacSize = 16;
// Not synchronised, NTP format, scale 0, multiplier 1.
inline constexpr std::uint16_t kStampErrorEstimate = 0x0001;

// Offsets in a reflected packet.
inline constexpr std::size_t kReflectedSenderSequenceOffset = 48;
inline constexpr std::size_t kReflectedSenderTimestampOffset = 64;
inline constexpr std::size_t kReflectedSenderErrorEstimateOffset = 72;

inline constexpr const char* kInvalidClockMessage = "System clock predates the Unix epoch";

using StampPacket = std::array<std::uint8_t, kStampPacketSize>;

// 64-bit NTP timestamp: seconds since 1900 (mod 2^32) and the binary fraction.
std::expected<std::uint64_t, ProbeError> to_ntp_timestamp(std::chrono::system_clock::time_point wall_time);

StampPacket build_stamp_test_packet(std::uint32_t sequence, std::uint64_t timestamp, std::span<const std::uint8_t> key);

// The first 16 bytes of HMAC-SHA-256 over bytes 0..95 of `packet`.
std::array<std::uint8_t, kStampHmacSize> stamp_hmac(std::span<const std::uint8_t> packet,
                                                    std::span<const std::uint8_t> key);

std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint64_t read_be64(std::span<const std::uint8_t> bytes, std::size_t offset);
void write_be32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value);
void write_be64(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value);

}  // namespace tarvelix::network_quality
