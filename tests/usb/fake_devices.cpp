/*
 * Looks up the fake SDK's C control functions by name and calls them to set the device model and
 * read back arguments. The model crosses the boundary as JSON text. A library that does not open,
 * a missing function or a refused script throws, so a broken setup ends the test early.
 */
#include "fake_devices.h"

#include <stdexcept>

#include "fake_ung_sdk/fake_devices_control.h"
#include "platform/linux/linux_dynamic_libraries.h"

namespace tarvelix::usb::test {
namespace {

template <class Function>
Function* control(const platform::DynamicLibrary& library, std::string_view name) {
  auto address = library.symbol(name);
  if (!address) throw std::runtime_error("the fake SDK lacks " + std::string(name));
  return reinterpret_cast<Function*>(*address);
}

}  // namespace

FakeDevices::FakeDevices(const std::filesystem::path& path) {
  auto opened = platform::make_linux_dynamic_libraries()->open(path);
  if (!opened) throw std::runtime_error("cannot open the fake SDK: " + opened.error());
  library_ = std::move(*opened);
  script(nlohmann::json::object());
}

void FakeDevices::script(const nlohmann::json& model) const {
  if (control<decltype(fake_ung_script)>(*library_, "fake_ung_script")(model.dump().c_str()) != 1) {
    throw std::runtime_error("the fake SDK refused the script");
  }
}

std::string FakeDevices::arguments(std::string_view export_name) const {
  auto read = control<decltype(fake_ung_arguments)>(*library_, "fake_ung_arguments");
  const std::string name(export_name);
  // The first call, without a buffer, returns the length; the second fills the text, with one byte
  // more for the terminator.
  std::string text(read(name.c_str(), nullptr, 0), '\0');
  read(name.c_str(), text.data(), text.size() + 1);
  return text;
}

}  // namespace tarvelix::usb::test
