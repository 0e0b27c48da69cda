#include "archive/encoder/piece_verdicts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>

#include "archive/encoder/hashing.h"
#include "archive/encoder/piece_copies.h"

namespace tarvelix::archive {
namespace {

// Measured on 64 KiB pieces coded alone at the writer's level: random data,
// JPEG photos and gzip files, all coded to 1.000 of their size, have at
// least 7.97 bits a byte and at most 0.2% of their positions starting a
// four-byte string seen before in the piece; pieces that coded to 0.99 or
// less (PNG images, JPEG diagrams, wheels, executables, text) had at least
// 1.1% or much less spread.
constexpr double kLeastBitsPerByte = 7.95;
// Zip files, wheels, PNG images and deflate streams of text, which LZMA makes
// at most a few percent smaller, have 7.1 bits a byte or more; text, x86
// code and tables of numbers have fewer.
constexpr double kLeastDenseBitsPerByte = 7.0;
constexpr double kMostRepeatedShare = 1.0 / 256;
// Shorter pieces say too little; they are coded.
constexpr std::size_t kShortestTested = 4096;
// The repeat count's table has a slot for each value of the sampler's hash.
constexpr std::size_t kSlots = std::size_t{1} << 16;

// Bits a byte by the bytes' frequencies, with the Miller-Madow correction
// for the piece's finite size.
double bits_per_byte(std::string_view piece) {
  // Four counts a byte value, so that a run of one value does not wait on
  // its own last count.
  std::array<std::array<std::uint32_t, 256>, 4> lanes{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t i = 0;
  for (; i + 4 <= piece.size(); i += 4) {
    ++lanes[0][bytes[i]];
    ++lanes[1][bytes[i + 1]];
    ++lanes[2][bytes[i + 2]];
    ++lanes[3][bytes[i + 3]];
  }
  for (; i < piece.size(); ++i) ++lanes[0][bytes[i]];
  const double n = static_cast<double>(piece.size());
  double bits = 0;
  int seen = 0;
  for (std::size_t value = 0; value < 256; ++value) {
    const std::uint32_t count = lanes[0][value] + lanes[1][value] + lanes[2][value] + lanes[3][value];
    if (count == 0) continue;
    ++seen;
    const double p = count / n;
    bits -= p * std::log2(p);
  }
  return bits + (seen - 1) / (2 * n * std::log(2.0));
}

// What a pass over a piece found: its samples, and with counting, how many
// positions have the four bytes last seen in the same slot of a small table
// (a repeat within the piece, as a match finder would find it).
struct Scan {
  std::size_t samples = 0;
  std::size_t repeats = 0;
};

// Puts the sampled positions of content[begin, end) at the start of
// `samples`; with `kCounting`, counts the repeats in `slots`.
template <bool kCounting>
Scan scanned(std::string_view content, std::size_t begin, std::size_t end, std::vector<std::uint32_t>& samples,
             std::vector<std::uint32_t>& slots) {
  std::uint32_t* const first_sample = samples.data();
  std::uint32_t* sample = first_sample;
  std::uint32_t* const slot_fours = slots.data();
  if constexpr (kCounting) std::ranges::fill(slots, 0);
  std::size_t repeats = 0;
  const char* data = content.data();
  for (std::size_t i = begin; i + 4 <= end; ++i) {
    const std::uint32_t four = load32(data + i);
    const std::uint32_t slot = hash16(four);
    if (is_sample(slot)) *sample++ = static_cast<std::uint32_t>(i);
    if constexpr (kCounting) {
      repeats += slot_fours[slot] == four;
      slot_fours[slot] = four;
    }
  }
  return {static_cast<std::size_t>(sample - first_sample), repeats};
}

}  // namespace

std::vector<PieceVerdict> tested_pieces(std::string_view content, std::vector<Copy>* copies) {
  std::vector<PieceVerdict> verdicts;
  // Made at the first piece that may be stored: most blocks of text have none.
  std::optional<SampledStretches> stretches;
  std::vector<std::uint32_t> samples;
  std::vector<std::uint32_t> slots;
  std::vector<SamePair> pairs;
  // The samples of the pieces that may be stored, in order.
  std::vector<std::uint32_t> tested_samples;
  // Pieces that may be stored are sampled as their repeats are counted, the
  // other dense ones only once a piece is stored.
  std::vector<bool> sampled;
  bool any_stored = false;
  for (std::size_t at = 0; at < content.size(); at += kTestedPiece) {
    const std::size_t end = std::min(content.size(), at + kTestedPiece);
    PieceVerdict verdict = PieceVerdict::plain;
    bool piece_sampled = false;
    if (end - at >= kShortestTested) {
      const double bits = bits_per_byte(content.substr(at, end - at));
      if (bits >= kLeastDenseBitsPerByte) verdict = PieceVerdict::dense;
      if (bits >= kLeastBitsPerByte) {
        if (samples.empty()) {
          samples.resize(kTestedPiece);
          slots.resize(kSlots);
          if (copies != nullptr) stretches.emplace(content, kCopiedStretch);
        }
        const Scan scan = scanned<true>(content, at, end, samples, slots);
        if (stretches) {
          const auto piece_samples = std::span(samples).first(scan.samples);
          pair_samples(*stretches, piece_samples, pairs);
          tested_samples.insert(tested_samples.end(), piece_samples.begin(), piece_samples.end());
        }
        piece_sampled = true;
        if (static_cast<double>(scan.repeats) <= kMostRepeatedShare * static_cast<double>(end - at)) {
          verdict = PieceVerdict::stored;
        }
      }
    }
    any_stored = any_stored || verdict == PieceVerdict::stored;
    verdicts.push_back(verdict);
    sampled.push_back(piece_sampled);
  }
  if (!stretches || !any_stored) return verdicts;
  const auto unsampled_dense = [&](std::size_t piece) {
    return verdicts[piece] != PieceVerdict::plain && !sampled[piece];
  };
  if (std::ranges::any_of(std::views::iota(std::size_t{0}, verdicts.size()), unsampled_dense)) {
    // Paired again in order with the other dense pieces, so that each
    // sample meets the one just before it of the same stretch, not only
    // the last one the first pass saw (a file compressed three times).
    stretches.emplace(content, kCopiedStretch);
    pairs.clear();
    auto tested = tested_samples.begin();
    for (std::size_t piece = 0; piece < verdicts.size(); ++piece) {
      const std::size_t at = piece * kTestedPiece;
      const std::size_t end = std::min(content.size(), at + kTestedPiece);
      if (unsampled_dense(piece)) {
        const Scan scan = scanned<false>(content, at, end, samples, slots);
        pair_samples(*stretches, std::span(samples).first(scan.samples), pairs);
      } else {
        const auto from = tested;
        while (tested != tested_samples.end() && *tested < end) ++tested;
        pair_samples(*stretches, std::span(from, tested), pairs);
      }
    }
  }
  *copies = found_copies(content, pairs, verdicts);
  return verdicts;
}

}  // namespace tarvelix::archive
