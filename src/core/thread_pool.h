#pragma once
// A pool of named worker threads, at most `most` of them: a job posted while
// no worker is idle gets a new worker while the pool is below its bound, and
// waits in the queue for the next free one once it is full. A worker retires
// after staying idle for `idle_timeout`. Internal to TaskRuntime.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvelix::core {

class ThreadPool {
 public:
  ThreadPool(std::string thread_name, std::size_t most, std::chrono::milliseconds idle_timeout);
  // Lets the queued jobs finish, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `job` on a worker; `on_failure` gets the message of a panic or an
  // escaped exception (also when no worker can be started at all).
  void post(std::function<void()> job, std::function<void(std::string)> on_failure);

  // Whether the calling thread is one of this pool's workers.
  bool is_current() const;

  std::size_t thread_count() const;
  // Workers not running a job (also those just started).
  std::size_t idle_count() const;

 private:
  struct Job {
    std::function<void()> run;
    std::function<void(std::string)> on_failure;
  };
  using Workers = std::list<std::jthread>;

  // Called with the lock held; an error text when the thread cannot start.
  std::optional<std::string> start_worker();
  void work(Workers::iterator self);
  static void run(Job& job);

  const std::string thread_name_;
  const std::size_t most_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  Workers workers_;
  Workers retired_;       // ended workers not yet joined
  std::size_t idle_ = 0;  // workers not running a job
  bool stopping_ = false;
};

}  // namespace tarvelix::core
