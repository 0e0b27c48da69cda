#pragma once
// The machine's power source and battery, as GetSystemPowerStatus reports
// them: the AC line status, the battery flags and the remaining charge.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

namespace power_values {
inline constexpr std::uint8_t ac_offline = 0;
inline constexpr std::uint8_t ac_online = 1;
inline constexpr std::uint8_t unknown = 255;            // AC line status, battery flag or percentage not known
inline constexpr std::uint8_t no_system_battery = 128;  // battery flag
}  // namespace power_values

struct SystemPowerStatus {
  std::uint8_t ac_line_status = 0;
  std::uint8_t battery_flag = 0;
  std::uint8_t battery_life_percent = 0;  // 0..100, or unknown

  friend bool operator==(const SystemPowerStatus&, const SystemPowerStatus&) = default;
};

class Power {
 public:
  virtual ~Power() = default;
  // Read fresh at every call.
  virtual std::expected<SystemPowerStatus, WindowsError> system_power_status() const = 0;
};

}  // namespace tarvelix::platform
