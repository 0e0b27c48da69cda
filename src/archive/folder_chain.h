#pragma once
// Which folders this reader decodes itself: a chain of coders with one
// input and one output each over one packed stream, of copy, LZMA, LZMA2
// and the filters liblzma has (BCJ x86, PowerPC, IA-64, ARM, ARM Thumb,
// SPARC, ARM64, Delta). The rest (PPMd, BZip2, Deflate, BCJ2, ...) is left
// to libarchive.

#include <lzma.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_header.h"

namespace tarvelix::archive {

struct ChainFilter {
  lzma_vli id = LZMA_VLI_UNKNOWN;
  std::string properties;
  std::uint64_t output_size = 0;  // what the coder unpacks
};

// The filters in liblzma's order: the coder that gives the folder's output
// first, the one that reads the packed stream last. No filter: a copy.
struct FolderChain {
  std::vector<ChainFilter> filters;
};

std::optional<FolderChain> chain_of(const Folder& folder);

// A method of the chains this reader decodes itself.
bool is_own_method(std::string_view method_id);

// The coders of a folder of one-input, one-output coders over one packed
// stream, from the one that gives the folder's output to the one that
// reads the packed stream; nullopt for any other folder.
std::optional<std::vector<std::size_t>> simple_chain(const Folder& folder);

// A coder of the folder encrypts (7z's AES).
bool is_encrypted(const Folder& folder);

}  // namespace tarvelix::archive
