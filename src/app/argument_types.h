#pragma once
// The JSON argument types of the command table, as unary decoders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "core/log_context.h"
#include "native_system/arguments.h"
#include "network/arguments.h"
#include "network_quality/options.h"
#include "softether/config.h"
#include "web_runtime/legacy_storage_payload.h"

namespace tarvelix::app::arg {

decode::Result<std::string> text(const Json& value);
decode::Result<std::string> borrowed_text(const Json& value);  // same JSON, own expectation text
decode::Result<std::string> optional_text(const Json& value);  // the present case of an optional text
decode::Result<bool> boolean(const Json& value);
decode::Result<std::uint16_t> u16(const Json& value);
decode::Result<std::uint32_t> u32(const Json& value);
decode::Result<std::uint64_t> u64(const Json& value);
decode::Result<std::int32_t> i32(const Json& value);
decode::Result<std::int64_t> i64(const Json& value);
decode::Result<std::vector<std::string>> text_list(const Json& value);
decode::Result<std::vector<std::uint32_t>> u32_list(const Json& value);
decode::Result<std::vector<Json>> object_list(const Json& value);
decode::Result<core::LogContext> log_context(const Json& value);
decode::Result<native_system::RegistryHive> registry_hive(const Json& value);
decode::Result<std::vector<native_system::RegistryValue>> registry_values(const Json& value);
decode::Result<native_system::DriverCleanupPlan> driver_cleanup_plan(const Json& value);
decode::Result<native_system::InstallationStateQuery> installation_state_query(const Json& value);
decode::Result<network::NetworkAdapterIpv4Apply> network_adapter_ipv4_apply(const Json& value);
decode::Result<network_quality::Options> network_quality_options(const Json& value);
decode::Result<softether::SoftEtherConfig> softether_config(const Json& value);
decode::Result<web_runtime::LegacyStoragePayload> legacy_storage_payload(const Json& value);

}  // namespace tarvelix::app::arg
