#pragma once
// One configured SQLite connection to the store file logs.sqlite, the
// insertion of prepared records and the write-ahead-log checkpoint.

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>

#include "logstore/record.h"
#include "logstore/retention_report.h"
#include "logstore/sqlite_db.h"
#include "logstore/store_options.h"

namespace tarvelix::logstore {

inline constexpr const char* kDatabaseFileName = "logs.sqlite";
inline constexpr const char* kTooLargeReason = "record_too_large_kept_locally";

// Used by one thread at a time (opened without SQLite's mutex); may move
// between threads. Dropping it closes the connection.
class StoreConnection {
 public:
  StoreConnection(std::filesystem::path folder, sqlite::Database db, StoreOptions options)
      : folder_(std::move(folder)), db_(std::move(db)), options_(std::move(options)) {}

  const std::filesystem::path& folder() const { return folder_; }
  sqlite::Database& database() { return db_; }
  const StoreOptions& options() const { return options_; }
  // The clock in microseconds since 1970, 0 when it reads before 1970.
  std::int64_t now() const;

  // A statement prepared once per connection, for the statements that run
  // before or in every insert. Reset it after use.
  StoreResult<sqlite::Statement*> cached_statement(const char* sql);

 private:
  std::filesystem::path folder_;
  sqlite::Database db_;  // declared before the cache: statements finalize first
  StoreOptions options_;
  std::unordered_map<const char*, sqlite::Statement> statements_;
};

// Creates the folder, opens or creates logs.sqlite in it and applies the
// pragmas and schema (on every open).
StoreResult<StoreConnection> open_store_connection(std::filesystem::path folder, StoreOptions options = {});

// Keeps `id` as the store's installation_id unless the store has one already.
StoreResult<void> store_installation_id(sqlite::Database& db, const std::string& id);

// Runs the size and capacity checks, then inserts all records in one
// transaction (existing ids are left alone). Returns the report of the
// retention the size check ran (zeros when none ran).
StoreResult<RetentionReport> insert_records(StoreConnection& connection, std::span<const PreparedRecord> records);

// A truncating checkpoint; SQLITE_BUSY when another connection kept it from
// completing.
StoreResult<void> checkpoint_wal(StoreConnection& connection);

}  // namespace tarvelix::logstore
