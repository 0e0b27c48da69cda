#pragma once
// What the VPN client command tests share: a valid `config` argument, and
// the stored records of the commands as level, event and message, oldest
// first.

#include <filesystem>
#include <optional>
#include <string>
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

// The arguments the netsh stand-in at `netsh` was run with, one a line; none
// when it did not run.
std::optional<std::vector<std::string>> netsh_arguments(const std::filesystem::path& netsh);

// The completion record's details of `operation`, the last one stored.
logstore::RecordJson completion_details(const Host& host, const std::string& operation);

}  // namespace tarvelix::test_support
