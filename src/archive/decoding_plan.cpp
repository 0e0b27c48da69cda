#include "archive/decoding_plan.h"

#include <algorithm>

#include "archive/archive_errors.h"
#include "archive/coder_support.h"
#include "archive/libarchive_pairing.h"

namespace tarvelix::archive {
namespace {

std::unexpected<std::string> unsupported(const std::string& what) {
  return std::unexpected(reader_error("unsupported coder " + what));
}

// Why libarchive does not decode `ours` (of our own chains) beside `theirs`.
std::unexpected<std::string> not_beside(const Folder& theirs, const Folder& ours) {
  const auto alignment = libarchive_alignment(ours);
  const std::string why = alignment ? "decodes the other only at a multiple of " + std::to_string(*alignment) +
                                          " bytes, not " + std::to_string(ours.unpacked_size)
                                    : "does not decode the other";
  return unsupported(described(theirs) + " beside " + described(ours) + ": libarchive, which decodes the one, " + why);
}

std::expected<void, std::string> check_libarchive_folders(const ArchiveHeader& header) {
  for (const Folder& folder : header.folders) {
    for (const Coder& coder : folder.coders) {
      if (!is_own_method(coder.method_id) && !libarchive_knows(coder.method_id)) {
        return unsupported(described(coder.method_id));
      }
    }
  }
  // Each folder libarchive must decode, the ones only it decodes first.
  const auto theirs = std::ranges::find_if(header.folders, [](const Folder& f) { return !chain_of(f); });
  const auto decoded = [](const Folder& folder) {
    const auto alignment = libarchive_alignment(folder);
    return alignment && folder.unpacked_size % *alignment == 0;
  };
  for (const Folder& folder : header.folders) {
    if (!chain_of(folder) && !decoded(folder)) return unsupported(described(folder));
  }
  for (const Folder& folder : header.folders) {
    if (!decoded(folder)) return not_beside(*theirs, folder);
  }
  return {};
}

// libarchive reads a link's target whole into memory, twice, when it reads
// the entry's header: a size no target can be is refused before it does.
std::expected<void, std::string> check_links(const ArchiveHeader& header) {
  for (const ArchiveEntry& entry : header.entries) {
    if (!read_as_link(entry)) continue;
    const std::uint64_t size = header.contents[*entry.content].size;
    if (size > kLinkTargetMostBytes) {
      return std::unexpected(reader_error("the link " + quoted_path(entry.name) + " stores " + std::to_string(size) +
                                          " bytes, more than a Windows link target can be (" +
                                          std::to_string(kLinkTargetMostUnits) + " UTF-16 units)"));
    }
  }
  return {};
}

}  // namespace

std::expected<DecodingPlan, std::string> plan_decoding(const ArchiveHeader& header) {
  if (std::ranges::any_of(header.folders, is_encrypted)) {
    return std::unexpected(reader_error("the archive is encrypted and needs a password"));
  }
  DecodingPlan plan;
  for (const Folder& folder : header.folders) {
    auto chain = chain_of(folder);
    if (!chain) {
      plan.by_libarchive = true;
      break;
    }
    plan.chains.push_back(std::move(*chain));
  }
  if (!plan.by_libarchive) return plan;
  plan.chains.clear();
  if (auto decodable = check_libarchive_folders(header); !decodable) return std::unexpected(decodable.error());
  if (auto links = check_links(header); !links) return std::unexpected(links.error());
  return plan;
}

}  // namespace tarvelix::archive
