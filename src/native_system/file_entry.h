#pragma once
// What installation and clean-up work asks of a path before it touches it:
// whether something is there, and the attributes of the entry itself. A
// not-found error (2, 3, 15, 53, 67) is an answer, not a failure.

#include <expected>
#include <optional>
#include <string_view>

#include "platform/file_system.h"

namespace tarvelix::native_system {

// nullopt when nothing is at `path`. A link is not followed: it counts as an
// existing entry that is a reparse point, wherever it leads.
std::expected<std::optional<platform::FileAttributes>, platform::WindowsError> read_entry_attributes(
    const platform::FileSystem& files, std::string_view path);

// Whether the path leads to a file or folder, links followed: a link whose
// target is missing is absent. True also for one that is there but in use
// (32) or out of reach (1920); any other error is the failure.
std::expected<bool, platform::WindowsError> path_exists(const platform::FileSystem& files, std::string_view path);

}  // namespace tarvelix::native_system
