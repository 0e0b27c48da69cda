#pragma once
// A small RAII layer over the SQLite C API: one owned connection and its
// prepared statements. Every value reaches SQL through a bound parameter.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "logstore/store_error.h"

namespace tarvelix::logstore::sqlite {

class Statement;

class Database {
 public:
  // Opens `path` with the given sqlite3_open_v2 flags and the default VFS.
  static StoreResult<Database> open(const std::filesystem::path& path, int flags);

  StoreResult<void> set_busy_timeout(int milliseconds);
  // Runs a batch of statements given as one text (no parameters).
  StoreResult<void> execute(const char* sql);
  StoreResult<Statement> prepare(std::string_view sql);

  // Runs one statement without parameters and reads the first column of its
  // first row; an error when there is no row.
  StoreResult<std::int64_t> query_int64(std::string_view sql);

  // Whether the database file this connection has open was removed, renamed
  // or moved since it was opened: its path names another file now, or none.
  StoreResult<bool> file_has_moved();

  std::int64_t changes() const;
  bool in_transaction() const;
  StoreError last_error() const;  // sqlite3_errmsg with the primary result code

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);

  // true: a row is ready; false: the statement has run to completion.
  StoreResult<bool> step();
  // Steps until completion, ignoring rows.
  StoreResult<void> run();
  // Ready to run again with new bindings.
  void reset();

  std::int64_t column_int64(int index) const;
  std::string_view column_text(int index) const;
  bool column_is_null(int index) const;

 private:
  friend class Database;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  int bind_result_ = SQLITE_OK;  // first failed bind, reported by step()
};

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static StoreResult<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // On failure the transaction has been rolled back.
  StoreResult<void> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace tarvelix::logstore::sqlite
