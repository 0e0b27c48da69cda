// The socket facility on real loopback sockets (127.0.0.1 and ::1 only).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets/local_socket.h"
#include "platform/sockets/resolver.h"
#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"
#include "platform/sockets/tcp_stream.h"
#include "platform/sockets/udp_socket.h"
#include "support/temp_folder.h"

namespace tarvelix::platform {
namespace {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that was bound and closed again: nothing listens.
std::uint16_t closed_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(SocketErrorTest, LinuxErrorNumbersMapOntoTheWinsockCodes) {
  const std::vector<std::pair<int, std::uint32_t>> table{
      {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},          {EPERM, 10013},
      {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},
      {EAGAIN, 10035},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},     {EALREADY, 10037},
      {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
      {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
      {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},
      {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
      {EHOSTUNREACH, 10065},
  };
  for (const auto& [os_code, winsock] : table) {
    SCOPED_TRACE(os_code);
    EXPECT_EQ(winsock_error_for(os_code), WindowsError{winsock});
    EXPECT_EQ(SocketError::from_os(os_code).windows_code, WindowsError{winsock});
  }
  // Numbers that are no socket failure have no Winsock code.
  for (int os_code : {0, ENOENT, EEXIST, 4095}) EXPECT_EQ(winsock_error_for(os_code), std::nullopt) << os_code;
}

TEST(SocketErrorTest, TextIsTheSentenceWithTheOsCodeWhenThereIsOne) {
  EXPECT_EQ(SocketError::from_os(ECONNREFUSED).text(), "Connection refused (os error 111)");
  EXPECT_EQ(SocketError::from_os(ECONNREFUSED).message, "Connection refused");
  const auto own = SocketError::own("connection timed out", winsock_errors::timed_out);
  EXPECT_EQ(own.text(), "connection timed out");
  EXPECT_EQ(own.os_code, std::nullopt);
}

TEST(TcpStreamTest, AClosedLoopbackPortRefusesTheConnection) {
  const auto stream = TcpStream::connect("127.0.0.1", closed_tcp_port(), 2000ms);
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().os_code, ECONNREFUSED);
  EXPECT_EQ(stream.error().windows_code, winsock_errors::connection_refused);
  EXPECT_EQ(stream.error().text(), "Connection refused (os error 111)");

  const auto invalid = TcpStream::connect("127.0.0.256", 9, 2000ms);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), SocketError::own("invalid IPv4 address", winsock_errors::invalid_argument));
}

TEST(UdpSocketTest, AReceiveWithNothingToReadEndsItsWaitAsWouldBlock) {
  auto socket = UdpSocket::bind_wildcard(AF_INET);
  ASSERT_TRUE(socket.has_value()) << socket.error().text();
  const auto local = socket->local_address();
  ASSERT_TRUE(local.has_value());
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  ASSERT_TRUE(socket->connect(SocketAddress::ipv4(loopback, ntohs(local->as_ipv4().sin_port))).has_value());
  ASSERT_TRUE(socket->set_receive_timeout(5ms).has_value());
  std::vector<std::uint8_t> buffer(16);
  const auto nothing = socket->receive(buffer);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().windows_code, winsock_errors::would_block);
  EXPECT_TRUE(is_receive_wait_over(nothing.error()));
  EXPECT_FALSE(is_receive_wait_over(SocketError::from_os(ECONNREFUSED)));

  // Connected to itself, its own datagram comes back.
  const std::vector<std::uint8_t> datagram{1, 2, 3};
  ASSERT_EQ(socket->send(datagram), 3u);
  ASSERT_EQ(socket->receive(buffer), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3), datagram);
}

TEST(ResolverTest, LiteralsAndLocalhostResolveAndANulInTheNameFails) {
  const auto v6 = resolve_host("::1", 862);
  ASSERT_TRUE(v6.has_value()) << v6.error().text();
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(v6->front().to_text(), "[::1]:862");

  const auto local = resolve_host("localhost", 9);
  ASSERT_TRUE(local.has_value()) << local.error().text();
  bool has_loopback = false;
  for (const auto& address : *local) has_loopback |= address.to_text() == "127.0.0.1:9";
  EXPECT_TRUE(has_loopback);

  const auto nul = resolve_host(std::string("localhost\0.example", 18), 9);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), SocketError::own("Name or service not known", winsock_errors::host_not_found));
}

TEST(SocketAddressTest, WritesTheStandardForms) {
  const auto v4 = [](const char* text, std::uint16_t port) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return SocketAddress::ipv4(address, port).to_text();
  };
  const auto v6 = [](const char* text, std::uint16_t port, std::uint32_t scope = 0) {
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    return SocketAddress::ipv6(address, port, scope).to_text();
  };
  EXPECT_EQ(v4("192.0.2.1", 862), "192.0.2.1:862");
  EXPECT_EQ(v6("2001:0db8:0000:0000:0000:0000:0000:0001", 9), "[2001:db8::1]:9");
  // A single zero group is not compressed; the longest run is.
  EXPECT_EQ(v6("2001:db8:0:1:0:0:0:1", 862), "[2001:db8:0:1::1]:862");
  EXPECT_EQ(v6("fe80::1", 862, 3), "[fe80::1%3]:862");
}

TEST(LocalSocketTest, AMessageReachesTheListenerFromOurOwnUser) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "host.sock";
  auto missing = LocalStream::connect(path);
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  // Each receive waits for its client thread however slowly a busy machine
  // runs it: the wait only ends a hang.
  constexpr auto kClientWait = 120s;
  {
    auto listener = LocalListener::listen(path);
    ASSERT_TRUE(listener.has_value()) << listener.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::jthread client([&] {
      auto stream = LocalStream::connect(path);
      ASSERT_TRUE(stream.has_value() && stream->has_value());
      EXPECT_TRUE((*stream)->send_all("hello").has_value());
    });
    auto peer = listener->accept();
    ASSERT_TRUE(peer.has_value()) << peer.error().message;
    EXPECT_TRUE(peer->peer_is_our_user());
    EXPECT_EQ(peer->receive_all(5, kClientWait), "hello");

    std::jthread long_client([&] {
      auto stream = LocalStream::connect(path);
      ASSERT_TRUE(stream.has_value() && stream->has_value());
      (void)(*stream)->send_all("too long");
    });
    auto second = listener->accept();
    ASSERT_TRUE(second.has_value());
    const auto refused = second->receive_all(5, kClientWait);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().windows_code, winsock_errors::message_too_long);

    // A listener shut down from another thread ends its waiting accept.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(20ms);
      listener->shut_down();
    });
    EXPECT_FALSE(listener->accept().has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the listener removes its socket file";
}

}  // namespace
}  // namespace tarvelix::platform
