#include "logstore/sqlite_db.h"

namespace tarvelix::logstore {

bool StoreError::is_busy_or_locked() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }

namespace sqlite {
namespace {

StoreError error_of(sqlite3* db) { return StoreError{sqlite3_errcode(db) & 0xff, sqlite3_errmsg(db)}; }

}  // namespace

StoreResult<Database> Database::open(const std::filesystem::path& path, int flags) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(StoreError{SQLITE_CANTOPEN, "path holds a NUL character"});
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Database db(raw);  // closes a half-opened handle on every path
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return std::unexpected(StoreError{rc & 0xff, sqlite3_errstr(rc)});
    return std::unexpected(error_of(raw));
  }
  sqlite3_extended_result_codes(raw, 0);
  return db;
}

StoreResult<void> Database::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

StoreResult<void> Database::execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

StoreResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return Statement(db_.get(), raw);
}

StoreResult<std::int64_t> Database::query_int64(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StoreError{SQLITE_ERROR, "query returned no rows"});
  return statement->column_int64(0);
}

StoreResult<bool> Database::file_has_moved() {
  int moved = 0;
  const int rc = sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (rc != SQLITE_OK) return std::unexpected(StoreError{rc & 0xff, sqlite3_errstr(rc)});
  return moved != 0;
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

StoreError Database::last_error() const { return error_of(db_.get()); }

Statement& Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (bind_result_ == SQLITE_OK) bind_result_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(statement_.get(), index, value);
  if (bind_result_ == SQLITE_OK) bind_result_ = rc;
  return *this;
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(statement_.get(), index);
  if (bind_result_ == SQLITE_OK) bind_result_ = rc;
  return *this;
}

StoreResult<bool> Statement::step() {
  if (bind_result_ != SQLITE_OK) return std::unexpected(StoreError{bind_result_ & 0xff, sqlite3_errstr(bind_result_)});
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_));
}

StoreResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
  bind_result_ = SQLITE_OK;
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(statement_.get(), index); }

std::string_view Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
  const int size = sqlite3_column_bytes(statement_.get(), index);
  return text == nullptr ? std::string_view{} : std::string_view(text, static_cast<std::size_t>(size));
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(statement_.get(), index) == SQLITE_NULL; }

StoreResult<Transaction> Transaction::begin(Database& db) {
  auto begun = db.execute("BEGIN DEFERRED");
  if (!begun) return std::unexpected(begun.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // Also when COMMIT failed: SQLite may keep the transaction open then.
  if (db_ != nullptr && db_->in_transaction()) (void)db_->execute("ROLLBACK");
}

StoreResult<void> Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  auto committed = db->execute("COMMIT");
  if (!committed && db->in_transaction()) (void)db->execute("ROLLBACK");
  return committed;
}

}  // namespace sqlite
}  // namespace tarvelix::logstore
