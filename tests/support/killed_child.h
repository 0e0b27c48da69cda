#pragma once
// Work in a child process that is killed half-way through: what it leaves
// behind is what a test checks.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tarvelix::test_support {

// Ends the calling child at once, as a kill does: no destructor runs.
inline void be_killed() { ::raise(SIGKILL); }

// Forks; the child runs `work`, which calls be_killed() where the child is
// to stop. A child whose work returns exits, and fails the test.
inline void run_in_a_killed_child(const std::function<void()>& work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
}

}  // namespace tarvelix::test_support
