// Stands in for the VPN client's manager program in the prepare tests:
//   test_vpncmgr exit CODE                  ends at once with CODE
//   test_vpncmgr listen DELAY_MS [LIFE_MS]  after DELAY_MS accepts connections
//                                           on 127.0.0.1:9983 until killed or
//                                           LIFE_MS after its start

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc < 3 || std::strcmp(argv[1], "listen") != 0) return 64;
  const auto life = argc >= 4 ? std::chrono::milliseconds(std::atol(argv[3])) : std::chrono::hours(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9983);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 16) != 0) {
    return 65;
  }
  while (std::chrono::steady_clock::now() - start < life) {
    pollfd ready{server, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) {
      const int client = ::accept(server, nullptr, nullptr);
      if (client >= 0) ::close(client);
    }
  }
  return 0;
}
