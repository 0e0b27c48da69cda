// Device changes from the kernel's uevents (NETLINK_KOBJECT_UEVENT). The
// steps of opening and their Linux causes:
//   registering the receiver   socket() for the uevent family fails
//   creating the receiver      bind() to the kernel's multicast group fails
//   notification registration  the receive buffer cannot be set, so a burst
//                              of uevents may overflow it
// The causes' errno values are reported as the Windows codes of the same
// meaning.

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/device_events.h"
#include "platform/linux/kernel_uevents.h"
#include "platform/linux/uevent_changes.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/windows_error_from_errno.h"

namespace tarvelix::platform {
namespace {

// The group on which the kernel itself multicasts uevents (udev's
// re-broadcasts go to group 2).
constexpr std::uint32_t kKernelGroup = 1;
// Holds a burst: a network device brings one uevent per queue, dozens on
// a machine with many processors.
constexpr int kReceiveBufferBytes = 1 << 20;
// A uevent holds at most 2 KiB of variables after its header.
constexpr std::size_t kMessageBytes = 16 * 1024;

WindowsError last_os_error() { return windows_error_from_errno(errno, ErrnoContext::process); }

// Only the kernel sends from port 0, and only on its group; a process can
// neither bind port 0 nor send a uevent that looks otherwise like it.
bool from_kernel(const sockaddr_nl& sender, socklen_t length) {
  return length == sizeof sender && sender.nl_family == AF_NETLINK && sender.nl_pid == 0 &&
         sender.nl_groups == kKernelGroup;
}

class KernelUeventStream final : public DeviceChangeStream {
 public:
  explicit KernelUeventStream(UniqueFd socket) : socket_(std::move(socket)), buffer_(kMessageBytes) {}

  std::optional<DeviceChange> next() override {
    for (;;) {
      sockaddr_nl sender{};
      iovec part{buffer_.data(), buffer_.size()};
      msghdr message{};
      message.msg_name = &sender;
      message.msg_namelen = sizeof sender;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      const ssize_t received = ::recvmsg(socket_.get(), &message, 0);
      if (received < 0) {
        if (errno == EINTR) continue;
        // The buffer overflowed and uevents were lost: which ones is not
        // known, so the tree may have changed.
        if (errno == ENOBUFS) return DeviceChange::tree_changed;
        return std::nullopt;
      }
      if ((message.msg_flags & MSG_TRUNC) != 0 || !from_kernel(sender, message.msg_namelen)) continue;
      if (auto change = device_change_of_uevent({buffer_.data(), static_cast<std::size_t>(received)})) return change;
    }
  }

 private:
  UniqueFd socket_;
  std::vector<char> buffer_;
};

class KernelUevents final : public DeviceEvents {
 public:
  std::expected<OpenedDeviceChanges, DeviceEventsFailure> open() override {
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!socket) return std::unexpected(DeviceEventsFailure{DeviceEventsStep::register_receiver, last_os_error()});
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = kKernelGroup;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
      return std::unexpected(DeviceEventsFailure{DeviceEventsStep::create_receiver, last_os_error()});
    }
    OpenedDeviceChanges opened;
    // Going past the system's maximum needs CAP_NET_ADMIN; without it the
    // maximum is the best there is.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0 &&
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
      opened.notifications_error = last_os_error();
    }
    opened.stream = std::make_unique<KernelUeventStream>(std::move(socket));
    return opened;
  }
};

}  // namespace

std::shared_ptr<DeviceEvents> make_linux_device_events() { return std::make_shared<KernelUevents>(); }

}  // namespace tarvelix::platform
