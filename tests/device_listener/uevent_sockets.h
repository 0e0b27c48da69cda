#pragma once
// The kernel-uevent sockets of the test's network namespace as
// /proc/net/netlink shows them, and a user process's own uevent socket for
// sending forged uevents.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelix::test_support {

struct UeventSocketView {
  std::uint32_t port = 0;          // its netlink port id
  std::uint64_t queued_bytes = 0;  // received and not read yet
  std::uint64_t dropped = 0;       // lost to a full buffer
};

// The one socket bound to the kernel's uevent group (the listener's); none
// while there is none, or more than one.
std::optional<UeventSocketView> kernel_group_listener();

// A uevent socket of this process bound to no group.
class UeventSender {
 public:
  UeventSender();
  ~UeventSender();
  UeventSender(const UeventSender&) = delete;
  UeventSender& operator=(const UeventSender&) = delete;

  // Whether `message` went out whole to that port, or to the kernel's group.
  bool send_to_port(std::uint32_t port, std::string_view message) const;
  bool send_to_kernel_group(std::string_view message) const;

 private:
  bool send(std::uint32_t port, std::uint32_t groups, std::string_view message) const;
  int fd_ = -1;
};

}  // namespace tarvelix::test_support
