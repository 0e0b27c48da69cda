#pragma once
// LZMA's range encoder: bits under adaptive 11-bit probabilities, and bits
// of even odds, into one chunk's bytes. The bytes are written as soon as
// they leave the low end; a carry out of it is added to the bytes already
// written, which gives what LZMA's delayed bytes give. Coding a bit does not
// branch on it: the bits of dense data cannot be predicted.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvelix::archive {

using Probability = std::uint16_t;

inline constexpr unsigned kProbabilityBits = 11;
inline constexpr Probability kEvenProbability = 1 << (kProbabilityBits - 1);

class RangeEncoder {
 public:
  RangeEncoder() { restart(); }

  // A fresh coder for the next chunk; its bytes so far are dropped.
  void restart() {
    bytes_.assign(1, '\0');
    low_ = 0;
    range_ = 0xFFFFFFFFu;
  }

  void bit(Probability& probability, unsigned bit) {
    const std::uint32_t bound = (range_ >> kProbabilityBits) * probability;
    const std::uint32_t mask = 0u - bit;
    low_ += bound & mask;
    range_ = bit ? range_ - bound : bound;
    const unsigned towards_zero = (kOne - probability) >> kMoveBits;
    const unsigned towards_one = probability >> kMoveBits;
    probability = static_cast<Probability>(bit ? probability - towards_one : probability + towards_zero);
    if (range_ < kTop) shift();
  }

  // The `count` low bits of `value`, highest first, each at even odds.
  void direct_bits(std::uint32_t value, unsigned count) {
    while (count-- > 0) {
      range_ >>= 1;
      low_ += range_ & (0u - ((value >> count) & 1));
      if (range_ < kTop) shift();
    }
  }

  // The `count` low bits of `symbol` through a tree of probabilities,
  // highest bit first.
  void tree(Probability* probabilities, unsigned count, std::uint32_t symbol) {
    std::uint32_t node = 1;
    while (count-- > 0) {
      const unsigned b = (symbol >> count) & 1;
      bit(probabilities[node], b);
      node = (node << 1) | b;
    }
  }

  // The same with the lowest bit first.
  void reverse_tree(Probability* probabilities, unsigned count, std::uint32_t symbol) {
    std::uint32_t node = 1;
    while (count-- > 0) {
      const unsigned b = symbol & 1;
      symbol >>= 1;
      bit(probabilities[node], b);
      node = (node << 1) | b;
    }
  }

  // The bytes once everything is written and the coder's last bytes follow.
  const std::string& finish() {
    for (int i = 0; i < 4; ++i) shift();
    return bytes_;
  }

  // An upper bound of the chunk's size if it were finished now.
  std::size_t size_if_finished() const { return bytes_.size() + 4; }

 private:
  static constexpr std::uint32_t kTop = 1u << 24;
  static constexpr unsigned kOne = 1u << kProbabilityBits;
  static constexpr unsigned kMoveBits = 5;

  void shift() {
    if (low_ >> 32) carry();
    bytes_.push_back(static_cast<char>(low_ >> 24));
    low_ = (low_ & 0x00FFFFFFu) << 8;
    range_ <<= 8;
  }

  // Adds the carry to the bytes written: trailing 0xFF bytes turn to zero.
  void carry() {
    std::size_t at = bytes_.size();
    while (static_cast<unsigned char>(bytes_[--at]) == 0xFF) bytes_[at] = '\0';
    bytes_[at] = static_cast<char>(static_cast<unsigned char>(bytes_[at]) + 1);
    low_ &= 0xFFFFFFFFu;
  }

  std::string bytes_;
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0;
};

}  // namespace tarvelix::archive
