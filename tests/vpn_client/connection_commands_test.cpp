// Connecting, reading the status and ending the connection of the
// configured account, against the real client and, for a live session, the
// real VPN server beside it.

#include <gtest/gtest.h>

#include <regex>

#include "support/eventually.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"

namespace tarvelix::test_support {
namespace {

using core::Json;
using logstore::RecordJson;

Json waits(std::uint64_t timeout_ms, std::uint64_t interval_ms) {
  return {{"timeoutMs", timeout_ms}, {"intervalMs", interval_ms}};
}

// These two events are the two successful ends of the disconnect: nothing was connected, or the
// connection went away after a disconnect was sent. Each test expects one and checks that the
// other is absent.
constexpr const char* kAlready = "native.ov_client_cmd.ov.client.ensure.disconnected.already.done.ms";
constexpr const char* kDone = "native.ov_client_cmd.ov.client.ensure.disconnected.done.ms.attempts";

using ConnectionCommandsTest = RealClientCommandsTest;

// Status is null both for an account that does not exist and for one without a connection, so a
// caller cannot tell the two apart by it. The disconnect wait answers true in that state, while
// the plain disconnect command passes on the client's refusal, code 37.
TEST_F(ConnectionCommandsTest, AnAccountWithoutConnectionHasNoStatusAndNeedsNoDisconnect) {
  EXPECT_EQ(call("ov_client_account_status"), ok(nullptr));  // no such account
  ASSERT_EQ(call("ov_client_create_default_account"), ok(nullptr));
  EXPECT_EQ(call("ov_client_account_status"), ok(nullptr));
  EXPECT_EQ(call("ov_client_ensure_disconnected", waits(1000, 10)), ok(true));
  const auto already = messages_of(host(), kAlready);
  ASSERT_EQ(already.size(), 1u);
  // The elapsed time is real, so any number of milliseconds is accepted.
  EXPECT_TRUE(std::regex_match(already[0], std::regex("\\[OV_CLIENT\\] ensure_disconnected already done [0-9]+ms")));
  EXPECT_TRUE(host().records(kDone).empty());

  // The status's completion record never carries the result.
  EXPECT_FALSE(completion_details(host(), "ov_client_account_status").contains("result"));
  // The client's refusal of a disconnect without connection reaches the page.
  EXPECT_EQ(
      original(call("ov_client_disconnect_account")),
      R"({"cause":{"code":37,"error":1,"error_code":37,"function":"Disconnect","source":"softether-rpc"},"code":37,"message":"SoftEther account is inactive","operation":"Disconnect","source":"softether-rpc"})");
}

// The network adapter and the account have to be there before the connect. That call answers as
// soon as the attempt is under way, so the status that follows is an object with `connected`
// false, not null.
TEST_F(ConnectionCommandsTest, AConnectionStillBeingAttemptedIsActiveButNotConnected) {
  // The default server is a closed port of this namespace's loopback.
  ASSERT_EQ(call("ov_client_ensure_nic_ready").contains("ok"), true);
  ASSERT_EQ(call("ov_client_create_default_account"), ok(nullptr));
  EXPECT_EQ(call("ov_client_connect_account"), ok(nullptr));
  const Json status = call("ov_client_account_status");
  ASSERT_TRUE(status.contains("ok") && status["ok"].is_object()) << status;
  EXPECT_EQ(status["ok"]["connected"], false);
  // rfind with position 0 matches at the start of the text alone, which fixes `connected` as the
  // first member and `rx` as the second.
  EXPECT_EQ(core::to_json_text(status["ok"]).rfind(R"({"connected":false,"rx":)", 0), 0u) << status;

  // No time to wait: the disconnect is sent, and the answer is the time-out.
  EXPECT_EQ(original(call("ov_client_ensure_disconnected", waits(0, 10))),
            R"({"cause":null,"code":-1,"message":"disconnect timeout","operation":null,"source":"softether-rpc"})");
  // The disconnect sent by the timed-out call still takes effect a little later. The account has
  // to be idle again before the next connect, so its status is polled until it is null.
  ASSERT_TRUE(eventually([&] { return call("ov_client_account_status") == ok(nullptr); }, std::chrono::seconds(10),
                         std::chrono::milliseconds(50)));
  EXPECT_EQ(call("ov_client_connect_account"), ok(nullptr));
  // Accepted this time, because the attempt just started counts as active; the first test shows
  // the same call refused without one.
  EXPECT_EQ(call("ov_client_disconnect_account"), ok(nullptr));
}

TEST_F(ConnectionCommandsTest, ALiveSessionIsShownConnectedAndEndedWithinTheTimeLimit) {
  // The server has to be running before the account, which points to it, is connected.
  start_server();
  ASSERT_EQ(call("ov_client_ensure_nic_ready").contains("ok"), true);
  ASSERT_EQ(
      call(
          "ov_client_create_account",
          {{"server", kServerEndpoint}, {"hub", kServerHub}, {"username", kServerUser}, {"password", kServerPassword}}),
      ok(nullptr));
  ASSERT_EQ(call("ov_client_connect_account"), ok(nullptr));
  // Kept outside the lambda, so that the last status is there for the failure message and for the
  // checks below.
  Json status;
  ASSERT_TRUE(eventually(
      [&] {
        status = call("ov_client_account_status");
        // The session's counters move once it has exchanged its first packets.
        return status.contains("ok") && status["ok"].is_object() && status["ok"]["connected"] == true &&
               status["ok"]["rx"].get<std::uint64_t>() + status["ok"]["tx"].get<std::uint64_t>() > 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(200)))
      << status;
  const auto& answer = status["ok"];
  // The counters are copied from the answer itself, so this checks its shape: exactly these three
  // members, with `connected` true.
  EXPECT_EQ(core::to_json_text(answer),
            core::to_json_text(Json::parse(R"({"connected":true,"rx":)" + answer["rx"].dump() + R"(,"tx":)" +
                                           answer["tx"].dump() + "}")));

  // Both limits appear again in the start record checked below. Once this answers true, the next
  // status has to be null without further waiting.
  EXPECT_EQ(call("ov_client_ensure_disconnected", waits(10000, 100)), ok(true));
  EXPECT_EQ(call("ov_client_account_status"), ok(nullptr));
  EXPECT_EQ(messages_of(host(), "native.ov_client_cmd.ov.client.ensure.disconnected.start.timeout.ms.interval.ms"),
            std::vector<std::string>{"[OV_CLIENT] ensure_disconnected start timeout=10000ms interval=100ms"});
  const auto done = messages_of(host(), kDone);
  ASSERT_EQ(done.size(), 1u);
  // The pattern asks for at least one attempt: after a disconnect is sent, success can be found
  // only by a poll.
  EXPECT_TRUE(
      std::regex_match(done[0], std::regex("\\[OV_CLIENT\\] ensure_disconnected done [0-9]+ms attempts=[1-9][0-9]*")))
      << done[0];
  EXPECT_TRUE(host().records(kAlready).empty());
}

}  // namespace
}  // namespace tarvelix::test_support
