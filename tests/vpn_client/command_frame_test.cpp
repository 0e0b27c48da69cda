// The road of a VPN client command, shown on the start-up clean-up of a
// machine without the client's service: records around the work, the
// validation text, the command lock that lets one operation run at a time,
// and the lock poisoned for good by an operation that ends abnormally.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/panic.h"
#include "core/panic_capture.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using test_support::client_config;
using test_support::client_records;
using test_support::Host;
using test_support::HostOptions;
using test_support::StoredRecord;

// The complete message of the warning, with the service name taken from client_config's
// `serviceName`.
constexpr std::string_view kMissingService =
    "[OV_CLIENT][cleanup_service_state] code=-1 source=service message=failed to open service OstrevanClient: The "
    "specified service does not exist as an installed service. (0x80070424)";

// The wait values 1000 and 100 are repeated in skipped_run's first record and must change together
// with it. `config` can be replaced so that a test can pass an invalid one.
Json frame_cleanup_args(std::string_view plugin_dir, const Json& config = client_config()) {
  return {{"config", config}, {"pluginDir", plugin_dir}, {"timeoutMs", 1000}, {"intervalMs", 100}};
}

// The records of one clean-up run on a machine without the service, frame
// records left out.
std::vector<StoredRecord> skipped_run(std::string_view plugin_dir) {
  // A missing service is a reason to skip, not an error: the failed lookup is a warning, and the
  // command still answers true. "elapsed=0ms" can be written out because the fixture's manual
  // clock does not move.
  return {
      {"info", "native.ov_client_cmd.ov.client.cleanup.startup.start.plugin.dir.timeout.ms",
       "[OV_CLIENT] cleanup_startup start plugin_dir=" + std::string(plugin_dir) + " timeout=1000ms interval=100ms"},
      {"warn", "native.ov_client_cmd.ov.client.code.source.message", std::string(kMissingService)},
      {"info", "native.ov_client_cmd.ov.client.cleanup.startup.skipped.service.missing.elapsed.ms",
       "[OV_CLIENT] cleanup_startup skipped service_missing elapsed=0ms"},
  };
}

const StoredRecord kStarted{"debug", "native.ov_client_cleanup_startup.started", "Native operation started"};
const StoredRecord kFinished{"debug", "native.ov_client_cleanup_startup.finished", "Native operation completed"};
// Differs from kFinished in its level alone; event and message are the same for success and
// failure.
const StoredRecord kFailed{"error", "native.ov_client_cleanup_startup.finished", "Native operation completed"};
// Belongs to the operation's event family, native.ov_client_cmd, although it is written before the
// operation's first record.
const StoredRecord kPoisoned{"warn", "native.ov_client_cmd.ov.client.command.lock.poisoned.before",
                             "[OV_CLIENT] command lock poisoned before ov_client_cleanup_startup: poisoned lock: "
                             "another task failed inside"};

// Lets an expected sequence mix single frame records with the three of skipped_run; the order of
// the parts is the order expected in the store.
std::vector<StoredRecord> joined(std::initializer_list<std::vector<StoredRecord>> parts) {
  std::vector<StoredRecord> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Sets up in the constructor, where GoogleTest's fatal assertions cannot be used, hence EXPECT.
// The hook counts the operations that really begin, which tells a command that ran from one that
// was turned away or is still waiting for the lock.
class CommandFrameTest : public ::testing::Test {
 protected:
  CommandFrameTest() {
    EXPECT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(host.wait_for_store());
    client = host.shell().state<VpnClient>();
    // The two tests that hold or break an operation put their own hook in place of this one and do
    // the counting themselves.
    client->set_operation_hook_for_test([this](std::string_view operation) {
      EXPECT_EQ(operation, "ov_client_cleanup_startup");
      ++operations;
    });
  }

  static HostOptions options() {
    // Elapsed times of the command's own records stay 0.
    HostOptions options;
    options.seed = [](platform::Platform& platform) { platform::with_manual_clock(platform); };
    return options;
  }

  // Initialised before the constructor's body runs, so options() is static and uses no other
  // member.
  Host host{options()};
  std::shared_ptr<VpnClient> client;
  // Atomic because the hook changes it while a command runs and the test thread reads it
  // meanwhile.
  std::atomic<int> operations = 0;
};

TEST_F(CommandFrameTest, RunsTheOperationUnderTheCallsContextBetweenItsRecords) {
  // Both ids have to show up in the frame's records and in those written inside the operation, so
  // the context must be handed on to wherever the work is done.
  const Json context = {{"trace_id", "t-1"}, {"request_id", "q-1"}};
  Json args = frame_cleanup_args("C:\\Plugins");
  args["logContext"] = context;
  EXPECT_EQ(host.call("ov_client_cleanup_startup", args), Json({{"ok", true}}));

  // Five records: started, the three of the skipped run, finished.
  EXPECT_EQ(client_records(host, 5), joined({{kStarted}, skipped_run("C:\\Plugins"), {kFinished}}));
  for (const auto& row : host.records()) {
    // Other parts of the host may store records too; the context is expected on those of the
    // client commands.
    if (!row.value("event", "").starts_with("native.ov_client")) continue;
    EXPECT_EQ(row["trace_id"], "t-1") << row;
    EXPECT_EQ(row["request_id"], "q-1") << row;
  }
  const auto details = test_support::completion_details(host, "ov_client_cleanup_startup");
  EXPECT_EQ(details["outcome"], "success");
  EXPECT_EQ(details["result"], true);
  // An error id belongs to failures; on success the key is present and null.
  EXPECT_EQ(details["error_id"], nullptr);
  EXPECT_EQ(operations, 1);
}

TEST_F(CommandFrameTest, AnInvalidConfigAnswersThePlainTextWithoutTouchingTheLock) {
  // Each case breaks one rule of an otherwise valid config. "ostrevanclient" differs from
  // `serviceName` in case alone, so the conflict check ignores case. A server of blanks counts as
  // missing, and the DNS server must be an address, not a name.
  const struct {
    Json changes;
    std::string text;
  } cases[] = {
      {{{"nicName", "a/b"}}, "invalid SoftEther target name"},
      {{{"conflictingServices", {"ostrevanclient"}}}, "SoftEther service cannot conflict with itself"},
      {{{"defaultServer", "  "}}, "invalid default SoftEther account configuration"},
      {{{"internetDns", "dns.local"}}, "invalid network runtime configuration"},
  };
  for (const auto& c : cases) {
    const Json answer =
        host.call("ov_client_cleanup_startup", frame_cleanup_args("C:\\Plugins", client_config(c.changes)));
    // The id is different for each failure, so it is first checked to be a string and then copied
    // into the expected answer. The comparison still fixes every other member.
    ASSERT_TRUE(answer["err"]["error_id"].is_string()) << answer;
    EXPECT_EQ(
        answer,
        Json({{"err", {{"__native_log_error", 1}, {"original", c.text}, {"error_id", answer["err"]["error_id"]}}}}));
    const auto details = test_support::completion_details(host, "ov_client_cleanup_startup");
    // The record holds the error as JSON text, so a plain message appears there with its quotes.
    EXPECT_EQ(details["error"], "\"" + c.text + "\"");
    // The same id in the answer and in the record is what lets a reported error be found in the
    // store.
    EXPECT_EQ(details["error_id"], answer["err"]["error_id"]);
  }
  // Straight from the start record to the failed completion, every time.
  EXPECT_EQ(client_records(host, 8),
            joined({{kStarted, kFailed}, {kStarted, kFailed}, {kStarted, kFailed}, {kStarted, kFailed}}));
  // The hook did not run for any of the four, so validation ends the call before an operation
  // begins.
  EXPECT_EQ(operations, 0);
}

// Arguments are decoded before the frame starts, so a bad one leaves not even a started record.
// The error is a plain string without an error id, unlike that of an invalid config.
TEST_F(CommandFrameTest, ARejectedCallWritesNothingAndRunsNothing) {
  Json without_config = frame_cleanup_args("C:\\Plugins");
  without_config.erase("config");
  Json negative_wait = frame_cleanup_args("C:\\Plugins");
  negative_wait["intervalMs"] = -1;
  Json bad_context = frame_cleanup_args("C:\\Plugins");
  bad_context["logContext"] = "t-1";
  EXPECT_EQ(host.call("ov_client_cleanup_startup", without_config),
            Json({{"err",
                   "invalid args `config` for command `ov_client_cleanup_startup`: command "
                   "ov_client_cleanup_startup missing required key config"}}));
  // A negative interval and a context that is not an object. Only the beginning of the text is
  // checked, as the rest depends on the argument.
  for (const Json& args : {negative_wait, bad_context}) {
    const Json answer = host.call("ov_client_cleanup_startup", args);
    ASSERT_TRUE(answer["err"].is_string()) << answer;
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `")) << answer;
  }
  EXPECT_TRUE(client_records(host, 0).empty());
  EXPECT_EQ(operations, 0);
}

// The first operation is held inside the hook, and so under the lock, while the second command is
// sent. If the lock did its work, the second one's operation begins only after the release.
TEST_F(CommandFrameTest, CommandsSentTogetherRunOneAfterTheOther) {
  std::promise<void> release;
  // The lambda captures this by copy, which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  client->set_operation_hook_for_test([this, released](std::string_view) {
    // Only the first operation waits here; the second counts to 2 and goes on.
    if (++operations == 1) released.wait();
  });
  // Sends without waiting for the answer, which is fetched below by this number. A plain call
  // would block here, since the operation is held.
  const int first = host.send_call("ov_client_cleanup_startup", frame_cleanup_args("C:\\First"));
  // The first command must be inside its operation before the second is sent; otherwise either
  // could take the lock first.
  ASSERT_TRUE(test_support::eventually([&] { return operations == 1; }));
  const int second = host.send_call("ov_client_cleanup_startup", frame_cleanup_args("C:\\Second"));
  // The second command has written its start record and waits for the lock.
  ASSERT_EQ(client_records(host, 2), (std::vector<StoredRecord>{kStarted, kStarted}));
  // Gives the second operation time to begin wrongly, and makes the wait long enough for the
  // elapsed time checked at the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(operations, 1);
  release.set_value();

  EXPECT_EQ(host.answer(first), Json({{"ok", true}}));
  EXPECT_EQ(host.answer(second), Json({{"ok", true}}));
  // Two commands with five records each.
  const auto records = client_records(host, 10);
  ASSERT_EQ(records.size(), 10u);
  // The two operations' records do not interleave (a completion record is
  // written after the lock is let go, so it may come later).
  std::vector<StoredRecord> operations_records;
  for (const auto& record : records)
    if (record.event.starts_with("native.ov_client_cmd.")) operations_records.push_back(record);
  // The frame records are left out because they may fall between the other command's; the
  // operations' own records must be those of the first run and then those of the second.
  EXPECT_EQ(operations_records, joined({skipped_run("C:\\First"), skipped_run("C:\\Second")}));
  // The wait for the lock counts in the second command's time.
  const auto finished = host.records("native.ov_client_cleanup_startup.finished", 2);
  ASSERT_EQ(finished.size(), 2u);
  const auto waited = logstore::RecordJson::parse(finished[1]["details_json"].get<std::string>());
  // Must reach the real 200 ms slept above, although the operation's own records say 0ms under the
  // manual clock.
  EXPECT_GE(waited["elapsedMs"].get<std::uint64_t>(), 200u) << waited;
}

TEST_F(CommandFrameTest, AnOperationEndingAbnormallyPoisonsTheLockForGood) {
  // Collects the panic's report, which is counted at the end of the test.
  test_support::PanicCapture quiet;
  client->set_operation_hook_for_test([this](std::string_view) {
    // Only the first operation fails; later ones pass the hook, so whatever they show comes from
    // the poisoned lock.
    if (++operations == 1) core::panic("injected fault");
  });
  const Json failed = host.call("ov_client_cleanup_startup", frame_cleanup_args("C:\\Plugins"));
  ASSERT_TRUE(failed["err"].is_object()) << failed;
  const std::string original = failed["err"]["original"].get<std::string>();
  // Compact, keys in byte order, absent operation and cause written as null.
  EXPECT_TRUE(
      original.starts_with(R"({"cause":null,"code":-1,"message":"ov_client_cleanup_startup worker failed: task )"))
      << original;
  EXPECT_TRUE(original.ends_with(R"( panicked with message \"injected fault\"","operation":null,"source":"thread"})"))
      << original;
  EXPECT_TRUE(failed["err"]["error_id"].is_string()) << failed;
  EXPECT_TRUE(client->lock().is_poisoned());

  // Every later command warns before its operation, and still runs.
  EXPECT_EQ(host.call("ov_client_cleanup_startup", frame_cleanup_args("C:\\Plugins")), Json({{"ok", true}}));
  // A second run after the failure shows that the warning does not clear the poison: both runs
  // warn.
  EXPECT_EQ(host.call("ov_client_cleanup_startup", frame_cleanup_args("C:\\Plugins")), Json({{"ok", true}}));
  EXPECT_EQ(client_records(host, 12), joined({{kStarted, kFailed},
                                              {kStarted, kPoisoned},
                                              skipped_run("C:\\Plugins"),
                                              {kFinished},
                                              {kStarted, kPoisoned},
                                              skipped_run("C:\\Plugins"),
                                              {kFinished}}));
  // One report for three commands: meeting a poisoned lock is not a panic of its own.
  EXPECT_EQ(quiet.reports().size(), 1u);
}

}  // namespace
}  // namespace tarvelix::vpn_client
