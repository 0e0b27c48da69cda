#pragma once
// Choosing the next upload batch and settling it with the server's
// acknowledgment. Both run on the upload worker's connection of the cycle.

#include <expected>
#include <string>
#include <vector>

#include "logstore/log_record.h"
#include "logstore/store_connection.h"

namespace tarvelix::logstore {

inline constexpr std::size_t kMaxBatchRecords = 200;

// Parsed bodies, recent records (last 10 s) first, then the oldest pending.
using UploadBatch = std::vector<TelemetryRecord>;

// Empty when nothing is pending.
std::expected<UploadBatch, std::string> select_upload_batch(StoreConnection& connection);

// Checks the whole acknowledgment against the sent batch before changing any
// row, then settles the named rows in one transaction. Error texts: "invalid
// acknowledgment", "invalid accepted id", "invalid rejected id", "unknown or
// duplicate acknowledgment", the capacity error or the database's error.
std::expected<void, std::string> apply_upload_acknowledgment(StoreConnection& connection, const UploadBatch& batch,
                                                             const RecordJson& acknowledgment);

}  // namespace tarvelix::logstore
