#pragma once
// A folder of this user alone: created 0700 where missing, and an existing
// one taken only when it is a real folder (not a link) that this user owns.
// An existing folder's mode is never changed.

#include <expected>
#include <filesystem>
#include <string>

namespace tarvelix::platform {

// Makes `folder` and its missing parents (each 0700), then checks `folder`
// itself. The error says which folder and why.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// The check alone, for a folder that must exist already.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder);

}  // namespace tarvelix::platform
