#pragma once
// The test's handle on the fake SDK's device model (the same instance the
// host loads): the hub tree and remote servers to answer with, and the
// arguments each export last received. Empty when made.
//
//   FakeDevices devices;
//   devices.script({{"local", Json::array({{{"handle", 11}, {"name", "Keyboard"}}})}});
//   EXPECT_EQ(devices.arguments("ServerShareUsbDev"), "(4096,11,bstr:null,bstr:null,0,bstr:null,0,0)");

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fake_sdk.h"

namespace tarvelix::usb::test {

class FakeDevices {
 public:
  explicit FakeDevices(const std::filesystem::path& path = fake_sdk_path());

  // The model as fake_devices_control.h describes it.
  void script(const nlohmann::json& model) const;
  // Every call's arguments since the script, ';' between calls.
  std::string arguments(std::string_view export_name) const;

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
};

}  // namespace tarvelix::usb::test
