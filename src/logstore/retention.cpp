#include "logstore/retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <limits>
#include <string>
#include <system_error>

#include "logstore/telemetry_store.h"

namespace tarvelix::logstore {
namespace {

constexpr std::int64_t kRowsPerDelete = 200;

constexpr const char* kUsedBytes =
    "SELECT (page_count-freelist_count)*page_size FROM "
    "pragma_page_count(),pragma_freelist_count(),pragma_page_size()";

constexpr const char* kDeleteOldestPending =
    "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE state=0 ORDER BY queued LIMIT 200)";

// The only texts a chunked delete is ever built from.
const char* condition_sql(RetentionCondition condition) {
  switch (condition) {
    case RetentionCondition::settled_before:
      return "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE state<>0 AND settled<?1 LIMIT 200)";
    case RetentionCondition::queued_pending_before:
      return "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE state=0 AND queued<?1 LIMIT 200)";
  }
  return nullptr;
}

StoreResult<std::uint64_t> freelist_count(StoreConnection& connection) {
  auto count = connection.database().query_int64("PRAGMA freelist_count");
  if (!count) return std::unexpected(count.error());
  return static_cast<std::uint64_t>(*count);
}

// Deletes one chunk after the capacity check; returns the rows deleted.
StoreResult<std::uint64_t> delete_chunk(StoreConnection& connection, const char* sql,
                                        std::optional<std::int64_t> cutoff) {
  if (auto capacity = check_store_capacity(connection); !capacity) {
    return std::unexpected(capacity.error());
  }
  sqlite::Database& db = connection.database();
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (cutoff) statement->bind(1, *cutoff);
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  return static_cast<std::uint64_t>(db.changes());
}

// Deletes pending rows oldest first while the store stays over its limits.
StoreResult<std::uint64_t> prune_pending_for_size(StoreConnection& connection) {
  const StoreLimits& limits = connection.options().limits;
  std::uint64_t deleted = 0;
  for (;;) {
    auto used = query_used_bytes(connection);
    if (!used) return std::unexpected(used.error());
    if (*used <= limits.used_prune_continue_bytes) {
      auto folder = measure_store_files(connection.folder());
      if (!folder) return std::unexpected(folder.error());
      if (*folder <= limits.folder_prune_bytes) return deleted;
    }
    // delete_chunk runs the capacity check first.
    auto chunk = delete_chunk(connection, kDeleteOldestPending, std::nullopt);
    if (!chunk) return chunk;
    if (auto reclaimed = reclaim_free_pages(connection); !reclaimed) {
      return std::unexpected(reclaimed.error());
    }
    deleted += *chunk;
    if (*chunk == 0) return deleted;
  }
}

StoreResult<bool> under_size_pressure(StoreConnection& connection) {
  const StoreLimits& limits = connection.options().limits;
  auto used = query_used_bytes(connection);
  if (!used) return std::unexpected(used.error());
  if (*used >= limits.used_prune_start_bytes) return true;
  auto folder = measure_store_files(connection.folder());
  if (!folder) return std::unexpected(folder.error());
  return *folder > limits.folder_prune_bytes;
}

void report_count(TelemetryStore& store, std::uint64_t count, const char* reason, std::string_view level) {
  if (count == 0) return;
  log_record(store, level, "telemetry", "telemetry.retention.finished", "Local log records were removed",
             core::LogContext{}, RecordJson{{"reason", reason}, {"count", count}});
}

}  // namespace

StoreResult<std::uint64_t> measure_store_files(const std::filesystem::path& folder) {
  // Runs before every insert: readdir and fstatat, without building paths.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return std::unexpected(StoreError{0, std::generic_category().message(errno)});
  std::uint64_t total = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    // The entry itself, as listed: links are not followed.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_size > 0) {
      total += static_cast<std::uint64_t>(info.st_size);
    }
  }
  return total;
}

StoreResult<std::uint64_t> query_used_bytes(StoreConnection& connection) {
  auto statement = connection.cached_statement(kUsedBytes);
  if (!statement) return std::unexpected(statement.error());
  auto row = (*statement)->step();
  const std::int64_t used = row && *row ? (*statement)->column_int64(0) : -1;
  (*statement)->reset();
  if (!row) return std::unexpected(row.error());
  if (used < 0) return std::unexpected(StoreError{SQLITE_ERROR, "no used bytes"});
  return static_cast<std::uint64_t>(used);
}

StoreResult<void> check_store_capacity(StoreConnection& connection) {
  const std::uint64_t limit = connection.options().limits.folder_hard_limit_bytes;
  auto before = measure_store_files(connection.folder());
  if (!before) return std::unexpected(before.error());
  if (*before <= limit) return {};
  if (auto checkpoint = checkpoint_wal(connection); !checkpoint) return checkpoint;
  auto after = measure_store_files(connection.folder());
  if (!after) return std::unexpected(after.error());
  if (*after <= limit) return {};
  return std::unexpected(StoreError{0, kCapacityReachedError});
}

StoreResult<std::uint64_t> delete_events_in_chunks(StoreConnection& connection, RetentionCondition condition,
                                                   std::int64_t cutoff) {
  std::uint64_t total = 0;
  for (;;) {
    auto chunk = delete_chunk(connection, condition_sql(condition), cutoff);
    if (!chunk) return chunk;
    total += *chunk;
    if (*chunk < static_cast<std::uint64_t>(kRowsPerDelete)) return total;
  }
}

StoreResult<void> reclaim_free_pages(StoreConnection& connection) {
  for (;;) {
    if (auto capacity = check_store_capacity(connection); !capacity) return capacity;
    auto before = freelist_count(connection);
    if (!before) return std::unexpected(before.error());
    if (auto vacuum = connection.database().execute("PRAGMA incremental_vacuum(4096);"); !vacuum) {
      return vacuum;
    }
    if (auto checkpoint = checkpoint_wal(connection); !checkpoint) return checkpoint;
    auto after = freelist_count(connection);
    if (!after) return std::unexpected(after.error());
    auto folder = measure_store_files(connection.folder());
    if (!folder) return std::unexpected(folder.error());
    const bool keep_going = *folder > connection.options().limits.folder_prune_bytes && *after != 0 && *after < *before;
    if (!keep_going) return {};
  }
}

StoreResult<RetentionReport> enforce_retention(StoreConnection& connection) {
  const std::int64_t now = connection.now();
  RetentionReport report;
  auto processed = delete_events_in_chunks(connection, RetentionCondition::settled_before, now - kSettledMaxAgeMicros);
  if (!processed) return std::unexpected(processed.error());
  report.processed_expired = *processed;
  auto pending =
      delete_events_in_chunks(connection, RetentionCondition::queued_pending_before, now - kPendingMaxAgeMicros);
  if (!pending) return std::unexpected(pending.error());
  report.pending_expired = *pending;

  auto pressure = under_size_pressure(connection);
  if (!pressure) return std::unexpected(pressure.error());
  if (!*pressure) {
    if (auto reclaimed = reclaim_free_pages(connection); !reclaimed) {
      return std::unexpected(reclaimed.error());
    }
    return report;
  }
  auto settled =
      delete_events_in_chunks(connection, RetentionCondition::settled_before, std::numeric_limits<std::int64_t>::max());
  if (!settled) return std::unexpected(settled.error());
  report.processed_capacity = *settled;
  if (auto reclaimed = reclaim_free_pages(connection); !reclaimed) {
    return std::unexpected(reclaimed.error());
  }
  auto pruned = prune_pending_for_size(connection);
  if (!pruned) return std::unexpected(pruned.error());
  report.pending_capacity = *pruned;
  if (auto reclaimed = reclaim_free_pages(connection); !reclaimed) {
    return std::unexpected(reclaimed.error());
  }
  return report;
}

void report_retention(TelemetryStore& store, const RetentionReport& report) {
  report_count(store, report.processed_expired, "processed_expired", kLevelInfo);
  report_count(store, report.pending_expired, "pending_expired", kLevelWarn);
  report_count(store, report.processed_capacity, "processed_capacity", kLevelInfo);
  report_count(store, report.pending_capacity, "pending_capacity", kLevelWarn);
}

}  // namespace tarvelix::logstore
