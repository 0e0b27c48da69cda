// Calls from the page: dispatch, answers, bodies, and what a command reaches
// through the application handle.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/headless_session.h"

namespace tarvelix::shell {
namespace {

using test_support::Session;

TEST(Commands, UnknownNameIsAnsweredByTheShell) {
  Session session(R"({"id":1,"cmd":"no_such_command","args":{}})"
                  "\n");
  session.commands({});
  EXPECT_EQ(session.run(), 0);
  // Index 3 because three lines are written before the first answer. The whole line is compared as
  // text, so the id, the key order and the wording are all pinned.
  EXPECT_EQ(session.lines().at(3), R"({"id":1,"err":"Command no_such_command not found"})");
}

// commands() is not called here, so the shell has to give the same error as for a name that a
// command table lacks.
TEST(Commands, WithoutDispatcherEveryNameIsUnknown) {
  Session session(R"({"id":1,"cmd":"exit_app"})"
                  "\n");
  session.run();
  EXPECT_EQ(session.answers(1), std::vector<Json>{Json::parse(R"({"id":1,"err":"Command exit_app not found"})")});
}

TEST(Commands, ResultKeepsTheKeyOrderTheCommandBuilt) {
  Session session(R"({"id":7,"cmd":"echo","args":{"zeta":1,"alpha":[true,null],"mid":"x"}})"
                  "\n");
  session.commands({{"echo", [](Invocation& call) { call.responder.resolve(std::get<Json>(call.body)); }}});
  session.run();
  // Compared as text, not as parsed JSON, because the order is the point: sorted keys would come
  // out as alpha, mid, zeta.
  EXPECT_EQ(session.lines().at(3), R"({"id":7,"ok":{"zeta":1,"alpha":[true,null],"mid":"x"}})");
}

TEST(Commands, CallIsAnsweredOnceWhateverTheCommandDoes) {
  Session session(R"({"id":2,"cmd":"noisy"})"
                  "\n");
  bool answered_after_first = false;
  session.commands({{"noisy", [&](Invocation& call) {
                       // Copies of a Responder share one answered state. The reject below goes
                       // through the original, yet the copy reports it and its own resolve is
                       // ignored, as is the third attempt.
                       Responder copy = call.responder;
                       call.responder.reject("first");
                       answered_after_first = copy.answered();
                       copy.resolve("second");
                       call.responder.reject("third");
                     }}});
  session.run();
  EXPECT_TRUE(answered_after_first);
  EXPECT_EQ(session.answers(2), std::vector<Json>{Json::parse(R"({"id":2,"err":"first"})")});
}

TEST(Commands, ConcurrentAnswersStillAnswerOnce) {
  Session session(R"({"id":3,"cmd":"race"})"
                  "\n");
  session.commands({{"race", [](Invocation& call) {
                       // The vector joins its eight threads when the command returns, so every
                       // attempt to answer has finished by then. Which value of i wins is left
                       // open; only the number of answers is checked.
                       std::vector<std::jthread> threads;
                       for (int i = 0; i < 8; ++i) {
                         threads.emplace_back([responder = call.responder, i]() mutable { responder.resolve(i); });
                       }
                     }}});
  session.run();
  EXPECT_EQ(session.answers(3).size(), 1u);
}

TEST(Commands, ArgumentsDefaultToAnEmptyObjectAndTheWindowToMain) {
  Session session(R"({"id":1,"cmd":"who"})"
                  "\n"
                  R"({"id":2,"cmd":"who","window":"second","args":{"a":1}})"
                  "\n");
  std::vector<std::string> seen;
  session.commands({{"who", [&](Invocation& call) {
                       EXPECT_EQ(call.app, &session.shell());
                       // Joins window and body into one string. The first line names neither and
                       // gives "main {}"; the second gives its own window and its args unchanged.
                       seen.push_back(call.window + " " + core::to_json_text(std::get<Json>(call.body)));
                       call.responder.resolve(nullptr);
                     }}});
  session.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"main {}", R"(second {"a":1})"}));
}

TEST(Commands, RawBytesArriveAsRawBody) {
  Session session(R"({"id":4,"cmd":"upload","bytes_base64":"AAH/"})"
                  "\n");
  session.commands({{"upload", [](Invocation& call) {
                       // ASSERT leaves the lambda when it fails, so std::get below is not reached
                       // with the wrong alternative, where it would throw.
                       ASSERT_TRUE(std::holds_alternative<RawBody>(call.body));
                       const auto& bytes = std::get<RawBody>(call.body).bytes;
                       call.responder.resolve(Json::array({bytes.at(0), bytes.at(1), bytes.at(2)}));
                     }}});
  session.run();
  // The four characters AAH/ carry the 6-bit values 0, 0, 7 and 63, which regroup into the bytes
  // 0, 1 and 255.
  EXPECT_EQ(session.answers(4).at(0)["ok"], Json::parse("[0,1,255]"));
}

TEST(Commands, AsynchronousAnswerIsWrittenBeforeRunReturns) {
  // The answer comes from another thread only once exit has been requested:
  // run() lets it out before it returns.
  Session session(R"({"id":5,"cmd":"slow"})"
                  "\n");
  // Declared before the worker, so that the thread waiting on it is joined before the promise
  // goes.
  std::promise<void> exit_requested;
  std::jthread worker;
  session.commands({{"slow", [&](Invocation& call) {
                       // The command returns at once, and the copied responder in the thread is
                       // what keeps the call open. run() has to wait for that copy.
                       worker =
                           std::jthread([responder = call.responder, gate = exit_requested.get_future()]() mutable {
                             gate.wait();
                             responder.resolve("late");
                           });
                     }}});
  session.shell().on_run_event([&](Shell&, const RunEvent& event) {
    // The end of the input leads to this event, which releases the worker. set_value() throws on a
    // second call, so the test also relies on exit being requested once.
    if (event.kind == RunEventKind::exit_requested) exit_requested.set_value();
  });
  EXPECT_EQ(session.run(), 0);
  EXPECT_EQ(session.answers(5), std::vector<Json>{Json::parse(R"({"id":5,"ok":"late"})")});
}

TEST(Commands, DroppedUnansweredCallDoesNotHoldUpExit) {
  Session session(R"({"id":6,"cmd":"forgetful"})"
                  "\n");
  // No copy of the responder outlives the command, so nothing is left that could answer and run()
  // has nothing to wait for. The call simply gets no line.
  session.commands({{"forgetful", [](Invocation&) {}}});
  EXPECT_EQ(session.run(), 0);
  EXPECT_TRUE(session.answers(6).empty());
}

// The number tells the two registrations apart: 1 for the one that must stay, 2 for the one that
// must be refused.
struct LaunchState {
  int pending = 0;
};
// Looked up but not registered, to show that a type without state gives null even while another
// type has some.
struct OtherState {};

TEST(ManagedState, OnePerTypeAndTheFirstRegistrationStays) {
  Session session("");
  auto first = std::make_shared<LaunchState>(LaunchState{1});
  EXPECT_EQ(session.shell().state<LaunchState>(), nullptr);
  EXPECT_TRUE(session.shell().manage(first));
  EXPECT_FALSE(session.shell().manage(std::make_shared<LaunchState>(LaunchState{2})));
  // Compares pointers, so an equal copy of the first object would not pass.
  EXPECT_EQ(session.shell().state<LaunchState>(), first);
  EXPECT_EQ(session.shell().state<OtherState>(), nullptr);
}

TEST(ResolvePath, AppLocalDataIsNamedByTheIdentifier) {
  Session session("");
  // The identifier is the last part of this path, while the temp folder below is returned without
  // it.
  EXPECT_EQ(session.shell().resolve_path(BaseDirectory::app_local_data),
            std::filesystem::path("/home/tech/.local/share/tarvelix"));
  EXPECT_EQ(session.shell().resolve_path(BaseDirectory::temp), std::filesystem::path("/tmp/run"));
}

}  // namespace
}  // namespace tarvelix::shell
