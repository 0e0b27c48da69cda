/*
 * Checks rpc_call against a fake service on a local port that gives one prepared reply per test
 * call. Replies are either well-formed packs or raw bytes that begin with a length prefix, so both
 * the error mapping and the framing are exercised. Errors fall into three groups: those the
 * service reports, broken packs or lengths with code -1001, and failed reads with code -1.
 */
#include <gtest/gtest.h>

#include "softether/fake_client_service.h"
#include "softether/rpc_call.h"

namespace tarvelix::softether {
namespace {

using test_support::FakeClientService;

class RpcCallTest : public ::testing::Test {
 protected:
  // The handler has to be in place before the connection is made. It ignores what it receives, so
  // tests look at the request through service.calls(). Every call opens its own connection.
  std::expected<SoftEtherPack, CommandError> call(const char* function, test_support::ServiceReply reply,
                                                  SoftEtherPack request = {}) {
    service.set_handler([reply](const test_support::RecordedCall&) { return reply; });
    auto connection = connect_client_rpc(test_support::environment_for_ports({service.port()}));
    EXPECT_TRUE(connection);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and handed back here.
    if (!connection) return std::unexpected(connection.error());
    return rpc_call(*connection, function, std::move(request));
  }
  FakeClientService service;
};

// The length goes out with its highest byte first: 0x20000001 becomes 20 00 00 01.
Bytes prefix(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST_F(RpcCallTest, SendsTheFunctionNameLastAndReturnsTheReply) {
  SoftEtherPack request;
  pack_add(request, "AccountName", PackValue::from_unistr("vpn"));
  SoftEtherPack reply;
  pack_add(reply, "error", PackValue::from_int(0));
  pack_add(reply, "error_code", PackValue::from_int(36));  // only read when "error" is set
  pack_add(reply, "Value", PackValue::from_int(7));

  auto result = call("GetAccount", test_support::ok_reply(reply), request);
  ASSERT_TRUE(result) << result.error().message;
  // The reply comes back whole, with its error fields still in it.
  EXPECT_EQ(*result, reply);
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  // One element from the caller plus the added function name, which therefore sits at index 1.
  ASSERT_EQ(calls[0].request.elements.size(), 2u);
  EXPECT_EQ(calls[0].request.elements[1].name, "function_name");
  EXPECT_EQ(pack_get_str(calls[0].request, "function_name"), "GetAccount");
}

TEST_F(RpcCallTest, ReplyErrorsBecomeCommandErrors) {
  struct Case {
    const char* function;
    std::uint32_t error;
    std::optional<std::uint32_t> error_code;
    std::int32_t code;
    std::string message;
    std::string operation;
  };
  // error_code, when present, takes precedence over error: 1 with 38 gives 38, while 36 alone
  // gives 36. 0xFFFFFFFF is read as signed and becomes -1. Of these functions only CreateVLan gets
  // an operation name that differs from its own.
  const Case cases[] = {
      {"GetAccount", 36, std::nullopt, 36, "SoftEther account not found", "GetAccount"},
      {"CreateVLan", 1, 38, 38, "SoftEther rpc CreateVLan got invalid parameter", "create_nic"},
      {"EnumVLan", 0xFFFFFFFF, std::nullopt, -1, "SoftEther rpc EnumVLan failed with error code -1", "EnumVLan"},
  };
  for (const auto& c : cases) {
    auto result = call(c.function, test_support::error_reply(c.error, c.error_code));
    ASSERT_FALSE(result) << c.function;
    const CommandError& e = result.error();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.source, "softether-rpc");
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.operation, c.operation);
    // The cause keeps both raw numbers as signed values beside the chosen code; an absent
    // error_code appears as 0.
    const core::Json cause = {{"code", c.code},
                              {"error", static_cast<std::int32_t>(c.error)},
                              {"error_code", static_cast<std::int32_t>(c.error_code.value_or(0))},
                              {"function", c.function},
                              {"source", "softether-rpc"}};
    EXPECT_EQ(e.cause, cause);
  }
}

TEST_F(RpcCallTest, OversizedReplyLengthFailsBeforeAnyBodyByte) {
  // One byte above the limit of 0x20000000. Nothing follows the prefix, so a client that tried to
  // read the body would report an io error instead.
  auto result = call("EnumVLan", test_support::raw_reply(prefix(0x20000001)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_error_from_str(-1001, "protocol", "SoftEther rpc response exceeds max size"));
}

TEST_F(RpcCallTest, LargestReplyLengthIsAcceptedAndReadWithoutTrustingIt) {
  // 512 MiB announced, a few bytes sent: the read fails as the peer closes,
  // and no buffer of the announced size was needed to find that out.
  Bytes frame = prefix(0x20000000);
  frame.insert(frame.end(), {0, 0, 0, 0});
  auto result = call("EnumVLan", test_support::raw_reply(frame));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, -1);
  EXPECT_EQ(result.error().message, "SoftEther rpc io error: failed to fill whole buffer");
}

TEST_F(RpcCallTest, ZeroLengthReplyIsAMalformedPack) {
  // Zero passes the length check; it is the decoder that fails, having no bytes to read.
  auto result = call("EnumVLan", test_support::raw_reply(prefix(0)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_error_from_str(-1001, "protocol", "unexpected end of SoftEther PACK"));
}

TEST_F(RpcCallTest, UndecodableReplyIsAProtocolError) {
  Bytes frame = prefix(5);
  // The four zero bytes already form a complete pack without elements, so the 9 is left over even
  // though the length of 5 covers it.
  frame.insert(frame.end(), {0, 0, 0, 0, 9});
  auto result = call("EnumVLan", test_support::raw_reply(frame));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_error_from_str(-1001, "protocol", "trailing bytes in SoftEther PACK"));
}

TEST_F(RpcCallTest, ShortReadsAreIoErrorsWithoutOsCode) {
  // The first input ends inside the length prefix, the second after a prefix that promises 8
  // bytes.
  for (const Bytes& raw : {Bytes{0, 0}, prefix(8)}) {
    auto result = call("EnumVLan", test_support::raw_reply(raw));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -1);
    EXPECT_EQ(result.error().source, "softether-rpc");
    EXPECT_EQ(result.error().operation, std::nullopt);
    // A peer that closes early leaves no system error number, so the key is present but null.
    // Unlike errors reported in a reply, these carry no operation.
    EXPECT_EQ(result.error().cause->at("code"), nullptr);
    EXPECT_EQ(result.error().cause->at("source"), "io");
  }
}

TEST_F(RpcCallTest, UnencodableRequestIsRefusedBeforeSending) {
  // An element needs at least one value to be encoded.
  SoftEtherPack bad{{PackElement{"Empty", {}}}};
  auto result = call("SetAccount", test_support::ok_reply(), bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), command_error_from_str(-1001, "protocol", "SoftEther PACK element 'Empty' has no values"));
  // The connection was opened, yet no call arrived: encoding fails before anything is written.
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
}  // namespace tarvelix::softether
