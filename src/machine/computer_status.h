#pragma once
// get_computer_status: the power source and battery charge, read fresh, and
// the virtual-machine verdict, detected on the first call of the process and
// kept. It takes no log context and writes no operation records.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/task_runtime.h"
#include "machine/vm_verdict_cache.h"
#include "platform/power.h"
#include "telemetry/telemetry.h"

namespace tarvelix::machine {

struct ComputerStatus {
  std::string power;                        // "ac", "battery" or "unknown"
  std::optional<std::uint8_t> battery_pct;  // 0..100; none without a battery or a known charge
  std::optional<bool> virtual_machine;      // none when detection failed

  friend bool operator==(const ComputerStatus&, const ComputerStatus&) = default;
};

// {"power", "batteryPct", "virtualMachine"}, in this order.
void to_json(core::Json& json, const ComputerStatus& status);

// A battery is present when bit 7 of the battery flag is clear. "ac" when the
// AC line is online; "battery" when it is offline with a battery; otherwise
// "unknown". The charge only with a battery and at most 100. A failed power
// call gives "unknown" without a charge.
ComputerStatus computer_status_of(const std::expected<platform::SystemPowerStatus, platform::WindowsError>& power,
                                  std::optional<bool> verdict);

using VmDetection = std::function<std::optional<bool>()>;

// The body: the verdict from `cache` (detecting on its first use), then the
// power status.
ComputerStatus read_computer_status(const platform::Power& power, VmVerdictCache& cache, const VmDetection& detect);

// The body, run in place on `runtime`'s lane thread. The error is the runtime's
// description of the blocking task when it ended abnormally.
std::expected<ComputerStatus, std::string> get_computer_status(core::TaskRuntime& runtime, const platform::Power& power,
                                                               VmVerdictCache& cache, VmDetection detect);
// The command: the process's cache, VMAware's detection logged to `telemetry`.
std::expected<ComputerStatus, std::string> get_computer_status(const platform::Power& power,
                                                               telemetry::Telemetry& telemetry,
                                                               core::TaskRuntime& runtime);

}  // namespace tarvelix::machine
