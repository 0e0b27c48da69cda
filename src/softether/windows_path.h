#pragma once
// Windows path rules, applied to Windows path text on every host.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::softether {

// A drive letter, ":" and a separator; \\server\share; or a \\?\ or \\.\ form.
bool is_absolute_windows_path(std::string_view path);

// `base` and `names` joined with "\" (no doubled separator after `base`).
std::string join_windows_path(std::string_view base, std::initializer_list<std::string_view> names);

// Reads a whole file named by a Windows path; nothing when missing or unreadable.
using WindowsFileReader = std::function<std::optional<std::string>(const std::string& windows_path)>;

// Maps "X:\a\b" onto <root>/X/a/b, so Windows paths can be read on any host.
// Paths without a drive letter, or with a ".." part, read as missing.
WindowsFileReader make_sandbox_file_reader(std::filesystem::path root);

}  // namespace tarvelix::softether
