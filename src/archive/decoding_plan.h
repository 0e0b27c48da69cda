#pragma once
// Who decodes an archive's folders, decided once from its header before
// anything is written: libarchive (coder_support.h) the first folders, up to
// the last one our own chains (folder_chain.h) do not decode, and our
// chains the folders after them. Once libarchive has decoded a folder it
// decodes every folder it steps past to reach the next entry, so a folder of
// ours before one of libarchive's is libarchive's too, and must be one it
// decodes at its size; after its last folder libarchive is left behind.
// Where libarchive's folders hold a pairing it decodes on some content only
// (BCJ over PPMd), the folders up to the last such one are decoded once
// into nothing, as the reading would, before anything is written
// (libarchive_trial.h); within a bound, as PPMd decodes at a few MB/s and
// that content is then decoded twice. Anything else is refused by name
// here.

#include <cstddef>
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

// What the folders decoded on trial unpack to at most.
inline constexpr std::uint64_t kTrialMostBytes = 16 << 20;

struct DecodingPlan {
  std::size_t libarchive_folders = 0;  // the archive's first folders
  std::size_t trial_folders = 0;       // the first of those, decoded once on trial
  std::vector<FolderChain> chains;     // of each folder after them, ours
};

// Texts: "7z error: the archive is encrypted and needs a password";
// "7z error: unsupported coder <coder>" for a coder nobody here decodes,
// "... unsupported coder <folder>" for a folder whose coders each decode but
// not together, "... unsupported coder <folder of ours> before <folder>:
// ..." where libarchive would have to decode one of ours that it does not
// (at its size) before one only it decodes, "... unsupported coder <folder>
// ending more than 16 MiB into the content: ..." where the folders on trial
// unpack to more than kTrialMostBytes; "7z error: libarchive, which decodes
// <folder>, does not read attributes stored for some entries only" (or
// "reads them as those 8 entries on, and ... as a link", or "as a folder")
// where it decodes any folder; "7z error: the link ... stores N bytes, ..."
// for a link in libarchive's folders, which it reads whole, that no Windows
// link target can be.
std::expected<DecodingPlan, std::string> plan_decoding(const ArchiveHeader& header);

}  // namespace tarvelix::archive
