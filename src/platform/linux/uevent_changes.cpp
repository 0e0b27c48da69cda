#include "platform/linux/uevent_changes.h"

#include <optional>

namespace tarvelix::platform {
namespace {

// How uevents map onto device changes; the first row that matches decides.
// "*" matches any value. Only "add" and "remove" of objects under /devices/
// are looked at: "change", "bind", "unbind", "move", "online" and "offline"
// add or remove no device, and objects outside /devices/ (modules, drivers)
// are none. A device counts once: its own parts (the interfaces of a USB
// device, the queues of a network device) come with it and give nothing.
struct Row {
  std::string_view action;
  std::string_view subsystem;
  std::string_view devtype;
  std::optional<DeviceChange> change;
};

constexpr Row kRows[] = {
    {"add", "usb", "usb_device", DeviceChange::arrival},
    {"remove", "usb", "usb_device", DeviceChange::removal},
    {"*", "usb", "*", std::nullopt},     // a USB device's interfaces
    {"*", "queues", "*", std::nullopt},  // a network device's queues
    {"*", "*", "*", DeviceChange::tree_changed},
};

bool matches(std::string_view pattern, std::string_view value) { return pattern == "*" || pattern == value; }

struct Uevent {
  std::string_view action;
  std::string_view devpath;
  std::string_view subsystem;
  std::string_view devtype;
};

// The variables of a uevent whose header "ACTION@DEVPATH" agrees with them.
std::optional<Uevent> parse_uevent(std::string_view message) {
  const auto header_end = message.find('\0');
  if (header_end == std::string_view::npos) return std::nullopt;
  const auto header = message.substr(0, header_end);
  Uevent uevent;
  std::string_view rest = message.substr(header_end + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const auto variable = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    const auto name = variable.substr(0, equals);
    const auto value = variable.substr(equals + 1);
    if (name == "ACTION") uevent.action = value;
    else if (name == "DEVPATH") uevent.devpath = value;
    else if (name == "SUBSYSTEM") uevent.subsystem = value;
    else if (name == "DEVTYPE") uevent.devtype = value;
  }
  const auto at = header.find('@');
  if (at == std::string_view::npos || header.substr(0, at) != uevent.action ||
      header.substr(at + 1) != uevent.devpath) {
    return std::nullopt;
  }
  return uevent;
}

}  // namespace

std::optional<DeviceChange> device_change_of_uevent(std::string_view message) {
  const auto uevent = parse_uevent(message);
  if (!uevent || (uevent->action != "add" && uevent->action != "remove") || !uevent->devpath.starts_with("/devices/")) {
    return std::nullopt;
  }
  for (const Row& row : kRows) {
    if (matches(row.action, uevent->action) && matches(row.subsystem, uevent->subsystem) &&
        matches(row.devtype, uevent->devtype)) {
      return row.change;
    }
  }
  return std::nullopt;
}

}  // namespace tarvelix::platform
