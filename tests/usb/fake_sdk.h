#pragma once
// The test's handle on the fake SDK library: the same file the host loads,
// so the same instance, driven through its control calls. Reset when made;
// on destruction every hung call is let go, so that no test leaves a worker
// blocked for the next one.
//
//   FakeSdk fake;
//   fake.hang("ClientRemoveEnumOfRemoteDev");
//   ...
//   EXPECT_EQ(fake.call_log(), "ClientRemoveEnumOfRemoteDev,ServerRemoveEnumUsbDev");

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"

namespace tarvelix::usb::test {

// The two builds of the fake, by absolute path.
std::filesystem::path fake_sdk_path();
std::filesystem::path fake_sdk_with_gaps_path();

class FakeSdk {
 public:
  explicit FakeSdk(const std::filesystem::path& path = fake_sdk_path());
  ~FakeSdk();
  FakeSdk(const FakeSdk&) = delete;
  FakeSdk& operator=(const FakeSdk&) = delete;

  int calls(std::string_view export_name) const;
  std::string call_log() const;
  std::string last_thread_name() const;
  void set_result(std::string_view export_name, bool result) const;
  void hang(std::string_view export_name) const;
  bool await_hanging(std::string_view export_name, int count = 1) const;
  void release() const;

 private:
  template <class Function>
  Function* control(std::string_view name) const;

  std::unique_ptr<platform::DynamicLibrary> library_;
};

}  // namespace tarvelix::usb::test
