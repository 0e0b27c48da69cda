#include "logstore/store_connection.h"

#include <string>

#include "core/private_files.h"
#include "logstore/retention.h"

namespace tarvelix::logstore {
namespace {

// read-write | create | URI file names | no mutex
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr int kBusyTimeoutMillis = 500;

constexpr const char* kSchema =
    "PRAGMA auto_vacuum=INCREMENTAL;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA journal_size_limit=16777216;"
    "PRAGMA wal_autocheckpoint=256;"
    "PRAGMA max_page_count=196608;"
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY,body TEXT NOT NULL,occurred INTEGER NOT NULL,"
    "queued INTEGER NOT NULL,state INTEGER NOT NULL DEFAULT 0,settled INTEGER,reason TEXT);"
    "CREATE INDEX IF NOT EXISTS events_pending ON events(state,queued);"
    "CREATE INDEX IF NOT EXISTS events_retention ON events(settled);";

constexpr const char* kStoreInstallationId = "INSERT OR IGNORE INTO metadata(key,value) VALUES('installation_id',?1)";

constexpr const char* kInsert =
    "INSERT OR IGNORE INTO events(id,body,occurred,queued,state,settled,reason) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";

// Retention before an insert runs only when the store is already large.
StoreResult<RetentionReport> retention_for_size(StoreConnection& connection) {
  auto used = query_used_bytes(connection);
  if (!used) return std::unexpected(used.error());
  const StoreLimits& limits = connection.options().limits;
  if (*used >= limits.used_prune_start_bytes) return enforce_retention(connection);
  auto folder = measure_store_files(connection.folder());
  if (!folder) return std::unexpected(folder.error());
  if (*folder > limits.folder_prune_bytes) return enforce_retention(connection);
  return RetentionReport{};
}

StoreResult<void> insert_one(StoreConnection& connection, sqlite::Statement& insert, const PreparedRecord& record) {
  const std::int64_t queued = connection.now();
  insert.bind(1, record.id).bind(2, record.body).bind(3, record.occurred).bind(4, queued);
  if (record.body.size() > connection.options().limits.upload_record_bytes) {
    insert.bind(5, std::int64_t{2}).bind(6, connection.now()).bind(7, kTooLargeReason);
  } else {
    insert.bind(5, std::int64_t{0}).bind_null(6).bind_null(7);
  }
  auto done = insert.run();
  insert.reset();
  return done;
}

// SQLite gives the -wal and -shm files the database file's mode, so a
// database made 0600 before SQLite opens it keeps all three private; files
// left by an earlier run are narrowed as well. None of them is opened here:
// another connection of this process may hold SQLite's locks on them.
std::expected<void, std::string> make_store_private(const std::filesystem::path& folder) {
  if (auto error = core::create_private_folders(folder)) return std::unexpected(error.message());
  const std::filesystem::path database = folder / kDatabaseFileName;
  if (auto made = core::make_file_private(database, /*create=*/true); !made) return made;
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto made = core::make_file_private(database.string() + suffix, /*create=*/false); !made) return made;
  }
  return {};
}

}  // namespace

std::int64_t StoreConnection::now() const {
  const std::int64_t micros = options_.clock->wall_micros();
  return micros < 0 ? 0 : micros;
}

StoreResult<sqlite::Statement*> StoreConnection::cached_statement(const char* sql) {
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    auto prepared = db_.prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    found = statements_.emplace(sql, std::move(*prepared)).first;
  }
  return &found->second;
}

StoreResult<StoreConnection> open_store_connection(std::filesystem::path folder, StoreOptions options) {
  if (auto made = make_store_private(folder); !made) return std::unexpected(StoreError{0, made.error()});
  auto db = sqlite::Database::open(folder / kDatabaseFileName, kOpenFlags);
  if (!db) return std::unexpected(db.error());
  if (auto set = db->set_busy_timeout(kBusyTimeoutMillis); !set) return std::unexpected(set.error());
  if (auto schema = db->execute(kSchema); !schema) return std::unexpected(schema.error());
  return StoreConnection(std::move(folder), std::move(*db), std::move(options));
}

StoreResult<void> store_installation_id(sqlite::Database& db, const std::string& id) {
  auto statement = db.prepare(kStoreInstallationId);
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, id);
  return statement->run();
}

StoreResult<RetentionReport> insert_records(StoreConnection& connection, std::span<const PreparedRecord> records) {
  auto report = retention_for_size(connection);
  if (!report) return report;
  if (auto capacity = check_store_capacity(connection); !capacity) {
    return std::unexpected(capacity.error());
  }
  sqlite::Database& db = connection.database();
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  auto insert = connection.cached_statement(kInsert);
  if (!insert) return std::unexpected(insert.error());
  for (const PreparedRecord& record : records) {
    if (auto inserted = insert_one(connection, **insert, record); !inserted) {
      return std::unexpected(inserted.error());  // the transaction rolls back
    }
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return report;
}

StoreResult<void> checkpoint_wal(StoreConnection& connection) {
  auto busy = connection.database().query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!busy) return std::unexpected(busy.error());
  if (*busy != 0) return std::unexpected(StoreError{SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY)});
  return {};
}

}  // namespace tarvelix::logstore
