/*
 * Finds the listener's socket in the kernel's netlink table and sends uevents from a socket of its
 * own. The port that kernel_group_listener() reports is what send_to_port() can aim at; both
 * public senders end in send() and differ only in port and group mask. If the socket cannot be
 * made or bound, fd_ is -1 and every send returns false.
 */
#include "uevent_sockets.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarvelix::test_support {

std::optional<UeventSocketView> kernel_group_listener() {
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);  // the column names
  std::optional<UeventSocketView> found;
  int count = 0;
  // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
  while (std::getline(table, line)) {
    std::istringstream columns(line);
    std::string sk, groups;
    int protocol = -1;
    UeventSocketView view;
    std::uint64_t wmem = 0, dump = 0, locks = 0;
    columns >> sk >> protocol >> view.port >> groups >> view.queued_bytes >> wmem >> dump >> locks >> view.dropped;
    // A line with missing columns is dropped first, since std::stoul throws on empty text. The
    // groups column is a hexadecimal mask, so 00000001 matches, while 00000003, which has a second
    // group, does not.
    if (!columns || protocol != NETLINK_KOBJECT_UEVENT || std::stoul(groups, nullptr, 16) != 1) continue;
    found = view;
    ++count;
  }
  if (count != 1) return std::nullopt;
  return found;
}

UeventSender::UeventSender() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT)) {
  // nl_pid stays 0, which leaves the choice of a free port id to the kernel.
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

UeventSender::~UeventSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool UeventSender::send_to_port(std::uint32_t port, std::string_view message) const { return send(port, 0, message); }

bool UeventSender::send_to_kernel_group(std::string_view message) const { return send(0, 1, message); }

bool UeventSender::send(std::uint32_t port, std::uint32_t groups, std::string_view message) const {
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = port;
  to.nl_groups = groups;
  return fd_ >= 0 && ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                              sizeof to) == static_cast<ssize_t>(message.size());
}

}  // namespace tarvelix::test_support
