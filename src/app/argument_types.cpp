#include "app/argument_types.h"

namespace tarvelix::app::arg {

decode::Result<std::string> text(const Json& value) { return decode::text(value); }
decode::Result<std::string> borrowed_text(const Json& value) { return decode::text(value, "a borrowed string"); }
decode::Result<std::string> optional_text(const Json& value) { return decode::text(value); }
decode::Result<bool> boolean(const Json& value) { return decode::boolean(value); }
decode::Result<std::uint16_t> u16(const Json& value) { return decode::integer<std::uint16_t>(value); }
decode::Result<std::uint32_t> u32(const Json& value) { return decode::integer<std::uint32_t>(value); }
decode::Result<std::uint64_t> u64(const Json& value) { return decode::integer<std::uint64_t>(value); }
decode::Result<std::int32_t> i32(const Json& value) { return decode::integer<std::int32_t>(value); }
decode::Result<std::int64_t> i64(const Json& value) { return decode::integer<std::int64_t>(value); }
decode::Result<std::vector<std::string>> text_list(const Json& value) { return decode::text_list(value); }
decode::Result<std::vector<std::uint32_t>> u32_list(const Json& value) { return decode::list(value, u32); }
decode::Result<std::vector<Json>> object_list(const Json& value) { return decode::object_list(value); }
decode::Result<core::LogContext> log_context(const Json& value) { return core::decode_log_context(value); }

decode::Result<native_system::RegistryHive> registry_hive(const Json& value) {
  return native_system::decode_registry_hive(value);
}
decode::Result<std::vector<native_system::RegistryValue>> registry_values(const Json& value) {
  return native_system::decode_registry_values(value);
}
decode::Result<native_system::DriverCleanupPlan> driver_cleanup_plan(const Json& value) {
  return native_system::decode_driver_cleanup_plan(value);
}
decode::Result<native_system::InstallationStateQuery> installation_state_query(const Json& value) {
  return native_system::decode_installation_state_query(value);
}
decode::Result<network::NetworkAdapterIpv4Apply> network_adapter_ipv4_apply(const Json& value) {
  return network::decode_network_adapter_ipv4_apply(value);
}
decode::Result<network_quality::Options> network_quality_options(const Json& value) {
  return network_quality::decode_options(value);
}
decode::Result<softether::SoftEtherConfig> softether_config(const Json& value) {
  return softether::decode_softether_config(value);
}
decode::Result<web_runtime::LegacyStoragePayload> legacy_storage_payload(const Json& value) {
  return web_runtime::decode_legacy_storage_payload(value);
}

}  // namespace tarvelix::app::arg
