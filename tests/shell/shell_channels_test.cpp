// Channels made by the page and the host's sends on them.

#include <gtest/gtest.h>

#include "shell/headless_session.h"

namespace tarvelix::shell {
namespace {

using test_support::Session;

// Sends {"step":N} on the channel in args.onProgress and answers with what
// each send returned.
Session::Command progress_command(Session& session, std::vector<bool>* line_was_out_on_return = nullptr) {
  // The command keeps a reference to the session and the bare vector pointer, so both must outlive
  // run().
  return [&session, line_was_out_on_return](Invocation& call) {
    auto channel = session.shell().channel_from_argument(std::get<Json>(call.body)["options"]["onProgress"]);
    if (!channel) {
      // A bad argument is passed on as the call's error, so the test sees the reason in the
      // answer.
      call.responder.reject(channel.error());
      return;
    }
    Json sent = Json::array();
    for (int step = 1; step <= 2; ++step) {
      Json message = {{"step", step}};
      auto result = (*channel)->send(message);
      // One entry per send, either "sent" or the error text, so the answer shows which of the two
      // sends failed.
      sent.push_back(result ? Json("sent") : Json(result.error()));
      if (line_was_out_on_return) {
        // The exact text expected in the output, for example {"channel":9,"message":{"step":1}}.
        const std::string line =
            R"({"channel":)" + std::to_string((*channel)->id()) + R"(,"message":)" + core::to_json_text(message) + "}";
        // Looked up right after send() returned, so a line that was merely queued for later would
        // count as false.
        line_was_out_on_return->push_back(session.output().find(line) != std::string::npos);
      }
    }
    call.responder.resolve(sent);
  };
}

TEST(Channels, MessageLineIsWrittenBeforeSendReturns) {
  Session session(R"({"id":1,"cmd":"probe","args":{"options":{"onProgress":{"__channel__":9}}}})"
                  "\n");
  std::vector<bool> line_was_out;
  session.commands({{"probe", progress_command(session, &line_was_out)}});
  session.run();
  EXPECT_EQ(line_was_out, (std::vector<bool>{true, true}));
  const auto lines = session.lines();
  // The first three lines are other output of the shell. The two messages follow in sending order,
  // and the answer comes after both because the command resolves last.
  EXPECT_EQ(lines.at(3), R"({"channel":9,"message":{"step":1}})");
  EXPECT_EQ(lines.at(4), R"({"channel":9,"message":{"step":2}})");
  EXPECT_EQ(lines.at(5), R"({"id":1,"ok":["sent","sent"]})");
}

// The close line comes before any call has named channel 4, and must still hold for the later
// call. Channel 5 shows that other channels are not affected.
TEST(Channels, SendAfterThePageClosedTheChannelFails) {
  Session session(R"({"close_channel":4})"
                  "\n"
                  R"({"id":1,"cmd":"probe","args":{"options":{"onProgress":{"__channel__":4}}}})"
                  "\n"
                  R"({"id":2,"cmd":"probe","args":{"options":{"onProgress":{"__channel__":5}}}})"
                  "\n");
  session.commands({{"probe", progress_command(session)}});
  session.run();
  EXPECT_EQ(session.answers(1).at(0)["ok"], Json::parse(R"(["channel 4 is closed","channel 4 is closed"])"));
  EXPECT_EQ(session.answers(2).at(0)["ok"], Json::parse(R"(["sent","sent"])"));
  // The failed sends must leave no message line behind, not just return an error.
  EXPECT_EQ(session.output().find(R"({"channel":4)"), std::string::npos);
}

// The input lines are handled in order: the first call stores the channel, the page closes it, and
// the second call sends on the stored one. The channel object outlives the close, but its sends
// must fail from then on.
TEST(Channels, ChannelHeldByACommandFailsOnceClosedLater) {
  std::shared_ptr<Channel> kept;
  Session session(R"({"id":1,"cmd":"keep","args":{"__channel__":3}})"
                  "\n"
                  R"({"close_channel":3})"
                  "\n"
                  R"({"id":2,"cmd":"send"})"
                  "\n");
  session.commands({
      {"keep",
       [&](Invocation& call) {
         // Here the whole argument is the channel object, not a field inside it.
         kept = session.shell().channel_from_argument(std::get<Json>(call.body)).value();
         call.responder.resolve(kept->send("before").has_value());
       }},
      {"send",
       [&](Invocation& call) {
         auto result = kept->send("after");
         call.responder.resolve(result ? Json("sent") : Json(result.error()));
       }},
  });
  session.run();
  EXPECT_EQ(session.answers(1).at(0)["ok"], true);
  EXPECT_EQ(session.answers(2).at(0)["ok"], "channel 3 is closed");
}

TEST(Channels, ArgumentThatIsNoChannelIsAnError) {
  // No input is needed, since run() is not called: the argument is checked directly on the shell.
  Session session("");
  // Not an object, a number given as text, a negative number, an extra key and a wrong key: all
  // get the same error.
  for (const char* text : {R"(null)", R"(7)", R"({"__channel__":"7"})", R"({"__channel__":-1})",
                           R"({"__channel__":7,"extra":1})", R"({"id":7})"}) {
    auto channel = session.shell().channel_from_argument(Json::parse(text));
    ASSERT_FALSE(channel) << text;
    EXPECT_EQ(channel.error(), R"(invalid channel argument: expected {"__channel__":<number>})") << text;
  }
}

}  // namespace
}  // namespace tarvelix::shell
