#include "core/thread_pool.h"

#include "core/panic.h"
#include "core/thread.h"

namespace tarvelix::core {
namespace {

// The pool whose worker the calling thread is, if any.
thread_local const ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(std::string thread_name, std::size_t most, std::chrono::milliseconds idle_timeout)
    : thread_name_(std::move(thread_name)), most_(most), idle_timeout_(idle_timeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Jobs still running may post more jobs (and start workers): repeat until
  // every worker has been joined.
  while (!workers_.empty() || !retired_.empty()) {
    Workers ending;
    ending.splice(ending.end(), workers_);
    ending.splice(ending.end(), retired_);
    lock.unlock();
    ending.clear();
    lock.lock();
  }
}

void ThreadPool::post(std::function<void()> job, std::function<void(std::string)> on_failure) {
  Workers ended;  // joined after the lock is released
  std::optional<Job> refused;
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    ended.splice(ended.end(), retired_);
    queue_.push_back({std::move(job), std::move(on_failure)});
    if (queue_.size() > idle_ && workers_.size() < most_) {
      auto error = start_worker();
      // With no worker at all, nothing would ever run the job.
      if (error && workers_.empty()) {
        refused = std::move(queue_.back());
        queue_.pop_back();
        reason = "failed to spawn thread: " + *error;
      }
    }
  }
  if (refused) {
    refused->on_failure(std::move(reason));
    return;
  }
  wake_.notify_one();
}

bool ThreadPool::is_current() const { return current_pool == this; }

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

std::size_t ThreadPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

std::optional<std::string> ThreadPool::start_worker() {
  auto self = workers_.emplace(workers_.end());
  auto thread = spawn_thread({.name = thread_name_}, [this, self] { work(self); });
  if (!thread) {
    workers_.erase(self);
    return std::move(thread.error());
  }
  // The new worker waits for the lock held here, so it never sees an empty slot.
  *self = std::move(*thread);
  ++idle_;  // ready for a job from the start
  return std::nullopt;
}

void ThreadPool::run(Job& job) {
  if (auto failure = catch_panic(job.run)) {
    catch_panic([&] { job.on_failure(std::move(*failure)); });
  }
}

void ThreadPool::work(Workers::iterator self) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      if (!woken) {
        // The next post (or the destructor) joins this thread.
        retired_.splice(retired_.end(), workers_, self);
        break;
      }
      continue;
    }
    {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      run(job);
    }
    lock.lock();
    ++idle_;
  }
  --idle_;
}

}  // namespace tarvelix::core
