#include "support/test_reflector.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "core/digest.h"
#include "network_quality/stamp_packet.h"

namespace tarvelix::test_support {
namespace {

using network_quality::kStampPacketSize;
using network_quality::read_be32;
using network_quality::read_be64;
using network_quality::write_be32;
using network_quality::write_be64;

int bound_socket(int family) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("reflector socket");
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) throw std::runtime_error("reflector bind");
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  return storage.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

std::vector<ReflectorReply> answer_once(std::uint32_t) { return {ReflectorReply{}}; }

TestReflector::TestReflector(std::vector<std::uint8_t> key, ReflectorScript script, int family)
    : key_(std::move(key)),
      script_(std::move(script)),
      socket_(bound_socket(family)),
      other_socket_(bound_socket(family)),
      port_(port_of(socket_)),
      thread_([this] { serve(); }) {}

TestReflector::~TestReflector() {
  stop_.store(true);
  thread_.join();
  ::close(socket_);
  ::close(other_socket_);
}

std::vector<ReceivedProbe> TestReflector::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void TestReflector::serve() {
  std::vector<std::uint8_t> buffer(65'535);
  while (!stop_.load()) {
    pollfd poller{socket_, POLLIN, 0};
    if (::poll(&poller, 1, 1) > 0) {
      sockaddr_storage peer{};
      socklen_t peer_length = sizeof peer;
      const ssize_t n =
          ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
      if (n > 0) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&peer);
        answer({buffer.begin(), buffer.begin() + n}, {raw, raw + peer_length});
      }
    }
    send_due();
  }
}

void TestReflector::answer(const std::vector<std::uint8_t>& packet, const std::vector<std::uint8_t>& peer) {
  // Session-reflector rule: only authentic test packets of the right size are answered.
  if (packet.size() != kStampPacketSize) return;
  ReceivedProbe probe;
  probe.sequence = read_be32(packet, 0);
  probe.timestamp = read_be64(packet, 16);
  probe.error_estimate = static_cast<std::uint16_t>(packet[24] << 8 | packet[25]);
  const auto mac = core::hmac_sha256(key_, std::span(packet).first(96));
  probe.authentic = std::equal(mac.begin(), mac.begin() + 16, packet.begin() + 96);
  {
    std::lock_guard lock(mutex_);
    received_.push_back(probe);
  }
  if (!probe.authentic) return;

  for (const ReflectorReply& reply : script_(probe.sequence)) {
    std::vector<std::uint8_t> out = reflected_packet(
        reply.sender_sequence.value_or(probe.sequence), reply.sender_timestamp.value_or(probe.timestamp),
        reply.sender_error_estimate.value_or(probe.error_estimate), reply.key.value_or(key_), own_sequence_++);
    if (reply.length) out.resize(*reply.length, 0);
    pending_.push_back({std::chrono::steady_clock::now() + reply.delay, std::move(out), reply.from_other_port, peer});
  }
  send_due();
}

void TestReflector::send_due() {
  const auto now = std::chrono::steady_clock::now();
  auto due = std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.due <= now; });
  for (auto it = pending_.begin(); it != due; ++it) {
    ::sendto(it->from_other_port ? other_socket_ : socket_, it->bytes.data(), it->bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(it->peer.data()), static_cast<socklen_t>(it->peer.size()));
  }
  pending_.erase(pending_.begin(), due);
}

std::vector<std::uint8_t> reflected_packet(std::uint32_t sender_sequence, std::uint64_t sender_timestamp,
                                           std::uint16_t sender_error_estimate, const std::vector<std::uint8_t>& key,
                                           std::uint32_t own_sequence) {
  std::vector<std::uint8_t> out(kStampPacketSize, 0);
  write_be32(out, 0, own_sequence);
  write_be64(out, 16, 0x1234'5678'9ABC'DEF0ull);  // the reflector's own timestamp: not read
  out[25] = 0x01;
  write_be64(out, 32, 0x1111'2222'3333'4444ull);  // receive timestamp: not read
  write_be32(out, 48, sender_sequence);
  write_be64(out, 64, sender_timestamp);
  out[72] = static_cast<std::uint8_t>(sender_error_estimate >> 8);
  out[73] = static_cast<std::uint8_t>(sender_error_estimate & 0xFF);
  out[80] = 64;  // sender TTL
  const auto mac = core::hmac_sha256(key, std::span(out).first(96));
  std::copy_n(mac.begin(), 16, out.begin() + 96);
  return out;
}

ClosedUdpPort::ClosedUdpPort() : holder_(bound_socket(AF_INET)), port_(port_of(holder_.get())) {
  sockaddr_in discard{};
  discard.sin_family = AF_INET;
  discard.sin_port = htons(9);
  discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(holder_.get(), reinterpret_cast<const sockaddr*>(&discard), sizeof discard) != 0) {
    throw std::runtime_error("cannot connect the closed port's holder");
  }
}

}  // namespace tarvelix::test_support
