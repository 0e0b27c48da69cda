#pragma once
// Who decodes an archive's folders, decided once from its header before
// anything is written: our own chains (folder_chain.h) when every folder is
// one of theirs, else libarchive (coder_support.h), which then reads the
// whole archive. Once libarchive has decoded a folder it decodes every
// folder it steps past to reach the next entry, so a folder of ours cannot
// be left to us beside one of its own: each folder must be one libarchive
// decodes, at its size. Anything else is refused by name here.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "archive/folder_chain.h"

namespace tarvelix::archive {

// The UTF-8 bytes a Windows link target can take: 32,767 UTF-16 units of
// at most three bytes each.
inline constexpr std::uint64_t kLinkTargetMostUnits = 32'767;
inline constexpr std::uint64_t kLinkTargetMostBytes = 3 * kLinkTargetMostUnits;

struct DecodingPlan {
  bool by_libarchive = false;
  std::vector<FolderChain> chains;  // one per folder, ours; none by libarchive
};

// Texts: "7z error: the archive is encrypted and needs a password";
// "7z error: unsupported coder <coder>" for a coder nobody here decodes,
// "... unsupported coder <folder>" for a folder whose coders each decode but
// not together, "... unsupported coder <folder> beside <folder of ours>:
// ..." where libarchive would have to decode one of ours that it does not
// (at its size); "7z error: the link ... stores N bytes, ..." for a link
// libarchive would read whole that no Windows link target can be.
std::expected<DecodingPlan, std::string> plan_decoding(const ArchiveHeader& header);

}  // namespace tarvelix::archive
