/*
 * Checks how a log call becomes a JSON record and how that record becomes a row ready for
 * insertion. build_record lays the envelope over the store's base attributes, lifts some fields
 * and context values to the top level and keeps the complete fields as text in details_json.
 * prepare_record then validates the id and the time and produces the body text. The build tests
 * share a fixture with a store on a settable clock, while the prepare tests need no store.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "logstore/record.h"
#include "logstore/telemetry_store.h"
#include "store_test_support.h"

namespace tarvelix::logstore {
namespace {

using test_support::TempFolder;
using test_support::TestClock;

class BuildRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set by the test, so occurred_at can be compared exactly. Three base attributes
    // carry the names of record keys, to show which of them a record replaces.
    StoreOptions options;
    options.clock = clock_.clock();
    auto store = open_telemetry_store(
        folder_.path(), "native",
        RecordJson{{"app_version", "2.0.1"}, {"event", "base"}, {"level", "base"}, {"state", "base"}}, options);
    ASSERT_TRUE(store.has_value()) << store.error();
    store_ = *store;
  }

  // Only the fields and the context vary. Each call uses up one sequence number, so an expected
  // event_id depends on how many builds came before it in the test.
  TelemetryRecord build(RecordJson fields, const core::LogContext& context = {}) {
    return build_record(*store_, "info", "app::web_runtime", "web.event", "[WEB_RUNTIME] hello", context,
                        std::move(fields));
  }

  TempFolder folder_;
  TestClock clock_{test_support::kJan2024Micros};
  // Declared last and so destroyed first: the store closes before its clock and folder go.
  std::shared_ptr<TelemetryStore> store_;
};

TEST_F(BuildRecordTest, WritesTheEnvelopeOverTheBaseAttributes) {
  const TelemetryRecord record = build(RecordJson::object());
  const std::string& instance = store_->source_instance_id();
  EXPECT_EQ(record["schema_version"], 1);
  EXPECT_EQ(record["source_seq"], 1u);
  EXPECT_EQ(record["event_id"], instance + ":1");
  EXPECT_EQ(record["source_instance_id"], instance);
  EXPECT_EQ(record["source"], "native");
  EXPECT_EQ(record["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_EQ(record["occurred_at"], static_cast<std::uint64_t>(test_support::kJan2024Micros));
  EXPECT_EQ(record["module"], "app::web_runtime");
  EXPECT_EQ(record["event"], "web.event");
  EXPECT_EQ(record["message"], "[WEB_RUNTIME] hello");
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["app_version"], "2.0.1");
  EXPECT_EQ(record["installation_id"].get<std::string>().size(), 32u);
  // The base values of `event` and `level` were replaced above, but `state` is not part of the
  // envelope and stays until a field overrides it.
  EXPECT_EQ(record["state"], "base") << "replaced only by a text field `state`";
  EXPECT_EQ(record["details_json"], "{}");
  EXPECT_FALSE(record.contains("error_id"));

  EXPECT_EQ(build(RecordJson{{"state", "running"}})["state"], "running");
  // Third build in this test: the envelope record took 1 and the "running" record took 2.
  EXPECT_EQ(build(RecordJson::object())["event_id"], instance + ":3");
}

TEST_F(BuildRecordTest, PromotesFieldsByTypeAndOrder) {
  struct Case {
    const char* name;
    RecordJson fields;
    RecordJson expected;  // members that must be present with these values
    std::vector<std::string> absent;
  };
  // Where two fields compete for one key, presence decides and not the value: errorCode null beats
  // code "E1" and is written as the text "null". Durations must be numbers and outcome must be
  // text, or they are not lifted. An error code of any type shown here ends up as text, an object
  // with its keys sorted.
  const std::vector<Case> cases = {
      {"durationMs wins over elapsedMs", {{"elapsedMs", 12}, {"durationMs", 30}}, {{"duration_ms", 30}}, {}},
      {"attempt wins over retryCount", {{"retryCount", 2}, {"attempt", 3}}, {{"attempt", 3}}, {}},
      {"a text elapsedMs is not promoted", {{"elapsedMs", "12"}}, RecordJson::object(), {"duration_ms"}},
      {"fractions stay fractions", {{"elapsedMs", 1.5}}, {{"duration_ms", 1.5}}, {}},
      {"repeat fields",
       {{"repeat_count", 4}, {"first_occurred_at", 1}, {"last_occurred_at", 2}},
       {{"repeat_count", 4}, {"first_occurred_at", 1}, {"last_occurred_at", 2}},
       {}},
      {"promoted texts",
       {{"plugin", "p"},
        {"outcome", "failed"},
        {"method", "GET"},
        {"reason", "r"},
        {"operation", "native_service_start"}},
       {{"plugin", "p"},
        {"outcome", "failed"},
        {"method", "GET"},
        {"reason", "r"},
        {"operation", "native_service_start"}},
       {}},
      {"a numeric outcome is not promoted", {{"outcome", 1}}, RecordJson::object(), {"outcome"}},
      {"errorCode null wins over code", {{"errorCode", nullptr}, {"code", "E1"}}, {{"error_code", "null"}}, {}},
      {"a numeric code becomes text", {{"code", 404}}, {{"error_code", "404"}}, {}},
      {"a text code stays", {{"code", "E_FAIL"}}, {{"error_code", "E_FAIL"}}, {}},
      {"an object code is its JSON text", {{"code", {{"b", 1}, {"a", 2}}}}, {{"error_code", "{\"a\":2,\"b\":1}"}}, {}},
      {"no code, no error_code", {{"x", 1}}, RecordJson::object(), {"error_code"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TelemetryRecord record = build(c.fields);
    // value() gives null for a missing key, so an absent member shows up as a failed comparison;
    // reading it with [] on a const record would not be allowed.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record.value(key, RecordJson()), value) << key;
    for (const std::string& key : c.absent) EXPECT_FALSE(record.contains(key)) << key;
    // Lifting copies and does not move: with elapsedMs 12 and durationMs 30, duration_ms is 30 and
    // details_json still holds both.
    EXPECT_EQ(record["details_json"], record_json_text(c.fields)) << "every field stays in details_json";
  }
}

// A text `error` is what triggers the error keys. Type, id and stack are filled in when the caller
// gave none.
TEST_F(BuildRecordTest, TextErrorAddsTheErrorKeys) {
  const TelemetryRecord plain = build(RecordJson{{"error", "access denied"}});
  EXPECT_EQ(plain["error_message"], "access denied");
  EXPECT_EQ(plain["error_type"], "native_error");
  EXPECT_EQ(plain["error_id"].get<std::string>().size(), 32u);
  EXPECT_TRUE(plain["error_stack"].is_string());

  // An empty error_type counts as given, while an empty error_id, tested next, is replaced by a
  // new one.
  const TelemetryRecord given = build(RecordJson{{"error", "x"}, {"error_id", "abc"}, {"error_type", ""}});
  EXPECT_EQ(given["error_id"], "abc");
  EXPECT_EQ(given["error_type"], "") << "an empty error_type is kept";

  const TelemetryRecord empty_id = build(RecordJson{{"error", "x"}, {"error_id", ""}});
  EXPECT_EQ(empty_id["error_id"].get<std::string>().size(), 32u);
  EXPECT_NE(empty_id["error_id"], plain["error_id"]);

  // An error that is an object adds none of the keys, even though it has a code inside.
  const TelemetryRecord object_error = build(RecordJson{{"error", {{"code", 5}}}});
  for (const char* key : {"error_id", "error_message", "error_type", "error_stack"}) {
    EXPECT_FALSE(object_error.contains(key)) << key;
  }
}

TEST_F(BuildRecordTest, NonObjectFieldsGoUnderValue) {
  // The array contains the text "error" to show that only a member of that name counts, not an
  // element.
  for (const RecordJson& fields : {RecordJson(nullptr), RecordJson("text"), RecordJson::array({1, "error"})}) {
    SCOPED_TRACE(fields.dump());
    const TelemetryRecord record = build(fields);
    EXPECT_EQ(record["details_json"], record_json_text(RecordJson{{"value", fields}}));
    EXPECT_FALSE(record.contains("error_message"));
  }
  // The loop builds its expected text with record_json_text as well; this line pins the literal
  // result.
  EXPECT_EQ(build(nullptr)["details_json"], "{\"value\":null}");
}

TEST_F(BuildRecordTest, WritesSetContextFieldsOnly) {
  core::LogContext context;
  context.observation_key = "query:1";
  // Set but empty: it must still be written, because being set is what counts. The observation key
  // is set too and must not appear in the record.
  context.trace_id = "";
  context.user_id = "u1";
  const TelemetryRecord record = build(RecordJson::object(), context);
  EXPECT_EQ(record["trace_id"], "");
  EXPECT_EQ(record["user_id"], "u1");
  for (const char* key : {"observation_key", "span_id", "parent_span_id", "request_id", "order_id", "connect_id"}) {
    EXPECT_FALSE(record.contains(key)) << key;
  }

  // With only the observation key set, merging leaves the object as it was.
  core::LogContext only_key;
  only_key.observation_key = "k";
  RecordJson object = RecordJson::object();
  merge_log_context_fields(only_key, object);
  EXPECT_EQ(object, RecordJson::object());
}

TEST_F(BuildRecordTest, ClockBefore1970GivesZero) {
  // Five microseconds before 1970 is clamped to 0, not wrapped to a huge unsigned number.
  clock_.set(-5);
  EXPECT_EQ(build(RecordJson::object())["occurred_at"], 0u);
}

TEST_F(BuildRecordTest, ConcurrentBuildsNeverShareASequenceNumber) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // One list per thread, all created beforehand, so the threads share nothing but the store and
  // need no lock here.
  std::vector<std::vector<std::string>> ids(kThreads);
  {
    // The jthreads join when this block ends; only then may the lists be read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) ids[t].push_back(build(RecordJson::object())["event_id"]);
      });
    }
  }
  std::set<std::string> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // 4 threads with 500 builds each must give 2000 different ids; a number handed out twice would
  // make the set smaller.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(PrepareRecordTest, ChecksEventIdThenOccurredAt) {
  struct Case {
    RecordJson record;
    const char* error;  // nullptr: accepted
  };
  // Both ends of each letter and digit range, plus every punctuation mark the accepted ids here
  // use.
  const std::string allowed = "AZaz09-.:_";
  // The id is checked first, so a record with a bad id and no time reports the id. An id that is
  // not text counts as missing, an empty one is accepted, and 160 bytes is the longest. The time
  // must be an integer that fits a signed 64-bit value: 9223372036854775807 passes and one more
  // does not, while negative times are fine.
  const std::vector<Case> cases = {
      {{{"occurred_at", 1}}, "missing event_id"},
      {{{"event_id", 7}, {"occurred_at", 1}}, "missing event_id"},
      {{{"event_id", 7}}, "missing event_id"},
      {{{"event_id", std::string(160, 'a')}, {"occurred_at", 1}}, nullptr},
      {{{"event_id", std::string(161, 'a')}, {"occurred_at", 1}}, "invalid event_id"},
      {{{"event_id", "a b"}, {"occurred_at", 1}}, "invalid event_id"},
      {{{"event_id", "a/b"}, {"occurred_at", 1}}, "invalid event_id"},
      {{{"event_id", "caf\xc3\xa9"}, {"occurred_at", 1}}, "invalid event_id"},
      {{{"event_id", allowed}, {"occurred_at", 1}}, nullptr},
      {{{"event_id", ""}, {"occurred_at", 1}}, nullptr},
      {{{"event_id", "bad id"}}, "invalid event_id"},
      {{{"event_id", "a"}, {"occurred_at", -5}}, nullptr},
      {{{"event_id", "a"}, {"occurred_at", 1.5}}, "invalid occurred_at"},
      {{{"event_id", "a"}, {"occurred_at", "1"}}, "invalid occurred_at"},
      {{{"event_id", "a"}}, "invalid occurred_at"},
      {{{"event_id", "a"}, {"occurred_at", 9223372036854775807ull}}, nullptr},
      {{{"event_id", "a"}, {"occurred_at", 9223372036854775808ull}}, "invalid occurred_at"},
  };
  for (const Case& c : cases) {
    // A plain dump throws on invalid UTF-8; with `replace` the trace text can be made for any case
    // added to the table.
    SCOPED_TRACE(c.record.dump(-1, ' ', false, RecordJson::error_handler_t::replace));
    auto result = prepare_record(c.record);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(PrepareRecordTest, BodyIsCompactSortedJsonAndKeepsOtherKeys) {
  auto result =
      prepare_record(RecordJson{{"zeta", {{"b", 1}, {"a", "\xc3\xa9"}}}, {"occurred_at", -5}, {"event_id", "web:1"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->id, "web:1");
  EXPECT_EQ(result->occurred, -5);
  // Keys are sorted at every level whatever order they were given in, there are no spaces, and the
  // non-ASCII letter stays as its two UTF-8 bytes instead of an escape.
  EXPECT_EQ(result->body, "{\"event_id\":\"web:1\",\"occurred_at\":-5,\"zeta\":{\"a\":\"\xc3\xa9\",\"b\":1}}");
}

TEST(PrepareRecordTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xff can never occur in UTF-8, so a strict dump would throw here.
  auto result = prepare_record(RecordJson{{"event_id", "a"}, {"occurred_at", 1}, {"m", "\xff"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(RecordJson::accept(result->body));
}

TEST(NewEventIdTest, IsVersionFourHex) {
  const std::string id = new_event_id();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 digits without dashes. Digit 12 holds the UUID version, and digit 16 the variant, whose top
  // bits 10 leave only 8, 9, a and b.
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
  EXPECT_NE(new_event_id(), id);
}

}  // namespace
}  // namespace tarvelix::logstore
