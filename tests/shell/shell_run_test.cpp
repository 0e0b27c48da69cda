// The event loop: start-up order, exit paths, run events, and input lines
// that are not messages.

#include <gtest/gtest.h>

#include <thread>

#include "shell/headless_session.h"

namespace tarvelix::shell {
namespace {

using test_support::PipeInput;
using test_support::Session;

// What a run that ends with code 0 raises, in order. The number in brackets is the exit code, so a
// run ending with 3 shows ExitRequested(3) and Exit(3).
const std::vector<std::string> kCleanRun = {"Ready", "Idle", "ExitRequested(0)", "Exit(0)"};

// Makes a command that answers with its own running number: 1 for the first call, 2 for the
// second. The count lives with the caller and must outlast the run, as only its address is kept.
Session::Command counter(int* calls) {
  return [calls](Invocation& call) {
    ++*calls;
    call.responder.resolve(*calls);
  };
}

TEST(Run, ExitLineEndsTheLoopAndLaterLinesAreNotHandled) {
  Session session(R"({"id":1,"cmd":"count"})"
                  "\n"
                  R"({"exit":true})"
                  "\n"
                  R"({"id":2,"cmd":"count"})"
                  "\n");
  int calls = 0;
  session.commands({{"count", counter(&calls)}});
  EXPECT_EQ(session.run(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(session.run_events(), kCleanRun);
  // The second call is dropped without an error line, not just left uncounted.
  EXPECT_TRUE(session.answers(2).empty());
}

TEST(Run, EndOfInputExitsWithZeroAfterEveryLine) {
  // Input and the number of calls expected from it. Empty input must still give a full run with
  // all its events.
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {R"({"id":1,"cmd":"count"})"
       "\n"
       R"({"id":2,"cmd":"count"})",
       2},  // last line without a line end
  };
  for (const auto& [input, expected_calls] : cases) {
    Session session(input);
    int calls = 0;
    session.commands({{"count", counter(&calls)}});
    EXPECT_EQ(session.run(), 0) << input;
    EXPECT_EQ(calls, expected_calls) << input;
    EXPECT_EQ(session.run_events(), kCleanRun) << input;
  }
}

TEST(Run, SetUpRunsAfterWindowsAndBeforeReadyWithStateFromStartUp) {
  Session session("");
  // Registered before run(), so that finding it in the set-up callback shows that state from
  // start-up is already there.
  session.shell().manage(std::make_shared<int>(5));
  std::vector<std::string> order;
  session.shell().on_setup([&](Shell& shell) -> std::expected<void, std::string> {
    order.push_back("setup " + std::to_string(*shell.state<int>()));
    return {};
  });
  // Writes into the same list as the set-up callback, which makes the order between the two
  // visible.
  session.shell().on_run_event(
      [&](Shell&, const RunEvent& event) { order.push_back(test_support::run_event_name(event)); });
  session.run();
  EXPECT_EQ(order, (std::vector<std::string>{"setup 5", "Ready", "Idle", "ExitRequested(0)", "Exit(0)"}));
}

TEST(Run, SetUpFailureEndsRunWithCodeOneAndNoRunEvents) {
  Session session(R"({"id":1,"cmd":"count"})"
                  "\n");
  int calls = 0;
  session.commands({{"count", counter(&calls)}});
  // An error returned here ends the run before the loop begins, so the waiting input line is not
  // handled and no event is raised, not even Exit.
  session.shell().on_setup(
      [](Shell&) -> std::expected<void, std::string> { return std::unexpected("cache root unusable"); });
  EXPECT_EQ(session.run(), kStartFailedExitCode);
  // Pins the number itself; the check above would also pass if the constant changed.
  EXPECT_EQ(kStartFailedExitCode, 1);
  EXPECT_TRUE(session.run_events().empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(session.lines().back(), R"({"error":"Failed to setup app: cache root unusable"})");
}

TEST(Run, ExitFromAnyThreadEndsTheLoopWhileInputIsOpen) {
  // Stays open during the run, so the end of the input cannot be what ends the loop.
  PipeInput input;
  Session session(input.stream());
  std::jthread quitter;
  session.commands({{"quit_later", [&](Invocation& call) {
                       call.responder.resolve(nullptr);
                       // Copies the app pointer out of the call, because the thread may still run
                       // when the call is gone. The thread object is declared after the session
                       // and so is joined before the shell is destroyed.
                       quitter = std::jthread([app = call.app] { app->exit(3); });
                     }}});
  input.write_line(R"({"id":1,"cmd":"quit_later"})");
  EXPECT_EQ(session.run(), 3);
  EXPECT_EQ(session.run_events(), (std::vector<std::string>{"Ready", "Idle", "ExitRequested(3)", "Exit(3)"}));
  input.close();  // lets the reader end before the shell goes
}

TEST(Run, WorkFromAnotherThreadRunsOnTheLoopsThread) {
  PipeInput input;
  Session session(input.stream());
  std::thread::id loop_thread;
  std::thread::id task_thread;
  std::jthread poster;
  session.shell().on_run_event([&](Shell& app, const RunEvent& event) {
    // The later events come here too, and without this check each would replace the thread object
    // and post again.
    if (event.kind != RunEventKind::ready) return;
    loop_thread = std::this_thread::get_id();
    poster = std::jthread([&app, &task_thread] {
      // Called from the poster thread, but the work is queued for the loop. Had it run on the
      // spot, task_thread would be the poster's id and the comparison below would fail.
      app.run_on_main_thread([&app, &task_thread] {
        task_thread = std::this_thread::get_id();
        // Ends the run from inside the queued work, so run() returning 4 proves that the work was
        // carried out.
        app.exit(4);
      });
    });
  });
  EXPECT_EQ(session.run(), 4);
  EXPECT_EQ(task_thread, loop_thread);
  input.close();
}

TEST(Run, WorkStillQueuedWhenTheLoopEndsIsDroppedSoItsCallIsAnswered) {
  Session session(R"({"id":1,"cmd":"later"})"
                  "\n");
  // Answers its call when it goes, run or not.
  struct AnswerOnDrop {
    Responder responder;
    // Has no effect if the work has already answered, since only the first answer of a call
    // counts.
    ~AnswerOnDrop() { responder.resolve("dropped"); }
  };
  session.commands({{"later", [](Invocation& call) {
                       // Exit is asked for before the work is queued, so the loop ends with the
                       // work still waiting.
                       call.app->exit(3);
                       // Shared, so that copying the queued function does not copy the object.
                       // With a plain capture, the end of any temporary copy would answer the call
                       // too early.
                       auto answer = std::make_shared<AnswerOnDrop>();
                       answer->responder = call.responder;
                       call.app->run_on_main_thread([answer] { answer->responder.resolve("ran"); });
                     }}});
  EXPECT_EQ(session.run(), 3);
  // The answer "dropped" shows that the work was destroyed without running, and while answers
  // could still be written.
  EXPECT_EQ(session.lines().back(), R"({"id":1,"ok":"dropped"})");
}

TEST(Run, IdleIsRaisedOnceForManyLines) {
  std::string input;
  for (int id = 1; id <= 50; ++id)
    input += R"({"id":)" + std::to_string(id) +
             R"(,"cmd":"count"})"
             "\n";
  Session session(input);
  int calls = 0;
  session.commands({{"count", counter(&calls)}});
  session.run();
  EXPECT_EQ(calls, 50);
  // One Idle for fifty lines: it marks the first time the loop has nothing left to do and is not
  // repeated after each command.
  EXPECT_EQ(session.run_events(), kCleanRun);
}

TEST(Input, MalformedLinesGetAClearErrorAndLoseNothingElse) {
  // Each pair is an input line and the exact line it must produce. The id is repeated in the error
  // whenever it can be read, even when it comes after the fault. Some values sit just past a
  // limit: 4294967296 is one more than a 32-bit id can hold, and 1e400 is too large for a double.
  // In the last two lines the array itself breaks the JSON grammar ("1 2" and "01"), so the id is
  // left out although it comes first.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":1,"cmd":)", R"({"error":"invalid input line: not JSON"})"},
      {R"([1,2])", R"({"error":"invalid input line: not a JSON object"})"},
      {R"({"id":2})", R"({"id":2,"error":"invalid input line: expected one of \"cmd\", \"fetch\", \"close_channel\", )"
                      R"(\"exit\", \"notification_click\""})"},
      {R"({"cmd":"count"})", R"({"error":"invalid input line: \"id\" is missing"})"},
      {R"({"id":3,"cmd":7})", R"({"id":3,"error":"invalid input line: \"cmd\" must be a string"})"},
      {R"({"id":4,"cmd":"count","window":1})", R"({"id":4,"error":"invalid input line: \"window\" must be a string"})"},
      {R"({"id":5,"cmd":"count","args":{},"bytes_base64":""})",
       R"({"id":5,"error":"invalid input line: \"args\" and \"bytes_base64\" exclude each other"})"},
      {R"({"id":6,"cmd":"count","bytes_base64":"a"})",
       R"({"id":6,"error":"invalid input line: \"bytes_base64\": base64 length is not a multiple of 4"})"},
      {R"({"id":7,"cmd":"count","fetch":"x"})",
       R"({"id":7,"error":"invalid input line: \"cmd\" and \"fetch\" exclude each other"})"},
      {R"({"id":8,"fetch":"builtin://localhost/","headers":{"A":1}})",
       R"({"id":8,"error":"invalid input line: header \"A\" must be a string"})"},
      {R"({"id":9,"fetch":"builtin://localhost/","headers":[]})",
       R"({"id":9,"error":"invalid input line: \"headers\" must be an object of strings"})"},
      {R"({"close_channel":"4"})", R"({"error":"invalid input line: \"close_channel\" must be a channel number"})"},
      {R"({"exit":false})", R"({"error":"invalid input line: \"exit\" must be true"})"},
      {R"({"notification_click":4294967296})",
       R"({"error":"invalid input line: \"notification_click\" must be an icon id from 0 to 4294967295"})"},
      {R"({"notification_click":-1})",
       R"({"error":"invalid input line: \"notification_click\" must be an icon id from 0 to 4294967295"})"},
      // Echoing an id this deep would overflow the stack.
      {R"({"id":)" + std::string(200'000, '[') + std::string(200'000, ']') + R"(,"cmd":"count"})",
       R"({"error":"invalid input line: nested deeper than 128 levels"})"},
      // Deep arguments: the line's id is given, before or after them.
      {R"({"id":10,"args":{"a":)" + std::string(200'000, '[') + std::string(200'000, ']') + R"(},"cmd":"count"})",
       R"({"id":10,"error":"invalid input line: nested deeper than 128 levels"})"},
      {R"({"cmd":"count","args":)" + std::string(129, '[') + std::string(129, ']') + R"(,"id":{"n":[11]}})",
       R"({"id":{"n":[11]},"error":"invalid input line: nested deeper than 128 levels"})"},
      // Unreadable inside a line that is an object in form: the id is given
      // unless the fault is in the id, or the line's form is broken.
      {R"({"id":12,"cmd":"count","args":{"t":")" + std::string("\xFF\xFE") + R"("}})",
       R"({"id":12,"error":"invalid input line: not JSON"})"},
      {R"({"id":13,"cmd":"count","args":{"t":"\ud800","l":[true,false,null,-0.5e+3,{},[]],"e":{}}})",
       R"({"id":13,"error":"invalid input line: not JSON"})"},
      {R"({"id":14,"cmd":"count","args":{"n":1e400}})", R"({"id":14,"error":"invalid input line: not JSON"})"},
      {R"({"cmd":"count","args":")" + std::string("\xC0") + R"(","id":[15]})",
       R"({"id":[15],"error":"invalid input line: not JSON"})"},
      {R"({"id":"\ud800","cmd":"count"})", R"({"error":"invalid input line: not JSON"})"},
      {R"({"id":1e400,"cmd":"count"})", R"({"error":"invalid input line: not JSON"})"},
      {R"({"id":16,"cmd":"count","args":[1 2,1e400]})", R"({"error":"invalid input line: not JSON"})"},
      {R"({"id":17,"cmd":"count","args":[01,1e400]})", R"({"error":"invalid input line: not JSON"})"},
  };
  std::string input;
  // A good call follows every faulty line, to show that reading picks up again at the next line.
  for (const auto& [line, error] : cases) input += line + "\n" + R"({"id":100,"cmd":"count"})" + "\n";
  Session session(input);
  int calls = 0;
  session.commands({{"count", counter(&calls)}});
  EXPECT_EQ(session.run(), 0);

  const auto lines = session.lines();
  // Three start-up lines, then two per case. It has to hold before the loop indexes into the
  // lines.
  ASSERT_EQ(lines.size(), 3 + 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[3 + 2 * i], cases[i].second) << cases[i].first;
    // The number is the count of calls so far. Several faulty lines also name the count command,
    // and if one of them were carried out, every later number would be too high.
    EXPECT_EQ(lines[4 + 2 * i], R"({"id":100,"ok":)" + std::to_string(i + 1) + "}") << cases[i].first;
  }
  EXPECT_EQ(session.run_events(), kCleanRun);
}

TEST(Input, BlankLinesAreSkipped) {
  // Covers an empty line, one of spaces with a carriage return, and empty lines after the last
  // message.
  Session session(
      "\n   \r\n"
      R"({"id":1,"fetch":"nope://x/"})"
      "\n\n");
  session.run();
  // Three start-up lines and the one answer to the fetch; an error for a blank line would add to
  // them.
  EXPECT_EQ(session.lines().size(), 4u);
}

}  // namespace
}  // namespace tarvelix::shell
