#pragma once
// Windows path rules, applied to Windows path text on every host: what a
// path names once Windows has normalised it, before any file is touched.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// An absolute path on a drive, normalised: no "." or "..", no empty names,
// each name as the caller wrote it otherwise (its case is kept).
struct WindowsPath {
  char drive = 'C';                // an upper-case letter
  std::vector<std::string> names;  // empty: the drive's root folder

  bool is_drive_root() const { return names.empty(); }
  // The drive root's parent is the root itself.
  WindowsPath parent() const;
  // "C:\\" for a root, else "C:\\a\\b".
  std::string text() const;

  friend bool operator==(const WindowsPath&, const WindowsPath&) = default;
};

// Normalises a path as Windows does:
// - "\\" and "/" separate names; runs of separators count as one;
// - "." is dropped and ".." removes the name before it, never going above
//   the drive root; trailing dots and blanks of a name are dropped;
// - after "\\?\" or "\??\" the text is taken as written: only "\\"
//   separates, and "." and ".." names are refused (123);
// - "\\.\X:\..." is a drive path; other devices are not found (2);
// - a UNC path ("\\server\share", also "\\?\UNC\...") is not found on the
//   network (53);
// - a name holding <>:"|?* or a control character, or text that is not
//   UTF-8, is refused (123);
// - a relative path ("a\b", "\a", "C:a", "C:") is refused (161): there is
//   no current folder; the empty path is not found (3);
// - a path longer than Windows takes in its long form ("\\?\" and the
//   path, at most 32,767 UTF-16 units) is refused (206).
std::expected<WindowsPath, WindowsError> parse_windows_path(std::string_view text);

// As above, a relative path taken from `working_folder`: "a\b" below it,
// "\a" from its drive's root, "C:a" and "C:" from it on its own drive and
// from the drive's root on another (no drive keeps a folder of its own).
std::expected<WindowsPath, WindowsError> parse_windows_path(std::string_view text, const WindowsPath& working_folder);

// Windows compares names without regard to case; here the ASCII letters
// fold, other characters compare as they are.
std::string fold_windows_name(std::string_view name);
bool same_windows_name(std::string_view a, std::string_view b);

// A drive letter, ":" and a separator; \\server\share; or a \\?\ or \\.\ form.
bool is_absolute_windows_path(std::string_view path);

// `base` and `names` joined with "\" (no doubled separator after `base`).
std::string join_windows_path(std::string_view base, std::initializer_list<std::string_view> names);

}  // namespace tarvelix::platform
