/*
 * Picks pending events for an upload and later settles them by the server's answer. Selection runs
 * two passes over rows in state 0, both filling one builder, so the second pass continues with the
 * first one's count, size and ids. It changes no row, so events that are never acknowledged can be
 * selected again. An acknowledgment is validated in full first, then moves the named rows to state
 * 1 or 2 in one transaction.
 */
#include "logstore/upload_batch.h"

#include <optional>
#include <unordered_set>

#include "core/json.h"
#include "logstore/retention.h"

namespace tarvelix::logstore {
namespace {

constexpr std::int64_t kRecentWindowMicros = 10'000'000;
constexpr std::uint64_t kBatchEnvelopeBytes = 16;
// Both passes add to one estimate, so this lower limit leaves at least 8,388,608 - 6,291,456 =
// 2,097,152 bytes for the oldest pass, however many recent events there are.
constexpr std::uint64_t kRecentPassBudget = 6'291'456;
constexpr std::uint64_t kOldestPassBudget = 8'388'608;

// At most 160 of the 200 places in a batch go to recent events, which leaves 40 or more for the
// oldest.
constexpr const char* kSelectRecent =
    "SELECT id,body FROM events WHERE state=0 AND queued>=?1 ORDER BY queued,id LIMIT 160";
// This pass can meet the up to 160 rows already taken; 360 - 160 still leaves 200 others, enough
// for a full batch.
constexpr const char* kSelectOldest =
    "SELECT id,body FROM events WHERE state=0 AND queued>=?1 ORDER BY queued,id LIMIT 360";
// The state=0 condition lets a row that is already settled keep its first result.
constexpr const char* kSettle = "UPDATE events SET state=?2,settled=?3,reason=?4 WHERE id=?1 AND state=0";

constexpr const char* kInvalidAcknowledgment = "invalid acknowledgment";
constexpr const char* kInvalidAcceptedId = "invalid accepted id";
constexpr const char* kInvalidRejectedId = "invalid rejected id";
constexpr const char* kUnknownOrDuplicate = "unknown or duplicate acknowledgment";

// Shared by both passes. The estimate grows by each body's size plus one: bodies of 100 and 200
// bytes give 16 + 101 + 201 = 318.
struct BatchBuilder {
  UploadBatch records;
  std::unordered_set<std::string> taken;
  std::uint64_t estimate = kBatchEnvelopeBytes;
};

// Adds rows in the statement's order until the record count or the pass's
// budget is reached. A body that is not JSON stays pending and is passed over.
std::expected<void, std::string> run_pass(sqlite::Database& db, const char* sql, std::int64_t cutoff,
                                          std::uint64_t budget, BatchBuilder& builder) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error().message);
  statement->bind(1, cutoff);
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return {};
    std::string id(statement->column_text(0));
    if (builder.taken.contains(id)) continue;
    if (builder.records.size() >= kMaxBatchRecords) return {};
    const std::string_view body = statement->column_text(1);
    // A body that does not fit ends the pass instead of being skipped, so no smaller, later row
    // overtakes it. Reaching the budget exactly is allowed: 6,291,000 + 455 + 1 still fits the
    // recent pass.
    if (builder.estimate + body.size() + 1 > budget) return {};
    auto parsed = core::read_json_as<RecordJson>(body);
    if (!parsed) continue;
    builder.taken.insert(std::move(id));
    builder.records.push_back(*std::move(parsed));
    builder.estimate += body.size() + 1;
  }
}

struct Settlement {
  std::string id;
  std::int64_t state;
  std::string reason;
};

// Every check runs before any row changes.
std::expected<std::vector<Settlement>, std::string> validate_acknowledgment(const UploadBatch& batch,
                                                                            const RecordJson& acknowledgment) {
  if (!acknowledgment.is_object()) return std::unexpected(kInvalidAcknowledgment);
  auto accepted = acknowledgment.find("accepted_event_ids");
  auto rejected = acknowledgment.find("rejected_events");
  if (accepted == acknowledgment.end() || !accepted->is_array() || rejected == acknowledgment.end() ||
      !rejected->is_array()) {
    return std::unexpected(kInvalidAcknowledgment);
  }
  std::unordered_set<std::string> sent;
  for (const RecordJson& record : batch) {
    if (!record.is_object()) continue;
    auto id = record.find("event_id");
    if (id != record.end() && id->is_string()) sent.insert(id->get<std::string>());
  }
  std::unordered_set<std::string> acknowledged;
  std::vector<Settlement> settlements;
  // True once per sent id, across both lists. An id that is accepted and also rejected fails on
  // its second insert, which refuses the whole acknowledgment.
  auto claim = [&](const std::string& id) { return sent.contains(id) && acknowledged.insert(id).second; };
  for (const RecordJson& entry : *accepted) {
    if (!entry.is_string()) return std::unexpected(kInvalidAcceptedId);
    const std::string& id = entry.get_ref<const std::string&>();
    if (!claim(id)) return std::unexpected(kUnknownOrDuplicate);
    settlements.push_back({id, 1, ""});
  }
  for (const RecordJson& entry : *rejected) {
    if (!entry.is_object()) return std::unexpected(kInvalidRejectedId);
    auto id = entry.find("event_id");
    if (id == entry.end() || !id->is_string()) return std::unexpected(kInvalidRejectedId);
    if (!claim(id->get<std::string>())) return std::unexpected(kUnknownOrDuplicate);
    auto code = entry.find("code");
    // A missing or non-string code does not invalidate the entry; the reason becomes "rejected".
    settlements.push_back(
        {id->get<std::string>(), 2, code != entry.end() && code->is_string() ? code->get<std::string>() : "rejected"});
  }
  return settlements;
}

}  // namespace

std::expected<UploadBatch, std::string> select_upload_batch(StoreConnection& connection) {
  BatchBuilder builder;
  sqlite::Database& db = connection.database();
  // At a clock of 25,000,000 the cutoff is 15,000,000, and an event queued exactly then still
  // counts as recent.
  const std::int64_t cutoff = connection.now() - kRecentWindowMicros;
  if (auto recent = run_pass(db, kSelectRecent, cutoff, kRecentPassBudget, builder); !recent) {
    return std::unexpected(recent.error());
  }
  if (auto oldest = run_pass(db, kSelectOldest, 0, kOldestPassBudget, builder); !oldest) {
    return std::unexpected(oldest.error());
  }
  // The explicit move is needed: a member of a local object would otherwise be copied on return.
  return std::move(builder.records);
}

std::expected<void, std::string> apply_upload_acknowledgment(StoreConnection& connection, const UploadBatch& batch,
                                                             const RecordJson& acknowledgment) {
  auto settlements = validate_acknowledgment(batch, acknowledgment);
  if (!settlements) return std::unexpected(settlements.error());
  if (auto capacity = check_store_capacity(connection); !capacity) {
    return std::unexpected(capacity.error().message);
  }
  sqlite::Database& db = connection.database();
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error().message);
  auto update = db.prepare(kSettle);
  if (!update) return std::unexpected(update.error().message);
  for (const Settlement& settlement : *settlements) {
    update->bind(1, settlement.id).bind(2, settlement.state).bind(3, connection.now()).bind(4, settlement.reason);
    auto done = update->run();
    // Reset before the result is examined, because SQLite refuses new bindings on a statement that
    // has been stepped and not reset.
    update->reset();
    if (!done) return std::unexpected(done.error().message);  // the transaction rolls back
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error().message);
  return {};
}

}  // namespace tarvelix::logstore
