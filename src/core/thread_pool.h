#pragma once
// A pool of named worker threads that never lets a job wait for a busy one:
// a job posted while no worker is idle gets a new worker. Workers above the
// minimum retire after staying idle for a while. Internal to TaskRuntime.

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
  ThreadPool(std::string thread_name, std::size_t min_threads, std::chrono::milliseconds idle_timeout);
  // Lets the queued jobs finish, then joins every worker.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `job` on a worker; `on_failure` gets the message of a panic or an
  // escaped exception (also when no worker can be started at all).
  void post(std::function<void()> job, std::function<void(std::string)> on_failure);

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
  void join_retired();

  const std::string thread_name_;
  const std::size_t min_threads_;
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
