// A declaration alone makes a working command: its entry decodes the
// declared parameters in order, calls the handler with the values, and
// writes the records its traits ask for.

#include "app/command_declaration.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/known_folders.h"
#include "shell/headless_shell.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"
#include "platform/testing/fixed_known_folders.h"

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
  static const Command command =
      operation("native_sample_probe", Kind::Async,
                params(required<text>("host"), required<u16>("port"), state<Probe>("state")), probe_port,
                {.outcome = {.skipped = kSkips}});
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

  static telemetry::TelemetryOptions options(const std::filesystem::path& folder) {
    telemetry::TelemetryOptions options;
    options.early_log_path = folder / "early.jsonl";
    return options;
  }

  test_support::TempFolder folder_;
  std::istringstream in_;
  std::ostringstream out_;
  std::unique_ptr<shell::Shell> shell_ =
      shell::make_headless_shell({}, platform::make_fixed_known_folders(folder_.path(), folder_.path()), in_, out_);
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  telemetry::Telemetry telemetry_{options(folder_.path())};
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
      {R"({"port":70000})", "invalid args `host` for command `native_sample_probe`: command native_sample_probe "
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
  const Command query = operation("query_sample", Kind::Async, params(state<Probe>("state")),
                                  [](std::shared_ptr<Probe>) -> std::expected<bool, std::string> { return true; },
                                  {.query = true});
  EXPECT_TRUE(is_query(query));
  EXPECT_EQ(call(query, "{}").value, Json(true));
  const auto all = records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "native.query_sample.finished");
}

TEST_F(CommandDeclaration, StubDecodesLikeTheFinishedCommandAndRecordsNothing) {
  const Command stub = operation("native_sample_stub", Kind::Async, params(required<u32>("pid")), not_available);
  EXPECT_EQ(call(stub, R"({"pid":-1})").value,
            Json("invalid args `pid` for command `native_sample_stub`: invalid value: integer `-1`, expected u32"));
  auto answer = call(stub, R"({"pid":1})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("native_sample_stub is not available in this build"));
  EXPECT_TRUE(records().empty());
}

TEST_F(CommandDeclaration, MissingStateIsNamedByItsField) {
  struct Unregistered {};
  const Command plain =
      command("sample_plain", Kind::Sync, params(state<Unregistered>("store")), [](std::shared_ptr<Unregistered>) {});
  EXPECT_EQ(call(plain, "{}").value, Json("state not managed for field `store` on command `sample_plain`"));
  EXPECT_FALSE(plain.operation.has_value());
}

}  // namespace
}  // namespace tarvelix::app
