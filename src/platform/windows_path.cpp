#include "platform/windows_path.h"

#include <algorithm>

#include "core/utf8.h"

namespace tarvelix::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_windows_name(text.substr(0, prefix.size()), prefix);
}

bool is_valid_name(std::string_view name) {
  return std::ranges::none_of(name, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").contains(c);
  });
}

std::string_view without_trailing_dots_and_blanks(std::string_view name) {
  const auto end = name.find_last_not_of(". ");
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

// "X:" followed by the end or a separator: the drive and what follows it.
bool split_drive(std::string_view text, char& drive, std::string_view& rest) {
  if (text.size() < 2 || !is_drive_letter(text[0]) || text[1] != ':') return false;
  if (text.size() > 2 && !is_separator(text[2])) return false;
  drive = upper(text[0]);
  rest = text.substr(2);
  return true;
}

std::expected<WindowsPath, WindowsError> parse_normalised(char drive, std::string_view rest) {
  WindowsPath path{drive, {}};
  while (!rest.empty()) {
    const auto end = std::ranges::find_if(rest, is_separator) - rest.begin();
    const std::string_view name = rest.substr(0, static_cast<std::size_t>(end));
    rest.remove_prefix(std::min(rest.size(), static_cast<std::size_t>(end) + 1));
    if (name == "..") {
      if (!path.names.empty()) path.names.pop_back();
      continue;
    }
    const std::string_view kept = without_trailing_dots_and_blanks(name);
    if (kept.empty()) continue;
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
    if (name.empty() || name == "." || name == ".." || name.contains('/') || !is_valid_name(name)) {
      return std::unexpected(windows_errors::invalid_name);
    }
    path.names.emplace_back(name);
  }
  return path;
}

}  // namespace

WindowsPath WindowsPath::parent() const {
  WindowsPath up = *this;
  if (!up.names.empty()) up.names.pop_back();
  return up;
}

std::string WindowsPath::text() const {
  std::string out{drive, ':', '\\'};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  return out;
}

std::expected<WindowsPath, WindowsError> parse_windows_path(std::string_view text) {
  if (!core::is_valid_utf8(text) || text.contains('\0')) {
    return std::unexpected(windows_errors::invalid_name);
  }
  if (text.empty()) return std::unexpected(windows_errors::path_not_found);
  if (text.starts_with("\\\\?\\") || text.starts_with("\\??\\")) return parse_literal(text.substr(4));
  char drive = 0;
  std::string_view rest;
  if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) && text[2] == '.' &&
      is_separator(text[3])) {
    if (!split_drive(text.substr(4), drive, rest)) {
      return std::unexpected(windows_errors::file_not_found);
    }
    return parse_normalised(drive, rest);
  }
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    return std::unexpected(windows_errors::bad_netpath);
  }
  if (!split_drive(text, drive, rest) || rest.empty()) {
    return std::unexpected(windows_errors::bad_pathname);
  }
  return parse_normalised(drive, rest);
}

std::string fold_windows_name(std::string_view name) {
  std::string folded(name);
  std::ranges::transform(folded, folded.begin(), upper);
  return folded;
}

bool same_windows_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return upper(x) == upper(y); });
}

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':') return is_separator(path[2]);
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return true;
  if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: a server name, a separator and a share name.
    const std::string_view rest = path.substr(2);
    const auto split = rest.find_first_of("\\/");
    return split != std::string_view::npos && split > 0 && split + 1 < rest.size() &&
           !is_separator(rest[split + 1]);
  }
  return false;
}

std::string join_windows_path(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string out(base);
  for (auto name : names) {
    if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
    out.append(name);
  }
  return out;
}

}  // namespace tarvelix::platform
