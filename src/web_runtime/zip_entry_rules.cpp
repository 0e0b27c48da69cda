#include "web_runtime/zip_entry_rules.h"

#include "core/ascii.h"

namespace tarvelix::web_runtime {
namespace {

constexpr std::uint8_t kCreatorUnix = 3;
constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kSymbolicLinkType = 0xA000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool entry_escapes_destination(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  // A root, a "\\server\share" or "\\?\" prefix all begin with a separator.
  if (!name.empty() && is_separator(name.front())) return true;
  if (name.size() >= 2 && name[1] == ':' && core::is_ascii_alpha(name[0])) return true;
  long depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

bool is_symbolic_link_entry(std::uint8_t creator_system, std::uint32_t external_attributes) {
  if (external_attributes == 0 || creator_system != kCreatorUnix) return false;
  const std::uint32_t mode = external_attributes >> 16;
  return (mode & kFileTypeMask) == kSymbolicLinkType;
}

bool is_folder_entry(std::string_view name) { return !name.empty() && is_separator(name.back()); }

}  // namespace tarvelix::web_runtime
