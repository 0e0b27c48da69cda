#include "archive/incompressible.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <unordered_map>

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
constexpr unsigned kSlotBits = 16;
// Positions are sampled by their own eight bytes, about one in 256 of even
// data, so that the same bytes are sampled wherever they occur.
constexpr unsigned kSampleBits = 8;

// Bits a byte by the bytes' frequencies, with the Miller-Madow correction
// for the piece's finite size.
double bits_per_byte(std::string_view piece) {
  std::array<std::uint32_t, 256> counts{};
  for (const char c : piece) ++counts[static_cast<unsigned char>(c)];
  const double n = static_cast<double>(piece.size());
  double bits = 0;
  int seen = 0;
  for (const auto count : counts) {
    if (count == 0) continue;
    ++seen;
    const double p = count / n;
    bits -= p * std::log2(p);
  }
  return bits + (seen - 1) / (2 * n * std::log(2.0));
}

// The share of positions whose four bytes are the ones last seen in the
// same slot of a small table: a repeat within the piece, as a match finder
// would find it.
double repeated_share(std::string_view piece) {
  std::vector<std::uint32_t> slots(std::size_t{1} << kSlotBits, 0);
  std::size_t repeats = 0;
  for (std::size_t i = 0; i + 4 <= piece.size(); ++i) {
    std::uint32_t four;
    std::memcpy(&four, piece.data() + i, 4);
    auto& slot = slots[(four * 2654435761u) >> (32 - kSlotBits)];
    repeats += slot == four;
    slot = four;
  }
  return static_cast<double>(repeats) / static_cast<double>(piece.size());
}

// A stretch this long found twice is worth coding: LZMA codes its copy in a
// few bytes, where a header shared by two files (names in a zip) is not.
constexpr std::size_t kLongStretch = 1024;

// Clears the stored verdict of the pieces from the first to the last that
// holds a long stretch seen in another dense piece, one of the two stored:
// the copy of a compressed file coded earlier in the block, or stored twice.
// The coder's dictionary reaches the earlier one only if nothing between the
// two is stored (coding after stored data starts a new dictionary).
void code_recurring(std::string_view content, std::vector<PieceVerdict>& verdicts) {
  std::unordered_map<std::uint64_t, std::size_t> first_seen;
  std::vector<bool> recurs(verdicts.size(), false);
  for (std::size_t piece = 0; piece < verdicts.size(); ++piece) {
    if (!verdicts[piece].dense) continue;
    const std::size_t end = std::min(content.size(), (piece + 1) * kTestedPiece);
    for (std::size_t i = piece * kTestedPiece; i + 8 <= end; ++i) {
      std::uint64_t eight;
      std::memcpy(&eight, content.data() + i, 8);
      if ((eight * 0x9E3779B97F4A7C15u) >> (64 - kSampleBits) != 0) continue;
      const auto [seen, added] = first_seen.try_emplace(eight, i);
      if (added) continue;
      const std::size_t earlier = seen->second / kTestedPiece;
      if (earlier == piece || !(verdicts[piece].stored || verdicts[earlier].stored)) continue;
      if (content.size() - i >= kLongStretch &&
          content.compare(seen->second, kLongStretch, content, i, kLongStretch) == 0) {
        recurs[piece] = recurs[earlier] = true;
      }
    }
  }
  const auto first = std::ranges::find(recurs, true);
  if (first == recurs.end()) return;
  const auto last = std::ranges::find(recurs | std::views::reverse, true).base();
  for (auto i = first - recurs.begin(); i < last - recurs.begin(); ++i) verdicts[i].stored = false;
}

}  // namespace

std::vector<PieceVerdict> tested_pieces(std::string_view content) {
  std::vector<PieceVerdict> verdicts;
  bool any_stored = false;
  for (std::size_t at = 0; at < content.size(); at += kTestedPiece) {
    const std::string_view piece = content.substr(at, kTestedPiece);
    PieceVerdict verdict;
    if (piece.size() >= kShortestTested) {
      const double bits = bits_per_byte(piece);
      verdict.dense = bits >= kLeastDenseBitsPerByte;
      verdict.stored = bits >= kLeastBitsPerByte && repeated_share(piece) <= kMostRepeatedShare;
    }
    any_stored = any_stored || verdict.stored;
    verdicts.push_back(verdict);
  }
  if (any_stored) code_recurring(content, verdicts);
  return verdicts;
}

}  // namespace tarvelix::archive
