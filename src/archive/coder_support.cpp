/*
 * Answers two kinds of question about a folder: whether libarchive can decode it, and how a
 * message names it. The first matches the folder's coders against two tables, one of methods that
 * stand alone and one of filter and coder pairs, and BCJ2 folders by their shape. The second lists
 * a simple chain in order and walks any other folder from its main output back through its
 * bindings. Bindings number streams across the whole folder, so helpers translate between those
 * numbers and coder indexes.
 */
#include "archive/coder_support.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/folder_chain.h"
#include "archive/method_ids.h"
#include "core/digest.h"

namespace tarvelix::archive {
namespace {

// The names 7-Zip gives the methods, for the texts.
constexpr std::pair<std::string_view, std::string_view> kNames[] = {
    {method::copy, "Copy"},       {method::delta, "Delta"},         {method::lzma, "LZMA"},
    {method::lzma2, "LZMA2"},     {method::ppmd, "PPMD"},           {method::bzip2, "BZip2"},
    {method::deflate, "Deflate"}, {method::deflate64, "Deflate64"}, {method::bcj, "BCJ"},
    {method::bcj2, "BCJ2"},       {method::powerpc, "PPC"},         {method::ia64, "IA64"},
    {method::arm, "ARM"},         {method::arm_thumb, "ARMT"},      {method::sparc, "SPARC"},
    {method::arm64, "ARM64"},     {method::riscv, "RISCV"},         {method::swap2, "Swap2"},
    {method::swap4, "Swap4"},     {method::zstd, "ZSTD"},           {method::aes, "7zAES"},
};

// What libarchive decodes alone, and the filters it pairs with each at
// unpacked sizes of a multiple of `alignment`, on some content only where
// `on_trial`.
constexpr std::string_view kAlone[] = {method::copy, method::lzma,  method::lzma2,
                                       method::ppmd, method::bzip2, method::deflate};
struct Pair {
  std::string_view filter;
  std::string_view coder;
  std::uint64_t alignment = 1;
  bool on_trial = false;
};
// The first row that matches both methods decides the alignment and the trial, so a pair belongs
// here once.
constexpr Pair kPairs[] = {
    {method::bcj, method::copy},      {method::bcj, method::bzip2},         {method::bcj, method::deflate},
    {method::bcj, method::lzma},      {method::delta, method::lzma},        {method::bcj, method::lzma2},
    {method::delta, method::lzma2},   {method::powerpc, method::lzma2},     {method::ia64, method::lzma2},
    {method::arm, method::lzma2},     {method::arm_thumb, method::lzma2},   {method::sparc, method::lzma2},
    {method::arm, method::lzma, 4},   {method::powerpc, method::lzma, 4},   {method::sparc, method::lzma, 4},
    {method::ia64, method::lzma, 16}, {method::bcj, method::ppmd, 1, true},
};

bool alone(std::string_view method) { return std::ranges::find(kAlone, method) != std::end(kAlone); }

// BCJ2's four inputs, its main one fed by a coder, the others by packed
// streams or each by a coder of its own.
bool is_bcj2_folder(const Folder& folder) {
  const auto is_bcj2 = [](const Coder& c) {
    return c.method_id == method::bcj2 && c.in_streams == 4 && c.out_streams == 1;
  };
  const std::size_t coders = folder.coders.size();
  // Two coders are BCJ2 and the one on its main input, four are BCJ2 with a coder on each input;
  // three fit neither form.
  return (coders == 2 || coders == 4) && std::ranges::count_if(folder.coders, is_bcj2) == 1 &&
         std::ranges::all_of(folder.coders, [&](const Coder& c) {
           return is_bcj2(c) || (c.in_streams == 1 && c.out_streams == 1 && alone(c.method_id));
         });
}

std::string hex_of(std::string_view bytes) {
  return core::to_hex_upper({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The coder whose outputs hold `out`, and the first input of a coder,
// counting the streams across the folder.
std::size_t coder_of_output(const Folder& folder, std::uint64_t out) {
  std::size_t coder = 0;
  for (std::uint64_t first = 0; coder < folder.coders.size(); ++coder) {
    first += folder.coders[coder].out_streams;
    // `first` already includes this coder's outputs: with one output each, output 1 fails 1 < 1,
    // then passes 1 < 2 and gives coder 1. An output past the last gives the number of coders,
    // which described_from checks for.
    if (out < first) break;
  }
  return coder;
}

std::uint64_t first_input(const Folder& folder, std::size_t coder) {
  std::uint64_t first = 0;
  // The coders before it take the lower numbers: behind a BCJ2 coder of four inputs, coder 1
  // starts at input 4.
  for (std::size_t i = 0; i < coder; ++i) first += folder.coders[i].in_streams;
  return first;
}

// `coder` and what feeds its inputs, telling at most `budget` coders more (a
// forged folder may bind its streams in a circle).
std::string described_from(const Folder& folder, std::size_t coder, std::size_t& budget) {
  if (coder >= folder.coders.size()) return "a coder it does not have";
  const Coder& at = folder.coders[coder];
  std::vector<std::string> inputs;  // the coders' that feed it
  std::uint64_t packed = 0;
  const std::uint64_t first = first_input(folder, coder);
  for (std::uint64_t in = first; in < first + at.in_streams; ++in) {
    // A binding holds an input and the output that feeds it; an input found in none reads a packed
    // stream.
    const auto bound = std::ranges::find(folder.bindings, in, &std::pair<std::uint64_t, std::uint64_t>::first);
    if (bound == folder.bindings.end()) {
      ++packed;
    } else {
      // The budget is shared by reference between all branches, so it bounds the whole walk and
      // not just its depth: two coders bound in a circle with a budget of 2 give three
      // descriptions and then "...".
      inputs.push_back(budget == 0 ? "..." : described_from(folder, coder_of_output(folder, bound->second), --budget));
    }
  }
  // For a coder of one input, a packed stream is the plain end of the chain and goes unsaid.
  if (at.in_streams > 1 && packed > 0) {
    inputs.push_back(packed == 1 ? "a packed stream" : std::to_string(packed) + " packed streams");
  }
  std::string text = described(at.method_id);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Three inputs read " over A, B and C"; a single one gets only " over ".
    text += (i == 0 ? " over " : i + 1 == inputs.size() ? " and " : ", ") + inputs[i];
  }
  return text;
}

// The folder's filter and coder where it is a pairing libarchive decodes.
const Pair* pair_of(const Folder& folder) {
  const auto chain = simple_chain(folder);
  if (!chain || chain->size() != 2) return nullptr;
  // The chain runs from the output side, so position 0 is the filter and position 1 the coder
  // under it.
  const auto method = [&](std::size_t i) -> std::string_view { return folder.coders[(*chain)[i]].method_id; };
  const auto* pair =
      std::ranges::find_if(kPairs, [&](const Pair& p) { return p.filter == method(0) && p.coder == method(1); });
  return pair == std::end(kPairs) ? nullptr : pair;
}

}  // namespace

// A known method does not make each folder with it decodable: Delta counts through its LZMA and
// LZMA2 pairs, yet Delta over PPMd has no row.
bool libarchive_knows(std::string_view method_id) {
  return alone(method_id) || method_id == method::bcj2 ||
         std::ranges::any_of(kPairs, [&](const Pair& pair) { return pair.filter == method_id; });
}

std::optional<std::uint64_t> libarchive_alignment(const Folder& folder) {
  if (is_bcj2_folder(folder)) return 1;
  const auto chain = simple_chain(folder);
  if (chain && chain->size() == 1 && alone(folder.coders[(*chain)[0]].method_id)) return 1;
  const Pair* pair = pair_of(folder);
  if (pair == nullptr) return std::nullopt;
  return pair->alignment;
}

bool libarchive_decodes(const Folder& folder) {
  const auto alignment = libarchive_alignment(folder);
  // ARM over LZMA at 10 bytes fails, as 10 % 4 is 2, while an unpacked size of 0 passes at any
  // alignment.
  return alignment && folder.unpacked_size % *alignment == 0;
}

// BCJ over PPMd passes libarchive_decodes too, its alignment being 1, so only this tells a caller
// that its content may still fail.
bool libarchive_decodes_on_trial(const Folder& folder) {
  const Pair* pair = pair_of(folder);
  return pair != nullptr && pair->on_trial;
}

std::string described(std::string_view method_id) {
  const auto* named = std::ranges::find(kNames, method_id, &std::pair<std::string_view, std::string_view>::first);
  if (named == std::end(kNames)) return hex_of(method_id);
  return std::string(named->second) + " (" + hex_of(method_id) + ")";
}

std::string described(const Folder& folder) {
  if (const auto chain = simple_chain(folder)) {
    std::string text;
    for (const std::size_t i : *chain) text += (text.empty() ? "" : " over ") + described(folder.coders[i].method_id);
    return text;
  }
  // One step per coder is enough to tell a folder in full where no streams run in a circle and
  // each output feeds one input.
  std::size_t budget = folder.coders.size();
  return described_from(folder, coder_of_output(folder, folder.main_output), budget);
}

}  // namespace tarvelix::archive
