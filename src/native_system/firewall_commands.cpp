#include "native_system/firewall_commands.h"

#include <chrono>
#include <utility>

#include "native_system/firewall_operations.h"
#include "telemetry/native_worker.h"
#include "telemetry/records.h"

namespace tarvelix::native_system {
namespace {

// "[NATIVE_SYSTEM] firewall <word> name=<name> code=<code> elapsed=<ms>ms".
void write_firewall_record(telemetry::Telemetry& telemetry, std::string_view word, const std::string& name,
                           std::int32_t code, std::int64_t elapsed_ms) {
  telemetry::emit_log_record(
      telemetry, "info", "app::native_system",
      "native.native_system.native.system.firewall." + std::string(word) + ".name.code.elapsed.ms",
      "[NATIVE_SYSTEM] firewall " + std::string(word) + " name=" + name + " code=" + std::to_string(code) +
          " elapsed=" + std::to_string(elapsed_ms) + "ms",
      logstore::RecordJson::object());
}

// On a worker, then on the thread named `command`: the operation on the
// platform's firewall, then its record whatever the outcome.
template <class Operation>
FirewallAnswer on_named_thread(std::string_view command, std::string_view word, std::string name,
                               std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry,
                               Operation operation) {
  return telemetry::run_worker(command, [=, name = std::move(name), platform = std::move(platform), &telemetry] {
    return telemetry::run_on_named_thread(command, [&] {
      const auto begun = platform->clock->steady_now();
      auto answer = operation(*platform->firewall, name);
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(platform->clock->steady_now() - begun);
      write_firewall_record(telemetry, word, name, answer.code, elapsed.count());
      return answer;
    });
  });
}

}  // namespace

FirewallAnswer native_firewall_add_block_rule(std::string name, std::string dir, std::vector<std::uint32_t> ports,
                                              std::string protocol, std::shared_ptr<platform::Platform> platform,
                                              telemetry::Telemetry& telemetry) {
  return on_named_thread("native_firewall_add_block_rule", "block", std::move(name), std::move(platform), telemetry,
                         [dir = std::move(dir), ports = std::move(ports), protocol = std::move(protocol)](
                             platform::Firewall& firewall, const std::string& rule) {
                           return add_firewall_block_rule(firewall, rule, dir, ports, protocol);
                         });
}

FirewallAnswer native_firewall_add_allow_program_rule(std::string name, std::string program_path,
                                                      std::shared_ptr<platform::Platform> platform,
                                                      telemetry::Telemetry& telemetry) {
  return on_named_thread("native_firewall_add_allow_program_rule", "add", std::move(name), std::move(platform),
                         telemetry,
                         [program_path = std::move(program_path)](platform::Firewall& firewall,
                                                                  const std::string& rule) {
                           return add_firewall_allow_program_rule(firewall, rule, program_path);
                         });
}

FirewallAnswer native_firewall_delete_rule(std::string name, std::shared_ptr<platform::Platform> platform,
                                           telemetry::Telemetry& telemetry) {
  return on_named_thread("native_firewall_delete_rule", "delete", std::move(name), std::move(platform), telemetry,
                         delete_firewall_rule);
}

FirewallAnswer native_firewall_rule_exists(std::string name, std::shared_ptr<platform::Platform> platform,
                                           telemetry::Telemetry& telemetry) {
  return on_named_thread("native_firewall_rule_exists", "exists", std::move(name), std::move(platform), telemetry,
                         firewall_rule_exists);
}

}  // namespace tarvelix::native_system
