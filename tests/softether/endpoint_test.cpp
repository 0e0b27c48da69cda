#include <gtest/gtest.h>

#include "softether/endpoint.h"

namespace tarvelix::softether {
namespace {

TEST(ParseEndpoint, AcceptedForms) {
  const std::pair<std::string, Endpoint> cases[] = {
      {"10.0.0.5:5555", {"10.0.0.5", 5555}},
      {"  10.0.0.5 \t", {"10.0.0.5", 443}},
      {"10.0.0.5:+992", {"10.0.0.5", 992}},
      {"10.0.0.5:65536", {"10.0.0.5", 65536}},
      {"10.0.0.5: 80 ", {"10.0.0.5", 80}},
      {"vpn.example.test:4294967295", {"vpn.example.test", 4294967295u}},
      {"a:1:2", {"a", 1}},
      {"[fe80::1]:8443", {"[fe80::1]", 8443}},
      {"[fe80::1]", {"[fe80::1]", 443}},
      {"vpnhost@5555", {"vpnhost", 5555}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_endpoint(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ParseEndpoint, RejectedForms) {
  const std::string port = "ParseHostPort: invalid server port in endpoint: ";
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5:0", port + "10.0.0.5:0"},
      {"10.0.0.5:-1", port + "10.0.0.5:-1"},
      {" 10.0.0.5: ", port + "10.0.0.5:"},
      {"10.0.0.5:4294967296", port + "10.0.0.5:4294967296"},
      {"10.0.0.5:5 5", port + "10.0.0.5:5 5"},
      {"10.0.0.5:++5", port + "10.0.0.5:++5"},
      {":443", "ParseHostPort: server host is empty"},
      {"", "ParseHostPort: server is empty"},
      {" \t ", "ParseHostPort: server is empty"},
      {":", port + ":"},
      {"fe80::1", port + "fe80::1"},
      {"[fe80::1]:x", port + "[fe80::1]@x"},
      {"vpnhost@5555:1", port + "vpnhost@5555:1"},
      {"[fe80::1", port + "[fe80::1"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_endpoint(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), command_error_from_str(38, "softether-rpc", message)) << text;
  }
}

}  // namespace
}  // namespace tarvelix::softether
