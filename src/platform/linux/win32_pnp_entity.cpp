#include "platform/linux/win32_pnp_entity.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view kUsbClassGuid = "{36fc9e60-c465-11cf-8056-444553540000}";

WmiValue optional_text(const std::optional<std::string>& text) { return text ? WmiValue::text(*text) : WmiValue(); }

// A sysfs attribute without its line end; none when it cannot be read or is empty.
std::optional<std::string> attribute(const std::filesystem::path& device, const char* name) {
  auto text = read_text_file(device / name);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return *std::move(text);
}

// Four hexadecimal digits, upper case, as Windows writes them in ids.
std::optional<std::string> hex4(const std::filesystem::path& device, const char* name) {
  auto value = attribute(device, name);
  if (!value || value->size() != 4 || !std::ranges::all_of(*value, [](unsigned char c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  std::ranges::transform(*value, value->begin(), [](unsigned char c) { return std::toupper(c); });
  return value;
}

std::optional<WmiRow> usb_device_row(const std::filesystem::path& device) {
  const auto vendor = hex4(device, "idVendor");
  const auto product = hex4(device, "idProduct");
  const auto revision = hex4(device, "bcdDevice");
  if (!vendor || !product || !revision) return std::nullopt;
  const std::string model = "USB\\VID_" + *vendor + "&PID_" + *product;
  const std::string instance = attribute(device, "serial").value_or(device.filename().string());
  return WmiRow({
      {"HardwareID", WmiValue::texts({model + "&REV_" + *revision, model})},
      {"Manufacturer", optional_text(attribute(device, "manufacturer"))},
      {"Name", optional_text(attribute(device, "product"))},
      {"ClassGuid", WmiValue::text(std::string(kUsbClassGuid))},
      {"Status", WmiValue::text("OK")},
      {"ConfigManagerErrorCode", WmiValue::uint32(0)},
      {"DeviceID", WmiValue::text(model + "\\" + instance)},
  });
}

WmiRow tree_device_row(const standin::DeviceEntry& device) {
  return WmiRow({
      {"HardwareID", device.hardware_ids ? WmiValue::texts(*device.hardware_ids) : WmiValue()},
      {"Manufacturer", optional_text(device.manufacturer)},
      {"Name", optional_text(device.name)},
      {"ClassGuid", optional_text(device.class_guid)},
      {"Status", WmiValue::text(device.status.problem == 0 ? "OK" : "Error")},
      {"ConfigManagerErrorCode", WmiValue::uint32(device.status.problem)},
      {"DeviceID", WmiValue::text(device.id)},
  });
}

}  // namespace

WmiClass win32_pnp_entity_class() {
  return {"Win32_PnPEntity",
          {"HardwareID", "Manufacturer", "Name", "ClassGuid", "Status", "ConfigManagerErrorCode", "DeviceID"}};
}

WmiRowSource usb_sysfs_pnp_entity_rows(std::filesystem::path usb_devices) {
  return [usb_devices = std::move(usb_devices)]() -> std::expected<std::vector<WmiRow>, WmiError> {
    std::error_code error;
    std::vector<std::filesystem::path> devices;
    std::filesystem::directory_iterator entry(usb_devices, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      // "1-1:1.0" names an interface of the device "1-1".
      if (entry->path().filename().string().find(':') == std::string::npos) devices.push_back(entry->path());
    }
    if (error) return std::unexpected(WmiError{wbem_errors::failed, usb_devices.string() + ": " + error.message()});
    std::ranges::sort(devices);
    std::vector<WmiRow> rows;
    for (const auto& device : devices) {
      if (auto row = usb_device_row(device)) rows.push_back(*std::move(row));
    }
    return rows;
  };
}

WmiRowSource device_tree_pnp_entity_rows(std::shared_ptr<const standin::DeviceNodesStandin> devices) {
  return [devices = std::move(devices)]() -> std::expected<std::vector<WmiRow>, WmiError> {
    std::vector<WmiRow> rows;
    for (const auto& device : devices->devices()) {
      if (device.present) rows.push_back(tree_device_row(device));
    }
    return rows;
  };
}

}  // namespace tarvelix::platform
