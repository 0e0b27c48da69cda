#include "archive/decoding_plan.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/coder_support.h"
#include "archive/libarchive_pairing.h"

namespace tarvelix::archive {
namespace {

std::unexpected<std::string> unsupported(const std::string& what) {
  return std::unexpected(reader_error("unsupported coder " + what));
}

// Why libarchive does not decode `ours` (of our own chains) before `theirs`,
// which only libarchive decodes.
std::unexpected<std::string> not_before(const Folder& ours, const Folder& theirs) {
  const auto alignment = libarchive_alignment(ours);
  const std::string why = alignment ? "decodes the former only at a multiple of " + std::to_string(*alignment) +
                                          " bytes, not " + std::to_string(ours.unpacked_size)
                                    : "does not decode the former";
  return unsupported(described(ours) + " before " + described(theirs) +
                     ": libarchive, which decodes the latter, must decode every folder before it and " + why);
}

// `folders`, libarchive's, each one it decodes at its size; `chains` are
// our own chains of the same folders, where we have one.
std::expected<void, std::string> check_libarchive_folders(std::span<const Folder> folders,
                                                          std::span<const std::optional<FolderChain>> chains) {
  for (const Folder& folder : folders) {
    for (const Coder& coder : folder.coders) {
      if (!is_own_method(coder.method_id) && !libarchive_knows(coder.method_id)) {
        return unsupported(described(coder.method_id));
      }
    }
  }
  // The ones only it decodes first.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!chains[i] && !libarchive_decodes(folders[i])) return unsupported(described(folders[i]));
  }
  // Each of ours is named with the next folder only libarchive decodes, the
  // one it is left to libarchive for.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (libarchive_decodes(folders[i])) continue;
    // There is one: libarchive's folders end with one only it decodes.
    const auto theirs = std::ranges::find_if(chains.subspan(i), [](const auto& chain) { return !chain; });
    return not_before(folders[i], folders[static_cast<std::size_t>(theirs - chains.begin())]);
  }
  return {};
}

// libarchive reads a link's target whole into memory, twice, when it reads
// the entry's header: a size no target can be is refused before it does.
std::expected<void, std::string> check_links(const ArchiveHeader& header, std::size_t libarchive_folders) {
  for (const ArchiveEntry& entry : header.entries) {
    if (!read_as_link(entry) || header.contents[*entry.content].folder >= libarchive_folders) continue;
    const std::uint64_t size = header.contents[*entry.content].size;
    if (size > kLinkTargetMostBytes) {
      return std::unexpected(reader_error("the link " + quoted_path(entry.name) + " stores " + std::to_string(size) +
                                          " bytes, more than a Windows link target can be (" +
                                          std::to_string(kLinkTargetMostUnits) + " UTF-16 units)"));
    }
  }
  return {};
}

// libarchive misreads attributes stored behind a bit per entry: it takes the
// bits' first byte for the flag that follows them. So it refuses the header
// where any of the first eight entries has attributes, and otherwise gives
// each entry the attributes of the entry eight on, which is refused where it
// makes a link (read whole, as above) or a folder of an entry with content
// of another kind than the header says.
std::expected<void, std::string> check_attributes(const ArchiveHeader& header, const Folder& theirs,
                                                  std::size_t libarchive_folders) {
  constexpr std::size_t kMisreadBy = 8;
  if (!header.attributes_by_bits) return {};
  const auto& entries = header.entries;
  const std::string libarchive = "libarchive, which decodes " + described(theirs) + ", ";
  if (std::ranges::any_of(entries | std::views::take(kMisreadBy),
                          [](const auto& e) { return e.attributes.has_value(); })) {
    return std::unexpected(reader_error(libarchive + "does not read attributes stored for some entries only"));
  }
  using Kind = LibarchiveEntry::Kind;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (!entry.content || header.contents[*entry.content].folder >= libarchive_folders) continue;
    const Kind read = kind_read(i + kMisreadBy < entries.size() ? entries[i + kMisreadBy].attributes : std::nullopt);
    if (read != (read_as_link(entry) ? Kind::link : Kind::file)) {
      const char* as = read == Kind::link ? " as a link" : read == Kind::folder ? " as a folder" : " as a file";
      return std::unexpected(reader_error(libarchive + "reads attributes stored for some entries only as those 8 " +
                                          "entries on, and " + quoted_path(entry.name) + as));
    }
  }
  return {};
}

// The folders up to the last that libarchive decodes on some content only,
// which the trial decodes; none where there is no such folder.
std::expected<std::size_t, std::string> trial_folders(std::span<const Folder> folders) {
  const auto last = std::ranges::find_if(folders | std::views::reverse, libarchive_decodes_on_trial);
  const auto count = static_cast<std::size_t>(folders.rend() - last);
  std::uint64_t left = kTrialMostBytes;
  for (const Folder& folder : folders.first(count)) {
    if (folder.unpacked_size > left) {
      return std::unexpected(reader_error("unsupported coder " + described(*last) + " ending more than " +
                                          std::to_string(kTrialMostBytes >> 20) +
                                          " MiB into the content: libarchive decodes it on some content only, so "
                                          "it is tried before anything is written, and only that far"));
    }
    left -= folder.unpacked_size;
  }
  return count;
}

}  // namespace

std::expected<DecodingPlan, std::string> plan_decoding(const ArchiveHeader& header) {
  if (std::ranges::any_of(header.folders, is_encrypted)) {
    return std::unexpected(reader_error("the archive is encrypted and needs a password"));
  }
  DecodingPlan plan;
  std::vector<std::optional<FolderChain>> chains;
  chains.reserve(header.folders.size());
  for (const Folder& folder : header.folders) {
    chains.push_back(chain_of(folder));
    if (!chains.back()) plan.libarchive_folders = chains.size();
  }
  const std::span<const Folder> theirs(header.folders.data(), plan.libarchive_folders);
  if (auto decodable = check_libarchive_folders(theirs, std::span(chains).first(plan.libarchive_folders)); !decodable) {
    return std::unexpected(decodable.error());
  }
  const auto tried = trial_folders(theirs);
  if (!tried) return std::unexpected(tried.error());
  plan.trial_folders = *tried;
  if (plan.libarchive_folders > 0) {
    if (auto attributes = check_attributes(header, theirs.back(), plan.libarchive_folders); !attributes) {
      return std::unexpected(attributes.error());
    }
  }
  if (auto links = check_links(header, plan.libarchive_folders); !links) return std::unexpected(links.error());
  for (auto& chain : chains | std::views::drop(plan.libarchive_folders)) plan.chains.push_back(*std::move(chain));
  return plan;
}

}  // namespace tarvelix::archive
