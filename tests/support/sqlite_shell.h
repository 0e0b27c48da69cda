#pragma once
// Debian's sqlite3 shell as another process on a store file: one statement
// run to its end, or a session fed statement by statement, so that a test
// can hold a transaction open in another process while the host works.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelix::test_support {

struct ShellRun {
  int exit_code = -1;
  std::string output;  // standard output and error
};

bool sqlite3_installed();

// `sqlite3 -cmd ".timeout 10000" [-readonly] <database> <sql>`.
ShellRun run_sqlite3(const std::filesystem::path& database, const std::string& sql, bool read_only = false);

class SqliteSession {
 public:
  // The shell waits up to 10 s for a lock another connection holds.
  explicit SqliteSession(const std::filesystem::path& database);
  ~SqliteSession();  // quits and waits for the shell
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  // Runs `sql` and waits until the shell has done so; false when it did not
  // within `limit`. Everything the shell wrote is in output().
  bool run(const std::string& sql, std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int marks_ = 0;
  std::string output_;
};

}  // namespace tarvelix::test_support
