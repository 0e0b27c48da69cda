#include "softether/fake_client_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/testing/memory_environment.h"
#include "softether/pack_codec.h"

namespace tarvelix::test_support {

using namespace softether;

namespace {

bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int bound_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot bind a loopback port");
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

ServiceReply ok_reply(SoftEtherPack pack) { return ServiceReply{std::move(pack), std::nullopt}; }

ServiceReply error_reply(std::uint32_t error, std::optional<std::uint32_t> error_code) {
  SoftEtherPack pack;
  pack_add(pack, "error", PackValue::from_int(error));
  if (error_code) pack_add(pack, "error_code", PackValue::from_int(*error_code));
  return ok_reply(std::move(pack));
}

ServiceReply raw_reply(Bytes bytes) { return ServiceReply{{}, std::move(bytes)}; }

FakeClientService::FakeClientService() : probe_reply_(ok_reply()) {
  listener_ = bound_listener(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen");
  thread_ = std::thread([this] { serve(); });
}

FakeClientService::~FakeClientService() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void FakeClientService::set_handshake_answer(std::uint32_t answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void FakeClientService::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeClientService::set_probe_reply(ServiceReply reply) {
  std::lock_guard lock(mutex_);
  probe_reply_ = std::move(reply);
}

std::vector<PasswordHash> FakeClientService::received_hashes() const {
  std::lock_guard lock(mutex_);
  return hashes_;
}

std::vector<RecordedCall> FakeClientService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeClientService::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeClientService::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval limit{5, 0};  // a stuck test ends instead of hanging the service
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    serve_connection(fd);
    ::close(fd);
  }
}

void FakeClientService::serve_connection(int fd) {
  std::uint8_t hello[24];
  if (!read_exact(fd, hello, sizeof hello)) return;
  std::uint32_t answer = 0;
  {
    std::lock_guard lock(mutex_);
    ++connections_;
    PasswordHash hash{};
    std::copy(hello + 4, hello + 24, hash.begin());
    hashes_.push_back(hash);
    answer = answer_;
  }
  write_all(fd, be32(answer));
  if (answer != 0) return;

  while (!stop_) {
    std::uint8_t prefix[4];
    if (!read_exact(fd, prefix, 4)) return;
    Bytes body(read_be32(prefix));
    if (!read_exact(fd, body.data(), body.size())) return;
    auto request = decode_pack(body);
    if (!request) return;
    RecordedCall call{pack_get_str(*request, "function_name"), std::move(*request)};

    const bool probe = call.function == "GetClientVersion";
    Handler handler;
    ServiceReply reply;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      reply = probe_reply_;
      if (!probe) calls_.push_back(call);
    }
    if (!probe) reply = handler ? handler(call) : ok_reply();
    if (reply.raw) {
      write_all(fd, *reply.raw);
      return;
    }
    auto encoded = encode_pack(reply.pack);
    Bytes frame = be32(static_cast<std::uint32_t>(encoded->size()));
    frame.insert(frame.end(), encoded->begin(), encoded->end());
    write_all(fd, frame);
  }
}

ClientRpcEnvironment environment_for_ports(std::vector<std::uint16_t> ports) {
  ClientRpcEnvironment env;
  env.fixed_ports = std::move(ports);
  env.environment = platform::make_memory_environment({});
  return env;
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  const int fd = bound_listener(port);
  ::close(fd);  // bound but never listening: connections are refused
  return port;
}

}  // namespace tarvelix::test_support
