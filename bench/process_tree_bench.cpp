// Finding and ending a tree of 200 sleeping children: the tree commands'
// snapshot walk and termination (each process opened by pidfd, ended and
// waited for) against the nearest ready-made road, `ps -e -o pid=,ppid=,comm=`
// parsed for the same tree and `kill -KILL` of the same pids, both run as
// children through Processes::run in the same run. A fresh tree is made
// outside the timed part of every iteration.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "native_system/process_termination.h"
#include "platform/linux/linux_processes.h"
#include "platform/processes.h"

namespace {

using tarvelix::platform::make_linux_processes;
using tarvelix::platform::RunRequest;

constexpr int kChildren = 200;

// A root process with kChildren children, all waiting for a signal in the
// root's own process group. Returns the root's pid once every child exists.
pid_t start_tree() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t root = fork();
  if (root == 0) {
    setpgid(0, 0);
    close(ready[0]);
    for (int i = 0; i < kChildren; ++i) {
      if (fork() == 0) {
        close(ready[1]);
        for (;;) pause();
      }
    }
    const char done = 1;
    (void)!write(ready[1], &done, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 0;
  (void)!read(ready[0], &done, 1);
  close(ready[0]);
  return done == 1 ? root : -1;
}

// Ends whatever is left of the tree (its process group), then collects the root.
void reap(pid_t root) {
  kill(-root, SIGKILL);
  waitpid(root, nullptr, 0);
}

std::vector<std::uint32_t> tree_in_ps_listing(std::string_view listing, std::uint32_t root) {
  std::multimap<std::uint32_t, std::uint32_t> children;
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    std::uint32_t pid = 0, parent = 0;
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    auto [after_pid, pid_error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (pid_error != std::errc{}) continue;
    std::string_view rest(after_pid, line.data() + line.size() - after_pid);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (std::from_chars(rest.data(), rest.data() + rest.size(), parent).ec != std::errc{}) continue;
    children.emplace(parent, pid);
  }
  std::vector<std::uint32_t> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    const auto [first, last] = children.equal_range(tree[next]);
    for (auto child = first; child != last; ++child) tree.push_back(child->second);
  }
  return tree;
}

// Finding the tree only, one tree for the whole run.
void BM_ListTree(benchmark::State& state) {
  const auto processes = make_linux_processes();
  const pid_t root = start_tree();
  for (auto _ : state) {
    const auto snapshot = processes->snapshot();
    if (!snapshot) state.SkipWithError("snapshot failed");
    const auto tree = tarvelix::native_system::collect_process_tree(*snapshot, static_cast<std::uint32_t>(root));
    if (tree.size() != kChildren + 1) state.SkipWithError("the tree is incomplete");
  }
  reap(root);
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsListTree(benchmark::State& state) {
  const auto processes = make_linux_processes();
  const pid_t root = start_tree();
  for (auto _ : state) {
    const auto listing = processes->run({.program = "/usr/bin/ps", .arguments = {"-e", "-o", "pid=,ppid=,comm="}});
    if (!listing || listing->exit_code != 0) state.SkipWithError("ps failed");
    const auto tree = tree_in_ps_listing(listing ? listing->stdout_text : "", static_cast<std::uint32_t>(root));
    if (tree.size() != kChildren + 1) state.SkipWithError("the tree is incomplete");
  }
  reap(root);
}
BENCHMARK(BM_PsListTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times `end_tree(root)` on a fresh tree per iteration; it answers an error
// text, empty when the whole tree was ended.
template <class EndTree>
void each_on_a_fresh_tree(benchmark::State& state, EndTree end_tree) {
  for (auto _ : state) {
    state.PauseTiming();
    const pid_t root = start_tree();
    if (root < 0) state.SkipWithError("the tree did not start");
    state.ResumeTiming();
    const std::string error = end_tree(static_cast<std::uint32_t>(root));
    state.PauseTiming();
    if (!error.empty()) state.SkipWithError(error.c_str());
    reap(root);
    state.ResumeTiming();
  }
}

void BM_KillTree(benchmark::State& state) {
  const auto processes = make_linux_processes();
  each_on_a_fresh_tree(state, [&](std::uint32_t root) {
    const auto output = tarvelix::native_system::kill_process_tree_by_pid(*processes, root);
    return output.code == 0 ? std::string() : output.stderr_text;
  });
}
BENCHMARK(BM_KillTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsAndKill(benchmark::State& state) {
  const auto processes = make_linux_processes();
  each_on_a_fresh_tree(state, [&](std::uint32_t root) {
    const auto listing = processes->run({.program = "/usr/bin/ps", .arguments = {"-e", "-o", "pid=,ppid=,comm="}});
    if (!listing || listing->exit_code != 0) return std::string("ps failed");
    RunRequest kill{.program = "/usr/bin/kill", .arguments = {"-KILL"}};
    for (const auto pid : tree_in_ps_listing(listing->stdout_text, root)) kill.arguments.push_back(std::to_string(pid));
    const auto killed = processes->run(kill);
    if (!killed || killed->exit_code != 0 || kill.arguments.size() != kChildren + 2) return std::string("kill failed");
    return std::string();
  });
}
BENCHMARK(BM_PsAndKill)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
