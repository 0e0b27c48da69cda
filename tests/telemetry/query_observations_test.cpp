// Repeat suppression of query results: which calls are filtered, the 30 s
// windows and their summaries, separate keys, eviction and the final drain.

#include <gtest/gtest.h>

#include "logstore/telemetry_store.h"
#include "telemetry/query_observations.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Drives should_log_query_observation and observe_query against a Telemetry whose repeat cache
// holds three entries and whose store is a real one in a temporary folder. The clock is manual, so
// the advance calls decide when a window closes and which entry is oldest. observe wraps each call
// in a log context, because the observation key and trace id are read from there; keyed_ is used
// when a test passes none. Suppressed repeats surface later as native.query.repeated rows, which
// summaries reads back from the store folder.
class QueryObservationsTest : public ::testing::Test {
 protected:
  QueryObservationsTest() {
    auto options = test_options(folder_.path(), clock_);
    // Small enough that a fourth distinct key forces an eviction.
    options.query_cache.max_entries = 3;
    telemetry_ = std::make_unique<Telemetry>(options);
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource, RecordJson::object());
    EXPECT_TRUE(store.has_value());
    store_ = *store;
    // Without a published store, emitted summaries would wait in the start-up buffer and the row
    // checks would find nothing.
    telemetry_->published_store().fill(store_);
    keyed_.observation_key = "poll";
    keyed_.trace_id = "t";
  }

  bool observe(const std::string& name, const RecordJson& observation, const core::LogContext& context) {
    return core::run_with_log_context(context,
                                      [&] { return should_log_query_observation(*telemetry_, name, observation); });
  }
  bool observe(const std::string& name, const RecordJson& observation) { return observe(name, observation, keyed_); }

  std::vector<StoredRow> summaries() {
    // The rows are read from the folder, so the writer has to finish its queued work first.
    EXPECT_TRUE(logstore::flush_writer(*store_, milliseconds(2000)));
    return rows_with_event(stored_rows(store_->folder()), "native.query.repeated");
  }

  std::size_t cache_size() { return telemetry_->query_cache().lock_ignoring_poison()->size(); }

  TempFolder folder_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::unique_ptr<Telemetry> telemetry_;
  std::shared_ptr<logstore::TelemetryStore> store_;
  core::LogContext keyed_;
};

TEST_F(QueryObservationsTest, WithoutObservationKeyEveryResultIsRecorded) {
  core::LogContext plain;
  plain.trace_id = "t";
  EXPECT_TRUE(observe("query_x", {{"a", 1}}, plain));
  EXPECT_TRUE(observe("query_x", {{"a", 1}}, plain));
  // Without an observation key the cache is not touched at all, so such calls cannot evict keyed
  // entries.
  EXPECT_EQ(cache_size(), 0u);
}

TEST_F(QueryObservationsTest, RepeatsAreSummarisedWhenAWindowOf30SecondsCloses) {
  // The window opens with the recorded first call, so its time becomes first_occurred_at although
  // that call is not counted as a repeat.
  const std::int64_t t0 = clock_->wall_micros();
  EXPECT_TRUE(observe("query_x", {{"a", 1}, {"b", 2}}));
  clock_->advance(milliseconds(10'000));
  EXPECT_FALSE(observe("query_x", {{"b", 2}, {"a", 1}}));  // member order does not matter
  clock_->advance(milliseconds(10'000));
  EXPECT_FALSE(observe("query_x", {{"a", 1}, {"b", 2}}));
  // The calls fall at 0, 10, 20 and 31 s. The one at 31 s finds the 30 s window over, yet it is
  // unchanged: it is still suppressed, counted as the third repeat, and sets last_occurred_at.
  clock_->advance(milliseconds(11'000));
  const std::int64_t t31 = clock_->wall_micros();
  EXPECT_FALSE(observe("query_x", {{"a", 1}, {"b", 2}}));

  auto rows = summaries();
  ASSERT_EQ(rows.size(), 1u);
  const auto& body = rows[0].body;
  EXPECT_EQ(body["repeat_count"], 3);
  EXPECT_EQ(body["first_occurred_at"], t0);
  EXPECT_EQ(body["last_occurred_at"], t31);
  EXPECT_EQ(body["operation"], "query_x");
  EXPECT_EQ(body["trace_id"], "t");
  EXPECT_EQ(body["level"], "debug");
  EXPECT_EQ(body["message"], "Repeated unchanged query results");

  // Closing the window at 31 s also reset the count. The changed result at 40 s therefore has
  // nothing to report, and the number of summary rows stays at one.
  clock_->advance(milliseconds(9'000));
  EXPECT_TRUE(observe("query_x", {{"a", 2}}));  // changed: recorded, and no repeats to summarise
  EXPECT_EQ(summaries().size(), 1u);
}

TEST_F(QueryObservationsTest, KeysSeparateNamesServicesAndTracesButNotSpans) {
  EXPECT_TRUE(observe("query_x", {{"serviceName", "a"}, {"s", 1}}));
  EXPECT_TRUE(observe("query_y", {{"serviceName", "a"}, {"s", 1}}));
  EXPECT_TRUE(observe("query_x", {{"serviceName", "b"}, {"s", 1}}));
  // Three keys fill the cache exactly, so the next call must hit an existing entry and not evict
  // one.
  EXPECT_EQ(cache_size(), 3u);

  // Span and request ids change with each poll, so keying on them would make every poll look new.
  core::LogContext other_span = keyed_;
  other_span.span_id = "s2";
  other_span.request_id = "r2";
  EXPECT_FALSE(observe("query_x", {{"serviceName", "a"}, {"s", 1}}, other_span));

  core::LogContext other_trace = keyed_;
  other_trace.trace_id = "t2";
  EXPECT_TRUE(observe("query_x", {{"serviceName", "a"}, {"s", 1}}, other_trace));
}

// Each step of 1 ms gives the entries distinct times, so the least recent one is never a tie until
// the order no longer matters.
TEST_F(QueryObservationsTest, FullCacheEvictsTheLeastRecentlyObservedEntry) {
  EXPECT_TRUE(observe("query_a", 1));
  clock_->advance(milliseconds(1));
  EXPECT_FALSE(observe("query_a", 1));  // a has one repeat
  clock_->advance(milliseconds(1));
  EXPECT_TRUE(observe("query_b", 1));
  clock_->advance(milliseconds(1));
  EXPECT_TRUE(observe("query_c", 1));
  clock_->advance(milliseconds(1));
  EXPECT_FALSE(observe("query_a", 1));  // a is now the most recent, b the least
  clock_->advance(milliseconds(1));
  // A fourth key: the last uses are a at 4 ms, b at 2 ms and c at 3 ms, so b has to go.
  EXPECT_TRUE(observe("query_d", 1));

  EXPECT_EQ(cache_size(), 3u);
  EXPECT_TRUE(observe("query_b", 1));  // b was evicted, so it counts as new (and evicts c)
  auto rows = summaries();
  EXPECT_TRUE(rows.empty()) << "b and c had no repeats to report";

  clock_->advance(milliseconds(1));
  // With b and c gone, a was last used at 4 ms, before d and b at 5 ms. Its repeats at 1 ms and 4
  // ms are written on eviction, so counts are not lost when the cache is full.
  EXPECT_TRUE(observe("query_e", 1));  // evicts a, which has 2 repeats
  rows = summaries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body["operation"], "query_a");
  EXPECT_EQ(rows[0].body["repeat_count"], 2);
}

// Three calls for query_a are one recorded result and two repeats. query_b was seen once, so it
// leaves the cache without a summary row.
TEST_F(QueryObservationsTest, DrainSummarisesEntriesWithRepeatsAndEmptiesTheCache) {
  observe("query_a", 1);
  observe("query_a", 1);
  observe("query_a", 1);
  observe("query_b", 1);
  drain_query_observations(*telemetry_);
  EXPECT_EQ(cache_size(), 0u);
  auto rows = summaries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body["repeat_count"], 2);
}

// When the cache lock is poisoned the filter lets results through: duplicates are accepted in
// preference to losing records.
TEST_F(QueryObservationsTest, PoisonedCacheRecordsEverything) {
  observe("query_a", 1);
  telemetry_->query_cache().poison_for_test();
  EXPECT_TRUE(observe("query_a", 1));
  EXPECT_TRUE(observe("query_a", 1));
}

TEST_F(QueryObservationsTest, ObserveQueryWritesOnlyNewResults) {
  core::run_with_log_context(keyed_, [&] {
    observe_query(*telemetry_, "native.service.state", {{"serviceName", "svc"}, {"state", "running"}});
    observe_query(*telemetry_, "native.service.state", {{"serviceName", "svc"}, {"state", "running"}});
    observe_query(*telemetry_, "native.service.state", {{"serviceName", "svc"}, {"state", "stopped"}});
  });
  ASSERT_TRUE(logstore::flush_writer(*store_, milliseconds(2000)));
  // Filtering by event name leaves out any summary row that the change to stopped may produce, so
  // exactly the two distinct states are counted.
  const auto rows = rows_with_event(stored_rows(store_->folder()), "native.service.state");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].body["message"], "Native query observation");
  EXPECT_EQ(rows[1].body["state"], "stopped");
}

}  // namespace
}  // namespace tarvelix::telemetry
