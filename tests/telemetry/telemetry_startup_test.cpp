// Telemetry start-up: the store folder and base attributes, moving the
// buffered records and the early log file into the store, its failure path,
// telemetry_page_ready and telemetry_context.

#include <gtest/gtest.h>

#include "logstore/telemetry_store.h"
#include "platform/testing/test_platform.h"
#include "telemetry/early_log.h"
#include "telemetry/machine_identity.h"
#include "telemetry/records.h"
#include "telemetry/telemetry_startup.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Follows a configuration to its store folder, and records from the start-up buffer and the early
// log file into that store. Pure helpers derive the folder key, the upload address and the
// identity salt. start_telemetry then opens the store, publishes it and moves the waiting records
// in; a chunk the store refuses, or the whole buffer when the start fails, goes to the early log
// file instead. The tests therefore look either at flushed rows or at JSON lines.
// telemetry_context gives an error until the store is published.
TEST(StoreFolder, TrailingSlashesAndAbsentTeamsMapToOneStore) {
  auto plain = test_config("https://api.example.test");
  auto slashed = test_config("https://api.example.test//");
  EXPECT_EQ(store_folder_key(plain), store_folder_key(slashed));
  // Both trailing slashes are removed before the path is added; otherwise the address would
  // contain an empty path segment.
  EXPECT_EQ(upload_address(slashed), "https://api.example.test/telemetry/logs/batch");
  EXPECT_EQ(store_folder_key(plain).size(), 24u);

  auto empty_team = plain;
  empty_team.teamId = "";
  auto team = plain;
  team.teamId = "t1";
  EXPECT_EQ(store_folder_key(plain), store_folder_key(empty_team));
  EXPECT_NE(store_folder_key(plain), store_folder_key(team));
  // The region is part of the key as well, so runs against different regions do not share a store.
  auto other_region = plain;
  other_region.region = "mainland";
  EXPECT_NE(store_folder_key(plain), store_folder_key(other_region));

  // Here an absent team and an empty one differ: absent adds "normal", empty adds nothing. The
  // folder key treats the two as the same, so the salt cannot be derived from it.
  EXPECT_EQ(identity_salt(plain), "BUSINESSnormal");
  EXPECT_EQ(identity_salt(empty_team), "BUSINESS");
  EXPECT_EQ(identity_salt(team), "BUSINESSt1");
}

class TelemetryStartupTest : public ::testing::Test {
 protected:
  TelemetryOptions options() {
    auto o = test_options(folder_.path(), clock_);
    return o;
  }

  std::vector<StoredRow> rows(Telemetry& telemetry) {
    auto store = telemetry.published_store().get();
    EXPECT_TRUE(store);
    // EXPECT_TRUE does not stop the test, so this return prevents a null store from being
    // dereferenced after a failed start.
    if (!store) return {};
    EXPECT_TRUE(logstore::flush_writer(*store, milliseconds(2000)));
    return stored_rows(store->folder());
  }

  TempFolder folder_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(TelemetryStartupTest, BaseAttributesDescribeTheRunAndTheMachine) {
  auto made = platform::make_test_platform(folder_.path() / "platform");
  ASSERT_TRUE(made);
  // The machine identity is computed from this value, so the test writes a known one into the test
  // platform's own registry.
  const platform::RegistryKey key{platform::RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography"};
  ASSERT_TRUE(made->registry->create_key(key));
  ASSERT_TRUE(made->registry->write_value(key, "MachineGuid", platform::RegistryValue::string("g")));
  Telemetry telemetry(options());
  auto host = test_host(folder_.path());
  auto config = test_config();
  // An empty team is still listed as team_id, and it gives the salt "BUSINESS" used for the
  // expected client id below.
  config.teamId = "";

  // The comparison is exact, so it also proves that client_id is left out while the host has no
  // registry.
  EXPECT_EQ(base_attributes(telemetry, host, config), (RecordJson{{"app_run_id", telemetry.app_run_id()},
                                                                  {"client_mode", "business"},
                                                                  {"region", "oversea"},
                                                                  {"shell_version", "2.0.1"},
                                                                  {"os_version", "Test OS build 1.0"},
                                                                  {"team_id", ""}}));
  host.registry = made->registry;
  EXPECT_EQ(base_attributes(telemetry, host, config)["client_id"],
            compute_machine_identity(*made->registry, "BUSINESS")->clientId);
}

TEST_F(TelemetryStartupTest, StartMovesBufferedAndEarlyRecordsIntoTheStore) {
  auto o = options();
  // Five of the eight records fit; the other three are reported after the start as one warning
  // with count 3.
  o.buffer.max_records = 5;
  Telemetry telemetry(o);
  // Stands for a record left by a previous run, which this start has to import.
  const RecordJson earlier{{"event_id", "earlier-run:1"}, {"occurred_at", 5}, {"event", "process.panic"}};
  append_early_log_line(telemetry, earlier, true);
  core::LogContext context;
  context.span_id = "s";
  core::run_with_log_context(context, [&] {
    for (int i = 0; i < 8; ++i) emit_log_record(telemetry, "info", "native", "native.buffered", "m", {{"i", i}});
  });
  // Taken before the clock moves on by 40 ms. The stored occurred_at must equal this and not the
  // time of the move into the store.
  const std::int64_t emitted_at = clock_->wall_micros();
  clock_->advance(milliseconds(40));
  EXPECT_EQ(telemetry_context(telemetry).error(), "telemetry unavailable");

  start_telemetry(telemetry, test_host(folder_.path()), test_config());

  const auto all = rows(telemetry);
  const auto buffered = rows_with_event(all, "native.buffered");
  ASSERT_EQ(buffered.size(), 5u);
  EXPECT_EQ(buffered[0].body["occurred_at"], emitted_at);
  EXPECT_EQ(buffered[0].body["span_id"], "s");
  EXPECT_EQ(buffered[0].body["source"], kNativeSource);
  EXPECT_EQ(buffered[0].body["app_run_id"], telemetry.app_run_id());
  const auto dropped = rows_with_event(all, "telemetry.records.dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].body["level"], "warn");
  EXPECT_EQ(dropped[0].body["details_json"], "{\"count\":3}");
  EXPECT_EQ(rows_with_event(all, "process.panic").size(), 1u);
  // Once its lines are in the store the file is removed, so the next start does not import them
  // again.
  EXPECT_FALSE(std::filesystem::exists(telemetry.early_log_path()));
  ASSERT_GE(all.size(), 2u);
  // The two start-up records come after everything that was moved, so older events keep their
  // place ahead of them. The ready record is the last.
  EXPECT_EQ(all[all.size() - 2].body["event"], "app.startup.started");
  EXPECT_EQ(all.back().body["event"], "startup.native.telemetry.ready");

  auto first = telemetry_context(telemetry);
  auto second = telemetry_context(telemetry);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["base"], (*second)["base"]);
  EXPECT_TRUE((*first)["base"].contains("installation_id"));
  EXPECT_EQ((*first)["directory"], (folder_.path() / "app" / "telemetry" / store_folder_key(test_config())).string());
  // The base attributes are the same for every caller, but each call gets its own source instance
  // id, so two pages do not share one.
  EXPECT_NE((*first)["source_instance_id"], (*second)["source_instance_id"]);
}

TEST_F(TelemetryStartupTest, RefusedChunkOfBufferedRecordsGoesToTheEarlyLogFile) {
  auto o = options();
  // The buffer is moved in chunks of 100: records 0 to 99, 100 to 199 and 200 to 249. The middle
  // one carries 100 times 20,000 bytes, about 2 MB against a budget of 1 MiB, and is refused as a
  // whole. The other two still go in, which makes 150 stored rows.
  o.store.limits.memory_budget_bytes = 1'048'576;  // the middle chunk is larger than this
  Telemetry telemetry(o);
  for (int i = 0; i < 250; ++i) {
    const std::string pad = i >= 100 && i < 200 ? std::string(20'000, 'x') : "";
    emit_log_record(telemetry, "info", "native", "native.buffered", "m", {{"i", i}, {"pad", pad}});
  }
  start_telemetry(telemetry, test_host(folder_.path()), test_config());

  const auto stored = rows_with_event(rows(telemetry), "native.buffered");
  ASSERT_EQ(stored.size(), 150u);
  // Position 1 is right after the opening brace. Row 99 is still record 99, so the first chunk was
  // stored complete and in order.
  EXPECT_EQ(stored[99].body["details_json"].get<std::string>().find("\"i\":99"), 1u);
  // The import of the early log file meets the same refusal, so the lines stay.
  const auto lines = read_json_lines(telemetry.early_log_path());
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[0]["event"], "native.buffered");
  // The event id is built on the source instance id, so lines saved to the file already have the
  // identity a later import needs.
  EXPECT_TRUE(lines[0]["event_id"].get<std::string>().starts_with(lines[0]["source_instance_id"].get<std::string>()));
}

TEST_F(TelemetryStartupTest, FailedStartSavesTheFailureAndTheBufferInTheEarlyLogFile) {
  Telemetry telemetry(options());
  emit_log_record(telemetry, "info", "startup", "startup.native.entry", "m", RecordJson::object());
  auto host = test_host(folder_.path());
  // Without a local data folder there is no place for a store, so the start fails before anything
  // is published.
  host.app_local_data = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("no local app data"));
  };
  start_telemetry(telemetry, host, test_config());

  EXPECT_FALSE(telemetry.published_store().is_filled());
  EXPECT_EQ(telemetry_context(telemetry).error(), "telemetry unavailable");
  const auto lines = read_json_lines(telemetry.early_log_path());
  ASSERT_EQ(lines.size(), 2u);
  // The failure is written ahead of the buffered records, so the file begins with the reason why
  // they are there.
  EXPECT_EQ(lines[0]["event"], "telemetry.initialization.failed");
  EXPECT_EQ(lines[0]["error_message"], "no local app data");
  EXPECT_EQ(lines[1]["event"], "startup.native.entry");
}

TEST_F(TelemetryStartupTest, PoisonedBufferLockFailsTheStart) {
  Telemetry telemetry(options());
  telemetry.startup_buffer().poison_for_test();
  // init_telemetry is called directly because it returns the error, which start_telemetry would
  // turn into an early log entry. Taking the buffer here respects the poison, unlike the tests
  // that read it with lock_ignoring_poison.
  EXPECT_EQ(init_telemetry(telemetry, test_host(folder_.path()), test_config()).error(),
            "poisoned lock: another task failed inside");
  EXPECT_FALSE(telemetry.published_store().is_filled());
}

TEST_F(TelemetryStartupTest, PageReadyStartsTelemetryOnce) {
  Telemetry telemetry(options());
  telemetry_page_ready(telemetry, test_host(folder_.path()), test_config());
  // A different folder makes a second start visible: it would create its store under "other".
  telemetry_page_ready(telemetry, test_host(folder_.path() / "other"), test_config());
  // The start may still be running when telemetry_page_ready returns. Waiting for the ready
  // record, the last one a start writes, ensures that the earlier rows are there too.
  ASSERT_TRUE(eventually([&] {
    auto store = telemetry.published_store().get();
    return store && !rows_with_event(stored_rows(store->folder()), "startup.native.telemetry.ready").empty();
  }));
  const auto all = rows(telemetry);
  const auto started = rows_with_event(all, "startup.native.telemetry.started");
  ASSERT_EQ(started.size(), 1u);
  // This is the first milestone on this Telemetry, so the elapsed time is 0.
  EXPECT_EQ(started[0].body["details_json"], "{\"sinceEntryMs\":0,\"trigger\":\"page-ready\"}");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "other"));
}

}  // namespace
}  // namespace tarvelix::telemetry
