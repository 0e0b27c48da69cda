#pragma once
// The machine's power source and battery, as GetSystemPowerStatus reports
// them: the AC line status, the battery flags and the remaining charge.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/windows_error.h"

namespace tarvelix::platform {

namespace power_values {
inline constexpr std::uint8_t ac_offline = 0;
inline constexpr std::uint8_t ac_online = 1;
inline constexpr std::uint8_t unknown = 255;  // AC line status, battery flag or percentage not known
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

// The kernel's power supplies under `supplies` (/sys/class/power_supply on
// the running host). Peripheral supplies (scope "Device", a wireless mouse's
// battery) are left out. AC is online when a mains-type supply (any type but
// "Battery") is online, offline when such supplies exist and none is online;
// without one, a battery's status tells ("Discharging" offline, "Charging",
// "Full" and "Not charging" online, anything else unknown), and with no
// supply at all the machine is on mains, as systemd-ac-power decides. The
// battery flag is 0 with a battery (its level and charging bits are not
// filled) and no_system_battery without; several batteries report their mean
// charge, a capacity above 100 counts as 100. A folder that does not exist
// lists no supply.
std::shared_ptr<Power> make_linux_power(std::filesystem::path supplies);

}  // namespace tarvelix::platform
