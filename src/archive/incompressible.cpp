#include "archive/incompressible.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvelix::archive {
namespace {

// Measured on 64 KiB pieces coded alone at the writer's level: random data,
// JPEG photos and gzip files, all coded to 1.000 of their size, have at
// least 7.97 bits a byte and at most 0.2% of their positions starting a
// four-byte string seen before in the piece; pieces that coded to 0.99 or
// less (PNG images, JPEG diagrams, wheels, executables, text) had at least
// 1.1% or much less spread.
constexpr double kLeastBitsPerByte = 7.95;
constexpr double kMostRepeatedShare = 1.0 / 256;
// Shorter pieces say too little; they are coded.
constexpr std::size_t kShortestTested = 4096;
constexpr unsigned kSlotBits = 16;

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

}  // namespace

bool looks_incompressible(std::string_view piece) {
  if (piece.size() < kShortestTested) return false;
  return bits_per_byte(piece) >= kLeastBitsPerByte && repeated_share(piece) <= kMostRepeatedShare;
}

std::vector<bool> incompressible_pieces(std::string_view content) {
  std::vector<bool> verdicts;
  for (std::size_t at = 0; at < content.size(); at += kTestedPiece) {
    verdicts.push_back(looks_incompressible(content.substr(at, kTestedPiece)));
  }
  return verdicts;
}

}  // namespace tarvelix::archive
