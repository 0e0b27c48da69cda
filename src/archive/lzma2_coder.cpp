#include "archive/lzma2_coder.h"

#include <algorithm>
#include <vector>

#include "archive/incompressible.h"

namespace tarvelix::archive {
namespace {

// Level 5: the match length and search depth of 7z's own default level (32), at
// under half the time of level 6 on text for about 12% more bytes; with 7z's
// 16 MiB dictionary in place of the level's 8 MiB, half a percent smaller.
constexpr std::uint32_t kPreset = 5;
constexpr std::uint32_t kDictionary = 16 << 20;
// A large file is cut into blocks of two dictionaries, coded on threads of
// their own: a block's first part finds fewer matches than a single coder
// would, as the block before is not in its dictionary, and longer blocks make
// fewer such parts. Of the block before, the sixteenth at its end is loaded as
// the dictionary: loading costs about as much time as coding as much (on
// text, loading all of 16 MiB took 2.3x the time of coding a 16 MiB block
// from an empty dictionary, for a block 2.2% smaller; its last 2 MiB, 1.2x
// for 1% smaller).
constexpr std::size_t kBlock = 2 * std::size_t{kDictionary};
constexpr std::size_t kPreloadedPart = 16;
constexpr std::uint32_t kSmallestDictionary = 1 << 12;
constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kOutputStep = 1 << 16;
// Stored data followed by more to code costs a new dictionary there (the
// text after it cannot reach back past it), worth it only for a long run.
constexpr std::size_t kShortestStoredRun = 16 * kTestedPiece;
constexpr std::uint8_t kStoredWithReset = 0x01;
constexpr std::uint8_t kStored = 0x02;

// A stretch of a block coded one way: stored as it is, or coded.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool stored = false;
  std::size_t pieces = 0;
  std::size_t dense_pieces = 0;

  bool mostly_dense() const { return pieces > 0 && 2 * dense_pieces >= pieces; }
};

// The block's pieces grouped by the test's verdict; a short stored run
// with data before it and more to code after it is coded too.
std::vector<Run> content_runs(std::string_view content, bool stream_start) {
  const auto verdicts = tested_pieces(content);
  std::vector<Run> runs;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::size_t begin = i * kTestedPiece;
    const std::size_t end = std::min(content.size(), begin + kTestedPiece);
    if (runs.empty() || runs.back().stored != verdicts[i].stored) runs.push_back({begin, begin, verdicts[i].stored});
    runs.back().end = end;
    ++runs.back().pieces;
    runs.back().dense_pieces += verdicts[i].dense;
  }
  std::vector<Run> kept;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Run run = runs[i];
    const bool starts_stream = stream_start && run.begin == 0;
    if (run.stored && i + 1 < runs.size() && !starts_stream && run.end - run.begin < kShortestStoredRun) {
      run.stored = false;
    }
    if (!kept.empty() && !kept.back().stored && !run.stored) {
      kept.back().end = run.end;
      kept.back().pieces += run.pieces;
      kept.back().dense_pieces += run.dense_pieces;
    } else {
      kept.push_back(run);
    }
  }
  if (kept.empty()) kept.push_back({0, 0, false});
  return kept;
}

// LZMA2's uncompressed chunks: a control byte, the size less one (big
// endian) and the bytes.
void append_stored(std::string& out, std::string_view data, bool dictionary_reset) {
  for (std::size_t at = 0; at < data.size(); at += kTestedPiece) {
    const std::string_view chunk = data.substr(at, kTestedPiece);
    const std::size_t size_less_one = chunk.size() - 1;
    out.push_back(static_cast<char>(dictionary_reset && at == 0 ? kStoredWithReset : kStored));
    out.push_back(static_cast<char>(size_less_one >> 8));
    out.push_back(static_cast<char>(size_less_one & 0xFF));
    out += chunk;
  }
}

platform::WindowsError coder_error(lzma_ret result) {
  return result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR ? platform::windows_errors::not_enough_memory
                                                                   : platform::windows_errors::invalid_data;
}

lzma_options_lzma preset_options() {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, kPreset);
  options.dict_size = kDictionary;
  return options;
}

// For dense data: a hash chain looked at a few times a position in place of
// the binary tree, 5% less time on wheels and PNG images for sizes within
// 0.1%. Taking every match at once would save 10% more and cost 0.1-0.4%,
// too much on wheels, which LZMA shrinks by about 1% only.
lzma_options_lzma quick(lzma_options_lzma options) {
  options.mf = LZMA_MF_HC4;
  options.nice_len = 64;
  options.depth = 4;
  return options;
}

// The preset's dictionary, or the smallest power of two that holds what the
// block can reach.
lzma_options_lzma options_for(std::uint64_t size) {
  lzma_options_lzma options = preset_options();
  std::uint32_t dictionary = kSmallestDictionary;
  while (dictionary < options.dict_size && dictionary < size) dictionary <<= 1;
  options.dict_size = dictionary;
  return options;
}

}  // namespace

std::size_t default_block_size() { return kBlock; }

std::uint64_t coder_memory() {
  lzma_options_lzma options = preset_options();
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

Lzma2Coder::~Lzma2Coder() { lzma_end(&stream_); }

std::expected<CodedBlock, platform::WindowsError> Lzma2Coder::code(std::string_view before, std::string_view content,
                                                                   bool last, bool x86, const std::atomic<bool>& stop) {
  lzma_options_lzma block_options = options_for(before.size() + content.size());
  CodedBlock coded;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &block_options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (const auto result = lzma_properties_encode(filters, &coded.properties); result != LZMA_OK) {
    return std::unexpected(coder_error(result));
  }
  const bool stream_start = before.empty();
  if (x86) {
    auto whole = code_run(block_options, {}, content, last, true, stop);
    if (!whole) return std::unexpected(whole.error());
    coded.bytes = std::move(*whole);
    return coded;
  }
  const auto runs = content_runs(content, stream_start);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const std::string_view part = content.substr(run.begin, run.end - run.begin);
    const bool keeps_end = last && i + 1 == runs.size();
    if (run.stored) {
      append_stored(coded.bytes, part, stream_start && run.begin == 0);
      if (keeps_end) coded.bytes.push_back('\0');
      continue;
    }
    // After stored data the dictionary starts anew, as loading what the
    // match finder could not use costs as much as coding it. The first run
    // goes on from the block before, unless that ended in stored data.
    std::string_view preset;
    const lzma_options_lzma reach = run.begin == 0 ? block_options : options_for(part.size());
    const lzma_options_lzma options = run.mostly_dense() ? quick(reach) : reach;
    if (run.begin == 0) {
      const std::string_view tail = before.substr(before.size() - before.size() / kPreloadedPart);
      if (!looks_incompressible(before.substr(before.size() - std::min(before.size(), kTestedPiece)))) preset = tail;
    }
    auto part_coded = code_run(options, preset, part, keeps_end, false, stop);
    if (!part_coded) return std::unexpected(part_coded.error());
    if (coded.bytes.empty()) {
      coded.bytes = std::move(*part_coded);
    } else {
      coded.bytes += *part_coded;
    }
  }
  return coded;
}

std::expected<std::string, platform::WindowsError> Lzma2Coder::code_run(lzma_options_lzma options,
                                                                        std::string_view preset,
                                                                        std::string_view content, bool keeps_end,
                                                                        bool x86, const std::atomic<bool>& stop) {
  options.preset_dict = reinterpret_cast<const std::uint8_t*>(preset.data());
  options.preset_dict_size = static_cast<std::uint32_t>(preset.size());
  const lzma_filter lzma2 = {LZMA_FILTER_LZMA2, &options};
  const lzma_filter end = {LZMA_VLI_UNKNOWN, nullptr};
  const lzma_filter plain[] = {lzma2, end};
  const lzma_filter filtered[] = {{LZMA_FILTER_X86, nullptr}, lzma2, end};
  if (const auto result = lzma_raw_encoder(&stream_, x86 ? filtered : plain); result != LZMA_OK) {
    return std::unexpected(coder_error(result));
  }
  std::string bytes;
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  std::size_t fed = 0;
  std::size_t used = 0;
  stream_.avail_in = 0;
  while (true) {
    if (stream_.avail_in == 0 && fed < content.size()) {
      if (stop.load(std::memory_order_relaxed)) return std::unexpected(platform::windows_errors::operation_aborted);
      stream_.next_in = data + fed;
      stream_.avail_in = std::min(kPiece, content.size() - fed);
      fed += stream_.avail_in;
    }
    if (used == bytes.size()) bytes.resize(std::max(kOutputStep, 2 * bytes.size()));
    stream_.next_out = reinterpret_cast<std::uint8_t*>(bytes.data()) + used;
    stream_.avail_out = bytes.size() - used;
    const bool finishing = stream_.avail_in == 0 && fed == content.size();
    const auto result = lzma_code(&stream_, finishing ? LZMA_FINISH : LZMA_RUN);
    used = bytes.size() - stream_.avail_out;
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) return std::unexpected(coder_error(result));
  }
  // The end mark is the single control byte 0; what comes after this run goes on the stream.
  bytes.resize(keeps_end ? used : used - 1);
  return bytes;
}

}  // namespace tarvelix::archive
