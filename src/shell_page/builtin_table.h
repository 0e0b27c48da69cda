#pragma once
// The table of built-in shell files as the page's build made it: each file
// compressed with Brotli. The generated builtin_table.cpp defines it and
// builtin_script_digests().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvelix::shell_page {

enum class FileKind { page, script, style_sheet };

struct BuiltinEntry {
  std::string_view key;  // "/index.html", "/assets/main-<hash>.js"
  FileKind kind;
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t plain_size;
};

std::span<const BuiltinEntry> builtin_table();

}  // namespace tarvelix::shell_page
