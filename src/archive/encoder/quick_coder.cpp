#include "archive/encoder/quick_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "archive/encoder/hashing.h"

namespace tarvelix::archive {
namespace {

// Three bytes found further back cost about as much as they save.
constexpr std::size_t kThreeReach = std::size_t{1} << 12;
constexpr unsigned kMostNearBits = 16;
constexpr unsigned kNearWays = 4;
constexpr unsigned kThreeBits = 14;
constexpr unsigned kMostFarBits = 21;
// One position in 16 is sampled for the far table, by these bits of its hash.
constexpr unsigned kSampleShift = 32;
constexpr std::uint64_t kSampleMask = 15;
// Of those, one in 16 is sampled in the block before, where writing each
// sample into the table cost more than coding random data: a match found
// there is stretched back over the literals before it all the same. The
// same are looked up to tell whether a stored piece repeats the block
// before; a stretch this long found there is worth coding.
constexpr unsigned kHeldShift = 36;
constexpr std::size_t kRepeatedStretch = 1024;
constexpr std::size_t kLookedAtEnds = 8192;
// A match this long is taken without looking further.
constexpr unsigned kNiceLength = 64;
// Shorter matches are weighed against one at the next position.
constexpr unsigned kLazyBelow = 32;
// More than the bytes that one symbol can add to a chunk.
constexpr std::size_t kPackedMargin = 64;
constexpr std::size_t kStopCheckStep = kTestedPiece;

// How many of the first `limit` bytes at `a` and `b` are the same.
unsigned common_length(const char* a, const char* b, unsigned limit) {
  unsigned length = 0;
  while (length + 8 <= limit) {
    const std::uint64_t differ = load64(a + length) ^ load64(b + length);
    if (differ != 0) return length + static_cast<unsigned>(std::countr_zero(differ)) / 8;
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// Whether `far` is so much further back than `near` that a match there is
// worth one byte more than a match at `near`.
bool much_further(std::uint32_t near, std::uint32_t far) { return (far >> 7) > near; }

}  // namespace

bool QuickCoder::better(unsigned length, std::uint32_t distance, Found best) {
  if (length == best.length) return distance < best.distance;
  if (length == best.length + 1) return !much_further(best.distance, distance);
  if (length + 1 == best.length) return much_further(distance, best.distance);
  return length > best.length;
}

// Whether the match at the next position is better than `found` by more
// than the literal it costs.
bool QuickCoder::better_next(Found next, Found found) {
  return (next.length >= found.length && next.distance < found.distance) ||
         (next.length == found.length + 1 && !much_further(found.distance, next.distance)) ||
         next.length > found.length + 1 ||
         (next.length + 1 >= found.length && found.length >= 3 && much_further(next.distance, found.distance));
}

namespace {

// Where the piece after the one at `at` begins.
std::size_t next_piece(std::size_t at) { return (at / kTestedPiece + 1) * kTestedPiece; }

bool sampled(std::uint64_t hashed) { return ((hashed >> kSampleShift) & kSampleMask) == 0; }
bool sampled_held(std::uint64_t hashed) { return sampled(hashed) && ((hashed >> kHeldShift) & kSampleMask) == 0; }

}  // namespace

void QuickCoder::start_block(const QuickCoderBlock& block) {
  block_ = block;
  held_ = block.before.substr(block.before.size() - std::min<std::size_t>(block.before.size(), block.dictionary));
  far_bits_ = table_bits((held_.size() + block.block.size()) / 16, kMostFarBits);
  far_.assign(std::size_t{1} << far_bits_, 0);
  for (std::size_t at = 0; at + 8 <= held_.size(); ++at) {
    const std::uint64_t hashed = hash64(load64(held_.data() + at));
    if (sampled_held(hashed)) far_[far_slot(hashed)] = static_cast<std::uint32_t>(at);
  }
  sampled_ = 0;
}

// The block's positions in [from, to), as the coder samples them.
void QuickCoder::sample(std::size_t from, std::size_t to) {
  const char* data = block_.block.data();
  const std::size_t end = std::min(to, block_.block.size() < 8 ? 0 : block_.block.size() - 7);
  for (std::size_t at = from; at < end; ++at) {
    const std::uint64_t hashed = hash64(load64(data + at));
    if (sampled(hashed)) far_[far_slot(hashed)] = static_cast<std::uint32_t>(held_.size() + at);
  }
}

std::expected<void, platform::WindowsError> QuickCoder::code(std::size_t begin, std::size_t end, std::string& out,
                                                             const std::atomic<bool>& stop) {
  out_ = &out;
  run_size_ = end - begin;
  tables_ready_ = false;
  sample(sampled_, begin);
  symbols_.reset();
  rc_.restart();
  chunk_start_ = begin;
  next_reset_ = block_.before.empty() && begin == 0 ? ChunkReset::dictionary : ChunkReset::properties;
  // The piece test looks within the block alone: a stored piece that
  // repeats the block before is coded.
  storing_.clear();
  first_piece_ = begin / kTestedPiece;
  for (std::size_t at = begin; at < end; at = next_piece(at)) {
    const std::size_t piece_end = std::min(end, next_piece(at));
    storing_.push_back(block_.verdicts[at / kTestedPiece] == PieceVerdict::stored && !repeats_held(at, piece_end));
  }
  // No run starts a new dictionary: the decoder holds all of the block
  // before a copy, whichever coder coded what it repeats.
  std::size_t at = begin;
  for (const Copy& copy : block_.copies) {
    const std::size_t copy_begin = std::max(copy.begin, at);
    const std::size_t copy_end = std::min(copy.end, end);
    if (copy_begin >= copy_end || copy.distance > farthest(copy_begin)) continue;
    if (auto coded = code_pieces(at, copy_begin, stop); !coded) return coded;
    code_copy(copy_begin, copy_end, copy.distance);
    at = copy_end;
  }
  if (auto coded = code_pieces(at, end, stop); !coded) return coded;
  finish_chunk(end);
  sampled_ = end;
  return {};
}

std::expected<void, platform::WindowsError> QuickCoder::code_pieces(std::size_t begin, std::size_t end,
                                                                    const std::atomic<bool>& stop) {
  const auto stored = [this](std::size_t at) { return storing_[at / kTestedPiece - first_piece_]; };
  for (std::size_t at = begin; at < end;) {
    const bool storing = stored(at);
    std::size_t stretch_end = at;
    while (stretch_end < end && stored(stretch_end) == storing) {
      stretch_end = std::min(end, next_piece(stretch_end));
    }
    if (storing) {
      if (stop.load(std::memory_order_relaxed)) return std::unexpected(platform::windows_errors::operation_aborted);
      finish_chunk(at);
      store_unsearched(at, stretch_end);
      chunk_start_ = stretch_end;
    } else if (auto coded = code_searched(at, stretch_end, stop); !coded) {
      return coded;
    }
    at = stretch_end;
  }
  return {};
}

void QuickCoder::code_copy(std::size_t begin, std::size_t end, std::uint32_t distance) {
  std::size_t at = begin;
  while (end - at >= 2) {
    auto length = static_cast<unsigned>(std::min<std::size_t>(kLongestMatch, end - at));
    if (end - at - length == 1) --length;  // no match is a single byte
    make_room(at, length);
    symbols_.match(rc_, at, distance, length);
    at += length;
  }
  literals(at, end);
}

void QuickCoder::prepare_tables() {
  near_bits_ = table_bits(run_size_ / 2, kMostNearBits);
  near_.assign(std::size_t{kNearWays} << near_bits_, 0);
  three_.assign(std::size_t{1} << kThreeBits, 0);
  tables_ready_ = true;
}

std::expected<void, platform::WindowsError> QuickCoder::code_searched(std::size_t begin, std::size_t end,
                                                                      const std::atomic<bool>& stop) {
  // A run stored whole needs no tables: zeroing them would cost more than storing it.
  if (!tables_ready_) prepare_tables();
  const char* data = block_.block.data();
  std::size_t literals_from = begin;
  std::size_t next_stop_check = begin;
  std::size_t at = begin;
  while (at + 8 <= end) {
    if (at >= next_stop_check) {
      if (stop.load(std::memory_order_relaxed)) return std::unexpected(platform::windows_errors::operation_aborted);
      next_stop_check = at + kStopCheckStep;
    }
    Found found = find<true>(at, end);
    if (found.length == 0) {
      ++at;
      continue;
    }
    if (found.length < kLazyBelow && at + 9 <= end && !symbols_.repeats(found.distance) &&
        better_next(find<false>(at + 1, end), found)) {
      ++at;
      continue;
    }
    std::size_t start = at;
    while (start > literals_from && start + held_.size() > found.distance && found.length < kLongestMatch &&
           data[start - 1] == byte_back(start - 1, found.distance)) {
      --start;
      ++found.length;
    }
    literals(literals_from, start);
    make_room(start, found.length);
    symbols_.match(rc_, start, found.distance, found.length);
    at = start + found.length;
    literals_from = at;
  }
  literals(literals_from, end);
  return {};
}

// Whether a stretch at the start or the end of the piece is found in the
// block before: a file coming back covers whole pieces, and looking at all
// of each one cost as much as storing it.
bool QuickCoder::repeats_held(std::size_t begin, std::size_t end) const {
  if (held_.empty()) return false;
  const char* data = block_.block.data();
  const auto found_in = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at + kRepeatedStretch <= to; ++at) {
      const std::uint64_t hashed = hash64(load64(data + at));
      if (!sampled_held(hashed)) continue;
      const std::uint32_t far = far_[far_slot(hashed)];
      if (far + kRepeatedStretch <= held_.size() && std::memcmp(held_.data() + far, data + at, kRepeatedStretch) == 0) {
        return true;
      }
    }
    return false;
  };
  if (end - begin <= 2 * kLookedAtEnds) return found_in(begin, end);
  return found_in(begin, begin + kLookedAtEnds) || found_in(end - kLookedAtEnds, end);
}

// The longest distance a match at `at` may have.
std::uint64_t QuickCoder::farthest(std::size_t at) const {
  return std::min<std::uint64_t>(block_.dictionary - 1, held_.size() + at);
}

char QuickCoder::byte_back(std::size_t at, std::uint32_t distance) const {
  return distance <= at ? block_.block[at - distance] : held_[held_.size() + at - distance];
}

// How many of the bytes at `at` repeat those `distance` back, at most
// `limit`, the source in the block before or running on into this one.
unsigned QuickCoder::length_back(std::size_t at, std::uint32_t distance, unsigned limit) const {
  const char* here = block_.block.data() + at;
  if (distance <= at) return common_length(here, here - distance, limit);
  const std::size_t source = held_.size() + at - distance;
  const unsigned in_before = static_cast<unsigned>(std::min<std::size_t>(limit, held_.size() - source));
  const unsigned length = common_length(here, held_.data() + source, in_before);
  if (length < in_before) return length;
  return length + common_length(here + length, block_.block.data(), limit - length);
}

template <bool kRemember>
QuickCoder::Found QuickCoder::find(std::size_t at, std::size_t end) {
  const char* data = block_.block.data();
  const char* here = data + at;
  const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kLongestMatch, end - at));
  const std::uint64_t farthest_distance = farthest(at);

  Found repeat;
  for (unsigned i = 0; i < 4; ++i) {
    const std::uint32_t distance = symbols_.recent_distance(i);
    if (distance > farthest_distance || (distance <= at && load16(here) != load16(here - distance))) continue;
    const unsigned length = length_back(at, distance, limit);
    if (length > repeat.length) repeat = {distance, length};
  }
  if (repeat.length >= kNiceLength) return repeat;

  Found best;
  const auto weigh_distance = [&](std::uint32_t distance) {
    if (distance == 0 || distance > farthest_distance) return;
    const unsigned length = length_back(at, distance, limit);
    if (length >= 3 && better(length, distance, best)) best = {distance, length};
  };
  const auto weigh = [&](std::uint32_t candidate) {
    if (candidate < at) weigh_distance(static_cast<std::uint32_t>(at - candidate));
  };

  const std::uint32_t four = load32(here);
  std::uint32_t* ways = near_.data() + std::size_t{hash32(four) >> (32 - near_bits_)} * kNearWays;
  for (unsigned way = 0; way < kNearWays; ++way) {
    if (load32(data + ways[way]) == four) weigh(ways[way]);
  }
  if constexpr (kRemember) {
    std::memmove(ways + 1, ways, (kNearWays - 1) * sizeof *ways);
    ways[0] = static_cast<std::uint32_t>(at);
  }

  const std::uint32_t first_three = four & 0xFFFFFF;
  auto& three = three_[hash24(first_three) >> (32 - kThreeBits)];
  if (best.length == 0 && at - three < kThreeReach && (load32(data + three) & 0xFFFFFF) == first_three) weigh(three);
  if constexpr (kRemember) three = static_cast<std::uint32_t>(at);
  const std::uint64_t eight = load64(here);
  const std::uint64_t hashed = hash64(eight);
  if (sampled(hashed)) {
    auto& far = far_[far_slot(hashed)];
    const std::size_t held = held_.size();
    const char* source = far < held ? held_.data() + far : data + (far - held);
    const bool whole = far < held ? far + 8 <= held : far < held + at;
    if (whole && load64(source) == eight) weigh_distance(static_cast<std::uint32_t>(held + at - far));
    if constexpr (kRemember) far = static_cast<std::uint32_t>(held + at);
  }

  if (repeat.length >= 2 &&
      (repeat.length + 1 >= best.length || (repeat.length + 2 >= best.length && best.distance > (1u << 9)) ||
       (repeat.length + 3 >= best.length && best.distance > (1u << 15)))) {
    return repeat;
  }
  return best;
}

void QuickCoder::literals(std::size_t from, std::size_t to) {
  const char* data = block_.block.data();
  const auto byte_before = block_.before.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(block_.before.back());
  for (std::size_t at = from; at < to; ++at) {
    make_room(at, 1);
    const auto previous = at > 0 ? static_cast<std::uint8_t>(data[at - 1]) : byte_before;
    const auto matched = symbols_.after_match() ? static_cast<std::uint8_t>(byte_back(at, symbols_.recent_distance(0)))
                                                : std::uint8_t{0};
    symbols_.literal(rc_, at, previous, matched, static_cast<std::uint8_t>(data[at]));
  }
}

void QuickCoder::make_room(std::size_t at, unsigned length) {
  if (at - chunk_start_ + length > kLargestUnpackedChunk ||
      rc_.size_if_finished() + kPackedMargin > kLargestPackedChunk) {
    finish_chunk(at);
  }
}

void QuickCoder::finish_chunk(std::size_t end) {
  if (end == chunk_start_) return;
  const std::size_t unpacked = end - chunk_start_;
  const std::string& packed = rc_.finish();
  const std::size_t stored_size = unpacked + 3 * ((unpacked + kLargestStoredChunk - 1) / kLargestStoredChunk);
  if (packed.size() + 6 >= stored_size) {
    store(chunk_start_, end);
  } else {
    append_lzma_chunk(*out_, next_reset_, kLzmaProperties, unpacked, packed);
    next_reset_ = ChunkReset::nothing;
  }
  chunk_start_ = end;
  rc_.restart();
}

// The decoder keeps its state over stored chunks, which the coder's state
// may have gone past: the next LZMA chunk resets it.
void QuickCoder::store(std::size_t begin, std::size_t end) {
  store_unsearched(begin, end);
  symbols_.reset();
  next_reset_ = ChunkReset::properties;
}

// Bytes stored without being coded leave the coder's state as the
// decoder's: the next LZMA chunk goes on with it.
void QuickCoder::store_unsearched(std::size_t begin, std::size_t end) {
  append_stored(*out_, block_.block.substr(begin, end - begin), next_reset_ == ChunkReset::dictionary);
  if (next_reset_ == ChunkReset::dictionary) next_reset_ = ChunkReset::properties;
}

}  // namespace tarvelix::archive
