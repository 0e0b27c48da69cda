#include <gtest/gtest.h>

#include "softether/command_error.h"

namespace tarvelix::softether {
namespace {

TEST(CommandError, JsonTextHasAllFiveKeysInByteOrder) {
  auto bare = command_error_from_str(-1, "thread", "say \"hi\"");
  EXPECT_EQ(command_error_to_json(bare),
            R"({"cause":null,"code":-1,"message":"say \"hi\"","operation":null,"source":"thread"})");

  auto full = command_error_with_cause(command_error_with_operation(bare, "GetAccount"), core::Json{{"k", 1}});
  EXPECT_EQ(command_error_to_json(full),
            R"({"cause":{"k":1},"code":-1,"message":"say \"hi\"","operation":"GetAccount","source":"thread"})");
}

TEST(CommandError, OperationIsSetOnlyOnceAndCauseIsReplaced) {
  auto error = command_error_with_operation(command_error_from_string(5, "x", "m"), "first");
  error = command_error_with_operation(std::move(error), "second");
  EXPECT_EQ(error.operation, "first");
  error = command_error_with_cause(command_error_with_cause(std::move(error), 1), 2);
  EXPECT_EQ(error.cause, core::Json(2));
}

TEST(CommandError, RpcErrorTexts) {
  const std::pair<std::int32_t, std::string> cases[] = {
      {1, "SoftEther rpc F failed to connect"},
      {3, "SoftEther rpc F disconnected"},
      {33, "SoftEther rpc F is not supported"},
      {36, "SoftEther account not found"},
      {37, "SoftEther account is inactive"},
      {38, "SoftEther rpc F got invalid parameter"},
      {31, "SoftEther rpc F failed with error code 31"},
      {-1, "SoftEther rpc F failed with error code -1"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(rpc_error_from_code(code, "F"), text) << code;
}

TEST(CommandError, IoErrorCarriesTheOsCodeOrNull) {
  auto with_code = rpc_io_error(platform::SocketError::from_os(104));
  EXPECT_EQ(with_code.code, -1);
  EXPECT_EQ(with_code.source, "softether-rpc");
  EXPECT_EQ(with_code.message, "SoftEther rpc io error: Connection reset by peer (os error 104)");
  EXPECT_EQ(with_code.operation, std::nullopt);
  EXPECT_EQ(core::to_json_text(*with_code.cause),
            R"j({"code":104,"message":"Connection reset by peer (os error 104)","source":"io"})j");
  EXPECT_EQ(rpc_io_error(platform::SocketError::own("eof")).cause->at("code"), nullptr);
}

}  // namespace
}  // namespace tarvelix::softether
