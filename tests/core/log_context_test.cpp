#include "core/log_context.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "core/panic_capture.h"

namespace tarvelix::core {
namespace {

LogContext with_trace(std::string trace_id) {
  LogContext context;
  context.trace_id = std::move(trace_id);
  return context;
}

// Every test leaves the test thread's slot empty again.
class LogContextTest : public ::testing::Test {
 protected:
  void TearDown() override { set_current_log_context({}); }

  TaskRuntime runtime_;
};

TEST_F(LogContextTest, SpawnedWorkSeesTheCallersContextOnAWorkerThatHadNone) {
  set_current_log_context(with_trace("t-1"));
  EXPECT_EQ(block_in_place_with_log_context(runtime_, [] { return current_log_context(); }), with_trace("t-1"));

  // The worker's slot was restored: work submitted without a context sees none.
  set_current_log_context({});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(block_in_place_with_log_context(runtime_, [] { return current_log_context(); }), LogContext{});
  }
}

TEST_F(LogContextTest, ContextIsCopiedAtSubmission) {
  std::latch release(1);
  set_current_log_context(with_trace("at-submit"));
  auto job = spawn_blocking_with_log_context(runtime_, Lane::general, [&] {
    release.wait();
    return current_log_context();
  });
  set_current_log_context(with_trace("changed-later"));
  release.count_down();
  EXPECT_EQ(job.wait(), with_trace("at-submit"));
}

TEST_F(LogContextTest, TaskScopeIsSeenInsideSpawnedWork) {
  auto seen =
      runtime_
          .spawn_blocking([] { return scope_log_context(with_trace("task"), [] { return current_log_context(); }); })
          .wait();
  EXPECT_EQ(seen, with_trace("task"));
}

TEST_F(LogContextTest, ThrowingWorkRestoresThePreviousContext) {
  set_current_log_context(with_trace("before"));
  EXPECT_THROW(run_with_log_context(with_trace("during"),
                                    [] {
                                      EXPECT_EQ(current_log_context(), with_trace("during"));
                                      throw std::runtime_error("work failed");
                                    }),
               std::runtime_error);
  EXPECT_EQ(current_log_context(), with_trace("before"));

  test_support::PanicCapture quiet;
  auto failed = block_in_place_with_log_context(runtime_, []() -> int { throw std::runtime_error("job failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "job failed");
}

TEST_F(LogContextTest, ScopesNestAndHideTheThreadSlot) {
  set_current_log_context(with_trace("thread"));
  scope_log_context(with_trace("outer"), [] {
    EXPECT_EQ(current_log_context(), with_trace("outer"));
    scope_log_context(with_trace("inner"), [] { EXPECT_EQ(current_log_context(), with_trace("inner")); });
    EXPECT_EQ(current_log_context(), with_trace("outer"));
    // Setting the thread's context does not reach past the scope.
    set_current_log_context(with_trace("thread-2"));
    EXPECT_EQ(current_log_context(), with_trace("outer"));
  });
  // The task slot is empty again: the thread's own context shows.
  EXPECT_EQ(current_log_context(), with_trace("thread-2"));
}

TEST_F(LogContextTest, RunInsideAScopeRestoresTheThreadSlotNotTheScopesValue) {
  set_current_log_context(with_trace("thread"));
  scope_log_context(with_trace("scope"), [] { run_with_log_context(with_trace("work"), [] {}); });
  EXPECT_EQ(current_log_context(), with_trace("thread"));
}

TEST(LogContextDecode, AcceptedForms) {
  LogContext full{"k", "t", "s", "p", "r", "o", "c", "u"};
  LogContext empty_trace;
  empty_trace.trace_id = "";
  struct Case {
    const char* json;
    LogContext expected;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"traceId":"x","TRACE_ID":"y"})", {}},
      {R"([null,null,null,null,null,null,null,null])", {}},
      {R"({"trace_id":""})", empty_trace},
      {R"({"trace_id":null,"span_id":null})", {}},
      {R"({"observation_key":"k","trace_id":"t","span_id":"s","parent_span_id":"p",
           "request_id":"r","order_id":"o","connect_id":"c","user_id":"u","extra":1})",
       full},
      {R"(["k","t","s","p","r","o","c","u"])", full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_log_context(Json::parse(c.json));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(LogContextDecode, RejectedForms) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"([null,null,null,null,null,null,null])", "invalid length 7, expected struct LogContext with 8 elements"},
      {R"({"trace_id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"span_id":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"user_id":["u"]})", "invalid type: sequence, expected a string"},
      {R"("t")", "invalid type: string \"t\", expected struct LogContext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_log_context(Json::parse(c.json));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
  EXPECT_FALSE(decode_log_context(Json::parse(R"([null,null,null,null,null,null,null,null,null])")));
}

TEST(LogContextWrite, PresentFieldsInOrderWithoutObservationKey) {
  LogContext only_key;
  only_key.observation_key = "k";
  EXPECT_EQ(to_json_text(log_context_to_json(only_key)), "{}");
  EXPECT_EQ(to_json_text(log_context_to_json({})), "{}");

  LogContext some;
  some.user_id = "u";
  some.trace_id = "";
  some.order_id = "o";
  EXPECT_EQ(to_json_text(log_context_to_json(some)), R"({"trace_id":"","order_id":"o","user_id":"u"})");

  LogContext full{"k", "t", "s", "p", "r", "o", "c", "u"};
  EXPECT_EQ(to_json_text(log_context_to_json(full)),
            R"({"trace_id":"t","span_id":"s","parent_span_id":"p","request_id":"r","order_id":"o",)"
            R"("connect_id":"c","user_id":"u"})");
}

}  // namespace
}  // namespace tarvelix::core
