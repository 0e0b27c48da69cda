#pragma once
// What libarchive 3.6.2 decodes, and how the refusal texts name coders and
// folders. libarchive reads a folder of one coder (copy, LZMA, LZMA2, PPMd,
// BZip2, Deflate), one of these under a filter it pairs with it, or BCJ2
// over one or three of them. It pairs BCJ with copy, BZip2, Deflate, LZMA
// and LZMA2; Delta with LZMA and LZMA2; PowerPC, IA-64, ARM, ARM Thumb and
// SPARC with LZMA2; and with LZMA, ARM, PowerPC and SPARC where the folder
// unpacks to a multiple of 4 bytes and IA-64 to a multiple of 16 (at other
// sizes it calls the folder damaged, and ARM Thumb over LZMA at any size).
// BCJ over PPMd it calls damaged on most content, x86 code and text alike,
// and decodes the rest as 7-Zip does: it is counted as read on trial, the
// folder decoded into nothing before anything is written (decoding_plan.h).
// It knows no ARM64 and no RISC-V.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_header.h"

namespace tarvelix::archive {

// A method libarchive decodes in some folder.
bool libarchive_knows(std::string_view method_id);

// What the folder's unpacked size must be a multiple of for libarchive to
// decode it (1: any size); nullopt where it does not decode the folder.
std::optional<std::uint64_t> libarchive_alignment(const Folder& folder);
// Whether libarchive decodes the folder at its unpacked size, on trial
// where it is one libarchive decodes on some content only.
bool libarchive_decodes(const Folder& folder);
bool libarchive_decodes_on_trial(const Folder& folder);

// "<name> (<id in hex>)", the id alone where it has no name we know.
std::string described(std::string_view method_id);
// The folder's coders from its output towards its packed streams: "<filter>
// over <coder>" along a chain, "<coder> over <input>, <input> and a packed
// stream" for a coder of several inputs (BCJ2).
std::string described(const Folder& folder);

}  // namespace tarvelix::archive
