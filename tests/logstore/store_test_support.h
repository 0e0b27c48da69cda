#pragma once
// Shared helpers of the log store tests: a temporary store folder, a clock
// the test sets, direct SQL access to the store file and records of an exact
// body size.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "logstore/record.h"
#include "logstore/sqlite_db.h"
#include "logstore/store_connection.h"
#include "logstore/store_options.h"
#include "platform/testing/manual_clock.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace tarvelix::test_support {

// A manual clock whose wall time the test sets in microseconds since 1970.
class TestClock {
 public:
  explicit TestClock(std::int64_t start) { set(start); }
  std::shared_ptr<platform::Clock> clock() const { return clock_; }
  void set(std::int64_t micros) { clock_->set_wall(platform::WallTime(std::chrono::microseconds(micros))); }
  void advance(std::int64_t micros) { clock_->advance(std::chrono::microseconds(micros)); }
  std::int64_t now() const { return clock_->wall_micros(); }
  // True once `count` threads sleep or wait on this clock (within ten real seconds).
  bool await_sleepers(std::size_t count) const { return clock_->await_waiters(count); }

 private:
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

inline constexpr std::int64_t kDayMicros = 86'400'000'000;
inline constexpr std::int64_t kJan2024Micros = 1'704'067'200'000'000;

// A record object with the given id whose body is exactly `body_bytes` long
// (at least about 40 bytes).
inline logstore::TelemetryRecord record_of_size(const std::string& id, std::size_t body_bytes,
                                                std::int64_t occurred = 1) {
  logstore::TelemetryRecord record{{"event_id", id}, {"occurred_at", occurred}, {"pad", ""}};
  const std::size_t overhead = logstore::record_json_text(record).size();
  record["pad"] = std::string(body_bytes - overhead, 'x');
  return record;
}

inline logstore::TelemetryRecord small_record(const std::string& id, std::int64_t occurred = 1) {
  return logstore::TelemetryRecord{{"event_id", id}, {"occurred_at", occurred}};
}

inline logstore::PreparedRecord prepared(logstore::TelemetryRecord record) {
  auto result = logstore::prepare_record(std::move(record));
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(logstore::PreparedRecord{});
}

inline logstore::StoreConnection open_connection(const std::filesystem::path& folder,
                                                 logstore::StoreOptions options = {}) {
  auto connection = logstore::open_store_connection(folder, std::move(options));
  if (!connection) throw std::runtime_error("open_store_connection: " + connection.error().message);
  return std::move(*connection);
}

// A second, plain connection to the store file for looking at rows and
// holding locks.
inline logstore::sqlite::Database open_raw(const std::filesystem::path& folder) {
  auto db = logstore::sqlite::Database::open(folder / logstore::kDatabaseFileName, SQLITE_OPEN_READWRITE);
  if (!db) throw std::runtime_error("open: " + db.error().message);
  (void)db->set_busy_timeout(5000);
  return std::move(*db);
}

inline std::int64_t query_count(logstore::sqlite::Database& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  if (!value) throw std::runtime_error(sql + ": " + value.error().message);
  return *value;
}

struct StoredRow {
  std::string id;
  std::string body;
  std::int64_t occurred = 0;
  std::int64_t queued = 0;
  std::int64_t state = 0;
  std::optional<std::int64_t> settled;
  std::optional<std::string> reason;
};

inline std::optional<StoredRow> read_row(logstore::sqlite::Database& db, const std::string& id) {
  auto statement = db.prepare("SELECT id,body,occurred,queued,state,settled,reason FROM events WHERE id=?1");
  if (!statement) throw std::runtime_error(statement.error().message);
  statement->bind(1, id);
  auto row = statement->step();
  if (!row) throw std::runtime_error(row.error().message);
  if (!*row) return std::nullopt;
  StoredRow stored{std::string(statement->column_text(0)),
                   std::string(statement->column_text(1)),
                   statement->column_int64(2),
                   statement->column_int64(3),
                   statement->column_int64(4),
                   std::nullopt,
                   std::nullopt};
  if (!statement->column_is_null(5)) stored.settled = statement->column_int64(5);
  if (!statement->column_is_null(6)) stored.reason = std::string(statement->column_text(6));
  return stored;
}

// The permission bits of `path` itself (a link is not followed).
inline mode_t file_mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

inline std::vector<std::string> ids_where(logstore::sqlite::Database& db, const std::string& condition) {
  auto statement = db.prepare("SELECT id FROM events WHERE " + condition + " ORDER BY queued,id");
  if (!statement) throw std::runtime_error(statement.error().message);
  std::vector<std::string> ids;
  while (statement->step().value_or(false)) ids.emplace_back(statement->column_text(0));
  return ids;
}

}  // namespace tarvelix::test_support
