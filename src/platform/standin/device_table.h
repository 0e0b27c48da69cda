#pragma once
// The stand-in device tree's content and rules, without locking or files:
// the registered device nodes by folded instance id, whether each is
// attached, and what reading its status answers.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_nodes.h"

namespace tarvelix::platform::standin {

struct DeviceEntry {
  std::string id;       // as registered
  bool present = true;  // attached; otherwise only a phantom lookup finds it
  DeviceNodeStatus status{};
  // What a status read answers in place of `status`; unset: success for a
  // present device, no_such_devnode for one that is not attached.
  std::optional<ConfigResult> status_result{};
  // What management queries show of the device; an unset text is null, and
  // unset hardware ids leave the device without the list Windows requires.
  std::optional<std::string> name{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> class_guid{};
  std::optional<std::vector<std::string>> hardware_ids{};

  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

class DeviceTable {
 public:
  // Replaces a device of the same id, which keeps its handle.
  void add(DeviceEntry device);
  // False when no such device is registered; its handle goes stale.
  bool remove(std::string_view id);

  // invalid_device_id for an empty id or one longer than Windows' 199
  // characters, no_such_devnode when the lookup does not find it.
  std::expected<DeviceInstance, ConfigResult> locate(std::string_view id, DeviceLookup lookup) const;
  // invalid_devnode for a handle whose device is gone.
  std::expected<DeviceNodeStatus, ConfigResult> status(DeviceInstance node) const;

  // In folded-id order.
  std::vector<DeviceEntry> devices() const;

  friend bool operator==(const DeviceTable&, const DeviceTable&) = default;

 private:
  struct Node {
    DeviceEntry entry;
    std::uint32_t handle;

    friend bool operator==(const Node&, const Node&) = default;
  };
  const Node* find(std::string_view id) const;

  std::map<std::string, Node> nodes_;
  std::uint32_t next_handle_ = 1;
};

}  // namespace tarvelix::platform::standin
