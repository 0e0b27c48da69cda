// emit_log_record and the start-up buffer: what is buffered before the store
// is published, the buffer's limits, and what goes straight to the store.

#include <gtest/gtest.h>

#include "logstore/telemetry_store.h"
#include "telemetry/records.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;

// Exercises emit_log_record, request_upload_now and mark_startup_phase on a fresh Telemetry,
// mostly by locking the start-up buffer and reading its records, byte total and drop count. Tests
// of the stored path call publish, which fills the store and then the upload signal. From then on
// new records bypass the buffer, while those already in it stay there, because nothing in these
// tests moves them. The manual clock fixes occurred_at and the elapsed time of start-up phases.
class RecordsTest : public ::testing::Test {
 protected:
  TelemetryOptions options() {
    auto o = test_options(folder_.path(), clock_);
    return o;
  }

  // Publishes a store and an upload signal as telemetry start-up would.
  std::shared_ptr<logstore::TelemetryStore> publish(Telemetry& telemetry) {
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource, RecordJson::object());
    EXPECT_TRUE(store.has_value());
    telemetry.published_store().fill(*store);
    telemetry.published_upload_signal().fill(std::make_shared<UploadSignal>());
    return *store;
  }

  // Needs publish to have run first, since the signal is dereferenced without a check.
  bool upload_requested(Telemetry& telemetry) {
    auto signal = telemetry.published_upload_signal().get();
    return signal->state.lock_ignoring_poison()->upload_requested;
  }

  TempFolder folder_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(RecordsTest, BufferKeepsAtMost4096RecordsAndCountsTheRest) {
  Telemetry telemetry(options());
  for (int i = 0; i < 4097; ++i) emit_log_record(telemetry, "debug", "native", "native.test", "m", {{"i", i}});
  // The guard keeps the buffer locked until the test ends, so every emit has to come before it.
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  EXPECT_EQ(guard->records.size(), 4096u);
  EXPECT_EQ(guard->dropped, 1u);
  // A full buffer refuses the newcomer and keeps the oldest: records 0 to 4095 stay and number
  // 4096 is only counted. The earliest start-up records are thus the ones that survive.
  EXPECT_EQ(guard->records.front().fields["i"], 0);
  EXPECT_EQ(guard->records.back().fields["i"], 4095);
}

TEST_F(RecordsTest, BufferByteLimitIsInclusive) {
  // Built with the same values as the records emitted below. The clock stands still, so even
  // occurred_at matches and the measured size is exactly what each of them costs.
  const logstore::LogRecord probe{
      static_cast<std::uint64_t>(clock_->wall_micros()), "info", "m", "n", "x", {}, {{"pad", "abc"}}};
  const auto size = measured_size(probe);
  ASSERT_TRUE(size);
  auto o = options();
  o.buffer.max_bytes = *size * 2;
  Telemetry telemetry(o);
  emit_log_record(telemetry, "info", "m", "n", "x", {{"pad", "abc"}});
  emit_log_record(telemetry, "info", "m", "n", "x", {{"pad", "abc"}});  // exactly fills the budget
  // This record is two bytes shorter than the others, but the total already equals the limit, so
  // its size cannot help it.
  emit_log_record(telemetry, "info", "m", "n", "x", {{"pad", "a"}});    // any further byte is too many
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  EXPECT_EQ(guard->records.size(), 2u);
  EXPECT_EQ(guard->total_bytes, *size * 2);
  EXPECT_EQ(guard->dropped, 1u);
}

TEST_F(RecordsTest, RecordLargerThanTheWholeBudgetIsRefused) {
  auto o = options();
  // The padding alone is 1000 bytes, so with its other fields the record cannot fit even into an
  // empty buffer. It is counted as dropped and does not clear space for itself.
  o.buffer.max_bytes = 1000;
  Telemetry telemetry(o);
  emit_log_record(telemetry, "info", "m", "n", "x", {{"pad", std::string(1000, 'x')}});
  EXPECT_EQ(telemetry.startup_buffer().lock_ignoring_poison()->dropped, 1u);
}

TEST_F(RecordsTest, BufferedRecordCarriesTimeAndContext) {
  Telemetry telemetry(options());
  core::LogContext context;
  context.trace_id = "";
  context.order_id = "o-1";
  core::run_with_log_context(context, [&] {
    emit_log_record(telemetry, "warn", "native", "native.x", "msg", {{"k", 1}});
  });
  // The context scope has already ended here, so the record must have taken its context when it
  // was emitted and not when it is read.
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  ASSERT_EQ(guard->records.size(), 1u);
  const auto& record = guard->records.front();
  EXPECT_EQ(record.occurred_at, static_cast<std::uint64_t>(clock_->wall_micros()));
  EXPECT_EQ(record.context, context);
  EXPECT_EQ(record.level, "warn");
}

TEST_F(RecordsTest, ErrorRecordsAskForAnUploadOnlyOnceStored) {
  Telemetry telemetry(options());
  // Before the store exists even an error is only buffered; there is no signal yet to ask for an
  // upload.
  emit_log_record(telemetry, "error", "native", "native.early", "m", RecordJson::object());
  EXPECT_EQ(telemetry.startup_buffer().lock_ignoring_poison()->records.size(), 1u);

  auto store = publish(telemetry);
  // The level is compared with its case: "Error" is stored like any record but does not trigger an
  // upload, while "error" below does.
  emit_log_record(telemetry, "Error", "native", "native.capital", "m", RecordJson::object());
  EXPECT_FALSE(upload_requested(telemetry));
  emit_log_record(telemetry, "error", "native", "native.late", "m", RecordJson::object());
  EXPECT_TRUE(upload_requested(telemetry));

  ASSERT_TRUE(logstore::flush_writer(*store, std::chrono::milliseconds(2000)));
  const auto rows = stored_rows(store->folder());
  EXPECT_EQ(rows_with_event(rows, "native.late").size(), 1u);
  EXPECT_TRUE(rows_with_event(rows, "native.early").empty());  // stays in the taken buffer's care
  // Publishing the store does not move the buffer by itself; that is a separate step of start-up.
  EXPECT_EQ(telemetry.startup_buffer().lock_ignoring_poison()->records.size(), 1u);
}

TEST_F(RecordsTest, RequestUploadBeforeTheSignalExistsDoesNothing) {
  Telemetry telemetry(options());
  request_upload_now(telemetry);
  // The call must not create the signal either, because start-up fills it later.
  EXPECT_FALSE(telemetry.published_upload_signal().is_filled());
}

TEST_F(RecordsTest, StartupPhaseAddsTimeSinceTheFirstMilestone) {
  Telemetry telemetry(options());
  // The first milestone sets the zero point, so its own sinceEntryMs is 0.
  mark_startup_phase(telemetry, "startup.native.entry", RecordJson::object());
  clock_->advance(std::chrono::milliseconds(1500));
  // The caller's sinceEntryMs is overwritten by the measured 1500, while its other fields are
  // kept.
  mark_startup_phase(telemetry, "startup.native.setup.finished", {{"sinceEntryMs", "replaced"}, {"k", true}});
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  ASSERT_EQ(guard->records.size(), 2u);
  EXPECT_EQ(guard->records[0].fields, (RecordJson{{"sinceEntryMs", 0}}));
  EXPECT_EQ(guard->records[1].fields, (RecordJson{{"sinceEntryMs", 1500}, {"k", true}}));
  EXPECT_EQ(guard->records[1].module, "startup");
  EXPECT_EQ(guard->records[1].level, "info");
  // The phase name serves as both event and message.
  EXPECT_EQ(guard->records[1].message, "startup.native.setup.finished");
}

}  // namespace
}  // namespace tarvelix::telemetry
