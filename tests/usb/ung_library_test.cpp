// Loading and releasing the SDK library through the commands, with the fake
// SDK on disk: the held library, the order of removals before the unload,
// missing exports, load failures, and the restart latch of a hung call.

#include <gtest/gtest.h>

#include <fstream>

#include "fake_sdk.h"
#include "platform/platform.h"
#include "platform/testing/manual_clock.h"
#include "shell/shell.h"
#include "support/host_harness.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {
namespace {

using namespace std::chrono_literals;
using core::Json;
using logstore::RecordJson;
using test::fake_sdk_path;
using test::fake_sdk_with_gaps_path;
using test::FakeSdk;
using test_support::Host;
using test_support::HostOptions;

// A successful answer as the page gets it: ok(nullptr) is {"ok": null}, the answer of a command
// that has nothing to return.
Json ok(Json value) { return Json({{"ok", std::move(value)}}); }

// The details column holds JSON as text inside the row, so it takes a second parse before fields
// can be compared.
RecordJson fields_of(const RecordJson& row) { return RecordJson::parse(row["details_json"].get<std::string>()); }

// One of the runner's own records: module "native.ung", written with the
// context of the call it is about.
void expect_runner_record(const RecordJson& row, std::string_view level, std::string_view message,
                          std::string_view trace_id, const RecordJson& fields) {
  EXPECT_EQ(row["level"], level);
  EXPECT_EQ(row["module"], "native.ung");
  EXPECT_EQ(row["message"], message);
  EXPECT_EQ(row["trace_id"], trace_id);
  // The whole object is compared, so an extra field fails the check just as a missing one does.
  EXPECT_EQ(fields_of(row), fields);
}

// Each test sends commands through the host as the page would, but reads and sets the SDK state
// directly. That lets a test pretend that enumerations are running without starting any.
class UngLibraryTest : public ::testing::Test {
 protected:
  // The seed is an optional last change to the platform. It travels through options() into the
  // host's construction.
  explicit UngLibraryTest(std::function<void(platform::Platform&)> seed = {}) : host_(options(std::move(seed))) {}

  void SetUp() override {
    ASSERT_EQ(host_.call("telemetry_page_ready"), ok(nullptr));
    ASSERT_TRUE(host_.wait_for_store());
  }

  Json load(const std::string& path) { return host_.call("ung_load_library", {{"libPath", path}}); }
  Json unload() { return host_.call("ung_unload_library"); }

  // The page's error text, after checking that it came as NativeLogError
  // with the id of the logged completion record.
  std::string failure_text(const Json& answer, std::string_view operation) {
    // A successful answer has no "err", so this becomes null and the check below fails with the
    // answer printed.
    const Json& error = answer.value("err", Json());
    EXPECT_TRUE(error.is_object() && error.value("__native_log_error", 0) == 1) << answer;
    if (!error.is_object()) return {};
    const auto finished = host_.records("native." + std::string(operation) + ".finished");
    // A command may have run several times in one test, so a match in any of its completion
    // records is enough. Rows without an error_id compare as null and do not match the id of an
    // error.
    const bool logged = std::any_of(finished.begin(), finished.end(), [&](const RecordJson& row) {
      return row.value("error_id", RecordJson()) == error["error_id"];
    });
    EXPECT_TRUE(logged) << answer;
    return error.value("original", "");
  }

  UngState& state() { return *host_.shell().state<UngState>(); }
  // Sets the handles as if enumerations had been started. Zero stands for no enumeration, and the
  // unload then skips the removal that belongs to it.
  void hold_handles(std::uint64_t server, std::uint64_t remote) {
    auto sdk = state().lock_sdk();
    sdk->server_handle = server;
    sdk->remote_handle = remote;
  }
  struct Snapshot {
    bool loaded;
    std::uint64_t server, remote;
    bool operator==(const Snapshot&) const = default;
  };
  // All three values are copied under one lock, so they belong to the same moment and no worker
  // can change one between the reads.
  Snapshot snapshot() {
    auto sdk = state().lock_sdk();
    return {sdk->library != nullptr, sdk->server_handle, sdk->remote_handle};
  }

  // Every test runs on a manual clock: no reply times out unless the test
  // moves the clock.
  HostOptions options(std::function<void(platform::Platform&)> seed) {
    HostOptions options;
    // The manual clock goes in first and the test's own seed after it, so a seed sees a platform
    // that already has the clock. clock_ is null until this has run.
    options.seed = [this, seed = std::move(seed)](platform::Platform& platform) {
      clock_ = platform::with_manual_clock(platform);
      if (seed) seed(platform);
    };
    return options;
  }

  // The order of these members matters: the seed assigns clock_ during the host's setup, so clock_
  // must be constructed before host_. Being last, host_ is also destroyed first, while the fakes
  // and the clock still exist.
  FakeSdk fake_;
  FakeSdk gaps_{fake_sdk_with_gaps_path()};
  std::shared_ptr<platform::ManualClock> clock_;
  Host host_;
};

TEST_F(UngLibraryTest, LoadsTheNamedLibraryAndUnloadsIt) {
  const Json context = {{"trace_id", "t-load"}};
  EXPECT_EQ(host_.call("ung_load_library", {{"libPath", fake_sdk_path().string()}, {"logContext", context}}),
            ok(nullptr));
  // Loading starts no enumeration, so both handles stay zero.
  EXPECT_EQ(snapshot(), (Snapshot{true, 0, 0}));

  const auto diagnostics = host_.records("native.ung.diagnostic.2", 1);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0]["message"], "UNG Loading library: " + fake_sdk_path().string());
  EXPECT_EQ(diagnostics[0]["level"], "debug");
  EXPECT_EQ(diagnostics[0]["module"], "app::usb_ung");
  EXPECT_EQ(diagnostics[0]["trace_id"], "t-load");
  // The path appears only in the message; the record carries no fields of its own.
  EXPECT_EQ(fields_of(diagnostics[0]), RecordJson::object());
  EXPECT_EQ(host_.records("native.ung_load_library.started", 1).size(), 1u);

  // Without enumerations the unload calls nothing in the SDK.
  EXPECT_EQ(unload(), ok(nullptr));
  EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  EXPECT_EQ(fake_.call_log(), "");
  const auto finished = host_.records("native.ung_unload_library.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(fields_of(finished[0])["outcome"], "success");
}

// The second load names another library and still succeeds, but the first one stays in use. The
// two fakes keep separate call logs, which shows which library the unload really called.
TEST_F(UngLibraryTest, ASecondLoadKeepsTheHeldLibrary) {
  EXPECT_EQ(load(fake_sdk_path().string()), ok(nullptr));
  EXPECT_EQ(load(fake_sdk_with_gaps_path().string()), ok(nullptr));
  const auto diagnostics = host_.records("native.ung.diagnostic.2", 2);
  ASSERT_EQ(diagnostics.size(), 2u);
  // The message gives the path that was asked for, even though that library is not the one held
  // afterwards.
  EXPECT_EQ(diagnostics[1]["message"], "UNG Loading library: " + fake_sdk_with_gaps_path().string());

  // The library without the removal exports would fail this unload.
  hold_handles(5, 9);
  EXPECT_EQ(unload(), ok(nullptr));
  EXPECT_EQ(fake_.call_log(), "ClientRemoveEnumOfRemoteDev,ServerRemoveEnumUsbDev");
  EXPECT_EQ(gaps_.call_log(), "");
  // Each call ran on a thread named after its command (the system keeps 15 bytes).
  EXPECT_EQ(fake_.last_thread_name(), "ung_unload_libr");
}

// A nonzero handle leads to its removal call and a zero handle to none. With 5 and 9 both calls
// are made, remote first; with 5 and 0 only the server one.
TEST_F(UngLibraryTest, UnloadRemovesTheRemoteEnumerationBeforeTheServerOne) {
  struct Case {
    std::uint64_t server, remote;
    std::string calls;
  };
  for (const auto& [server, remote, calls] :
       {Case{5, 9, "ClientRemoveEnumOfRemoteDev,ServerRemoveEnumUsbDev"}, Case{5, 0, "ServerRemoveEnumUsbDev"},
        Case{0, 9, "ClientRemoveEnumOfRemoteDev"}}) {
    SCOPED_TRACE(calls);
    // A new fake for each round keeps the calls of earlier rounds out of the comparison.
    FakeSdk fresh;
    // The unload at the end of the previous round dropped the library, so each round has to load
    // it again.
    ASSERT_EQ(load(fake_sdk_path().string()), ok(nullptr));
    hold_handles(server, remote);
    EXPECT_EQ(unload(), ok(nullptr));
    EXPECT_EQ(fresh.call_log(), calls);
    EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  }
}

// The unload stops at the first removal that answers false, and a handle is cleared only once its
// own removal has succeeded.
TEST_F(UngLibraryTest, ARemovalAnsweringFalseKeepsTheLibraryAndItsHandle) {
  struct Case {
    std::string export_name;
    std::string calls;
    Snapshot after;
  };
  // Both rounds start from handles 5 and 9. When the server removal refuses, the remote one is
  // already done, which leaves 5 and 0. When the remote removal refuses, the server one is never
  // tried, which leaves 5 and 9.
  for (const auto& [export_name, calls, after] :
       {Case{"ServerRemoveEnumUsbDev", "ClientRemoveEnumOfRemoteDev,ServerRemoveEnumUsbDev", {true, 5, 0}},
        Case{"ClientRemoveEnumOfRemoteDev", "ClientRemoveEnumOfRemoteDev", {true, 5, 9}}}) {
    SCOPED_TRACE(export_name);
    FakeSdk fresh;
    ASSERT_EQ(load(fake_sdk_path().string()), ok(nullptr));
    hold_handles(5, 9);
    fresh.set_result(export_name, false);
    EXPECT_EQ(failure_text(unload(), "ung_unload_library"), export_name + " returned false before unloading");
    EXPECT_EQ(fresh.call_log(), calls);
    EXPECT_EQ(snapshot(), after);

    // The page may repeat the unload once the SDK agrees.
    fresh.set_result(export_name, true);
    EXPECT_EQ(unload(), ok(nullptr));
    EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  }
}

TEST_F(UngLibraryTest, AMissingExportFailsTheUnloadAndChangesNothing) {
  ASSERT_EQ(load(fake_sdk_with_gaps_path().string()), ok(nullptr));
  hold_handles(5, 9);
  // The remote removal comes first, so its missing export is the one reported, and the unload ends
  // before it calls anything.
  EXPECT_EQ(failure_text(unload(), "ung_unload_library"),
            "load ClientRemoveEnumOfRemoteDev failed: GetProcAddress failed");
  EXPECT_EQ(snapshot(), (Snapshot{true, 5, 9}));

  // An export that the loader finds at no address, without saying why.
  hold_handles(5, 0);
  EXPECT_EQ(failure_text(unload(), "ung_unload_library"),
            "load ServerRemoveEnumUsbDev failed: GetProcAddress failed, but system did not report the error");
  EXPECT_EQ(snapshot(), (Snapshot{true, 5, 0}));
  EXPECT_EQ(gaps_.call_log(), "");
}

// Without a library there is nothing to call, so the handles are simply zeroed and the unload
// counts as a success.
TEST_F(UngLibraryTest, UnloadWithoutALibraryClearsTheHandlesWithoutSdkCalls) {
  hold_handles(5, 9);
  EXPECT_EQ(unload(), ok(nullptr));
  EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  EXPECT_EQ(fake_.call_log(), "");
}

TEST_F(UngLibraryTest, APathThatNamesNoLibraryFailsTheLoad) {
  const auto not_a_library = host_.folder() / "notes.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load tries the file.
  std::ofstream(not_a_library) << "not a shared library\n";
  const std::string load_failed = "load UNG library failed: LoadLibraryExW failed";
  struct Case {
    std::string path;
    std::string error;
  };
  // A missing file, a text file and a bare file name all give the same text, without the loader's
  // own reason. The last path has a NUL before its final "x": it is refused with a text of its
  // own, not cut at the NUL, which would have loaded the real fake.
  for (const auto& [path, error] : {Case{(host_.folder() / "missing.so").string(), load_failed},
                                    Case{not_a_library.string(), load_failed}, Case{"fake_ung_sdk.so", load_failed},
                                    Case{fake_sdk_path().string() + std::string(1, '\0') + "x",
                                         "load UNG library failed: interior zero element in parameter"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(failure_text(load(path), "ung_load_library"), error);
    EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  }
  // A NUL at the very end only terminates the text.
  EXPECT_EQ(load(fake_sdk_path().string() + std::string(1, '\0')), ok(nullptr));
  EXPECT_EQ(snapshot(), (Snapshot{true, 0, 0}));
}

// A loader that fails without giving any reason.
class SilentLoader final : public platform::DynamicLibraries {
 public:
  // The empty reason is what selects the "did not report the error" wording in the load's answer.
  std::expected<std::unique_ptr<platform::DynamicLibrary>, std::string> open(const std::filesystem::path&) override {
    return std::unexpected(std::string());
  }
};

class SilentLoaderTest : public UngLibraryTest {
 protected:
  // Only the loader is replaced; the manual clock set before this seed stays in force.
  SilentLoaderTest()
      : UngLibraryTest(
            [](platform::Platform& platform) { platform.dynamic_libraries = std::make_shared<SilentLoader>(); }) {}
};

// The path names a library that loads in the other tests, so the failure can come only from the
// loader.
TEST_F(SilentLoaderTest, ALoadFailureWithoutAReasonSaysSo) {
  EXPECT_EQ(failure_text(load(fake_sdk_path().string()), "ung_load_library"),
            "load UNG library failed: LoadLibraryExW failed, but system did not report the error");
}

TEST_F(UngLibraryTest, AHungSdkCallLatchesRestartRequiredForEveryLaterCommand) {
  ASSERT_EQ(load(fake_sdk_path().string()), ok(nullptr));
  hold_handles(5, 9);
  // The hang is set before the command is sent, otherwise the removal could return before the test
  // gets to it.
  fake_.hang("ClientRemoveEnumOfRemoteDev");
  const int hung = host_.send_call("ung_unload_library", {{"logContext", {{"trace_id", "t-hung"}}}});
  // The worker must be inside the SDK call, and its caller waiting on the clock, before time
  // moves. Advancing sooner could pass before the deadline was set, and the caller would then wait
  // on.
  ASSERT_TRUE(fake_.await_hanging("ClientRemoveEnumOfRemoteDev"));
  ASSERT_TRUE(clock_->await_waiters(1));
  // This is exactly the reply timeout, the 15000 ms that the record below reports.
  clock_->advance(15s);
  EXPECT_EQ(failure_text(host_.answer(hung), "ung_unload_library"), "UNG_RESTART_REQUIRED");

  const auto latched = host_.records("native.ung.command.restart_required", 1);
  ASSERT_EQ(latched.size(), 1u);
  expect_runner_record(latched[0], "error",
                       "UNG worker timed out or exited; further SDK calls are blocked until restart", "t-hung",
                       {{"operation", "ung_unload_library"},
                        {"timeoutMs", 15000},
                        {"reason", "timeout"},
                        {"outcome", "reboot_required"}});

  // Refused before the lock: still a start record (not a query) and a
  // completion record, and no SDK call. Each command ran once before.
  for (const auto& [command, args] : {std::pair{"ung_load_library", Json{{"libPath", fake_sdk_path().string()}}},
                                      std::pair{"ung_unload_library", Json::object()}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(failure_text(host_.call(command, args), command), "UNG_RESTART_REQUIRED");
    EXPECT_EQ(host_.records("native." + std::string(command) + ".started", 2).size(), 2u);
    EXPECT_EQ(host_.records("native." + std::string(command) + ".finished", 2).size(), 2u);
  }
  // Still only the record of the first load: the refused one ended before its path was logged.
  EXPECT_EQ(host_.records("native.ung.diagnostic.2").size(), 1u);
  // The fake logs a call as it enters, so the hung removal is listed. The server removal has not
  // been reached.
  EXPECT_EQ(fake_.call_log(), "ClientRemoveEnumOfRemoteDev");

  // The hung call comes back late: logged, and what it did stays.
  fake_.release();
  const auto late = host_.records("native.ung.command.late_result", 1);
  ASSERT_EQ(late.size(), 1u);
  expect_runner_record(late[0], "warn", "UNG returned after its caller stopped waiting; result ignored", "t-hung",
                       {{"operation", "ung_unload_library"}});
  // Once released, the worker carries its unload through to the end: both handles are cleared and
  // the library is dropped, although the page was told that a restart is required.
  EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
}

// The flag stays set after the first call, but every call writes its own warning, so two calls
// leave two records.
TEST_F(UngLibraryTest, RequireRestartLatchesTheFlagAndLogsItOnce) {
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(host_.call("ung_require_restart", {{"logContext", {{"trace_id", "t-page"}}}}), ok(nullptr));
  }
  const auto warnings = host_.records("native.ung.cleanup.timeout", 2);
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& warning : warnings) {
    expect_runner_record(warning, "warn", "UNG cleanup deadline exceeded; pending SDK calls are blocked until restart",
                         "t-page", {{"outcome", "reboot_required"}});
  }
  // Unlike load and unload, this command leaves no start or completion record; the warning is its
  // only trace.
  EXPECT_TRUE(host_.records("native.ung_require_restart.started").empty());
  EXPECT_TRUE(host_.records("native.ung_require_restart.finished").empty());

  // The flag alone refuses the load; no SDK call has hung here and no library was ever held.
  EXPECT_EQ(failure_text(load(fake_sdk_path().string()), "ung_load_library"), "UNG_RESTART_REQUIRED");
  EXPECT_TRUE(host_.records("native.ung.diagnostic.2").empty());
  EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
}

TEST_F(UngLibraryTest, RequireRestartDuringAWaitDropsTheReplyButKeepsItsWork) {
  ASSERT_EQ(load(fake_sdk_path().string()), ok(nullptr));
  // With only a remote handle, the hung removal is the single SDK call of this unload.
  hold_handles(0, 9);
  fake_.hang("ClientRemoveEnumOfRemoteDev");
  const int waiting = host_.send_call("ung_unload_library");
  ASSERT_TRUE(fake_.await_hanging("ClientRemoveEnumOfRemoteDev"));
  // This is answered while the unload is still stuck in the SDK, so setting the flag does not wait
  // for the running command.
  EXPECT_EQ(host_.call("ung_require_restart"), ok(nullptr));
  // Released only after the flag is set, so the worker's reply is sure to meet it.
  fake_.release();

  // The removal succeeded, yet the caller gets the refusal, because the flag is checked again when
  // the reply arrives. The state below shows that the work was done all the same.
  EXPECT_EQ(failure_text(host_.answer(waiting), "ung_unload_library"), "UNG_RESTART_REQUIRED");
  EXPECT_EQ(snapshot(), (Snapshot{false, 0, 0}));
  // The reply came in time: no time-out, nothing late.
  EXPECT_TRUE(host_.records("native.ung.command.restart_required").empty());
  EXPECT_TRUE(host_.records("native.ung.command.late_result").empty());
}

}  // namespace
}  // namespace tarvelix::usb
