#pragma once
// The loads and hashes that the coder's match finder and the samplers of
// repeats share: bytes read as one word in the host's order, multiplied by
// the golden ratio's word (three bytes by a word of their own) so that
// every byte reaches the product's top bits, which index a table; and how
// large such a table is made.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelix::archive {

template <typename Word>
Word load(const char* at) {
  Word value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint16_t load16(const char* at) { return load<std::uint16_t>(at); }
inline std::uint32_t load32(const char* at) { return load<std::uint32_t>(at); }
inline std::uint64_t load64(const char* at) { return load<std::uint64_t>(at); }

inline std::uint32_t hash24(std::uint32_t three) { return three * 506832829u; }
inline std::uint32_t hash32(std::uint32_t four) { return four * 2654435761u; }
inline std::uint64_t hash64(std::uint64_t eight) { return eight * 0x9E3779B97F4A7C15u; }

// The bits of a table's index for about one slot an entry, at least
// kLeastTableBits and at most `most`.
inline constexpr unsigned kLeastTableBits = 10;
inline unsigned table_bits(std::size_t entries, unsigned most) {
  return std::clamp(static_cast<unsigned>(std::bit_width(entries)), kLeastTableBits, most);
}

}  // namespace tarvelix::archive
