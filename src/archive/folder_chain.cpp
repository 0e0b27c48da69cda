#include "archive/folder_chain.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/method_ids.h"

namespace tarvelix::archive {
namespace {

// 7z method ids and the liblzma filter of each.
const std::pair<std::string_view, lzma_vli> kFilters[] = {
    {method::lzma, LZMA_FILTER_LZMA1},  {method::lzma2, LZMA_FILTER_LZMA2},        {method::delta, LZMA_FILTER_DELTA},
    {method::bcj, LZMA_FILTER_X86},     {method::powerpc, LZMA_FILTER_POWERPC},    {method::ia64, LZMA_FILTER_IA64},
    {method::arm, LZMA_FILTER_ARM},     {method::arm_thumb, LZMA_FILTER_ARMTHUMB}, {method::sparc, LZMA_FILTER_SPARC},
    {method::arm64, LZMA_FILTER_ARM64},
};

std::optional<lzma_vli> filter_of(std::string_view method_id) {
  for (const auto& [id, filter] : kFilters) {
    if (id == method_id) return filter;
  }
  return std::nullopt;
}

bool is_lzma(lzma_vli id) { return id == LZMA_FILTER_LZMA1 || id == LZMA_FILTER_LZMA2; }

}  // namespace

bool is_own_method(std::string_view method_id) { return method_id == method::copy || filter_of(method_id).has_value(); }

std::optional<std::vector<std::size_t>> simple_chain(const Folder& folder) {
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
  std::vector<std::size_t> chain;
  for (std::optional<std::size_t> at = folder.main_output; at && chain.size() < coders; at = fed_by[*at]) {
    chain.push_back(*at);
    if (folder.packed_inputs[0] == *at) return chain;
  }
  return std::nullopt;
}

std::optional<FolderChain> chain_of(const Folder& folder) {
  const auto coders = simple_chain(folder);
  if (!coders) return std::nullopt;
  FolderChain chain;
  for (const std::size_t at : *coders) {
    const Coder& coder = folder.coders[at];
    if (coder.method_id == method::copy) continue;
    const auto filter = filter_of(coder.method_id);
    if (!filter) return std::nullopt;
    chain.filters.push_back({*filter, coder.properties, folder.output_sizes[at]});
  }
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

bool is_encrypted(const Folder& folder) {
  return std::ranges::any_of(folder.coders, [](const Coder& c) { return c.method_id == method::aes; });
}

}  // namespace tarvelix::archive
