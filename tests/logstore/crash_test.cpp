// Kills a writing child process at random moments and checks what a crash
// may not do: corrupt the file, lose an answered record or reuse an event_id.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>

#include "logstore/telemetry_store.h"
#include "store_test_support.h"
#include "support/build_paths.h"

// POSIX leaves the declaration of `environ` to the program; posix_spawn needs it to hand the child
// this process's environment.
extern char** environ;

namespace tarvelix::logstore {
namespace {

using test_support::TempFolder;

// What one killed child had reported. `instance` stays empty when its first line never came, which
// the test's length check catches.
struct ChildRun {
  std::string instance;
  std::vector<std::string> stored_ids;
};

// Starts the child, lets it write for `lifetime` after it reported its
// instance, kills it with SIGKILL and returns the complete lines it printed.
ChildRun run_child_and_kill(const std::filesystem::path& folder, std::chrono::milliseconds lifetime) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: stdout becomes the pipe's write end, then the read
  // end is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string child = test_support::build_paths::logstore_crash_child;
  const std::string folder_text = folder.string();
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(folder_text.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");

  std::string output;
  // Returns false on a timeout, an error or end of file. The loops before the kill ignore that and
  // go by the clock; the loop after it ends on it.
  auto read_some = [&](int timeout_ms) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  // The lifetime starts only after the first line, so a slow start does not use it up. After ten
  // seconds without a line the child is killed all the same.
  const auto start_limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < start_limit) read_some(100);
  const auto kill_at = std::chrono::steady_clock::now() + lifetime;
  while (std::chrono::steady_clock::now() < kill_at) read_some(1);
  ::kill(pid, SIGKILL);
  // Waiting reaps the child, so no process is still writing when the test opens the database.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Lines printed before the kill may still be in the pipe. End of file can come only because the
  // parent closed its own write end after the spawn.
  while (read_some(1000)) {
  }
  ::close(out[0]);

  ChildRun run;
  // Without any newline rfind gives npos, npos + 1 wraps to 0, and nothing is parsed.
  std::istringstream lines(output.substr(0, output.rfind('\n') + 1));  // a cut-off last line is not an answer
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("instance ")) run.instance = line.substr(9);
    if (line.starts_with("stored ")) run.stored_ids.push_back(line.substr(7));
  }
  return run;
}

// Every run uses the same folder, so each child opens the store as the previous kill left it.
TEST(CrashTest, KilledWritersLoseNothingAnsweredAndNeverReuseIds) {
  TempFolder folder;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> lifetime_ms(5, 250);
  std::set<std::string> instances;
  std::vector<std::string> answered;

  for (int run = 0; run < 15; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ChildRun child = run_child_and_kill(folder.path(), std::chrono::milliseconds(lifetime_ms(random)));
    ASSERT_EQ(child.instance.size(), 32u) << "the child did not start";
    EXPECT_TRUE(instances.insert(child.instance).second) << "a new opening gets a new source_instance_id";
    // Ids pile up over the runs, so a record answered in run 0 is looked up again after each later
    // kill.
    answered.insert(answered.end(), child.stored_ids.begin(), child.stored_ids.end());

    sqlite::Database db = test_support::open_raw(folder.path());
    // SQLite answers with the single row "ok" when it finds no damage.
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check->step().value_or(false));
    EXPECT_EQ(check->column_text(0), "ok");
    for (const std::string& id : answered) {
      auto row = test_support::read_row(db, id);
      ASSERT_TRUE(row.has_value()) << "answered as stored but missing: " << id;
      EXPECT_EQ(RecordJson::parse(row->body)["event_id"], id);
    }
    // Every row belongs to exactly the opening its id names.
    EXPECT_EQ(test_support::query_count(
                  db,
                  "SELECT count(*) FROM events WHERE "
                  "id<>json_extract(body,'$.event_id') OR "
                  "id<>json_extract(body,'$.source_instance_id')||':'||json_extract(body,'$.source_seq')"),
              0);
  }
  // Without this the test would also pass if every child died before its first answer, with
  // nothing looked up.
  EXPECT_GT(answered.size(), 0u);

  // The store still opens and takes records after all that.
  auto store = open_telemetry_store(folder.path(), "native", RecordJson::object());
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_FALSE(instances.contains((*store)->source_instance_id()));
  std::vector<TelemetryRecord> records = {
      build_record(**store, "info", "test", "test.after", "after", {}, RecordJson::object())};
  EXPECT_TRUE(submit_records_and_wait(**store, std::move(records)).has_value());
}

}  // namespace
}  // namespace tarvelix::logstore
