/*
 * Checks which pending rows are selected for an upload, in which order and within which limits,
 * and how the server's answer then settles them. Rows are inserted at chosen times through a
 * manual clock, selected into a batch and compared by id. The acknowledgment tests take a batch of
 * three rows in SetUp and apply JSON answers to it, after which a row is pending (state 0),
 * accepted (1) or rejected (2). Selecting does not mark rows, so a test can select again to see
 * what is still pending.
 */
#include <gtest/gtest.h>

#include "logstore/upload_batch.h"
#include "store_test_support.h"

namespace tarvelix::logstore {
namespace {

using test_support::TempFolder;
using test_support::TestClock;

// Width of the recent window in microseconds, the unit of the queued column.
constexpr std::int64_t kTenSeconds = 10'000'000;

// Fixture with one open store and a manual clock that decides both when rows were queued and what
// counts as recent.
class UploadBatchTest : public ::testing::Test {
 protected:
  UploadBatchTest() {
    StoreOptions options;
    options.clock = clock_.clock();
    connection_.emplace(test_support::open_connection(folder_.path(), options));
  }

  // Inserts the records with the clock at `queued` (one microsecond apart).
  void insert_at(std::int64_t queued, const std::vector<TelemetryRecord>& records) {
    // The clock doubles as "now" for the selection, so it has to return to its old value once the
    // rows are queued in the past.
    const std::int64_t saved = clock_.now();
    for (const TelemetryRecord& record : records) {
      // One insert call per record gives each row its own time: two records at 1000 are queued at
      // 1000 and 1001, which makes their order definite.
      clock_.set(queued++);
      const PreparedRecord row = test_support::prepared(record);
      ASSERT_TRUE(insert_records(*connection_, std::span(&row, 1)).has_value());
    }
    clock_.set(saved);
  }

  // Builds ids padded to three digits, such as "p007" for 7, so that text order equals insertion
  // order. The count may be at most 1000: a fourth digit would make the unsigned subtraction wrap.
  static std::vector<TelemetryRecord> numbered(const std::string& prefix, int count) {
    std::vector<TelemetryRecord> records;
    for (int i = 0; i < count; ++i) {
      const std::string digits = std::to_string(i);
      records.push_back(test_support::small_record(prefix + std::string(3 - digits.size(), '0') + digits));
    }
    return records;
  }

  static std::vector<std::string> ids(const UploadBatch& batch) {
    std::vector<std::string> result;
    for (const auto& record : batch) result.push_back(record["event_id"]);
    return result;
  }

  // Throws on failure so that the result can be used directly inside an expectation.
  UploadBatch select() {
    auto batch = select_upload_batch(*connection_);
    if (!batch) throw std::runtime_error(batch.error());
    return *batch;
  }

  TempFolder folder_;
  TestClock clock_{test_support::kJan2024Micros};
  // Optional, so that the constructor can open it after preparing the options and a test can swap
  // in another store. Being declared last, it is closed before folder_ is destroyed.
  std::optional<StoreConnection> connection_;
};

TEST_F(UploadBatchTest, EmptyWithoutPendingRows) {
  EXPECT_TRUE(select().empty());
  // One byte over the upload limit, so the row is stored as settled and never becomes pending.
  insert_at(1000, {test_support::record_of_size("too-large", 4'194'305)});
  EXPECT_TRUE(select().empty()) << "rows kept locally are never selected";
}

TEST_F(UploadBatchTest, RecentWindowIncludesItsBoundary) {
  const std::int64_t now = clock_.now();
  insert_at(100, {test_support::small_record("old")});
  insert_at(now - kTenSeconds - 1, {test_support::small_record("just-outside")});
  insert_at(now - kTenSeconds, {test_support::small_record("boundary")});
  // A row queued exactly ten seconds ago still counts as recent and goes first. One microsecond
  // earlier makes it backlog, which follows with the oldest row first, hence "old" before
  // "just-outside".
  EXPECT_EQ(ids(select()), (std::vector<std::string>{"boundary", "old", "just-outside"}));
}

TEST_F(UploadBatchTest, TakesTheOldestTwoHundred) {
  // The rows are queued at 1000 to 1249, all far outside the recent window, so this tests the row
  // limit on the backlog alone.
  insert_at(1000, numbered("p", 250));
  const UploadBatch batch = select();
  ASSERT_EQ(batch.size(), 200u);
  const auto selected = ids(batch);
  EXPECT_EQ(selected.front(), "p000");
  EXPECT_EQ(selected.back(), "p199");
  EXPECT_TRUE(std::is_sorted(selected.begin(), selected.end()));
}

TEST_F(UploadBatchTest, RecentRowsGoFirstThenTheBacklog) {
  insert_at(1000, numbered("old", 80));
  // All 170 rows fall within a fraction of a millisecond about five seconds ago, well inside the
  // window.
  insert_at(clock_.now() - 5'000'000, numbered("new", 170));
  const auto selected = ids(select());
  ASSERT_EQ(selected.size(), 200u);
  EXPECT_EQ(selected[0], "new000");
  // Recent rows get at most 160 of the 200 places while backlog is waiting. The other 40 go to
  // old000 to old039, so a steady flow of new rows cannot starve old ones.
  EXPECT_EQ(selected[159], "new159");
  EXPECT_EQ(selected[160], "old000");
  EXPECT_EQ(selected[199], "old039");
}

TEST_F(UploadBatchTest, BudgetEndsAPassAndThePassAfterItStillRuns) {
  constexpr std::size_t kThreeMiB = 3 * 1024 * 1024;
  // Backlog: two 3 MiB rows fit into 8 MiB, the third ends the pass and the
  // small row after it is not looked at.
  insert_at(1000,
            {test_support::record_of_size("big-old-1", kThreeMiB), test_support::record_of_size("big-old-2", kThreeMiB),
             test_support::record_of_size("big-old-3", kThreeMiB), test_support::small_record("small-old")});
  EXPECT_EQ(ids(select()), (std::vector<std::string>{"big-old-1", "big-old-2"}));

  // Recent: the second 3 MiB row passes the 6 MiB of pass 1; pass 2 takes the
  // backlog with what is left and does not meet the recent rows again.
  TempFolder other;
  StoreOptions options;
  options.clock = clock_.clock();
  // Starts over with an empty store, since the big backlog rows of the first half would otherwise
  // compete for the same budget. The clock is shared, so "recent" keeps its meaning.
  connection_.emplace(test_support::open_connection(other.path(), options));
  insert_at(clock_.now() - 1000, {test_support::record_of_size("big-new-1", kThreeMiB),
                                  test_support::record_of_size("big-new-2", kThreeMiB)});
  insert_at(1000, {test_support::small_record("small-old")});
  // big-new-2 is not taken along with big-new-1 but still joins the batch after the backlog row,
  // as the total of slightly over 6 MiB stays below 8 MiB.
  EXPECT_EQ(ids(select()), (std::vector<std::string>{"big-new-1", "small-old", "big-new-2"}));
}

TEST_F(UploadBatchTest, AnUnreadableBodyStaysBehindWithoutBlockingOthers) {
  insert_at(1000, {test_support::small_record("before"), test_support::small_record("after")});
  // Plain SQL is used to store a body that is not JSON. Its time of 1000 puts it ahead of "after"
  // at 1001, so the selection must get past it to reach that row.
  ASSERT_TRUE(connection_->database()
                  .execute("INSERT INTO events(id,body,occurred,queued) VALUES('broken','{not json',1,1000)")
                  .has_value());
  EXPECT_EQ(ids(select()), (std::vector<std::string>{"before", "after"}));
  auto row = test_support::read_row(connection_->database(), "broken");
  EXPECT_EQ(row->state, 0) << "left pending for retention";
}

// Adds a selected batch of the rows a, b and c, which every answer in these tests is applied to.
class AcknowledgmentTest : public UploadBatchTest {
 protected:
  void SetUp() override {
    insert_at(1000,
              {test_support::small_record("a"), test_support::small_record("b"), test_support::small_record("c")});
    batch_ = select();
    ASSERT_EQ(batch_.size(), 3u);
  }

  // Always uses the batch from SetUp, even if rows were settled or deleted since, just as an
  // answer can arrive after the store has changed.
  std::expected<void, std::string> apply(const std::string& acknowledgment) {
    return apply_upload_acknowledgment(*connection_, batch_, RecordJson::parse(acknowledgment));
  }

  // The row must exist, because the optional is dereferenced unchecked. Tests for a deleted row
  // call read_row themselves.
  test_support::StoredRow row(const std::string& id) { return *test_support::read_row(connection_->database(), id); }

  UploadBatch batch_;
};

TEST_F(AcknowledgmentTest, MalformedAnswersChangeNothing) {
  struct Case {
    const char* acknowledgment;
    const char* error;
  };
  // The cases run from wrong containers through wrong ids to ids that are repeated or not in the
  // batch. Most of them also accept "a" validly, so settling rows before the whole answer is
  // checked would show up in the count below.
  const Case cases[] = {
      {R"([])", "invalid acknowledgment"},
      {R"({"accepted_event_ids":[]})", "invalid acknowledgment"},
      {R"({"accepted_event_ids":{},"rejected_events":[]})", "invalid acknowledgment"},
      {R"({"accepted_event_ids":[],"rejected_events":null})", "invalid acknowledgment"},
      {R"({"accepted_event_ids":["a",1],"rejected_events":[]})", "invalid accepted id"},
      {R"({"accepted_event_ids":["a"],"rejected_events":["b"]})", "invalid rejected id"},
      {R"({"accepted_event_ids":["a"],"rejected_events":[{"code":"x"}]})", "invalid rejected id"},
      {R"({"accepted_event_ids":["a"],"rejected_events":[{"event_id":2}]})", "invalid rejected id"},
      {R"({"accepted_event_ids":["a","a"],"rejected_events":[]})", "unknown or duplicate acknowledgment"},
      {R"({"accepted_event_ids":["a"],"rejected_events":[{"event_id":"a"}]})", "unknown or duplicate acknowledgment"},
      {R"({"accepted_event_ids":["a","other-batch"],"rejected_events":[]})", "unknown or duplicate acknowledgment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acknowledgment);
    auto result = apply(c.acknowledgment);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(test_support::query_count(connection_->database(), "SELECT count(*) FROM events WHERE state=0"), 3);
  EXPECT_EQ(select().size(), 3u) << "sent again in a later cycle";

  // The ids are checked against the batch and not the table: "a" is pending in the store but
  // unknown to an empty batch.
  UploadBatch empty;
  auto unknown = apply_upload_acknowledgment(*connection_, empty,
                                             RecordJson::parse(R"({"accepted_event_ids":["a"],"rejected_events":[]})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown or duplicate acknowledgment");
}

TEST_F(AcknowledgmentTest, SettlesAcceptedAndRejectedRows) {
  // Moves the clock after the selection, so the settled time can be recognised as the moment the
  // answer was applied.
  clock_.set(test_support::kJan2024Micros + 42);
  // The unknown key "extra" is ignored, and the numeric code of c falls back to the reason
  // "rejected" instead of making the answer invalid.
  ASSERT_TRUE(apply(R"({"accepted_event_ids":["a"],"rejected_events":[
                        {"event_id":"b","code":"schema"},{"event_id":"c","code":7}],"extra":true})")
                  .has_value());
  EXPECT_EQ(row("a").state, 1);
  EXPECT_EQ(row("a").reason, "") << "empty text, not NULL";
  EXPECT_EQ(row("a").settled, test_support::kJan2024Micros + 42);
  EXPECT_EQ(row("b").state, 2);
  EXPECT_EQ(row("b").reason, "schema");
  EXPECT_EQ(row("c").reason, "rejected") << "a code that is not a text";
  EXPECT_TRUE(select().empty()) << "settled rows are never selected again";
}

TEST_F(AcknowledgmentTest, RejectionReasons) {
  // A missing code gets the fallback reason "rejected", while a code that is a text is stored as
  // given.
  ASSERT_TRUE(apply(R"({"accepted_event_ids":[],"rejected_events":[{"event_id":"a"},{"event_id":"b","code":""}]})")
                  .has_value());
  EXPECT_EQ(row("a").reason, "rejected");
  EXPECT_EQ(row("b").reason, "");
  EXPECT_EQ(row("c").state, 0) << "not named: stays pending";
}

TEST_F(AcknowledgmentTest, EmptyAnswerChangesNothing) {
  // Both lists are present, which makes this a valid answer that names nothing, unlike the
  // malformed answer that lacks one of them.
  ASSERT_TRUE(apply(R"({"accepted_event_ids":[],"rejected_events":[]})").has_value());
  EXPECT_EQ(select().size(), 3u);
}

TEST_F(AcknowledgmentTest, RowsGoneOrSettledSinceSelectionAreNoError) {
  ASSERT_TRUE(connection_->database().execute("DELETE FROM events WHERE id='a'").has_value());
  ASSERT_TRUE(apply(R"({"accepted_event_ids":["b"],"rejected_events":[]})").has_value());
  // The second answer still passes the check because a, b and c all belong to batch_, and
  // duplicates are looked for within one answer only. The update then finds no row for a, leaves
  // the accepted b as it was and settles c.
  ASSERT_TRUE(
      apply(R"({"accepted_event_ids":["a","c"],"rejected_events":[{"event_id":"b","code":"late"}]})").has_value());
  EXPECT_FALSE(test_support::read_row(connection_->database(), "a").has_value());
  EXPECT_EQ(row("b").state, 1) << "a settled row never changes again";
  EXPECT_EQ(row("b").reason, "");
  EXPECT_EQ(row("c").state, 1);
}

}  // namespace
}  // namespace tarvelix::logstore
