#pragma once
// Removal of rows by age and size, the hard folder limit, and the return of
// free pages to the file system.

#include <cstdint>
#include <filesystem>

#include "logstore/retention_report.h"
#include "logstore/store_connection.h"

namespace tarvelix::logstore {

class TelemetryStore;

inline constexpr const char* kCapacityReachedError = "log capacity reached while checkpoint is busy";

// The closed set of row conditions a chunked delete may use.
enum class RetentionCondition {
  settled_before,         // state<>0 AND settled < cutoff
  queued_pending_before,  // state=0 AND queued < cutoff
};

// One pass: age rules, then size pruning when the store is large.
StoreResult<RetentionReport> enforce_retention(StoreConnection& connection);

// Logs one record per non-zero count; nothing for a report of zeros.
void report_retention(TelemetryStore& store, const RetentionReport& report);

// Folder over the hard limit even after a complete checkpoint: an error.
StoreResult<void> check_store_capacity(StoreConnection& connection);

StoreResult<void> reclaim_free_pages(StoreConnection& connection);

// (page_count - freelist_count) * page_size.
StoreResult<std::uint64_t> query_used_bytes(StoreConnection& connection);

// Sum of the sizes of the entries directly inside `folder`.
StoreResult<std::uint64_t> measure_store_files(const std::filesystem::path& folder);

// Deletes matching rows 200 at a time; returns how many went.
StoreResult<std::uint64_t> delete_events_in_chunks(StoreConnection& connection, RetentionCondition condition,
                                                   std::int64_t cutoff);

}  // namespace tarvelix::logstore
