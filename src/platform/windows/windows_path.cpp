/*
 * Parses Windows path text into a drive and a list of names, without touching a file system. Both
 * public parsers go through parse_any, which checks the encoding, tells the path's form from its
 * prefix and hands the rest to the literal or the normalising parser; within_length then measures
 * the result. Relative forms need a working folder and are refused without one. The order of the
 * prefix tests matters, as the forms overlap.
 */
#include "platform/windows/windows_path.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tarvelix::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_windows_name(text.substr(0, prefix.size()), prefix);
}

bool is_valid_name(std::string_view name) {
  return std::ranges::none_of(
      name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").contains(c); });
}

// A name of nothing but dots and blanks becomes empty, which is how parse_normalised comes to drop
// ".".
std::string_view without_trailing_dots_and_blanks(std::string_view name) {
  const auto end = name.find_last_not_of(". ");
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

// "X:" followed by the end or a separator: the drive and what follows it.
bool split_drive(std::string_view text, char& drive, std::string_view& rest) {
  if (text.size() < 2 || !core::is_ascii_alpha(text[0]) || text[1] != ':') return false;
  // Refuses "C:a", which is relative to a folder on the drive. `drive` and `rest` are set on
  // success only.
  if (text.size() > 2 && !is_separator(text[2])) return false;
  drive = core::ascii_upper(text[0]);
  rest = text.substr(2);
  return true;
}

std::expected<WindowsPath, WindowsError> parse_normalised(char drive, std::string_view rest) {
  WindowsPath path{drive, {}};
  while (!rest.empty()) {
    const auto end = std::ranges::find_if(rest, is_separator) - rest.begin();
    const std::string_view name = rest.substr(0, static_cast<std::size_t>(end));
    // Removes the separator along with the name; the last name may have none behind it, hence the
    // min.
    rest.remove_prefix(std::min(rest.size(), static_cast<std::size_t>(end) + 1));
    // Has to be tested before trailing dots are cut, which would leave ".." empty and skip it. At
    // the root there is nothing to remove, so "C:\..\a" gives "C:\a".
    if (name == "..") {
      if (!path.names.empty()) path.names.pop_back();
      continue;
    }
    const std::string_view kept = without_trailing_dots_and_blanks(name);
    if (kept.empty()) continue;
    // Only names that are kept and not ".." are checked, after their trailing dots and blanks are
    // gone.
    if (!is_valid_name(kept)) return std::unexpected(windows_errors::invalid_name);
    path.names.emplace_back(kept);
  }
  return path;
}

// After \\?\ or \??\: names as written, split at "\" only.
std::expected<WindowsPath, WindowsError> parse_literal(std::string_view text) {
  if (starts_with_folded(text, "UNC\\")) return std::unexpected(windows_errors::bad_netpath);
  char drive = 0;
  std::string_view rest;
  // split_drive accepts either separator after the colon, but "/" does not separate in the literal
  // form.
  if (!split_drive(text, drive, rest) || rest.starts_with('/')) {
    return std::unexpected(windows_errors::path_not_found);
  }
  WindowsPath path{drive, {}};
  if (!rest.empty()) rest.remove_prefix(1);
  while (!rest.empty()) {
    const auto end = rest.find('\\');
    const std::string_view name = rest.substr(0, end);
    const bool last = end == std::string_view::npos || end + 1 == rest.size();
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (name.empty() && last) break;
    // An empty name between others, as in "C:\a\\b", is refused here, whereas parse_normalised
    // would skip it.
    if (name.empty() || name == "." || name == ".." || name.contains('/') || !is_valid_name(name)) {
      return std::unexpected(windows_errors::invalid_name);
    }
    path.names.emplace_back(name);
  }
  return path;
}

// A relative path's names appended to `base`'s, then normalised.
std::expected<WindowsPath, WindowsError> parse_from(const WindowsPath& base, std::string_view relative) {
  // Cutting "C:" off the base leaves its names as text, so a ".." in the relative part can remove
  // them: "..\x" from "C:\a\b" gives "C:\a\x".
  return parse_normalised(base.drive, base.text().substr(2) + "\\" + std::string(relative));
}

// The most a path may hold in its long form, "\\?\C:\...", in UTF-16 units.
constexpr std::size_t kMaxLongPathUnits = 32767;

// UTF-16 units of valid UTF-8: one for each character, two beyond U+FFFF.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80) ++units;  // a character's first byte
    if (byte >= 0xf0) ++units;           // one of four bytes
  }
  return units;
}

// Measures the normalised path, so dropped names and repeated separators do not count; an error
// passes through unchanged. "C:\a\b" comes to 7 + 2 + 2 - 1 = 10 units, the length of
// "\\?\C:\a\b".
std::expected<WindowsPath, WindowsError> within_length(std::expected<WindowsPath, WindowsError> path) {
  if (!path) return path;
  std::size_t units = 4 + 3;  // "\\?\" and "C:\"
  for (const auto& name : path->names) units += utf16_units(name) + 1;
  if (!path->names.empty()) --units;  // no separator after the last name
  if (units > kMaxLongPathUnits) return std::unexpected(windows_errors::filename_too_long);
  return path;
}

std::expected<WindowsPath, WindowsError> parse_any(std::string_view text, const WindowsPath* working_folder) {
  // Comes before everything else because utf16_units counts correctly for valid UTF-8 only.
  if (!core::is_valid_utf8(text) || text.contains('\0')) {
    return std::unexpected(windows_errors::invalid_name);
  }
  if (text.empty()) return std::unexpected(windows_errors::path_not_found);
  // These prefixes need backslashes exactly; "//?/C:/a" does not match and ends as a network path
  // below.
  if (text.starts_with("\\\\?\\") || text.starts_with("\\??\\")) return parse_literal(text.substr(4));
  char drive = 0;
  std::string_view rest;
  // Must precede the network path test, which would also match the two leading separators.
  if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) && text[2] == '.' && is_separator(text[3])) {
    if (!split_drive(text.substr(4), drive, rest)) {
      return std::unexpected(windows_errors::file_not_found);
    }
    return parse_normalised(drive, rest);
  }
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    return std::unexpected(windows_errors::bad_netpath);
  }
  // A bare "C:" splits with an empty rest and goes on as a relative path, whereas "C:\" is
  // complete here.
  if (split_drive(text, drive, rest) && !rest.empty()) return parse_normalised(drive, rest);
  if (!working_folder) return std::unexpected(windows_errors::bad_pathname);
  if (is_separator(text[0])) return parse_normalised(working_folder->drive, text);
  if (text.size() >= 2 && core::is_ascii_alpha(text[0]) && text[1] == ':') {
    drive = core::ascii_upper(text[0]);
    // With the working folder "C:\w", "c:a" gives "C:\w\a" and "D:a" gives "D:\a".
    const WindowsPath base = drive == working_folder->drive ? *working_folder : WindowsPath{drive, {}};
    return parse_from(base, text.substr(2));
  }
  return parse_from(*working_folder, text);
}

std::expected<WindowsPath, WindowsError> parse(std::string_view text, const WindowsPath* working_folder) {
  return within_length(parse_any(text, working_folder));
}

}  // namespace

WindowsPath WindowsPath::parent() const {
  WindowsPath up = *this;
  if (!up.names.empty()) up.names.pop_back();
  return up;
}

std::string WindowsPath::text() const {
  // The separator after the colon is always written, so a root reads "C:\"; further ones go
  // between names, leaving none at the end.
  std::string out{drive, ':', '\\'};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  return out;
}

std::expected<WindowsPath, WindowsError> parse_windows_path(std::string_view text) { return parse(text, nullptr); }

std::expected<WindowsPath, WindowsError> parse_windows_path(std::string_view text, const WindowsPath& working_folder) {
  return parse(text, &working_folder);
}

std::string fold_windows_name(std::string_view name) { return core::to_ascii_upper(name); }

bool same_windows_name(std::string_view a, std::string_view b) { return core::equals_ascii_ignoring_case(a, b); }

bool is_absolute_windows_path(std::string_view path) {
  // Decides at once for text that starts with a letter and a colon: "C:\a" is absolute and "C:a"
  // is not. A bare "C:" is too short and ends at false.
  if (path.size() >= 3 && core::is_ascii_alpha(path[0]) && path[1] == ':') return is_separator(path[2]);
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return true;
  if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: a server name, a separator and a share name.
    const std::string_view rest = path.substr(2);
    const auto split = rest.find_first_of("\\/");
    // Both names must have at least one character: "\\srv\s" passes, while "\\srv\" and "\\srv\\s"
    // do not.
    return split != std::string_view::npos && split > 0 && split + 1 < rest.size() && !is_separator(rest[split + 1]);
  }
  return false;
}

std::string join_windows_path(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string out(base);
  for (auto name : names) {
    // An empty base gets no separator, so the names "a" and "b" alone give "a\b".
    if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
    out.append(name);
  }
  return out;
}

}  // namespace tarvelix::platform
