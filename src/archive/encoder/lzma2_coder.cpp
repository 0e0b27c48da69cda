#include "archive/encoder/lzma2_coder.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/encoder/coding_runs.h"
#include "archive/encoder/piece_verdicts.h"
#include "platform/large_tables.h"

namespace tarvelix::archive {
namespace {

// Level 5: the match length and search depth of 7z's own default level (32), at
// under half the time of level 6 on text for about 12% more bytes; with 7z's
// 16 MiB dictionary in place of the level's 8 MiB, half a percent smaller.
constexpr std::uint32_t kPreset = 5;
constexpr std::uint32_t kDictionary = 16 << 20;
// A large file is cut into blocks of two dictionaries, coded on threads of
// their own: a block's first part finds fewer matches than a single coder
// would, as the block before is not in its coder's dictionary, and longer
// blocks make fewer such parts.
constexpr std::size_t kBlock = 2 * std::size_t{kDictionary};
// A thorough run goes on from the dictionary the decoder holds, of which
// liblzma is given the end as its preset: loading costs about as much time
// as coding as much (on text, loading all of 16 MiB took 2.3x the time of
// coding a 16 MiB block from an empty dictionary, for a block 2.2% smaller;
// its last 2 MiB, 1.2x for 1% smaller). So a run is given four times as
// much as it codes, within these bounds: a zip's directory after its last
// member reaches the members' own headers, for little more time.
constexpr std::size_t kPresetPerByte = 4;
constexpr std::size_t kLeastPreset = 1 << 16;
constexpr std::size_t kMostPreset = 2 << 20;
constexpr std::uint32_t kSmallestDictionary = 1 << 12;
constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kOutputStep = 1 << 16;
// Programs under the x86 filter: a shorter match taken as it is and a
// shallower search, as the tree of a program's code is deep. On 63 programs
// (45 MB) 12% less time for 0.65% more bytes.
constexpr std::uint32_t kProgramNiceLength = 24;
constexpr std::uint32_t kProgramSearchDepth = 16;

// liblzma's match finder reads its hash and tree at random, all over the
// dictionary: in large pages it codes programs about a tenth faster.
void* allocate_table(void*, std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return platform::allocate_table(count * size);
}
void release_table(void*, void* table) { platform::release_table(table); }
const lzma_allocator kTableAllocator{allocate_table, release_table, nullptr};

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

// The smallest power of two that holds what the block can reach, at most `largest`.
std::uint32_t dictionary_for(std::uint64_t size, std::size_t largest) {
  std::uint32_t dictionary = kSmallestDictionary;
  while (dictionary < largest && dictionary < size) dictionary <<= 1;
  return dictionary;
}

// The preset with that dictionary, at most the preset's.
lzma_options_lzma options_for(std::uint64_t size) {
  lzma_options_lzma options = preset_options();
  options.dict_size = dictionary_for(size, options.dict_size);
  return options;
}

std::expected<std::uint8_t, platform::WindowsError> properties_byte(const lzma_options_lzma& options) {
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, const_cast<lzma_options_lzma*>(&options)},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties = 0;
  if (const auto result = lzma_properties_encode(filters, &properties); result != LZMA_OK) {
    return std::unexpected(coder_error(result));
  }
  return properties;
}

// The last `size` bytes of `before` and `ahead` put end to end, or all of them.
std::string dictionary_end(std::string_view before, std::string_view ahead, std::size_t size) {
  std::string end;
  if (size > ahead.size()) {
    const std::size_t from_before = std::min(before.size(), size - ahead.size());
    end = before.substr(before.size() - from_before);
  }
  end += ahead.substr(ahead.size() - std::min(ahead.size(), size));
  return end;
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
  const std::uint64_t reachable = before.size() + content.size();
  const lzma_options_lzma block_options = options_for(reachable);
  CodedBlock coded;
  if (x86) {
    auto properties = properties_byte(block_options);
    if (!properties) return std::unexpected(properties.error());
    coded.properties = *properties;
    lzma_options_lzma program_options = block_options;
    program_options.nice_len = kProgramNiceLength;
    program_options.depth = kProgramSearchDepth;
    auto whole = code_run(program_options, {}, content, last, true, stop);
    if (!whole) return std::unexpected(whole.error());
    coded.bytes = std::move(*whole);
    return coded;
  }
  std::vector<Copy> copies;
  const auto verdicts = tested_pieces(content, &copies);
  const auto runs = coding_runs(verdicts, content);
  // The quick coder reaches across the whole block: the dictionary the
  // stream declares is as large as that where it codes.
  const bool quick = std::ranges::any_of(runs, &CodingRun::quick);
  lzma_options_lzma declared = block_options;
  if (quick) declared.dict_size = dictionary_for(reachable, kBlock);
  auto properties = properties_byte(declared);
  if (!properties) return std::unexpected(properties.error());
  coded.properties = *properties;
  if (quick) quick_.start_block({before, content, declared.dict_size, verdicts, copies});
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const CodingRun& run = runs[i];
    const std::string_view part = content.substr(run.begin, run.end - run.begin);
    const bool keeps_end = last && i + 1 == runs.size();
    if (run.quick) {
      if (auto quick_coded = quick_.code(run.begin, run.end, coded.bytes, stop); !quick_coded) {
        return std::unexpected(quick_coded.error());
      }
      if (keeps_end) coded.bytes.push_back('\0');
      continue;
    }
    // No run starts a new dictionary, so that a later quick run reaches
    // what this one codes and what came before it.
    const std::string preset = dictionary_end(before, content.substr(0, run.begin),
                                              std::clamp(kPresetPerByte * part.size(), kLeastPreset, kMostPreset));
    const lzma_options_lzma options = run.begin == 0 ? block_options : options_for(preset.size() + part.size());
    auto part_coded = code_run(options, preset, part, keeps_end, false, stop);
    if (!part_coded) return std::unexpected(part_coded.error());
    coded.bytes += *part_coded;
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
  stream_.allocator = &kTableAllocator;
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
