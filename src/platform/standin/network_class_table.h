#pragma once
// The stand-in's network adapter class, without locking: the registered
// devices in enumeration order, whether each is attached, and the failures
// a test seeds into the class list and its enumeration.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/device_setup.h"

namespace tarvelix::platform::standin {

struct NetworkClassEntry {
  bool present = true;  // a DIGCF_PRESENT list leaves the others out
  NetworkClassDevice device;

  friend bool operator==(const NetworkClassEntry&, const NetworkClassEntry&) = default;
};

// The enumeration fails at member `index` with `code`.
struct EnumerationFailure {
  std::uint32_t index = 0;
  WindowsError code{};

  friend bool operator==(const EnumerationFailure&, const EnumerationFailure&) = default;
};

struct NetworkClassTable {
  std::vector<NetworkClassEntry> devices;
  std::optional<WindowsError> class_list_failure;
  std::optional<EnumerationFailure> enumeration_failure;

  // The present devices up to the enumeration failure, if any.
  std::expected<NetworkClassDeviceList, WindowsError> present_devices() const;

  friend bool operator==(const NetworkClassTable&, const NetworkClassTable&) = default;
};

}  // namespace tarvelix::platform::standin
