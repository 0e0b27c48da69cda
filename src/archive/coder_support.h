#pragma once
// Which coders this build decodes, told at the header before anything is
// written. Our own chains (folder_chain.h) decode an archive whose folders
// are all theirs; any other archive is decoded whole by libarchive 3.6.2,
// which reads a folder of one coder (copy, LZMA, LZMA2, PPMd, BZip2,
// Deflate), one of these under a filter it pairs with it (BCJ over any of
// them; Delta over LZMA or LZMA2; PowerPC, IA-64, ARM, ARM Thumb and SPARC
// over LZMA2) or BCJ2 over one or three of them. (Other filters over LZMA it
// refuses as damaged, and an ARM64 folder it does not know.)

#include <expected>
#include <string>

#include "archive/archive_header.h"

namespace tarvelix::archive {

// Nothing when every folder decodes, else "7z error: unsupported coder
// <name> (<id in hex>)" (the id alone where it has no name we know), or the
// folder's coders where each decodes but not over the other ("<filter> over
// <coder>", and " beside <coder>" where a folder we decode is left to
// libarchive for the sake of another).
std::expected<void, std::string> check_coders(const ArchiveHeader& header);

}  // namespace tarvelix::archive
