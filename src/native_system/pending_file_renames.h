#pragma once
// The queue of file operations Windows runs at the next restart:
// PendingFileRenameOperations (REG_MULTI_SZ) under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, pairs of a source
// and a target name ("\??\C:\...", a target may begin with "!", an empty
// target deletes). Every non-empty name, source or target, is a candidate.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_system/arguments.h"
#include "platform/registry.h"

namespace tarvelix::native_system {

// The normalised entries that name one of `query.files` or lie below one of
// `query.directories`, sorted by their UTF-8 bytes, without duplicates. No
// queue value is the empty list.
std::expected<std::vector<std::string>, std::string> query_pending_file_renames(const platform::Registry& registry,
                                                                                const InstallationStateQuery& query);

// The normalised entry when it equals one of the normalised `files`, or
// equals or lies below one of the normalised `directories` (a name that only
// begins with a directory's name is not below it).
std::optional<std::string> match_pending_rename_entry(std::string_view entry, const std::vector<std::string>& files,
                                                      const std::vector<std::string>& directories);

}  // namespace tarvelix::native_system
