// The power part of the computer status: the flag and percentage rules over
// GetSystemPowerStatus's values, and the Linux power supplies read from a
// fake /sys/class/power_supply.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "machine/computer_status.h"
#include "platform/linux/linux_power.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace tarvelix::test_support {
namespace {

using machine::ComputerStatus;
using platform::SystemPowerStatus;

// Tests the power status in its two stages. The first tests hand SystemPowerStatus values straight
// to computer_status_of and check the resulting power word, percentage and JSON text. The Linux
// tests write fake supply folders, let make_linux_power turn them into the same SystemPowerStatus
// values, and in the table test pass those on to computer_status_of, so that its expectations
// cover both stages together. The tables carry a name for each case, which is printed when that
// case fails.
struct StatusCase {
  const char* name;
  SystemPowerStatus power;
  ComputerStatus expected;
};

TEST(ComputerStatusOf, AppliesTheBatteryFlagAndPercentageRules) {
  // Line status 1 gives "ac" whatever the battery says. Line status 0 gives "battery" only if the
  // flag reports one: 128 (no battery) and 255 (unknown) both give "unknown". A percentage above
  // 100 is dropped, and so is the 40 that comes with flag 255. Flag 9 is 1 plus 8, high and
  // charging.
  const StatusCase cases[] = {
      {"desktop", {.ac_line_status = 1, .battery_flag = 128, .battery_life_percent = 255}, {"ac", std::nullopt, {}}},
      {"laptop unplugged", {0, 1, 57}, {"battery", 57, {}}},
      {"laptop plugged in", {1, 9, 57}, {"ac", 57, {}}},
      {"charge not reported", {0, 0, 255}, {"battery", std::nullopt, {}}},
      {"full", {1, 1, 100}, {"ac", 100, {}}},
      {"above 100", {1, 1, 101}, {"ac", std::nullopt, {}}},
      {"line unknown with a battery", {255, 1, 80}, {"unknown", 80, {}}},
      {"offline, battery status not reported", {0, 255, 40}, {"unknown", std::nullopt, {}}},
      {"offline without a battery", {0, 128, 255}, {"unknown", std::nullopt, {}}},
      {"another line value", {2, 0, 30}, {"unknown", 30, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine::computer_status_of(c.power, std::nullopt), c.expected) << c.name;
  }
  // A failed power read still yields a status: power is unknown, and the virtual-machine answer
  // passes through untouched.
  EXPECT_EQ(machine::computer_status_of(std::unexpected(platform::WindowsError{31}), true),
            (ComputerStatus{"unknown", std::nullopt, true}));
}

TEST(ComputerStatusOf, WritesItsKeysInOrder) {
  // Compared as text because the order of the keys is part of the expectation, and it is not
  // alphabetical. Absent values are written as null, not left out.
  EXPECT_EQ(core::Json(ComputerStatus{"battery", 57, false}).dump(),
            R"({"power":"battery","batteryPct":57,"virtualMachine":false})");
  EXPECT_EQ(core::Json(ComputerStatus{"unknown", std::nullopt, std::nullopt}).dump(),
            R"({"power":"unknown","batteryPct":null,"virtualMachine":null})");
}

using Supply = std::map<std::string, std::string>;  // attribute file to content

// One fake power_supply folder: the outer key names a supply's subfolder, the inner map its
// attribute files.
struct SupplyCase {
  const char* name;
  std::map<std::string, Supply> supplies;
  std::string power;
  std::optional<std::uint8_t> battery_pct;
};

// Some contents end in a newline, as the kernel writes them, and some do not; both forms must read
// alike.
const Supply kAdapterOnline = {{"type", "Mains"}, {"online", "1\n"}};
const Supply kAdapterOffline = {{"type", "Mains"}, {"online", "0\n"}};
Supply battery(const char* status, const char* capacity) {
  return {{"type", "Battery"}, {"present", "1"}, {"status", status}, {"capacity", capacity}, {"scope", "System"}};
}

TEST(LinuxPower, ReadsTheKernelsPowerSupplies) {
  // Scope "Device" marks a battery that powers a peripheral, so its 12 percent and its discharging
  // must not show up as the computer's own.
  const Supply mouse = {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "12"}};
  // Any online supply, USB included, means "ac". With no adapter listed the battery's own status
  // decides: Discharging gives "battery", Full gives "ac", Unknown stays "unknown". Two batteries
  // at 80 and 41 average 60.5, reported as 60. A capacity of 104 is capped to 100 at this stage,
  // whereas computer_status_of would drop it.
  const SupplyCase cases[] = {
      {"no supply listed: mains", {}, "ac", std::nullopt},
      {"desktop with its adapter", {{"AC", kAdapterOnline}}, "ac", std::nullopt},
      {"desktop with a wireless mouse", {{"AC", kAdapterOnline}, {"hid-mouse-battery", mouse}}, "ac", std::nullopt},
      {"laptop on battery", {{"AC", kAdapterOffline}, {"BAT0", battery("Discharging\n", "57\n")}}, "battery", 57},
      {"laptop on mains", {{"AC", kAdapterOnline}, {"BAT0", battery("Charging\n", "57\n")}}, "ac", 57},
      {"laptop, USB charger online",
       {{"AC", kAdapterOffline},
        {"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
        {"BAT0", battery("Charging", "90")}},
       "ac",
       90},
      {"battery without an adapter, discharging", {{"BAT0", battery("Discharging", "30")}}, "battery", 30},
      {"battery without an adapter, full", {{"BAT0", battery("Full", "100")}}, "ac", 100},
      {"battery without an adapter, status unknown", {{"BAT0", battery("Unknown", "64")}}, "unknown", 64},
      {"charge not reported",
       {{"AC", kAdapterOffline}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       "battery",
       std::nullopt},
      {"battery slot empty",
       {{"AC", kAdapterOffline}, {"BAT0", {{"type", "Battery"}, {"present", "0"}}}},
       "unknown",
       std::nullopt},
      {"two batteries: their mean",
       {{"AC", kAdapterOffline}, {"BAT0", battery("Discharging", "80")}, {"BAT1", battery("Discharging", "41")}},
       "battery",
       60},
      {"capacity above 100", {{"AC", kAdapterOnline}, {"BAT0", battery("Full", "104")}}, "ac", 100},
      {"supply without a type is left out", {{"BAT0", {{"capacity", "50"}}}}, "ac", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the supplies of one case out of the next.
    TempFolder folder;
    const auto root = folder.path() / "power_supply";
    // Made explicitly because the first case writes no file, and it is meant to test an empty
    // folder, not a missing one.
    std::filesystem::create_directories(root);
    for (const auto& [supply, attributes] : c.supplies) {
      for (const auto& [file, content] : attributes) write_file(root / supply / file, content);
    }
    const auto status = machine::computer_status_of(platform::make_linux_power(root)->system_power_status(), false);
    EXPECT_EQ(status, (ComputerStatus{c.power, c.battery_pct, false})) << c.name;
  }
}

TEST(LinuxPower, AMissingFolderListsNoSupplyAndAnUnreadableOneFails) {
  TempFolder folder;
  // These are the values of the "desktop" case above: on mains, no battery, no percentage.
  EXPECT_EQ(platform::make_linux_power(folder.path() / "absent")->system_power_status(),
            (SystemPowerStatus{.ac_line_status = 1, .battery_flag = 128, .battery_life_percent = 255}));
  // A file where the folder should be cannot be listed.
  write_file(folder.path() / "power_supply", "");
  EXPECT_FALSE(platform::make_linux_power(folder.path() / "power_supply")->system_power_status());
}

}  // namespace
}  // namespace tarvelix::test_support
