#include "native_system/service_records.h"

#include <string>

#include "telemetry/query_observations.h"
#include "telemetry/records.h"

namespace tarvelix::native_system {
namespace {

constexpr std::string_view module_name = "app::native_system";
constexpr std::string_view event_prefix = "native.native_system.native.system.service.";

void write_info(telemetry::Telemetry& telemetry, std::string_view event_words, const std::string& message) {
  telemetry::emit_log_record(telemetry, "info", module_name, std::string(event_prefix) + std::string(event_words),
                             "[NATIVE_SYSTEM] service " + message, logstore::RecordJson::object());
}

}  // namespace

void write_start_ready_record(telemetry::Telemetry& telemetry, std::string_view name, std::int64_t elapsed_ms) {
  write_info(telemetry, "start.ready.name.elapsed.ms",
             "start ready name=" + std::string(name) + " elapsed=" + std::to_string(elapsed_ms) + "ms");
}

void write_service_timing_record(telemetry::Telemetry& telemetry, std::string_view verb, std::string_view name,
                                 std::int32_t code, std::int64_t elapsed_ms) {
  write_info(telemetry, std::string(verb) + ".name.code.elapsed.ms",
             std::string(verb) + " name=" + std::string(name) + " code=" + std::to_string(code) +
                 " elapsed=" + std::to_string(elapsed_ms) + "ms");
}

void observe_service_answer(telemetry::Telemetry& telemetry, std::string_view event, std::string_view name,
                            const NativeCommandOutput& answer) {
  telemetry::observe_query(telemetry, std::string(event_prefix) + std::string(event),
                           {{"serviceName", name}, {"code", answer.code}, {"result", answer.stdout_text}});
}

}  // namespace tarvelix::native_system
