/*
 * Runs a firewall operation under a clock and logs how it went. Each public function hands its
 * operation to `timed` as a lambda, with a short word that names it in the record. `timed` leaves
 * the running and measuring to timed_answer, whose callback writes the answer's code and the
 * elapsed milliseconds.
 */
#include "native_system/firewall_commands.h"

#include "native_system/firewall_operations.h"
#include "native_system/timed_answer.h"
#include "telemetry/records.h"

namespace tarvelix::native_system {
namespace {

// "[NATIVE_SYSTEM] firewall <word> name=<name> code=<code> elapsed=<ms>ms".
void write_firewall_record(telemetry::Telemetry& telemetry, std::string_view word, const std::string& name,
                           std::int32_t code, std::int64_t elapsed_ms) {
  // Only the word enters the record's identifier, so the records of one operation share it; name,
  // code and time stand in the text alone, and the attached object stays empty. A block rule "Web"
  // refused with code 87 after 2 ms reads "[NATIVE_SYSTEM] firewall block name=Web code=87
  // elapsed=2ms".
  telemetry::emit_log_record(
      telemetry, "info", "app::native_system",
      "native.native_system.native.system.firewall." + std::string(word) + ".name.code.elapsed.ms",
      "[NATIVE_SYSTEM] firewall " + std::string(word) + " name=" + name + " code=" + std::to_string(code) +
          " elapsed=" + std::to_string(elapsed_ms) + "ms",
      logstore::RecordJson::object());
}

// The operation, then its record whatever the outcome.
template <class Operation>
NativeCommandOutput timed(std::string_view word, const std::string& name, platform::Clock& clock,
                          telemetry::Telemetry& telemetry, Operation operation) {
  return timed_answer(clock, operation, [&](const NativeCommandOutput& answer, std::int64_t elapsed_ms) {
    write_firewall_record(telemetry, word, name, answer.code, elapsed_ms);
  });
}

}  // namespace

NativeCommandOutput timed_firewall_block_rule(platform::Firewall& firewall, platform::Clock& clock,
                                              telemetry::Telemetry& telemetry, const std::string& name,
                                              const std::string& dir, const std::vector<std::uint32_t>& ports,
                                              const std::string& protocol) {
  // The lambda holds references to this call's parameters, so it has to run before the function
  // returns.
  return timed("block", name, clock, telemetry,
               [&] { return add_firewall_block_rule(firewall, name, dir, ports, protocol); });
}

NativeCommandOutput timed_firewall_allow_program_rule(platform::Firewall& firewall, platform::Clock& clock,
                                                      telemetry::Telemetry& telemetry, const std::string& name,
                                                      const std::string& program_path) {
  // The record says "add" here, not "allow"; the word is part of the record's identifier, so
  // changing it changes that as well.
  return timed("add", name, clock, telemetry,
               [&] { return add_firewall_allow_program_rule(firewall, name, program_path); });
}

NativeCommandOutput timed_firewall_rule_deletion(platform::Firewall& firewall, platform::Clock& clock,
                                                 telemetry::Telemetry& telemetry, const std::string& name) {
  return timed("delete", name, clock, telemetry, [&] { return delete_firewall_rule(firewall, name); });
}

NativeCommandOutput timed_firewall_rule_check(platform::Firewall& firewall, platform::Clock& clock,
                                              telemetry::Telemetry& telemetry, const std::string& name) {
  return timed("exists", name, clock, telemetry, [&] { return firewall_rule_exists(firewall, name); });
}

}  // namespace tarvelix::native_system
