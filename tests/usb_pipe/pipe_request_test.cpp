// usb_pipe_request as the page calls it, against a fake VirtualHere client
// on the real Unix socket: replies of every size up to the 4 MiB limit,
// UTF-8 checks, closed and missing peers, every step's failure text, the
// slow-I/O warning, the 30 s budget and the order of queued requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "fake_vh_client.h"
#include "platform/platform.h"
#include "platform/testing/manual_clock.h"
#include "scripted_pipes.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/host_harness.h"
#include "usb/fifo_lock.h"
#include "usb/vh_pipe.h"

namespace tarvelix::test_support {
namespace {

using namespace std::chrono_literals;
using logstore::RecordJson;
using ::testing::AnyOf;
using ::testing::MatchesRegex;

constexpr std::size_t kMiB4 = 4'194'304;

RecordJson fields_of(const RecordJson& row) { return RecordJson::parse(row["details_json"].get<std::string>()); }

Json ok(Json value) { return Json({{"ok", std::move(value)}}); }

// A reply the test hands out when it chooses (a slow client).
class HeldReply {
 public:
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reply_.has_value(); });
    return *reply_;
  }
  void give(std::optional<std::string> reply) {
    {
      std::lock_guard lock(mutex_);
      reply_.emplace(std::move(reply));
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::optional<std::string>> reply_;
};

class PipeRequestTest : public ::testing::Test {
 protected:
  explicit PipeRequestTest(bool manual_clock = false, core::RuntimeSize runtime = {})
      : manual_clock_(manual_clock), runtime_(runtime), host_(options()) {}

  void SetUp() override {
    ASSERT_EQ(host_.call("telemetry_page_ready"), ok(nullptr));
    ASSERT_TRUE(host_.wait_for_store());
  }

  HostOptions options() {
    HostOptions options;
    options.runtime_size = runtime_;
    options.seed = [this](platform::Platform& platform) {
      if (manual_clock_) clock_ = platform::with_manual_clock(platform);
      platform.pipes = scripted_pipes(platform.pipes, script_);
    };
    return options;
  }

  std::filesystem::path socket_path() const { return host_.folder() / "runtime" / "pipes" / "vhclient"; }

  void serve(FakeVhClient::Answer answer) { client_.emplace(socket_path(), std::move(answer)); }
  void reply_with(std::string body) {
    serve([body](const std::string&) { return frame(body); });
  }

  int send(std::string_view command, std::string_view trace = "t-pipe") {
    return host_.send_call("usb_pipe_request", {{"command", command}, {"logContext", {{"trace_id", trace}}}});
  }
  Json request(std::string_view command) { return host_.answer(send(command), 20s); }

  // The page's text of a NativeLogError answer, checked against its record.
  std::string failure_text(const Json& answer) {
    const Json& error = answer.value("err", Json());
    EXPECT_TRUE(error.is_object() && error.value("__native_log_error", 0) == 1) << answer;
    if (!error.is_object()) return "";
    EXPECT_TRUE(eventually([&] {
      const auto finished = host_.records("native.usb_pipe_request.finished");
      return std::any_of(finished.begin(), finished.end(), [&](const RecordJson& row) {
        return row.value("error_id", RecordJson()) == error["error_id"] && row["level"] == "error";
      });
    })) << answer;
    return error.value("original", "");
  }

  std::vector<RecordJson> slow_warnings() const { return host_.records("native.usb.pipe.slow"); }
  usb::VhPipe& pipe() { return *host_.shell().state<usb::VhPipe>(); }

  const bool manual_clock_;
  const core::RuntimeSize runtime_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::shared_ptr<PipeScript> script_ = std::make_shared<PipeScript>();
  Host host_;
  // Outlives the client, whose threads may wait on it.
  HeldReply held_;
  std::optional<FakeVhClient> client_;
};

TEST_F(PipeRequestTest, CarriesTheRequestAndReplyTextsExactlyWithTheirRecords) {
  reply_with("DEVICES:a,b\n");
  EXPECT_EQ(request("LIST,verbose"), ok("DEVICES:a,b\n"));
  EXPECT_EQ(client_->requests(), std::vector<std::string>{"LIST,verbose"});

  const auto started = host_.records("native.usb_pipe_request.started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["level"], "debug");
  EXPECT_EQ(started[0]["module"], "native");
  EXPECT_EQ(started[0]["message"], "Native operation started");
  EXPECT_EQ(started[0]["trace_id"], "t-pipe");
  EXPECT_EQ(fields_of(started[0]), RecordJson({{"operation", "usb_pipe_request"}}));
  const auto finished = host_.records("native.usb_pipe_request.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "debug");
  EXPECT_EQ(finished[0]["trace_id"], "t-pipe");
  const auto fields = fields_of(finished[0]);
  EXPECT_EQ(fields["outcome"], "success");
  EXPECT_EQ(fields["result"], "DEVICES:a,b\n");
  EXPECT_TRUE(client_->await_all_closed());
  EXPECT_TRUE(slow_warnings().empty());
}

TEST_F(PipeRequestTest, RepliesAreTakenAsTheyAreInSixtyFourKibSteps) {
  std::string reply;
  serve([&](const std::string&) { return frame(reply); });
  const struct {
    std::string reply;
    int reads;
  } cases[] = {
      {"", 1},
      {std::string("end\0", 4), 1},
      {std::string(65'536, 'x'), 1},
      {std::string(65'537, 'y'), 2},
      {std::string(kMiB4, 'z'), 64},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    script_->reads = 0;
    const auto answer = request("GET");
    ASSERT_TRUE(answer.contains("ok")) << c.reply.size();
    EXPECT_EQ(answer["ok"].get<std::string>(), c.reply) << c.reply.size();
    EXPECT_EQ(script_->reads, c.reads) << c.reply.size();
  }
  // The empty request is one empty message.
  reply = "none";
  EXPECT_EQ(request(""), ok("none"));
  EXPECT_EQ(client_->requests().back(), "");
}

TEST_F(PipeRequestTest, AReplyOneByteOverFourMibIsRefusedWithoutASixtyFifthRead) {
  reply_with(std::string(kMiB4 + 1, 'a'));
  EXPECT_EQ(failure_text(request("DUMP,all")), "VH pipe response exceeds 4 MiB (DUMP)");
  EXPECT_EQ(script_->reads, 64);
  EXPECT_TRUE(client_->await_all_closed());
}

TEST_F(PipeRequestTest, AReplyThatIsNotUtf8FailsWithTheDecodersText) {
  const struct {
    std::string reply, text;
  } cases[] = {
      {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  std::string reply;
  serve([&](const std::string&) { return frame(reply); });
  for (const auto& c : cases) {
    reply = c.reply;
    EXPECT_EQ(failure_text(request("GET")), c.text);
  }
}

TEST_F(PipeRequestTest, APeerThatClosesWithoutAWholeReplyEndsThePipe) {
  std::optional<std::string> reply;
  serve([&](const std::string&) { return reply; });
  for (const auto& sent : {std::optional<std::string>(), std::optional(frame("half a reply").substr(0, 8)),
                           std::optional(std::string("\x01\x00", 2))}) {
    reply = sent;
    EXPECT_EQ(failure_text(request("STATUS,1")), "ReadFile failed (STATUS): The pipe has been ended. (0x8007006D)");
  }
}

TEST_F(PipeRequestTest, WithoutAClientTheAnswerComesAtOnceNamingTheCommand) {
  const std::string missing = "The system cannot find the file specified. (os error 2)";
  const struct { std::string request, name; } cases[] = {{"LIST", "LIST"}, {"USE,1,2", "USE"}, {",x", ""}, {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(request(c.request)), "Pipe not available within timeout (" + c.name + "): " + missing);
  }
  const auto finished = host_.records("native.usb_pipe_request.finished", 4);
  ASSERT_EQ(finished.size(), 4u);
  EXPECT_LT(fields_of(finished[0])["elapsedMs"].get<std::int64_t>(), 5000);

  // A socket file that nobody listens behind is no client either.
  ASSERT_EQ(::mknod(socket_path().c_str(), S_IFSOCK | 0600, 0), 0);
  EXPECT_EQ(failure_text(request("LIST")), "Pipe not available within timeout (LIST): " + missing);
}

TEST_F(PipeRequestTest, AFolderOthersCanOpenIsRefused) {
  reply_with("never read");
  ASSERT_EQ(::chmod(socket_path().parent_path().c_str(), 0755), 0);
  EXPECT_EQ(failure_text(request("LIST")), "Failed to open pipe (LIST): Access is denied. (0x80070005)");
  EXPECT_TRUE(client_->requests().empty());
}

TEST_F(PipeRequestTest, EveryStepsFailureHasItsOwnText) {
  reply_with("fine");
  const struct {
    PipeFault fault;
    std::uint32_t code;
    std::string text;
  } cases[] = {
      {PipeFault::connect_wait, 121,
       "Pipe not available within timeout (SET): The semaphore timeout period has expired. (os error 121)"},
      {PipeFault::connect_open, 231, "Failed to open pipe (SET): All pipe instances are busy. (0x800700E7)"},
      {PipeFault::connect_open, 4242, "Failed to open pipe (SET): 0x80071092"},
      {PipeFault::message_mode, 87, "Failed to set pipe handle state (SET): The parameter is incorrect. (0x80070057)"},
      {PipeFault::write_event, 8, "Not enough memory resources are available to process this command. (0x80070008)"},
      {PipeFault::write_call, 232, "WriteFile failed (SET): The pipe is being closed. (0x800700E8)"},
      {PipeFault::write_wait, 6, "VH pipe wait failed (WriteFile, SET): The handle is invalid. (os error 6)"},
      {PipeFault::write_short, 0, "WriteFile failed (SET): incomplete message"},
      {PipeFault::read_result, 109, "ReadFile failed (SET): The pipe has been ended. (0x8007006D)"},
  };
  for (const auto& c : cases) {
    script_->fault = c.fault;
    script_->code = c.code;
    EXPECT_EQ(failure_text(request("SET,x=1")), c.text);
  }
  script_->fault = PipeFault::none;
  EXPECT_EQ(request("SET,x=1"), ok("fine"));
}

TEST_F(PipeRequestTest, AWorkerThatPanicsFailsItsCallAndFreesTheLock) {
  reply_with("after");
  script_->fault = PipeFault::connect_panics;
  EXPECT_THAT(failure_text(request("LIST")),
              MatchesRegex("VH pipe worker failed: task [0-9]+ panicked with message \"pipe exploded\""));
  script_->fault = PipeFault::none;
  EXPECT_EQ(request("LIST"), ok("after"));
}

TEST_F(PipeRequestTest, ACommandWithoutItsTextIsRefusedBeforeItRuns) {
  const auto answer = host_.call("usb_pipe_request", {{"command", 7}});
  ASSERT_TRUE(answer.contains("err"));
  EXPECT_TRUE(answer["err"].is_string()) << answer;
  EXPECT_TRUE(host_.records("native.usb_pipe_request.started").empty());
}

// Lanes of one thread each: the command's lane has no thread to spare,
// and the exchange runs on its own lane's one thread.
class PipeRequestFullPoolTest : public PipeRequestTest {
 protected:
  PipeRequestFullPoolTest() : PipeRequestTest(false, {.lanes = core::RuntimeSize::every_lane(1)}) {}
};

TEST_F(PipeRequestFullPoolTest, WithEveryBlockingThreadBusyTheExchangeStillAnswers) {
  reply_with("DEVICES:a\n");
  EXPECT_EQ(request("LIST"), ok("DEVICES:a\n"));
  // An exchange that panics on its lane's one thread fails only its own call.
  script_->fault = PipeFault::connect_panics;
  EXPECT_THAT(failure_text(request("LIST")),
              MatchesRegex("VH pipe worker failed: task [0-9]+ panicked with message \"pipe exploded\""));
  script_->fault = PipeFault::none;
  EXPECT_EQ(request("LIST,again"), ok("DEVICES:a\n"));
  EXPECT_EQ(client_->requests(), (std::vector<std::string>{"LIST", "LIST,again"}));
  EXPECT_EQ(pipe().vh_pipe_lock.queued(), 0u);
}

// The same on a clock that moves only when the test says so.
class PipeRequestTimeTest : public PipeRequestTest {
 protected:
  PipeRequestTimeTest() : PipeRequestTest(true) {}

  // Waits until `count` threads wait on the clock, then moves it.
  void advance_when_waiting(std::size_t count, std::chrono::nanoseconds by) {
    ASSERT_TRUE(clock_->await_waiters(count));
    clock_->advance(by);
  }

  // Once the exchange has started reading: it and its command wait on the clock.
  void advance_when_reading(std::chrono::milliseconds by) {
    ASSERT_TRUE(eventually([&] { return script_->reads > 0; }));
    advance_when_waiting(2, by);
  }
};

TEST_F(PipeRequestTimeTest, ASlowClientIsWarnedAboutOnceAndStillAnswers) {
  serve([&](const std::string&) { return held_.wait(); });
  const int call = send("LIST,slow", "t-slow");
  ASSERT_TRUE(client_->await_requests(1));
  advance_when_reading(2s);
  const auto warnings = host_.records("native.usb.pipe.slow", 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warn");
  EXPECT_EQ(warnings[0]["module"], "native");
  EXPECT_EQ(warnings[0]["message"], "Waiting for VH pipe I/O");
  EXPECT_EQ(warnings[0]["trace_id"], "t-slow");
  EXPECT_EQ(fields_of(warnings[0]), RecordJson({{"commandName", "LIST"}, {"stage", "ReadFile"}}));
  advance_when_waiting(2, 20s);
  held_.give(frame("late but in time"));
  EXPECT_EQ(host_.answer(call), ok("late but in time"));
  EXPECT_EQ(slow_warnings().size(), 1u);
}

TEST_F(PipeRequestTimeTest, AClientThatNeverAnswersSpendsTheThirtySeconds) {
  serve([&](const std::string&) { return held_.wait(); });
  const int call = send("LIST");
  ASSERT_TRUE(client_->await_requests(1));
  advance_when_reading(2s);
  advance_when_waiting(2, 28s);
  // The read and the command's wait end at the same instant; either says so.
  EXPECT_THAT(failure_text(host_.answer(call)),
              AnyOf("VH pipe ReadFile timed out (LIST)", "VH pipe request exceeded 30 seconds (LIST)"));
  // The exchange cancels its read, closes the pipe and lets go of the lock.
  EXPECT_TRUE(eventually([&] { return pipe().vh_pipe_lock.queued() == 0; }));
  held_.give(std::nullopt);
}

// A connect that overruns its budget: its call answers at the deadline,
// while the exchange keeps the lock until it comes back; the queued request
// times out in the queue, and the late exchange does no I/O with its
// budget spent.
TEST_F(PipeRequestTimeTest, AnOverrunningExchangeKeepsTheLockUntilItEnds) {
  reply_with("third");
  script_->fault = PipeFault::connect_hangs;
  const int first = send("FIRST");
  ASSERT_TRUE(eventually([&] { return script_->hanging(); }));
  const int second = send("SECOND");
  ASSERT_TRUE(eventually([&] { return pipe().vh_pipe_lock.queued() == 2; }));
  advance_when_waiting(2, 30s);
  EXPECT_EQ(failure_text(host_.answer(first)), "VH pipe request exceeded 30 seconds (FIRST)");
  EXPECT_EQ(failure_text(host_.answer(second)), "VH pipe queue timed out (SECOND)");
  EXPECT_EQ(pipe().vh_pipe_lock.queued(), 1u);

  script_->fault = PipeFault::none;
  script_->release();
  EXPECT_TRUE(eventually([&] { return pipe().vh_pipe_lock.queued() == 0; }));
  EXPECT_EQ(request("THIRD"), ok("third"));
  EXPECT_EQ(client_->requests(), std::vector<std::string>{"THIRD"});
  EXPECT_EQ(host_.records("native.usb_pipe_request.finished").size(), 3u);
}

TEST_F(PipeRequestTimeTest, ARequestWithNoTimeLeftAfterQueueingDoesNotConnect) {
  reply_with("unused");
  script_->fault = PipeFault::connect_hangs;
  const int first = send("FIRST");
  ASSERT_TRUE(eventually([&] { return script_->hanging(); }));
  const int second = send("SECOND,1");
  ASSERT_TRUE(eventually([&] { return pipe().vh_pipe_lock.queued() == 2; }));
  // Half a millisecond of the second request's budget is left when the lock comes.
  advance_when_waiting(1, 29'999'500us);
  script_->fault = PipeFault::none;
  script_->release();
  EXPECT_EQ(failure_text(host_.answer(first)), "VH pipe WriteFile timed out (FIRST)");
  EXPECT_EQ(failure_text(host_.answer(second)), "Pipe not available within timeout (SECOND)");
  EXPECT_TRUE(client_->requests().empty());
}

// One thread for the requests themselves, so that a second one queues for
// it behind a first whose exchange hangs.
class PipeRequestQueuedTest : public PipeRequestTest {
 protected:
  PipeRequestQueuedTest() : PipeRequestTest(true, {.lanes = core::RuntimeSize::every_lane(1)}) {}
};

// The 30 s count from the call: a request that queued for a thread all
// that time finds them spent when it runs.
TEST_F(PipeRequestQueuedTest, TheBudgetCountsFromTheCallQueueTimeIncluded) {
  reply_with("unused");
  script_->fault = PipeFault::connect_hangs;
  const int first = send("FIRST");
  ASSERT_TRUE(eventually([&] { return script_->hanging(); }));
  const int second = send("SECOND");
  // Calls are taken in order: once this one answers, SECOND has its time.
  ASSERT_EQ(host_.call("is_debug_build"), ok(false));
  ASSERT_TRUE(clock_->await_waiters(1));
  clock_->advance(30s);
  EXPECT_EQ(failure_text(host_.answer(first)), "VH pipe request exceeded 30 seconds (FIRST)");
  EXPECT_EQ(failure_text(host_.answer(second)), "VH pipe queue timed out (SECOND)");
  script_->fault = PipeFault::none;
  script_->release();
  EXPECT_TRUE(eventually([&] { return pipe().vh_pipe_lock.queued() == 0; }));
  EXPECT_TRUE(client_->requests().empty());
}

}  // namespace
}  // namespace tarvelix::test_support
