#include "web_runtime/legacy_storage_payload.h"

namespace tarvelix::web_runtime {
namespace {

core::decode::Result<std::map<std::string, std::string>> decode_storage_map(const core::Json& value) {
  auto pairs = core::decode::text_map(value);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return std::map<std::string, std::string>(std::make_move_iterator(pairs->begin()),
                                            std::make_move_iterator(pairs->end()));
}

core::Json storage_map_to_json(const std::map<std::string, std::string>& map) {
  core::Json out = core::Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

}  // namespace

core::decode::Result<LegacyStoragePayload> decode_legacy_storage_payload(const core::Json& value) {
  static const auto decoder = core::decode::RecordDecoder<LegacyStoragePayload>("LegacyStoragePayload")
                                  .required("local", &LegacyStoragePayload::local, decode_storage_map)
                                  .required("session", &LegacyStoragePayload::session, decode_storage_map);
  return decoder(value);
}

core::Json legacy_storage_payload_to_json(const LegacyStoragePayload& payload) {
  core::Json out = core::Json::object();
  out["local"] = storage_map_to_json(payload.local);
  out["session"] = storage_map_to_json(payload.session);
  return out;
}

}  // namespace tarvelix::web_runtime
