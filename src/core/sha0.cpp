// SHA-0 (FIPS 180, 1993): SHA-1 without the one-bit rotation in the message
// schedule. OpenSSL 3 no longer ships it.

#include <bit>

#include "core/digest.h"

namespace tarvelix::core {
namespace {

constexpr std::size_t kBlockBytes = 64;

// Reads four bytes, highest first: 01 02 03 04 gives 0x01020304. The casts come before the shifts
// because a byte would otherwise be promoted to a signed int, whose sign bit a shift by 24 can
// reach.
std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Mixes one block into `state`; `block` must have 64 readable bytes.
void compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
  // Needs ascending order, as later words build on earlier ones: w[16] takes w[13], w[8], w[2] and
  // w[0].
  for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

  // A copy, so that `state` still holds the old values for the additions after the rounds.
  auto [a, b, c, d, e] = state;
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Computed before the shifts below, which overwrite `e` and `a`. Unsigned sums wrap modulo
    // 2^32, as the algorithm requires.
    std::uint32_t next = std::rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

std::array<std::uint8_t, 20> sha0(std::span<const std::uint8_t> data) {
  std::array<std::uint32_t, 5> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

  // For 150 bytes, `whole` is 128 and the remaining 22 go to the tail.
  std::size_t whole = data.size() - data.size() % kBlockBytes;
  for (std::size_t offset = 0; offset < whole; offset += kBlockBytes) compress(state, data.data() + offset);

  // Padding: 0x80, zeros, then the message length in bits (big-endian), in one
  // or two final blocks.
  std::uint8_t tail[2 * kBlockBytes] = {};
  std::size_t rest = data.size() - whole;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[whole + i];
  tail[rest] = 0x80;
  // The marker and the length take 9 bytes: a rest of 55 still fits one block, a rest of 56 needs
  // two.
  std::size_t tail_bytes = rest + 1 + 8 <= kBlockBytes ? kBlockBytes : 2 * kBlockBytes;
  std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Fills backwards from the last byte: a 3-byte message has 24 bits, so the last byte becomes
  // 0x18.
  for (int i = 0; i < 8; ++i) tail[tail_bytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t offset = 0; offset < tail_bytes; offset += kBlockBytes) compress(state, tail + offset);

  std::array<std::uint8_t, 20> out{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
  }
  return out;
}

}  // namespace tarvelix::core
