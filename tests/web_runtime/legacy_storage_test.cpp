#include "web_runtime/legacy_storage.h"

#include <gtest/gtest.h>

#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// The name the command records the operation under.
constexpr std::string_view kOperation = "complete_legacy_storage_migration";

LegacyStoragePayload payload(std::string local_value) {
  return {{{"token", std::move(local_value)}, {"lang", "de"}}, {{"tab", "3"}}};
}

core::Json as_json(const std::optional<LegacyStoragePayload>& taken) {
  return taken ? legacy_storage_payload_to_json(*taken) : core::Json(nullptr);
}

class LegacyStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_cache_paths(app, *runtime)); }
  fs::path marker() { return ***runtime->markerPath.lock(); }

  TempFolder folder;
  RecordedTelemetry recorded{folder.path()};
  RecordingShell app{folder.path()};
  std::shared_ptr<WebRuntime> runtime = create_web_runtime(full_test_config());
};

TEST_F(LegacyStorageTest, StagedSnapshotIsTakenUntilCompletion) {
  EXPECT_FALSE(stage_legacy_storage(*runtime, payload("first")).clearSource);
  EXPECT_FALSE(stage_legacy_storage(*runtime, payload("second")).clearSource);
  EXPECT_EQ(as_json(take_legacy_storage(*runtime)), legacy_storage_payload_to_json(payload("second")));
  EXPECT_EQ(as_json(take_legacy_storage(*runtime)), legacy_storage_payload_to_json(payload("second")));

  ASSERT_TRUE(complete_legacy_storage_migration(recorded.telemetry(), *runtime, kOperation, std::nullopt));
  EXPECT_EQ(read_file(marker()), "1");
  EXPECT_FALSE(take_legacy_storage(*runtime));
  EXPECT_TRUE(stage_legacy_storage(*runtime, payload("third")).clearSource);
  EXPECT_FALSE(take_legacy_storage(*runtime));

  const auto started = recorded.named("native.complete_legacy_storage_migration.started");
  const auto finished = recorded.named("native.complete_legacy_storage_migration.finished");
  ASSERT_EQ(started.size(), 1U);
  ASSERT_EQ(finished.size(), 1U);
  EXPECT_EQ(finished[0].fields["outcome"], "success");
}

TEST_F(LegacyStorageTest, EmptyMapsAreStagedLikeAnyOther) {
  EXPECT_FALSE(stage_legacy_storage(*runtime, {}).clearSource);
  EXPECT_EQ(as_json(take_legacy_storage(*runtime)), core::parse_json(R"({"local":{},"session":{}})"));
}

TEST_F(LegacyStorageTest, FolderNamedLikeTheMarkerDoesNotCount) {
  fs::create_directories(marker());
  EXPECT_FALSE(stage_legacy_storage(*runtime, payload("x")).clearSource);
}

TEST_F(LegacyStorageTest, FailedCompletionKeepsStagedPayloadAndAnswersNativeLogError) {
  stage_legacy_storage(*runtime, payload("kept"));
  fs::create_directories(marker());  // the marker cannot be written over a folder

  core::LogContext context;
  context.trace_id = "t-1";
  const auto completed = complete_legacy_storage_migration(recorded.telemetry(), *runtime, kOperation, context);
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().original, "Is a directory (os error 21)");
  EXPECT_EQ(as_json(take_legacy_storage(*runtime)), legacy_storage_payload_to_json(payload("kept")));
  const auto finished = recorded.named("native.complete_legacy_storage_migration.finished");
  ASSERT_EQ(finished.size(), 1U);
  EXPECT_EQ(finished[0].level, "error");
  EXPECT_EQ(finished[0].context.trace_id, "t-1");
}

TEST(LegacyStorage, CompletionBeforeCachePathsFails) {
  TempFolder folder;
  RecordedTelemetry recorded{folder.path()};
  auto runtime = create_web_runtime(full_test_config());
  const auto completed = complete_legacy_storage_migration(recorded.telemetry(), *runtime, kOperation, std::nullopt);
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().original, "marker path missing");
}

TEST_F(LegacyStorageTest, PoisonedLocks) {
  runtime->markerPath.poison_for_test();
  EXPECT_EQ(
      complete_legacy_storage_migration(recorded.telemetry(), *runtime, kOperation, std::nullopt).error().original,
      "marker lock poisoned");
  EXPECT_FALSE(stage_legacy_storage(*runtime, payload("x")).clearSource);
  EXPECT_TRUE(take_legacy_storage(*runtime));

  runtime->staged.poison_for_test();
  EXPECT_FALSE(take_legacy_storage(*runtime));
  EXPECT_FALSE(stage_legacy_storage(*runtime, payload("y")).clearSource);
}

}  // namespace
}  // namespace tarvelix::web_runtime
