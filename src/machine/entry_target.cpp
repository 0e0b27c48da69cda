/*
 * Maps an entry name to a path under the destination in two stages. Checks on the text refuse bad
 * names while the parts are joined one by one; then the joined path and the destination are both
 * parsed and compared, which catches what path parsing resolves differently from the plain text.
 */
#include "machine/entry_target.h"

#include "machine/archive_errors.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::machine {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Inside `root` or `root` itself, names compared as Windows does.
bool lies_within(const platform::WindowsPath& path, const platform::WindowsPath& root) {
  // Whole names are compared, not characters, so C:\outer does not count as inside C:\out.
  if (path.drive != root.drive || path.names.size() < root.names.size()) return false;
  for (std::size_t i = 0; i < root.names.size(); ++i) {
    if (!platform::same_windows_name(path.names[i], root.names[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> entry_target(std::string_view dest, std::string_view name) {
  const auto refuse = [&](std::string_view why) { return std::unexpected(unsafe_entry_error(why, name)); };
  if (!name.empty() && is_separator(name.front())) return refuse("the name is absolute");
  if (name.find(':') != std::string_view::npos) return refuse("the name holds a drive");
  if (name.find('\0') != std::string_view::npos) return refuse("the name holds a NUL");
  std::string target(dest);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return refuse("the name climbs out of the destination");
    if (!part.empty() && part != ".") target = platform::join_windows_path(target, {part});
    // Steps past the separator. For "a/b" start goes 0, 2, 4 and the loop ends; for "a/" it
    // reaches 2, the size, and yields one empty part, which is skipped.
    start = end + 1;
  }
  const auto root = platform::parse_windows_path(dest);
  const auto joined = platform::parse_windows_path(target);
  // A destination that does not parse fails when it is first used.
  if (root && joined && !lies_within(*joined, *root)) return refuse("the name leads outside the destination");
  return target;
}

}  // namespace tarvelix::machine
