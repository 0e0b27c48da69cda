#pragma once

#include <filesystem>
#include <memory>

#include "platform/power.h"

namespace tarvelix::platform {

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
