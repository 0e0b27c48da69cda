#pragma once
// The web package cache: slot folders under the cache root, the version
// file in each slot, repair of the slots at the start of a refresh run and
// activation of a freshly extracted package with rollback.
//
//   <root>/0   active slot, served on the private scheme
//   <root>/1   staging slot, where a new package is extracted
//   <root>/2   backup slot, the previous package during an activation
//   <root>/3   download file
//   <root>/.m  migration marker (legacy storage hand-over)

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web_runtime/file_io.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::web_runtime {

inline constexpr const char* kActiveSlot = "0";
inline constexpr const char* kStagingSlot = "1";
inline constexpr const char* kBackupSlot = "2";
inline constexpr const char* kDownloadFile = "3";
inline constexpr const char* kVersionFile = ".v";
inline constexpr const char* kStartPage = "index.html";

// A copy of the stored root. Errors: "cache path lock poisoned",
// "cache path is not initialized".
std::expected<std::filesystem::path, std::string> cache_root(WebRuntime& runtime);

// The trimmed text of the slot's ".v"; nullopt when it cannot be read as
// UTF-8 text.
std::optional<std::string> read_slot_version(const std::filesystem::path& slot);

// "index.html" is a regular file and ".v" holds a non-blank version.
bool is_valid_cache_dir(const std::filesystem::path& slot);
bool has_valid_active_cache(WebRuntime& runtime);

// Removes whatever is at `path`; nothing there is success. A link is
// removed as a link: what it points to is never touched.
Outcome remove_path(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file at `to`.
Outcome rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
using RenamePath = std::function<Outcome(const std::filesystem::path&, const std::filesystem::path&)>;

// Leaves a valid active slot (or none) and no staging, backup or download.
Outcome recover_cache_slots(const std::filesystem::path& root);

// Makes the staging slot active, keeping the previous package in the backup
// slot until the switch succeeded and putting it back when it did not.
Outcome activate_web_package(const std::filesystem::path& root, std::string_view version,
                             const RenamePath& rename = rename_path);

}  // namespace tarvelix::web_runtime
