#include "platform/linux/rtnetlink.h"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/ip.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace tarvelix::platform {
namespace {

using Unexpected = std::unexpected<std::string>;

Unexpected os_failure(std::string_view what) {
  return Unexpected("rtnetlink " + std::string(what) + ": " + std::strerror(errno));
}

struct SendFailure {
  const char* what;
  int error;
};

// A fresh NETLINK_ROUTE socket with `request` (its header's length set) sent on it.
std::expected<UniqueFd, SendFailure> send_request(const nlmsghdr* request) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return std::unexpected(SendFailure{"socket", errno});
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::unexpected(SendFailure{"send", errno});
  }
  return fd;
}

// Sends a dump request carrying `header` (an ifinfomsg or rtmsg) and hands
// every reply message of type `reply_type` to `take`.
template <class Header>
std::expected<void, std::string> dump(std::uint16_t request_type, const Header& header,
                                      const std::function<void(const nlmsghdr&)>& take) {
  struct {
    nlmsghdr message;
    Header header;
  } request{};
  request.message.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
  request.message.nlmsg_type = request_type;
  request.message.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.message.nlmsg_seq = 1;
  request.header = header;
  auto fd = send_request(&request.message);
  if (!fd) {
    errno = fd.error().error;
    return os_failure(fd.error().what);
  }
  // Large enough for the kernel's dump batches (it fills up to 32 KiB).
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t received = ::recv(fd->get(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return os_failure("receive");
    }
    if (received == 0) return Unexpected("rtnetlink dump: the kernel closed the socket");
    auto length = static_cast<unsigned int>(received);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_type == NLMSG_DONE) return {};
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        if (error->error == 0) return {};
        errno = -error->error;
        return os_failure("dump");
      }
      take(*message);
    }
  }
}

// Sends one change request (`message` begins with its nlmsghdr, whose
// length is set) and waits for the kernel's acknowledgement.
std::expected<void, RtnetlinkError> change(std::vector<char> message) {
  const auto failure = [](std::string_view what, int error) {
    return std::unexpected(RtnetlinkError{error, "rtnetlink " + std::string(what) + ": " + std::strerror(error)});
  };
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  header->nlmsg_seq = 1;
  auto fd = send_request(header);
  if (!fd) return failure(fd.error().what, fd.error().error);
  std::vector<char> buffer(8 * 1024);
  for (;;) {
    const ssize_t received = ::recv(fd->get(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return failure("receive", errno);
    }
    if (received == 0) return failure("change", ECONNRESET);
    auto length = static_cast<unsigned int>(received);
    for (auto* reply = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(reply, length);
         reply = NLMSG_NEXT(reply, length)) {
      if (reply->nlmsg_type != NLMSG_ERROR) continue;
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
      if (error->error == 0) return {};
      return failure("change", -error->error);
    }
  }
}

template <class Value>
Value attribute_value(const rtattr& attribute) {
  Value value{};
  std::memcpy(&value, RTA_DATA(&attribute), std::min<std::size_t>(sizeof value, RTA_PAYLOAD(&attribute)));
  return value;
}

std::string attribute_text(const rtattr& attribute) {
  const auto* data = static_cast<const char*>(RTA_DATA(&attribute));
  return std::string(data, ::strnlen(data, RTA_PAYLOAD(&attribute)));
}

void for_each_attribute(const rtattr* first, unsigned int length, const std::function<void(const rtattr&)>& take) {
  for (const rtattr* attribute = first; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    take(*attribute);
  }
}

LinkFacts link_from(const nlmsghdr& message) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
  LinkFacts link{
      .index = static_cast<std::uint32_t>(info->ifi_index),
      .hardware_type = info->ifi_type,
      .flags = info->ifi_flags,
  };
  for_each_attribute(IFLA_RTA(info), IFLA_PAYLOAD(&message), [&](const rtattr& attribute) {
    switch (attribute.rta_type) {
      case IFLA_IFNAME: link.name = attribute_text(attribute); break;
      case IFLA_IFALIAS: link.alias = attribute_text(attribute); break;
      case IFLA_OPERSTATE: link.operational_state = attribute_value<std::uint8_t>(attribute); break;
      case IFLA_ADDRESS: {
        const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(&attribute));
        link.address.assign(bytes, bytes + RTA_PAYLOAD(&attribute));
        break;
      }
      case IFLA_LINKINFO:
        for_each_attribute(static_cast<const rtattr*>(RTA_DATA(&attribute)), RTA_PAYLOAD(&attribute),
                           [&](const rtattr& inner) {
                             if (inner.rta_type == IFLA_INFO_KIND) link.kind = attribute_text(inner);
                           });
        break;
      default: break;
    }
  });
  return link;
}

void routes_from(const nlmsghdr& message, std::vector<Ipv4Route>& routes) {
  const auto* header = static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (header->rtm_family != AF_INET || header->rtm_type != RTN_UNICAST) return;
  Ipv4Route route{.prefix_length = header->rtm_dst_len};
  std::uint32_t table = header->rtm_table;
  const rtattr* multipath = nullptr;
  for_each_attribute(RTM_RTA(header), RTM_PAYLOAD(&message), [&](const rtattr& attribute) {
    switch (attribute.rta_type) {
      case RTA_TABLE: table = attribute_value<std::uint32_t>(attribute); break;
      case RTA_DST: route.destination = attribute_value<std::array<std::uint8_t, 4>>(attribute); break;
      case RTA_GATEWAY: route.gateway = attribute_value<std::array<std::uint8_t, 4>>(attribute); break;
      case RTA_OIF: route.interface_index = attribute_value<std::uint32_t>(attribute); break;
      case RTA_PRIORITY: route.metric = attribute_value<std::uint32_t>(attribute); break;
      case RTA_MULTIPATH: multipath = &attribute; break;
      default: break;
    }
  });
  if (table != RT_TABLE_MAIN) return;
  if (!multipath) {
    routes.push_back(route);
    return;
  }
  auto length = static_cast<int>(RTA_PAYLOAD(multipath));
  for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
       length >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
       static_cast<int>(hop->rtnh_len) <= length;
       length -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop)) {
    Ipv4Route path = route;
    path.interface_index = static_cast<std::uint32_t>(hop->rtnh_ifindex);
    path.gateway = {};
    for_each_attribute(RTNH_DATA(hop), hop->rtnh_len - sizeof(rtnexthop), [&](const rtattr& attribute) {
      if (attribute.rta_type == RTA_GATEWAY) path.gateway = attribute_value<std::array<std::uint8_t, 4>>(attribute);
    });
    routes.push_back(path);
  }
}

std::optional<Ipv4Address> address_from(const nlmsghdr& message) {
  const auto* header = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
  if (header->ifa_family != AF_INET) return std::nullopt;
  Ipv4Address address{
      .interface_index = header->ifa_index, .prefix_length = header->ifa_prefixlen, .flags = header->ifa_flags};
  std::optional<std::array<std::uint8_t, 4>> local;
  std::optional<std::array<std::uint8_t, 4>> peer;
  for_each_attribute(IFA_RTA(header), IFA_PAYLOAD(&message), [&](const rtattr& attribute) {
    switch (attribute.rta_type) {
      case IFA_LOCAL: local = attribute_value<std::array<std::uint8_t, 4>>(attribute); break;
      case IFA_ADDRESS: peer = attribute_value<std::array<std::uint8_t, 4>>(attribute); break;
      case IFA_FLAGS: address.flags = attribute_value<std::uint32_t>(attribute); break;
      case IFA_CACHEINFO: {
        const auto info = attribute_value<ifa_cacheinfo>(attribute);
        address.valid_lifetime = info.ifa_valid;
        address.preferred_lifetime = info.ifa_prefered;
        break;
      }
      default: break;
    }
  });
  // A point-to-point address has both; the local one is the link's own.
  address.address = local.value_or(peer.value_or(std::array<std::uint8_t, 4>{}));
  return address;
}

// One change request and its acknowledgement, built as header, then
// attributes (nested ones closed in the reverse order of their opening).
class ChangeRequest {
 public:
  template <class Header>
  ChangeRequest(std::uint16_t type, std::uint16_t flags, const Header& header) {
    buffer_.resize(NLMSG_LENGTH(sizeof(Header)));
    auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    message->nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(message), &header, sizeof header);
  }

  template <class Value>
  void add(std::uint16_t type, const Value& value) {
    const auto at = open(type);
    append(&value, sizeof value);
    close(at);
  }

  // The offset of the nested attribute, for close().
  std::size_t open(std::uint16_t type) {
    const auto at = buffer_.size();
    rtattr attribute{.rta_len = 0, .rta_type = type};
    append(&attribute, sizeof attribute);
    return at;
  }

  void close(std::size_t at) {
    reinterpret_cast<rtattr*>(buffer_.data() + at)->rta_len = static_cast<unsigned short>(buffer_.size() - at);
  }

  // Sets the length and sends it with change().
  std::expected<void, RtnetlinkError> send() {
    reinterpret_cast<nlmsghdr*>(buffer_.data())->nlmsg_len = static_cast<std::uint32_t>(buffer_.size());
    return change(std::move(buffer_));
  }

  void add_text(std::uint16_t type, std::string_view text) {
    const auto at = open(type);
    append(text.data(), text.size());
    close(at);
  }

 private:
  void append(const void* data, std::size_t size) {
    const auto at = buffer_.size();
    buffer_.resize(at + RTA_ALIGN(size));
    std::memcpy(buffer_.data() + at, data, size);
  }

  std::vector<char> buffer_;
};

std::expected<void, int> errno_of(const std::expected<void, RtnetlinkError>& sent) {
  if (sent) return {};
  return std::unexpected(sent.error().error);
}

std::expected<void, int> change_address(std::uint16_t type, std::uint16_t flags, const Ipv4Address& address) {
  ifaddrmsg header{};
  header.ifa_family = AF_INET;
  header.ifa_prefixlen = address.prefix_length;
  header.ifa_index = address.interface_index;
  ChangeRequest request(type, flags, header);
  request.add(IFA_LOCAL, address.address);
  request.add(IFA_ADDRESS, address.address);
  const bool permanent = address.valid_lifetime == 0xffffffff && address.preferred_lifetime == 0xffffffff;
  if (type == RTM_NEWADDR && !permanent) {
    ifa_cacheinfo lifetimes{};
    lifetimes.ifa_prefered = address.preferred_lifetime;
    lifetimes.ifa_valid = address.valid_lifetime;
    request.add(IFA_CACHEINFO, lifetimes);
  }
  return errno_of(request.send());
}

std::expected<void, int> change_route(std::uint16_t type, std::uint16_t flags, const Ipv4Route& route) {
  constexpr std::array<std::uint8_t, 4> none{};
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_dst_len = route.prefix_length;
  header.rtm_table = RT_TABLE_MAIN;
  header.rtm_type = RTN_UNICAST;
  if (type == RTM_NEWROUTE) {
    header.rtm_protocol = RTPROT_STATIC;
    header.rtm_scope = route.gateway == none ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  } else {
    header.rtm_scope = RT_SCOPE_NOWHERE;  // any scope
  }
  ChangeRequest request(type, flags, header);
  if (route.prefix_length > 0) request.add(RTA_DST, route.destination);
  if (route.gateway != none) request.add(RTA_GATEWAY, route.gateway);
  request.add(RTA_OIF, route.interface_index);
  request.add(RTA_PRIORITY, route.metric);
  return errno_of(request.send());
}

// An RTM_NEWLINK change of the existing link `index`.
ChangeRequest link_change(std::uint32_t index, std::uint32_t flags, std::uint32_t change_mask) {
  ifinfomsg header{};
  header.ifi_family = AF_UNSPEC;
  header.ifi_index = static_cast<int>(index);
  header.ifi_flags = flags;
  header.ifi_change = change_mask;
  return ChangeRequest(RTM_NEWLINK, 0, header);
}

}  // namespace

std::expected<void, RtnetlinkError> set_link_alias(std::uint32_t index, std::string_view alias) {
  auto request = link_change(index, 0, 0);
  request.add_text(IFLA_IFALIAS, alias);
  return request.send();
}

std::expected<void, RtnetlinkError> set_link_up(std::uint32_t index, bool up) {
  return link_change(index, up ? IFF_UP : 0, IFF_UP).send();
}

std::expected<std::vector<LinkFacts>, std::string> dump_links() {
  std::vector<LinkFacts> links;
  ifinfomsg header{};
  header.ifi_family = AF_UNSPEC;
  auto done = dump(RTM_GETLINK, header, [&](const nlmsghdr& message) {
    if (message.nlmsg_type == RTM_NEWLINK) links.push_back(link_from(message));
  });
  if (!done) return std::unexpected(done.error());
  return links;
}

std::expected<std::vector<Ipv4Route>, std::string> dump_ipv4_routes() {
  std::vector<Ipv4Route> routes;
  rtmsg header{};
  header.rtm_family = AF_INET;
  auto done = dump(RTM_GETROUTE, header, [&](const nlmsghdr& message) {
    if (message.nlmsg_type == RTM_NEWROUTE) routes_from(message, routes);
  });
  if (!done) return std::unexpected(done.error());
  return routes;
}

std::expected<std::vector<Ipv4Address>, std::string> dump_ipv4_addresses() {
  std::vector<Ipv4Address> addresses;
  ifaddrmsg header{};
  header.ifa_family = AF_INET;
  auto done = dump(RTM_GETADDR, header, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != RTM_NEWADDR) return;
    if (auto address = address_from(message)) addresses.push_back(*address);
  });
  if (!done) return std::unexpected(done.error());
  return addresses;
}

std::expected<void, int> add_ipv4_address(const Ipv4Address& address) {
  return change_address(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, address);
}

std::expected<void, int> delete_ipv4_address(const Ipv4Address& address) {
  return change_address(RTM_DELADDR, 0, address);
}

std::expected<void, int> add_ipv4_route(const Ipv4Route& route) {
  return change_route(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route);
}

std::expected<void, int> delete_ipv4_route(const Ipv4Route& route) { return change_route(RTM_DELROUTE, 0, route); }

std::expected<void, int> set_promote_secondaries(std::uint32_t interface_index, bool promote) {
  ifinfomsg header{};
  header.ifi_family = AF_UNSPEC;
  header.ifi_index = static_cast<int>(interface_index);
  ChangeRequest request(RTM_SETLINK, 0, header);
  const auto spec = request.open(IFLA_AF_SPEC);
  const auto inet = request.open(AF_INET);
  const auto conf = request.open(IFLA_INET_CONF);
  request.add(IPV4_DEVCONF_PROMOTE_SECONDARIES, std::uint32_t{promote ? 1u : 0u});
  request.close(conf);
  request.close(inet);
  request.close(spec);
  return errno_of(request.send());
}

}  // namespace tarvelix::platform
