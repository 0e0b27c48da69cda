/*
 * Codes one run of a block into LZMA2 chunks, finding matches through hash tables and looking at
 * most one position ahead. code() splits the run into stored and searched stretches; in the
 * searched ones code_searched() turns what find() gives into literals and matches, which symbols_
 * codes through rc_. Before each symbol make_room() closes a chunk that might overflow, and
 * finish_chunk() appends it packed or stored. The open chunk begins at chunk_start_, and
 * next_reset_ holds what the next chunk has to reset, so both are kept in step with the chunks
 * written.
 */
#include "archive/dense_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarvelix::archive {
namespace {

// Three bytes found further back cost about as much as they save.
constexpr std::size_t kThreeReach = std::size_t{1} << 12;
constexpr unsigned kMostNearBits = 16;
constexpr unsigned kNearWays = 4;
constexpr unsigned kThreeBits = 14;
constexpr unsigned kMostFarBits = 21;
constexpr unsigned kLeastTableBits = 10;
// One position in 16 is sampled for the far table, by these bits of its hash.
constexpr unsigned kSampleShift = 32;
constexpr std::uint64_t kSampleMask = 15;
// A match this long is taken without looking further.
constexpr unsigned kNiceLength = 64;
// Shorter matches are weighed against one at the next position.
constexpr unsigned kLazyBelow = 32;
// More than the bytes that one symbol can add to a chunk.
constexpr std::size_t kPackedMargin = 64;
constexpr std::size_t kStopCheckStep = kTestedPiece;

std::uint16_t load16(const char* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t load32(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint64_t load64(const char* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// How many of the first `limit` bytes at `a` and `b` are the same.
unsigned common_length(const char* a, const char* b, unsigned limit) {
  unsigned length = 0;
  while (length + 8 <= limit) {
    const std::uint64_t differ = load64(a + length) ^ load64(b + length);
    // On a little-endian host the lowest set bit lies in the first byte that differs: at bit 17,
    // 17 / 8 gives 2 equal bytes.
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

bool DenseCoder::better(unsigned length, std::uint32_t distance, Found best) {
  if (length == best.length) return distance < best.distance;
  // Against 5 bytes at distance 100, 6 bytes win at distance 12,927 (>> 7 is 100) but lose at
  // 12,928 (101).
  if (length == best.length + 1) return !much_further(best.distance, distance);
  if (length + 1 == best.length) return much_further(distance, best.distance);
  return length > best.length;
}

// Whether the match at the next position is better than `found` by more
// than the literal it costs.
bool DenseCoder::better_next(Found next, Found found) {
  return (next.length >= found.length && next.distance < found.distance) ||
         (next.length == found.length + 1 && !much_further(found.distance, next.distance)) ||
         next.length > found.length + 1 ||
         (next.length + 1 >= found.length && found.length >= 3 && much_further(next.distance, found.distance));
}

namespace {

unsigned table_bits(std::size_t entries, unsigned most) {
  return std::clamp(static_cast<unsigned>(std::bit_width(entries)), kLeastTableBits, most);
}

}  // namespace

std::expected<void, platform::WindowsError> DenseCoder::code(const DenseRun& run, std::string& out,
                                                             const std::atomic<bool>& stop) {
  run_ = &run;
  out_ = &out;
  prepare_tables(run.end - run.begin);
  symbols_.reset();
  rc_.restart();
  chunk_start_ = run.begin;
  next_reset_ = run.stream_start ? ChunkReset::dictionary : ChunkReset::properties;
  const auto stored = [&run](std::size_t at) { return run.verdicts[at / kTestedPiece].stored; };
  for (std::size_t at = run.begin; at < run.end;) {
    const bool storing = stored(at);
    std::size_t end = at;
    while (end < run.end && stored(end) == storing) end = std::min(run.end, end + kTestedPiece);
    if (storing) {
      if (stop.load(std::memory_order_relaxed)) return std::unexpected(platform::windows_errors::operation_aborted);
      // The open chunk has to go out before the stored bytes to keep the stream in order;
      // chunk_start_ then moves past them, as store() leaves it alone.
      finish_chunk(at);
      store(at, end);
      chunk_start_ = end;
    } else if (auto coded = code_searched(at, end, stop); !coded) {
      return coded;
    }
    at = end;
  }
  finish_chunk(run.end);
  return {};
}

void DenseCoder::prepare_tables(std::size_t size) {
  // A run of 1 MiB asks for 20 bits here and is held to 16; its far table gets 17.
  near_bits_ = table_bits(size / 2, kMostNearBits);
  far_bits_ = table_bits(size / 16, kMostFarBits);
  // Zero serves both as an empty slot and as position 0. That needs no separate mark, because
  // find() compares the bytes at a candidate and rejects one that is not before the current
  // position.
  near_.assign(std::size_t{kNearWays} << near_bits_, 0);
  far_.assign(std::size_t{1} << far_bits_, 0);
  three_.assign(std::size_t{1} << kThreeBits, 0);
}

std::expected<void, platform::WindowsError> DenseCoder::code_searched(std::size_t begin, std::size_t end,
                                                                      const std::atomic<bool>& stop) {
  const char* data = run_->block.data();
  std::size_t literals_from = begin;
  std::size_t next_stop_check = begin;
  std::size_t at = begin;
  // find() loads eight bytes at its position, so the last seven at most are left to the closing
  // literals() call.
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
    // The look ahead does not enter its position in the tables, since the next round searches
    // there again and enters it then. It needs nine bytes from here, eight of them at the next
    // position.
    if (found.length < kLazyBelow && at + 9 <= end && !symbols_.repeats(found.distance) &&
        better_next(find<false>(at + 1, end), found)) {
      ++at;
      continue;
    }
    std::size_t start = at;
    // Stretching back stops at bytes already coded and where the source would fall before reach. A
    // match of 10 at 100 with three equal bytes before it becomes 13 at 97, still ending at 110.
    while (start > literals_from && start > run_->reach + found.distance && found.length < kLongestMatch &&
           data[start - 1] == data[start - 1 - found.distance]) {
      --start;
      ++found.length;
    }
    literals(literals_from, start);
    // Comes after the literals, which fill the chunk too. A chunk stored here resets symbols_, but
    // the match is kept as a distance and not as an index into the recent ones.
    make_room(start, found.length);
    symbols_.match(rc_, start, found.distance, found.length);
    at = start + found.length;
    literals_from = at;
  }
  literals(literals_from, end);
  return {};
}

std::size_t DenseCoder::lowest_source(std::size_t at) const {
  const std::size_t dictionary = run_->dictionary;
  // The furthest distance allowed is one less than the dictionary: with 65,536 at position 70,000
  // the lowest source is 4,465, unless reach is higher.
  return std::max(run_->reach, at >= dictionary ? at - dictionary + 1 : 0);
}

template <bool kRemember>
DenseCoder::Found DenseCoder::find(std::size_t at, std::size_t end) {
  const char* data = run_->block.data();
  const char* here = data + at;
  const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kLongestMatch, end - at));
  const std::size_t lowest = lowest_source(at);

  Found repeat;
  for (unsigned i = 0; i < 4; ++i) {
    const std::uint32_t distance = symbols_.recent_distance(i);
    // The range test comes first, so that no byte before the lowest source is read.
    if (at < lowest + distance || load16(here) != load16(here - distance)) continue;
    const unsigned length = common_length(here, here - distance, limit);
    if (length > repeat.length) repeat = {distance, length};
  }
  // This leaves before the tables are touched, so such a position is not entered even when
  // remembering.
  if (repeat.length >= kNiceLength) return repeat;

  Found best;
  const auto weigh = [&](std::uint32_t candidate) {
    if (candidate >= at || candidate < lowest) return;
    const unsigned length = common_length(here, data + candidate, limit);
    const auto distance = static_cast<std::uint32_t>(at - candidate);
    if (length >= 3 && better(length, distance, best)) {
      best = {distance, length};
    }
  };

  const std::uint32_t four = load32(here);
  std::uint32_t* ways = near_.data() + std::size_t{(four * 2654435761u) >> (32 - near_bits_)} * kNearWays;
  for (unsigned way = 0; way < kNearWays; ++way) {
    if (load32(data + ways[way]) == four) weigh(ways[way]);
  }
  if constexpr (kRemember) {
    // The slot is updated after it was searched, so a position does not meet itself; the oldest of
    // the four drops out. Positions are kept in 32 bits, which a block must fit.
    std::memmove(ways + 1, ways, (kNearWays - 1) * sizeof *ways);
    ways[0] = static_cast<std::uint32_t>(at);
  }

  const std::uint32_t first_three = four & 0xFFFFFF;
  auto& three = three_[(first_three * 506832829u) >> (32 - kThreeBits)];
  if (best.length == 0 && at - three < kThreeReach && (load32(data + three) & 0xFFFFFF) == first_three) weigh(three);
  if constexpr (kRemember) three = static_cast<std::uint32_t>(at);
  const std::uint64_t eight = load64(here);
  const std::uint64_t hashed = eight * 0x9E3779B97F4A7C15u;
  // The sampling bits lie below those that index the table (at most the top 21). If they
  // overlapped, sampled positions could reach only some of the slots.
  if (((hashed >> kSampleShift) & kSampleMask) == 0) {
    auto& far = far_[hashed >> (64 - far_bits_)];
    if (far < at && load64(data + far) == eight) weigh(far);
    if constexpr (kRemember) far = static_cast<std::uint32_t>(at);
  }

  // A repeated distance costs less to code than a new one, so it may be shorter: by one byte at
  // any distance, by two beyond 512, by three beyond 32,768. A repeat of 5 beats 7 bytes at
  // distance 600, but not at 400.
  if (repeat.length >= 2 &&
      (repeat.length + 1 >= best.length || (repeat.length + 2 >= best.length && best.distance > (1u << 9)) ||
       (repeat.length + 3 >= best.length && best.distance > (1u << 15)))) {
    return repeat;
  }
  return best;
}

void DenseCoder::literals(std::size_t from, std::size_t to) {
  const char* data = run_->block.data();
  for (std::size_t at = from; at < to; ++at) {
    // Has to precede the reads of symbols_ below, as closing a chunk may reset it.
    make_room(at, 1);
    const auto previous = at > 0 ? static_cast<std::uint8_t>(data[at - 1]) : run_->byte_before;
    const auto matched =
        symbols_.after_match() ? static_cast<std::uint8_t>(data[at - symbols_.recent_distance(0)]) : std::uint8_t{0};
    symbols_.literal(rc_, at, previous, matched, static_cast<std::uint8_t>(data[at]));
  }
}

void DenseCoder::make_room(std::size_t at, unsigned length) {
  // Tested before the symbol is coded, so a symbol is never split: if it might not fit, the chunk
  // ends at its first byte and it opens the next one.
  if (at - chunk_start_ + length > kLargestUnpackedChunk ||
      rc_.size_if_finished() + kPackedMargin > kLargestPackedChunk) {
    finish_chunk(at);
  }
}

void DenseCoder::finish_chunk(std::size_t end) {
  if (end == chunk_start_) return;
  const std::size_t unpacked = end - chunk_start_;
  const std::string& packed = rc_.finish();
  const std::size_t stored_size = unpacked + 3 * ((unpacked + kLargestStoredChunk - 1) / kLargestStoredChunk);
  // A packed chunk's header takes up to 6 bytes, a stored one's 3, and a tie is stored. If stored
  // chunks hold 65,536 bytes, 100,000 bytes take 100,006 stored, so 99,999 packed bytes are kept
  // and 100,000 are not.
  if (packed.size() + 6 >= stored_size) {
    store(chunk_start_, end);
  } else {
    append_lzma_chunk(*out_, next_reset_, kLzmaProperties, unpacked, packed);
    // The next chunk goes on with the same model; only the range coder starts anew.
    next_reset_ = ChunkReset::nothing;
  }
  chunk_start_ = end;
  rc_.restart();
}

// The decoder keeps its state over stored chunks, which the coder's state
// may have gone past: the next LZMA chunk resets it.
void DenseCoder::store(std::size_t begin, std::size_t end) {
  append_stored(*out_, run_->block.substr(begin, end - begin), next_reset_ == ChunkReset::dictionary);
  symbols_.reset();
  // Properties and not just the state, because a stream that opens with stored chunks has not
  // given the decoder any yet.
  next_reset_ = ChunkReset::properties;
}

}  // namespace tarvelix::archive
