#pragma once
// What the VPN client command tests share: a valid `config` argument, the
// stored records of the commands as level, event and message, oldest first,
// and the programs the host starts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "support/host_harness.h"

namespace tarvelix::test_support {

// Every field valid; `changes` replaces members.
core::Json client_config(const core::Json& changes = core::Json::object());

struct StoredRecord {
  std::string level;
  std::string event;
  std::string message;
  bool operator==(const StoredRecord&) const = default;
};
void PrintTo(const StoredRecord& record, std::ostream* out);

// The records of the VPN client commands (events beginning
// "native.ov_client"), once `count` are stored.
std::vector<StoredRecord> client_records(const Host& host, std::size_t count);

// The messages of the stored records of `event`, oldest first.
std::vector<std::string> messages_of(const Host& host, std::string_view event);

// Makes the file at `windows_path` (on C:, its folders made) in the host's
// Windows drives with `content`, runnable by our user; its real path.
std::filesystem::path place_program(const Host& host, std::string_view windows_path, std::string_view content);
// The same in the Windows drives at `drives` (a host's that is not in this process).
std::filesystem::path place_program(const std::filesystem::path& drives, std::string_view windows_path,
                                    std::string_view content);

// A plugin folder whose manager cannot start: the program path tried, and
// the Windows error with its text.
struct ManagerStartCase {
  std::string plugin_dir;
  std::string program;
  std::uint32_t code;
  std::string text;
};

// The `original` text of the error that the failed start answers.
std::string manager_start_failure(const ManagerStartCase& start);

// The NativeLogError's `original` text of an answered error.
std::string original(const core::Json& answer);

// The netsh stand-in placed at netsh's Windows path; its real path.
std::filesystem::path place_netsh_stand_in(const Host& host);

// The arguments the netsh stand-in at `netsh` was run with, one a line; none
// when it did not run.
std::optional<std::vector<std::string>> netsh_arguments(const std::filesystem::path& netsh);

// The completion record's details of `operation`, the last one stored.
logstore::RecordJson completion_details(const Host& host, const std::string& operation);

}  // namespace tarvelix::test_support
