/*
 * Sums up the machine's power supplies as one Windows-style power status. Each query walks the
 * supply folder anew, sorts what it finds into a Supplies record and derives the status only after
 * the walk is complete, since the line state and mean charge depend on all supplies together.
 * Attributes that are missing or unreadable come through as nullopt, and the code that asks
 * decides what their absence means.
 */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/linux_power.h"
#include "platform/linux/windows_error_from_errno.h"
#include "platform/power.h"

namespace tarvelix::platform {
namespace {

// One attribute file of a supply, without its line end; nullopt when absent.
std::optional<std::string> attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  // An empty file also counts as absent, because getline reads nothing from it; a file with just a
  // line end gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<int> number_attribute(const std::filesystem::path& supply, const char* name) {
  const auto text = attribute(supply, name);
  if (!text) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be the number: "85" gives 85, while "85%" or an empty line gives nullopt.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// battery_capacities may be shorter than battery_states, as a battery without a readable capacity
// is still a battery; the two must not be paired by index.
struct Supplies {
  bool any_mains = false;
  bool mains_online = false;
  std::vector<std::string> battery_states;
  std::vector<int> battery_capacities;  // 0..100
};

void add_supply(Supplies& supplies, const std::filesystem::path& supply) {
  // A supply without a scope file compares unequal to "Device" and is kept.
  if (attribute(supply, "scope") == "Device") return;
  const auto type = attribute(supply, "type");
  if (!type) return;
  if (*type != "Battery") {
    supplies.any_mains = true;
    if (number_attribute(supply, "online") == 1) supplies.mains_online = true;
    return;
  }
  // Only an explicit 0 drops the battery; one without a present file is taken as there.
  if (number_attribute(supply, "present") == 0) return;
  // A missing status is stored as an empty string so that the battery still counts as existing; it
  // tells nothing about the line.
  supplies.battery_states.push_back(attribute(supply, "status").value_or(""));
  if (const auto capacity = number_attribute(supply, "capacity"); capacity && *capacity >= 0) {
    supplies.battery_capacities.push_back(std::min(*capacity, 100));
  }
}

std::uint8_t ac_line_status(const Supplies& supplies) {
  using namespace power_values;
  if (supplies.any_mains) return supplies.mains_online ? ac_online : ac_offline;
  if (supplies.battery_states.empty()) return ac_online;
  bool discharging = false;
  bool powered = false;
  for (const auto& state : supplies.battery_states) {
    if (state == "Discharging") discharging = true;
    if (state == "Charging" || state == "Full" || state == "Not charging") powered = true;
  }
  // One discharging battery outweighs the others: "Full" beside "Discharging" gives offline.
  if (discharging) return ac_offline;
  return powered ? ac_online : unknown;
}

SystemPowerStatus status_of(const Supplies& supplies) {
  using namespace power_values;
  SystemPowerStatus status{.ac_line_status = ac_line_status(supplies),
                           .battery_flag = supplies.battery_states.empty() ? no_system_battery : std::uint8_t{0},
                           .battery_life_percent = unknown};
  // A battery with no usable capacity leaves the percentage unknown, and the test also keeps the
  // division below from dividing by zero.
  if (!supplies.battery_states.empty() && !supplies.battery_capacities.empty()) {
    int sum = 0;
    for (const int capacity : supplies.battery_capacities) sum += capacity;
    // The mean is rounded down: 85 and 90 give 175 / 2 = 87. As each capacity is within 0..100,
    // the mean fits the byte.
    status.battery_life_percent = static_cast<std::uint8_t>(sum / static_cast<int>(supplies.battery_capacities.size()));
  }
  return status;
}

class LinuxPower final : public Power {
 public:
  explicit LinuxPower(std::filesystem::path supplies) : supplies_(std::move(supplies)) {}

  std::expected<SystemPowerStatus, WindowsError> system_power_status() const override {
    Supplies supplies;
    std::error_code error;
    std::filesystem::directory_iterator entries(supplies_, error);
    // This must come before the general error test, which would turn the missing folder into a
    // failure.
    if (error == std::errc::no_such_file_or_directory) return status_of(supplies);
    // The error_code form of increment keeps a failing walk from throwing; the error ends the loop
    // and is reported below, so a partial list never becomes a status.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
      add_supply(supplies, entries->path());
    }
    if (error) return std::unexpected(windows_error_from_errno(error.value(), ErrnoContext::file));
    return status_of(supplies);
  }

 private:
  const std::filesystem::path supplies_;
};

}  // namespace

std::shared_ptr<Power> make_linux_power(std::filesystem::path supplies) {
  return std::make_shared<LinuxPower>(std::move(supplies));
}

}  // namespace tarvelix::platform
