#pragma once
// Long stretches that come back within a block, found without searching
// it: positions are sampled by their own four bytes (about one in 256 of
// even data), so that the same bytes are sampled wherever they occur, and
// two samples of the same eight bytes start copies of one stretch where the
// long stretches from there are the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/encoder/hashing.h"

namespace tarvelix::archive {

// A stretch this long found twice is copied, not a sequence common to
// unrelated bytes (instructions that open a function, a zip's header with
// its file's name).
inline constexpr std::size_t kLongStretch = 1024;

// Whether a position is sampled, by the 16-bit hash of its four bytes.
inline bool is_sample(std::uint32_t hash16) { return hash16 < 256; }
inline std::uint32_t hash16(std::uint32_t four) { return hash32(four) >> 16; }

// A stretch of a block that repeats the bytes `distance` before it.
struct Copy {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint32_t distance = 0;
  bool operator==(const Copy&) const = default;
};

// The copy at `later` of the bytes at `first`, stretched back to no
// further than `from` and on as far as it repeats them.
Copy whole_copy(std::string_view content, std::size_t first, std::size_t later, std::size_t from);

class SampledStretches {
 public:
  // Samples start the same stretch where `least` bytes from them are the same.
  SampledStretches(std::string_view content, std::size_t least);

  // The sample last seen that starts the same long stretch as the sample
  // `at`, which takes its place; nullopt where there is none, or where the
  // content ends within a long stretch of `at`.
  std::optional<std::size_t> same_stretch(std::size_t at);
  // Asks the processor for the slot of the sample `at` ahead of its turn:
  // the table is larger than its nearer caches.
  void prefetch(std::size_t at) const;

 private:
  std::string_view content_;
  std::size_t least_ = 0;
  unsigned bits_ = 0;
  // The position last sampled with each slot's eight bytes, one more than
  // it (0: none), and more bits of their hash, so that the content is read
  // only for the same bytes: about one slot a sample.
  struct Seen {
    std::uint32_t position = 0;
    std::uint32_t check = 0;
  };
  std::size_t slot_of(std::uint64_t hash) const { return hash >> (64 - bits_); }

  std::vector<Seen> last_seen_;
};

}  // namespace tarvelix::archive
