#pragma once
// LZMA's symbols (literals, matches and repeats of the last four distances)
// under its model of probabilities, with lc=3, lp=0 and pb=2 as LZMA2 chunks
// declare them (`kLzmaProperties`). The caller chooses the symbols; this
// codes them into a range encoder and keeps the state and distances that a
// decoder keeps. A state reset puts it back as a decoder puts itself at a
// chunk that resets the state.

#include <array>
#include <cstdint>

#include "archive/encoder/range_encoder.h"

namespace tarvelix::archive {

// (pb * 5 + lp) * 9 + lc
inline constexpr std::uint8_t kLzmaProperties = (2 * 5 + 0) * 9 + 3;
inline constexpr unsigned kShortestMatch = 2;
inline constexpr unsigned kLongestMatch = 273;

class LzmaSymbolCoder {
 public:
  LzmaSymbolCoder() { reset(); }

  void reset();

  // The byte at `position` of the stream; `previous` is the byte before it
  // and `matched` the byte one rep0 distance back, read only after a match.
  void literal(RangeEncoder& rc, std::uint64_t position, std::uint8_t previous, std::uint8_t matched,
               std::uint8_t byte) {
    const unsigned pos_state = position & kPosStateMask;
    rc.bit(is_match_[state_][pos_state], 0);
    Probability* probabilities = literal_[previous >> (8 - kLiteralContextBits)].data();
    if (state_ < kFirstMatchState) {
      rc.tree(probabilities, 8, byte);
    } else {
      matched_literal(rc, probabilities, matched, byte);
    }
    state_ = state_after_literal(state_);
  }

  // A match of `length` bytes `distance` bytes back (1 is the byte before),
  // coded as a repeat where the distance is one of the last four.
  void match(RangeEncoder& rc, std::uint64_t position, std::uint32_t distance, unsigned length);

  // Whether `distance` is one of the last four distances.
  bool repeats(std::uint32_t distance) const {
    const std::uint32_t coded = distance - 1;
    return reps_[0] == coded || reps_[1] == coded || reps_[2] == coded || reps_[3] == coded;
  }
  // The last four distances, the most recent first (1 is the byte before).
  std::uint32_t recent_distance(unsigned index) const { return reps_[index] + 1; }
  // Whether the next literal is coded against the byte at rep0.
  bool after_match() const { return state_ >= kFirstMatchState; }

 private:
  static constexpr unsigned kStates = 12;
  static constexpr unsigned kFirstMatchState = 7;
  // The state a decoder steps to from `state` on each kind of symbol coded:
  // below kFirstMatchState after a literal, from it on after a match or
  // repeat, each remembering a little of the symbols before.
  static constexpr unsigned state_after_literal(unsigned state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
  }
  static constexpr unsigned state_after_match(unsigned state) { return state < kFirstMatchState ? 7 : 10; }
  static constexpr unsigned state_after_rep(unsigned state) { return state < kFirstMatchState ? 8 : 11; }
  static constexpr unsigned kPosStates = 4;
  static constexpr unsigned kPosStateMask = kPosStates - 1;
  static constexpr unsigned kLiteralContextBits = 3;
  static constexpr unsigned kLengthStates = 4;
  static constexpr unsigned kDistanceSlotBits = 6;
  static constexpr unsigned kFirstFooterSlot = 4;
  static constexpr unsigned kFirstAlignedSlot = 14;
  static constexpr unsigned kAlignBits = 4;
  static constexpr unsigned kFullDistances = 128;

  struct LengthCoder {
    Probability choice;
    Probability choice2;
    std::array<std::array<Probability, 8>, kPosStates> low;
    std::array<std::array<Probability, 8>, kPosStates> mid;
    std::array<Probability, 256> high;

    void code(RangeEncoder& rc, unsigned length, unsigned pos_state);
  };

  static void matched_literal(RangeEncoder& rc, Probability* probabilities, unsigned matched, unsigned byte) {
    unsigned offset = 0x100;
    unsigned symbol = byte | 0x100;
    do {
      matched <<= 1;
      const unsigned index = offset + (matched & offset) + (symbol >> 8);
      rc.bit(probabilities[index], (symbol >> 7) & 1);
      symbol <<= 1;
      offset &= ~(matched ^ symbol);
    } while (symbol < 0x10000);
  }

  void distance(RangeEncoder& rc, std::uint32_t coded, unsigned length);

  unsigned state_ = 0;
  std::array<std::uint32_t, 4> reps_{};
  std::array<std::array<Probability, kPosStates>, kStates> is_match_;
  std::array<Probability, kStates> is_rep_;
  std::array<Probability, kStates> is_rep0_;
  std::array<Probability, kStates> is_rep1_;
  std::array<Probability, kStates> is_rep2_;
  std::array<std::array<Probability, kPosStates>, kStates> is_rep0_long_;
  std::array<std::array<Probability, 0x300>, 1 << kLiteralContextBits> literal_;
  std::array<std::array<Probability, 1 << kDistanceSlotBits>, kLengthStates> distance_slot_;
  std::array<Probability, kFullDistances - kFirstAlignedSlot> distance_footer_;
  std::array<Probability, 1 << kAlignBits> align_;
  LengthCoder match_length_;
  LengthCoder rep_length_;
};

}  // namespace tarvelix::archive
