#include "archive/coder_support.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive_errors.h"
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

// What libarchive decodes alone, and the filters it pairs with each.
constexpr std::string_view kAlone[] = {method::copy, method::lzma,  method::lzma2,
                                       method::ppmd, method::bzip2, method::deflate};
constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
    {method::bcj, method::copy},    {method::bcj, method::ppmd},    {method::bcj, method::bzip2},
    {method::bcj, method::deflate}, {method::bcj, method::lzma},    {method::delta, method::lzma},
    {method::bcj, method::lzma2},   {method::delta, method::lzma2}, {method::powerpc, method::lzma2},
    {method::ia64, method::lzma2},  {method::arm, method::lzma2},   {method::arm_thumb, method::lzma2},
    {method::sparc, method::lzma2},
};

bool alone(std::string_view method) { return std::ranges::find(kAlone, method) != std::end(kAlone); }

bool libarchive_knows(std::string_view method) {
  return alone(method) || method == method::bcj2 ||
         std::ranges::any_of(kPairs, [&](const auto& pair) { return pair.first == method; });
}

bool libarchive_decodes(const Folder& folder) {
  if (const auto chain = simple_chain(folder)) {
    const auto method = [&](std::size_t i) -> std::string_view { return folder.coders[(*chain)[i]].method_id; };
    if (chain->size() == 1) return alone(method(0));
    return chain->size() == 2 && std::ranges::find(kPairs, std::pair(method(0), method(1))) != std::end(kPairs);
  }
  // BCJ2's four inputs, its main one fed by a coder, the others by packed
  // streams or each by a coder of its own.
  const auto is_bcj2 = [](const Coder& c) {
    return c.method_id == method::bcj2 && c.in_streams == 4 && c.out_streams == 1;
  };
  const std::size_t coders = folder.coders.size();
  return (coders == 2 || coders == 4) && std::ranges::count_if(folder.coders, is_bcj2) == 1 &&
         std::ranges::all_of(folder.coders, [&](const Coder& c) {
           return is_bcj2(c) || (c.in_streams == 1 && c.out_streams == 1 && alone(c.method_id));
         });
}

std::string hex_of(std::string_view bytes) {
  return core::to_hex_upper({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string described(std::string_view method) {
  const auto* named = std::ranges::find(kNames, method, &std::pair<std::string_view, std::string_view>::first);
  if (named == std::end(kNames)) return hex_of(method);
  return std::string(named->second) + " (" + hex_of(method) + ")";
}

// The folder's coders from its output to its packed stream where they form
// a chain, else as stored.
std::string described(const Folder& folder) {
  std::vector<std::size_t> order;
  if (auto chain = simple_chain(folder)) {
    order = std::move(*chain);
  } else {
    for (std::size_t i = 0; i < folder.coders.size(); ++i) order.push_back(i);
  }
  std::string text;
  for (const std::size_t i : order) text += (text.empty() ? "" : " over ") + described(folder.coders[i].method_id);
  return text;
}

std::unexpected<std::string> unsupported(const std::string& what) {
  return std::unexpected(reader_error("unsupported coder " + what));
}

}  // namespace

std::expected<void, std::string> check_coders(const ArchiveHeader& header) {
  const auto theirs = std::ranges::find_if(header.folders, [](const Folder& f) { return !chain_of(f); });
  if (theirs == header.folders.end()) return {};
  for (const Folder& folder : header.folders) {
    for (const Coder& coder : folder.coders) {
      if (!is_own_method(coder.method_id) && !libarchive_knows(coder.method_id)) {
        return unsupported(described(coder.method_id));
      }
    }
  }
  for (const Folder& folder : header.folders) {
    if (libarchive_decodes(folder)) continue;
    // A folder of our own read by libarchive for the sake of another.
    if (chain_of(folder)) return unsupported(described(folder) + " beside " + described(*theirs));
    return unsupported(described(folder));
  }
  return {};
}

}  // namespace tarvelix::archive
