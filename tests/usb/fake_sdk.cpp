/*
 * Controls the fake SDK from a test through C functions found by name in the loaded library.
 * Construction opens the library and resets the fake; after that a test can set results, make
 * exports hang and read calls back. Every access goes through one lookup that throws when the
 * function is absent.
 */
#include "fake_sdk.h"

#include <stdexcept>

#include "fake_ung_sdk/fake_ung_control.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "support/build_paths.h"

namespace tarvelix::usb::test {

std::filesystem::path fake_sdk_path() { return test_support::build_paths::fake_ung_sdk; }
std::filesystem::path fake_sdk_with_gaps_path() { return test_support::build_paths::fake_ung_sdk_gaps; }

FakeSdk::FakeSdk(const std::filesystem::path& path) {
  auto opened = platform::make_linux_dynamic_libraries()->open(path);
  if (!opened) throw std::runtime_error("cannot open the fake SDK: " + opened.error());
  library_ = std::move(*opened);
  control<decltype(fake_ung_reset)>("fake_ung_reset")();
}

// Lets go of calls a test left hanging, while library_ is still loaded.
FakeSdk::~FakeSdk() { release(); }

template <class Function>
Function* FakeSdk::control(std::string_view name) const {
  auto address = library_->symbol(name);
  if (!address) throw std::runtime_error("the fake SDK lacks " + std::string(name));
  // The cast is unchecked. Callers take Function from the control header's declaration with
  // decltype, which keeps the signature in step with that header.
  return reinterpret_cast<Function*>(*address);
}

int FakeSdk::calls(std::string_view export_name) const {
  return control<decltype(fake_ung_call_count)>("fake_ung_call_count")(std::string(export_name).c_str());
}

std::string FakeSdk::call_log() const {
  auto read = control<decltype(fake_ung_call_log)>("fake_ung_call_log");
  // The length comes from a first call without a buffer. The second call passes one byte more than
  // size() for the terminator, which std::string keeps room for.
  std::string text(read(nullptr, 0), '\0');
  read(text.data(), text.size() + 1);
  return text;
}

std::string FakeSdk::last_thread_name() const {
  auto read = control<decltype(fake_ung_last_thread_name)>("fake_ung_last_thread_name");
  std::string text(read(nullptr, 0), '\0');
  read(text.data(), text.size() + 1);
  return text;
}

void FakeSdk::set_result(std::string_view export_name, bool result) const {
  control<decltype(fake_ung_set_result)>("fake_ung_set_result")(std::string(export_name).c_str(), result ? 1 : 0);
}

void FakeSdk::hang(std::string_view export_name) const {
  control<decltype(fake_ung_hang)>("fake_ung_hang")(std::string(export_name).c_str());
}

bool FakeSdk::await_hanging(std::string_view export_name, int count) const {
  // Only a result of 1 counts as having reached the export, so callers should assert on the
  // returned value.
  return control<decltype(fake_ung_await_hanging)>("fake_ung_await_hanging")(std::string(export_name).c_str(), count,
                                                                             10'000) == 1;
}

void FakeSdk::release() const { control<decltype(fake_ung_release)>("fake_ung_release")(); }

}  // namespace tarvelix::usb::test
