/*
 * Joins a fresh power reading and a cached virtual-machine verdict into one status and writes it
 * as JSON. The command overload supplies the process-wide cache and a detector bound to telemetry;
 * the overload below it runs the body as a blocking task; a separate mapping turns the raw power
 * values into the fields.
 */
#include "machine/computer_status.h"

#include "core/record_json.h"
#include "machine/vm_detection.h"
#include "machine/vmaware_library.h"
#include "telemetry/native_worker.h"

namespace tarvelix::machine {

using namespace platform::power_values;

constexpr auto computer_status_fields =
    core::fields(core::field("power", &ComputerStatus::power), core::field("batteryPct", &ComputerStatus::battery_pct),
                 core::field("virtualMachine", &ComputerStatus::virtual_machine));

void to_json(core::Json& json, const ComputerStatus& status) {
  json = core::record_json(status, computer_status_fields);
}

ComputerStatus computer_status_of(const std::expected<platform::SystemPowerStatus, platform::WindowsError>& power,
                                  std::optional<bool> verdict) {
  ComputerStatus status{.power = "unknown", .battery_pct = std::nullopt, .virtual_machine = verdict};
  if (!power) return status;
  // Flag 128 has bit 7 set and means no battery; flag 8 leaves it clear and counts as one.
  const bool battery = (power->battery_flag & no_system_battery) == 0;
  if (power->ac_line_status == ac_online) {
    status.power = "ac";
  } else if (power->ac_line_status == ac_offline && battery) {
    status.power = "battery";
  }
  // Windows reports 255 for an unknown charge, which the bound drops, while 100 still passes.
  if (battery && power->battery_life_percent <= 100) status.battery_pct = power->battery_life_percent;
  return status;
}

ComputerStatus read_computer_status(const platform::Power& power, VmVerdictCache& cache, const VmDetection& detect) {
  // Taken before the power call, so a slow first detection does not leave the power reading stale.
  const auto verdict = cache.verdict(detect);
  return computer_status_of(power.system_power_status(), verdict);
}

std::expected<ComputerStatus, std::string> get_computer_status(core::TaskRuntime& runtime, const platform::Power& power,
                                                               VmVerdictCache& cache, VmDetection detect) {
  // The references to power and cache hold because the task finishes before this call returns.
  return telemetry::run_blocking(
      runtime, [&power, &cache, detect = std::move(detect)] { return read_computer_status(power, cache, detect); });
}

std::expected<ComputerStatus, std::string> get_computer_status(const platform::Power& power,
                                                               telemetry::Telemetry& telemetry,
                                                               core::TaskRuntime& runtime) {
  return get_computer_status(runtime, power, process_vm_verdict_cache(),
                             [&telemetry] { return detect_virtual_machine(telemetry, vmaware_library()); });
}

}  // namespace tarvelix::machine
