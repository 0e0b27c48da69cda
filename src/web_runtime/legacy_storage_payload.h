#pragma once
// The page's two browser storage snapshots, handed over for migration.

#include <map>
#include <string>

#include "core/decode.h"

namespace tarvelix::web_runtime {

struct LegacyStoragePayload {
  std::map<std::string, std::string> local;
  std::map<std::string, std::string> session;
};

core::decode::Result<LegacyStoragePayload> decode_legacy_storage_payload(const core::Json& value);
// {"local":{...},"session":{...}}
core::Json legacy_storage_payload_to_json(const LegacyStoragePayload& payload);

}  // namespace tarvelix::web_runtime
