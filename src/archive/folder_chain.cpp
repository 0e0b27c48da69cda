#include "archive/folder_chain.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace tarvelix::archive {
namespace {

constexpr std::string_view kAes{"\x06\xF1\x07\x01", 4};
constexpr std::string_view kCopy{"\x00", 1};

// 7z method ids and the liblzma filter of each.
const std::pair<std::string_view, lzma_vli> kFilters[] = {
    {{"\x03\x01\x01", 3}, LZMA_FILTER_LZMA1},
    {"\x21", LZMA_FILTER_LZMA2},
    {"\x03", LZMA_FILTER_DELTA},
    {{"\x03\x03\x01\x03", 4}, LZMA_FILTER_X86},
    {{"\x03\x03\x02\x05", 4}, LZMA_FILTER_POWERPC},
    {{"\x03\x03\x04\x01", 4}, LZMA_FILTER_IA64},
    {{"\x03\x03\x05\x01", 4}, LZMA_FILTER_ARM},
    {{"\x03\x03\x07\x01", 4}, LZMA_FILTER_ARMTHUMB},
    {{"\x03\x03\x08\x05", 4}, LZMA_FILTER_SPARC},
    {"\x0A", LZMA_FILTER_ARM64},
};

std::optional<lzma_vli> filter_of(std::string_view method_id) {
  for (const auto& [id, filter] : kFilters) {
    if (id == method_id) return filter;
  }
  return std::nullopt;
}

bool is_lzma(lzma_vli id) { return id == LZMA_FILTER_LZMA1 || id == LZMA_FILTER_LZMA2; }

}  // namespace

std::optional<FolderChain> chain_of(const Folder& folder) {
  // Simple coders only, so coder i reads input i and gives output i.
  const bool simple =
      std::ranges::all_of(folder.coders, [](const Coder& c) { return c.in_streams == 1 && c.out_streams == 1; });
  if (!simple || folder.packed_inputs.size() != 1) return std::nullopt;
  const std::size_t coders = folder.coders.size();
  // The output that feeds each coder's input, if one does.
  std::vector<std::optional<std::size_t>> fed_by(coders);
  for (const auto& [in, out] : folder.bindings) fed_by[in] = out;
  // Start at the output nothing binds and follow each coder's input to the
  // coder whose output feeds it, until the packed stream.
  std::optional<std::size_t> at = folder.main_output;
  FolderChain chain;
  for (std::size_t steps = 0; at && steps < coders; ++steps) {
    const Coder& coder = folder.coders[*at];
    if (coder.method_id != kCopy) {
      const auto filter = filter_of(coder.method_id);
      if (!filter) return std::nullopt;
      chain.filters.push_back({*filter, coder.properties, folder.output_sizes[*at]});
    }
    if (folder.packed_inputs[0] == *at) {
      // liblzma takes at most four filters, LZMA or LZMA2 last and only there.
      const auto& filters = chain.filters;
      if (filters.size() > LZMA_FILTERS_MAX) return std::nullopt;
      if (!filters.empty() && !is_lzma(filters.back().id)) return std::nullopt;
      if (std::any_of(filters.begin(), filters.end() - (filters.empty() ? 0 : 1),
                      [](const ChainFilter& f) { return is_lzma(f.id); })) {
        return std::nullopt;
      }
      return chain;
    }
    at = fed_by[*at];
  }
  return std::nullopt;
}

bool is_encrypted(const Folder& folder) {
  return std::ranges::any_of(folder.coders, [](const Coder& c) { return c.method_id == kAes; });
}

}  // namespace tarvelix::archive
