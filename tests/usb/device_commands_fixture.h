#pragma once
// The host with the fake SDK loaded through ung_load_library, telemetry
// running and a manual clock, so that SDK call times read 0 ms. A test
// scripts the fake's devices, calls the commands as the page does and
// reads the answers, the SDK's arguments and the stored records.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "fake_sdk.h"
#include "platform/testing/manual_clock.h"
#include "support/host_harness.h"
#include "usb/ung_state.h"

namespace tarvelix::usb::test {

using core::Json;
using logstore::RecordJson;

inline Json ok(Json value) { return Json({{"ok", std::move(value)}}); }

class DeviceCommandsTest : public ::testing::Test {
 protected:
  explicit DeviceCommandsTest(std::filesystem::path library = fake_sdk_path());

  // Loads the library unless told not to.
  void SetUp() override;
  bool load_in_set_up_ = true;

  Json call(std::string_view command, Json args = Json::object()) { return host_.call(command, std::move(args)); }
  // The page's error text of a NativeLogError answer ("" and a failure
  // otherwise).
  static std::string failure_text(const Json& answer);
  // The messages of diagnostic `number`, oldest first.
  std::vector<std::string> diagnostics(int number) const;
  // The fields of the only completion record of `operation`.
  RecordJson completion(std::string_view operation) const;
  std::size_t started(std::string_view operation) const;

  // Calls `command` while `export_name` hangs, lets the 15 s pass, then the
  // SDK answer: the page hears UNG_RESTART_REQUIRED and the worker's answer
  // is logged as late.
  void call_past_its_time(std::string_view command, Json args, std::string_view export_name);

  struct Handles {
    std::uint64_t server, remote;
    bool operator==(const Handles&) const = default;
  };
  Handles handles();
  void hold_handles(Handles handles);

  std::filesystem::path library_;
  FakeSdk fake_;
  FakeDevices devices_;
  std::shared_ptr<platform::ManualClock> clock_;
  test_support::Host host_;
};

}  // namespace tarvelix::usb::test
