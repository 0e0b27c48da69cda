#include "shell/gtk/bridge_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelix::shell::gtk {
namespace {

using ::testing::HasSubstr;

TEST(BridgeMessageTest, ReadsEachKindOfMessage) {
  auto call = parse_bridge_message(R"({"cmd":"echo","args":{"a":1}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(std::get<BridgeCall>(*call).command, "echo");
  EXPECT_EQ(std::get<Json>(std::get<BridgeCall>(*call).body), (Json{{"a", 1}}));

  auto no_args = parse_bridge_message(R"({"cmd":"ping"})");
  EXPECT_EQ(std::get<Json>(std::get<BridgeCall>(no_args.value()).body), Json::object());

  auto bytes = parse_bridge_message(R"({"cmd":"put","bytes_base64":"AAH/"})");
  EXPECT_EQ(std::get<RawBody>(std::get<BridgeCall>(bytes.value()).body).bytes, (Bytes{0, 1, 255}));

  auto close = parse_bridge_message(R"({"close_channel":4})");
  EXPECT_EQ(std::get<BridgeCloseChannel>(close.value()).channel, 4u);

  EXPECT_TRUE(std::holds_alternative<BridgeWindowIcon>(parse_bridge_message(R"({"window_icon":true})").value()));
}

TEST(BridgeMessageTest, RefusesWhatIsNoMessage) {
  struct Case {
    std::string text;
    const char* why;
  };
  for (const Case& c : std::vector<Case>{
           {"{", "not JSON"},
           {R"({"cmd":"x","args":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
            "nested deeper than 128 levels"},
           {"[1]", "not an object"},
           {R"({"cmd":1})", "\"cmd\" is not a text"},
           {R"({"cmd":"x","args":{},"bytes_base64":""})", "exclude each other"},
           {R"({"cmd":"x","bytes_base64":"A"})", "\"bytes_base64\""},
           {R"({"close_channel":-1})", "not a channel number"},
           {R"({"window_icon":"yes"})", "no \"cmd\""},
           {R"({})", "no \"cmd\""},
       }) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr("invalid bridge message: "));
    EXPECT_THAT(parsed.error(), HasSubstr(c.why)) << c.text;
  }
}

TEST(BridgeMessageTest, AnswersCarryTheValueOrTheErrorValue) {
  EXPECT_EQ(core::to_json_text(answer_envelope(true, Json{{"a", 1}})), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(core::to_json_text(answer_envelope(false, Json("bad"))), R"({"ok":false,"error":"bad"})");
}

}  // namespace
}  // namespace tarvelix::shell::gtk
