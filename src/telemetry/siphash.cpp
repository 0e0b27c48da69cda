/*
 * Computes a 64-bit SipHash-1-3 of a byte span: whole 8-byte words are mixed in first, then a
 * final word holding the leftover bytes and the length.
 */
#include "telemetry/siphash.h"

#include <bit>

namespace tarvelix::telemetry {
namespace {

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13_zero_key(std::span<const std::uint8_t> data) {
  // The key is zero, so the initial state is the bare constants.
  SipState s;
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Assembled low byte first, so the hash does not depend on the machine's byte order.
    for (std::size_t b = 0; b < 8; ++b) m |= std::uint64_t{data[i + b]} << (8 * b);
    s.compress(m);
  }
  // At most 7 bytes are left over, so they never reach the length in the top byte. For 19 bytes,
  // 16 go through the loop, 3 land here and the top byte is 19.
  std::uint64_t last = std::uint64_t{data.size() & 0xFF} << 56;
  for (std::size_t b = 0; full + b < data.size(); ++b) last |= std::uint64_t{data[full + b]} << (8 * b);
  s.compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tarvelix::telemetry
