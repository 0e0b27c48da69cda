/*
 * Turns matches into range-coded bits and adapts the model as a decoder would. A match is first
 * looked up among the four recent distances, then coded as a repeat or with a full distance, its
 * length going through one of two length coders. The state picks the probabilities for these
 * choices, so it moves on only after the whole symbol is coded.
 */
#include "archive/encoder/lzma_symbol_coder.h"

#include <algorithm>
#include <bit>
#include <type_traits>

namespace tarvelix::archive {
namespace {

template <typename Array>
void fill_even(Array& probabilities) {
  for (auto& p : probabilities) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(p)>, Probability>) {
      p = kEvenProbability;
    } else {
      fill_even(p);
    }
  }
}

// The slot of a coded distance: its highest bit's place and the bit below.
unsigned distance_slot(std::uint32_t coded) {
  // Values below 4 are their own slots. For 100 (binary 1100100) the top bit is 6 and the next is
  // 1, giving slot 13.
  if (coded < 4) return coded;
  const unsigned top = 31 - static_cast<unsigned>(std::countl_zero(coded));
  return (top << 1) | ((coded >> (top - 1)) & 1);
}

}  // namespace

void LzmaSymbolCoder::reset() {
  state_ = 0;
  reps_ = {};
  fill_even(is_match_);
  fill_even(is_rep_);
  fill_even(is_rep0_);
  fill_even(is_rep1_);
  fill_even(is_rep2_);
  fill_even(is_rep0_long_);
  fill_even(literal_);
  fill_even(distance_slot_);
  fill_even(distance_footer_);
  fill_even(align_);
  for (LengthCoder* coder : {&match_length_, &rep_length_}) {
    coder->choice = coder->choice2 = kEvenProbability;
    fill_even(coder->low);
    fill_even(coder->mid);
    fill_even(coder->high);
  }
}

void LzmaSymbolCoder::LengthCoder::code(RangeEncoder& rc, unsigned length, unsigned pos_state) {
  // Lengths 2 to 9 use the low trees, 10 to 17 the mid ones and 18 to 273 the shared high tree;
  // length 20 is coded there as 2.
  length -= kShortestMatch;
  if (length < 8) {
    rc.bit(choice, 0);
    rc.tree(low[pos_state].data(), 3, length);
  } else if (length < 16) {
    rc.bit(choice, 1);
    rc.bit(choice2, 0);
    rc.tree(mid[pos_state].data(), 3, length - 8);
  } else {
    rc.bit(choice, 1);
    rc.bit(choice2, 1);
    rc.tree(high.data(), 8, length - 16);
  }
}

void LzmaSymbolCoder::distance(RangeEncoder& rc, std::uint32_t coded, unsigned length) {
  // Lengths of 5 and more share the last slot tree.
  const unsigned length_state = std::min(length - kShortestMatch, kLengthStates - 1);
  const unsigned slot = distance_slot(coded);
  rc.tree(distance_slot_[length_state].data(), kDistanceSlotBits, slot);
  if (slot < kFirstFooterSlot) return;
  const unsigned footer_bits = (slot >> 1) - 1;
  const std::uint32_t base = (2 | (slot & 1)) << footer_bits;
  const std::uint32_t reduced = coded - base;
  if (slot < kFirstAlignedSlot) {
    // The tree's nodes start at 1: the slot's probabilities begin one before.
    rc.reverse_tree(distance_footer_.data() + base - slot - 1, footer_bits, reduced);
  } else {
    // Only the low four bits are modelled here: 1000 has slot 19 and base 768, so 232 remains,
    // sent as 14 in four direct bits and then 8.
    rc.direct_bits(reduced >> kAlignBits, footer_bits - kAlignBits);
    rc.reverse_tree(align_.data(), kAlignBits, reduced & ((1u << kAlignBits) - 1));
  }
}

void LzmaSymbolCoder::match(RangeEncoder& rc, std::uint64_t position, std::uint32_t distance_back, unsigned length) {
  const unsigned pos_state = position & kPosStateMask;
  const std::uint32_t coded = distance_back - 1;
  rc.bit(is_match_[state_][pos_state], 1);
  unsigned rep = 0;
  while (rep < reps_.size() && reps_[rep] != coded) ++rep;
  // Distances are held less one and start at zero after a reset, so a first match at distance 1 is
  // already a repeat.
  if (rep == reps_.size()) {
    rc.bit(is_rep_[state_], 0);
    match_length_.code(rc, length, pos_state);
    distance(rc, coded, length);
    reps_ = {coded, reps_[0], reps_[1], reps_[2]};
    state_ = state_after_match(state_);
    return;
  }
  rc.bit(is_rep_[state_], 1);
  if (rep == 0) {
    rc.bit(is_rep0_[state_], 0);
    rc.bit(is_rep0_long_[state_][pos_state], 1);
  } else {
    rc.bit(is_rep0_[state_], 1);
    if (rep == 1) {
      rc.bit(is_rep1_[state_], 0);
    } else {
      rc.bit(is_rep1_[state_], 1);
      rc.bit(is_rep2_[state_], rep - 2);
    }
    // The distance found moves to the front and only those before it shift: with index 2, a, b, c,
    // d becomes c, a, b, d.
    for (; rep > 0; --rep) reps_[rep] = reps_[rep - 1];
    reps_[0] = coded;
  }
  rep_length_.code(rc, length, pos_state);
  state_ = state_after_rep(state_);
}

}  // namespace tarvelix::archive
