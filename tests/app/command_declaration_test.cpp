// A declaration alone makes a working command: its entry decodes the
// declared parameters in order, calls the handler with the values (the
// facilities first) where the declaration places it, in one of its own places
// or a feature's, and writes the records its traits ask for.

#include "app/command_declaration.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/panic_capture.h"
#include "core/task_runtime.h"
#include "core/thread.h"
#include "platform/known_folders.h"
#include "platform/platform.h"
#include "platform/testing/fixed_known_folders.h"
#include "platform/testing/manual_clock.h"
#include "shell/headless_shell.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "support/thread_view.h"
#include "telemetry/telemetry.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using telemetry::SkipRule;

struct Probe {
  std::vector<std::string> seen;  // what the handler was called with
};

constexpr SkipRule kSkips[] = {{1060, "service_not_installed"}};

std::expected<Json, std::string> probe_port(std::string host, std::uint16_t port, std::shared_ptr<Probe> probe) {
  probe->seen.push_back(host + ":" + std::to_string(port));
  if (host == "bad") return std::unexpected(std::string("unreachable"));
  return Json{{"code", port == 1 ? 1060 : 0}, {"signal", nullptr}, {"stdout", host}, {"stderr", ""}};
}

const Command& probe_command() {
  static const Command command = operation("native_sample_probe", Kind::async,
                                           params(required<text>("host"), required<u16>("port"), state<Probe>("state")),
                                           probe_port, {.outcome = {.skipped = kSkips}});
  return command;
}

class CommandDeclaration : public ::testing::Test {
 protected:
  CommandDeclaration() { shell_->manage(probe_); }

  struct Answer {
    bool ok;
    Json value;
  };

  // Calls the entry as the dispatcher does; entries here answer before returning.
  Answer call(const Command& command, const char* args) {
    std::optional<Answer> answered;
    shell::Invocation invocation;
    invocation.command = std::string(command.name);
    invocation.body = Json::parse(args);
    invocation.app = shell_.get();
    invocation.responder = shell::Responder([&](bool ok, Json value) { answered = Answer{ok, std::move(value)}; });
    command.entry(std::move(invocation));
    EXPECT_TRUE(answered.has_value());
    return answered.value_or(Answer{false, "no answer"});
  }

  std::vector<logstore::LogRecord> records() {
    auto guard = telemetry_.startup_buffer().lock_ignoring_poison();
    return guard->records;
  }

  test_support::TempFolder folder_;
  // A host context's own telemetry and runtime; they outlive the shell.
  telemetry::Telemetry host_records_{test_support::telemetry_options_in(folder_.path())};
  core::TaskRuntime host_runtime_;
  std::istringstream in_;
  std::ostringstream out_;
  std::unique_ptr<shell::Shell> shell_ =
      shell::make_headless_shell({}, platform::make_fixed_known_folders(folder_.path(), folder_.path()), in_, out_);
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  telemetry::Telemetry telemetry_{test_support::telemetry_options_in(folder_.path())};
  telemetry::ScopedProcessTelemetry scope_{telemetry_};
};

TEST_F(CommandDeclaration, RunsTheHandlerWithTheDecodedValuesInsideItsRecords) {
  auto answer = call(probe_command(), R"({"host":"h","port":1,"logContext":{"trace_id":"t-1"}})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["stdout"], "h");
  EXPECT_EQ(probe_->seen, std::vector<std::string>{"h:1"});

  const auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "native.native_sample_probe.started");
  EXPECT_EQ(all[1].name, "native.native_sample_probe.finished");
  EXPECT_EQ(all[1].context.trace_id, "t-1");
  EXPECT_EQ(all[1].fields["outcome"], "skipped");
  EXPECT_EQ(all[1].fields["reason"], "service_not_installed");
  EXPECT_EQ(all[1].fields["result"]["stdout"], "h");
}

TEST_F(CommandDeclaration, FailureAnswersNativeLogError) {
  auto answer = call(probe_command(), R"({"host":"bad","port":2})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (Json{{"__native_log_error", 1}, {"original", "unreachable"}, {"error_id", nullptr}}));
  const auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].level, "error");
  EXPECT_EQ(all[1].fields["error"], "\"unreachable\"");
}

TEST_F(CommandDeclaration, FirstFailingParameterAnswersWithoutWorkOrRecords) {
  struct Case {
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"port":70000})",
       "invalid args `host` for command `native_sample_probe`: command native_sample_probe "
       "missing required key host"},
      {R"({"host":"h","port":70000})",
       "invalid args `port` for command `native_sample_probe`: invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":1,"logContext":5})",
       "invalid args `logContext` for command `native_sample_probe`: invalid type: integer `5`, expected struct "
       "LogContext"},
  };
  for (const auto& c : cases) {
    auto answer = call(probe_command(), c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(c.answer)) << c.args;
  }
  EXPECT_TRUE(probe_->seen.empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(CommandDeclaration, QueryWritesNoStartRecord) {
  const Command query =
      operation("query_sample", Kind::async, params(state<Probe>("state")),
                [](std::shared_ptr<Probe>) -> std::expected<bool, std::string> { return true; }, {.query = true});
  EXPECT_TRUE(is_query(query));
  EXPECT_EQ(call(query, "{}").value, Json(true));
  const auto all = records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "native.query_sample.finished");
}

// Where a handler ran and which request its log context named.
std::expected<Json, std::string> seen_here() {
  const auto seen = test_support::view_this_thread();
  return Json{{"thread", seen.thread_name}, {"request", seen.context.request_id.value_or("")}};
}

TEST_F(CommandDeclaration, PlacementDecidesTheThreadAndWhetherTheCallsContextGoesAlong) {
  enum class Thread { caller, pool, own };
  struct Case {
    Command command;
    Thread thread;
    const char* request;
  };
  const Case cases[] = {
      {operation("native_sample_in_call", Kind::async, params(), seen_here), Thread::caller, "r-1"},
      {operation("native_sample_pool", Kind::async, on_lane, params(), seen_here), Thread::pool, "r-1"},
      {operation("native_sample_named", Kind::async, on_named_thread, params(), seen_here), Thread::own, "r-1"},
      {operation("native_sample_bare", Kind::async, on_bare_named_thread, params(), seen_here), Thread::own, ""},
  };
  const std::string caller = core::current_thread_name();
  for (const auto& c : cases) {
    const auto answer = call(c.command, R"({"logContext":{"request_id":"r-1"}})");
    ASSERT_TRUE(answer.ok) << c.command.name << " " << answer.value;
    const auto thread = answer.value["thread"].get<std::string>();
    EXPECT_EQ(thread == caller, c.thread == Thread::caller) << c.command.name << " " << thread;
    EXPECT_EQ(thread == c.command.name, c.thread == Thread::own) << c.command.name << " " << thread;
    EXPECT_EQ(answer.value["request"], c.request) << c.command.name;
  }
  // Each completion record carries the call's context, wherever the work ran.
  for (const auto& record : records()) EXPECT_EQ(record.context.request_id, "r-1") << record.name;
}

TEST_F(CommandDeclaration, WorkThatEndsAbnormallyAwayFromTheCallAnswersTheTextOfItsPlace) {
  test_support::PanicCapture quiet;
  const auto lost = []() -> std::expected<bool, std::string> { core::panic("lost"); };
  const auto original = [&](const Command& command) {
    const auto answer = call(command, "{}");
    EXPECT_FALSE(answer.ok) << command.name;
    return answer.value.value("original", std::string());
  };
  EXPECT_TRUE(original(operation("native_sample_pool", Kind::async, on_lane, params(), lost))
                  .starts_with("native_sample_pool worker failed: task "));
  EXPECT_EQ(original(operation("native_sample_named", Kind::async, on_named_thread, params(), lost)),
            "native_sample_named thread panicked");
  EXPECT_EQ(original(operation("native_sample_bare", Kind::async, on_bare_named_thread, params(), lost)),
            "native_sample_bare thread panicked");
}

// A feature's placement: it names the work after the command and lends it
// the probe and a text of its own.
struct ProbePlacement {
  template <class Work>
  auto operator()(std::string_view command, std::shared_ptr<Probe> probe, Work work) const {
    probe->seen.push_back("placed " + std::string(command));
    return work(*probe, std::string("lent"));
  }
};

std::expected<Json, std::string> placed_probe(Probe& probe, std::string lent, std::string host, std::uint16_t port) {
  probe.seen.push_back(lent + " " + host + ":" + std::to_string(port));
  return Json(host);
}

TEST_F(CommandDeclaration, AFeaturesPlacementRunsTheWorkWithTheCommandsNameAndLendsItWhatTheHandlerTakesFirst) {
  const Command placed_command =
      operation("native_sample_placed", Kind::async, ProbePlacement{},
                params(required<text>("host"), placed(state<Probe>("state")), required<u16>("port")), placed_probe);
  EXPECT_EQ(call(placed_command, R"({"host":"h","port":1})").value, Json("h"));
  EXPECT_EQ(probe_->seen, (std::vector<std::string>{"placed native_sample_placed", "lent h:1"}));
  const auto all = records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name, "native.native_sample_placed.finished");
  EXPECT_EQ(all[1].fields["result"], "h");
}

TEST_F(CommandDeclaration, PlacedParametersAreDecodedWhereTheyAreDeclared) {
  struct Unregistered {};
  const Command placed_command = operation(
      "native_sample_placed", Kind::async,
      [](std::string_view, std::shared_ptr<Unregistered>, auto work) { return work(); },
      params(required<text>("host"), placed(state<Unregistered>("other")), required<u16>("port")),
      [](std::string, std::uint16_t) -> std::expected<bool, std::string> { return true; });
  // The port is wrong too, but the state is checked first.
  EXPECT_EQ(call(placed_command, R"({"host":"h","port":70000})").value,
            Json("state not managed for field `other` on command `native_sample_placed`"));
  EXPECT_TRUE(records().empty());
}

TEST_F(CommandDeclaration, FacilitiesLeadTheHandlersArgumentsWhileTheCallHoldsThePlatform) {
  auto host = std::make_shared<platform::Platform>();
  host->clock = std::make_shared<platform::ManualClock>();
  long held_during_call = 0;
  const Command sample = operation(
      "native_sample_facilities", Kind::async, on_lane,
      params(required<text>("name"), facility<&platform::Platform::clock>(), command_name(), host_telemetry()),
      [&](platform::Clock& clock, telemetry::Telemetry& records, std::string name, std::string_view command) {
        held_during_call = host.use_count();
        return Json{{"clock", &clock == host->clock.get()},
                    {"records", &records == &telemetry_},
                    {"name", name},
                    {"command", command}};
      });

  EXPECT_EQ(call(sample, R"({"name":"n"})").value,
            Json("state not managed for field `platform` on command `native_sample_facilities`"));

  ASSERT_TRUE(shell_->manage(host));
  const long held_outside = host.use_count();
  EXPECT_EQ(call(sample, R"({"name":"n"})").value,
            (Json{{"clock", true}, {"records", true}, {"name", "n"}, {"command", "native_sample_facilities"}}));
  EXPECT_GT(held_during_call, held_outside);
  // The pool job let go of the platform before the call answered.
  EXPECT_EQ(host.use_count(), held_outside);
}

TEST_F(CommandDeclaration, HostTelemetryAndRuntimeAreTheHostContextsOnceOneIsManaged) {
  const Command sample = command("sample_host", Kind::sync, params(host_telemetry(), host_runtime()),
                                 [&](telemetry::Telemetry& records, core::TaskRuntime& runtime) {
                                   return Json{{"records", &records == &host_records_},
                                               {"runtime", &runtime == &host_runtime_},
                                               {"process", &runtime == &core::TaskRuntime::shared()}};
                                 });
  // A bare shell has only the process's.
  EXPECT_EQ(call(sample, "{}").value, (Json{{"records", false}, {"runtime", false}, {"process", true}}));

  ASSERT_TRUE(shell_->manage(std::make_shared<HostContext>(std::make_shared<platform::Platform>(), host_records_,
                                                           host_runtime_, shell_->handle())));
  EXPECT_EQ(call(sample, "{}").value, (Json{{"records", true}, {"runtime", true}, {"process", false}}));
}

TEST_F(CommandDeclaration, MissingStateIsNamedByItsField) {
  struct Unregistered {};
  const Command plain =
      command("sample_plain", Kind::sync, params(state<Unregistered>("store")), [](std::shared_ptr<Unregistered>) {});
  EXPECT_EQ(call(plain, "{}").value, Json("state not managed for field `store` on command `sample_plain`"));
  EXPECT_FALSE(plain.operation.has_value());
}

}  // namespace
}  // namespace tarvelix::app
