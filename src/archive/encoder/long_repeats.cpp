/*
 * Finds where a long stretch of the content occurred before and how far the copy extends.
 * SampledStretches keeps the last sample of each slot and confirms a candidate by comparing bytes,
 * and whole_copy() widens two matching positions into the full copy.
 */
#include "archive/encoder/long_repeats.h"

#include <algorithm>

namespace tarvelix::archive {
namespace {

constexpr unsigned kMostBits = 20;

}  // namespace

// Needs first before later. In "zabcXzabcY", first 2 and later 7 with from 0 give the copy from 5
// to 9 at distance 5.
Copy whole_copy(std::string_view content, std::size_t first, std::size_t later, std::size_t from) {
  std::size_t begin = later;
  std::size_t source = first;
  while (begin > from && source > 0 && content[begin - 1] == content[source - 1]) --begin, --source;
  const auto copy = content.substr(later);
  const auto end =
      later + static_cast<std::size_t>(std::ranges::mismatch(copy, content.substr(first)).in1 - copy.begin());
  return {begin, end, static_cast<std::uint32_t>(later - first)};
}

SampledStretches::SampledStretches(std::string_view content, std::size_t least)
    : content_(content),
      least_(least),
      bits_(table_bits(content.size() / 256, kMostBits)),
      last_seen_(std::size_t{1} << bits_) {}

void SampledStretches::prefetch(std::size_t at) const {
  if (content_.size() - at >= 8) __builtin_prefetch(&last_seen_[slot_of(hash64(load64(content_.data() + at)))]);
}

std::optional<std::size_t> SampledStretches::same_stretch(std::size_t at) {
  // The eight-byte load below relies on least_ being at least 8.
  if (content_.size() - at < least_) return std::nullopt;
  const std::uint64_t eight = load64(content_.data() + at);
  const std::uint64_t hash = hash64(eight);
  Seen& slot = last_seen_[slot_of(hash)];
  const Seen seen = slot;
  // The slot is taken over even if the older sample is then rejected; the cheap tests run before
  // the long comparison.
  slot = {static_cast<std::uint32_t>(at + 1), static_cast<std::uint32_t>(hash)};
  if (seen.position == 0 || seen.check != static_cast<std::uint32_t>(hash) ||
      load64(content_.data() + seen.position - 1) != eight ||
      content_.compare(seen.position - 1, least_, content_, at, least_) != 0) {
    return std::nullopt;
  }
  return seen.position - 1;
}

}  // namespace tarvelix::archive
