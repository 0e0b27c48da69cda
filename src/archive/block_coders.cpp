/*
 * Worker threads share one mutex over a queue of jobs and a list of results: submit queues a job
 * and may start a thread, work codes it with the mutex released, and take_coded carries the
 * results away. outstanding_ counts a job from its submission until its result is taken.
 */
#include "archive/block_coders.h"

#include <new>

#include "core/thread.h"

namespace tarvelix::archive {
namespace {

BlockResult coded(Lzma2Coder& coder, const BlockJob& job, const std::atomic<bool>& stop) {
  try {
    return {job.number,
            coder.code(job.before ? *job.before : std::string_view(), *job.content, job.last, job.x86, stop)};
  } catch (const std::bad_alloc&) {
    return {job.number, std::unexpected(platform::windows_errors::not_enough_memory)};
  }
}

}  // namespace

BlockCoders::~BlockCoders() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker that has just tested its wait condition cannot miss the
    // notification and sleep on.
    stop_ = true;
  }
  work_ready_.notify_all();
  threads_.clear();
}

std::expected<void, platform::WindowsError> BlockCoders::submit(BlockJob job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  ++outstanding_;
  // A notified worker counts as idle until it wakes, so the queue's length is compared: two jobs
  // queued with one idle worker start another thread.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    auto thread = core::spawn_thread({.name = "7z coder"}, [this] { work(); });
    if (thread) {
      threads_.push_back(std::move(*thread));
    } else if (threads_.empty()) {
      return std::unexpected(platform::windows_errors::not_enough_memory);
    }
  }
  work_ready_.notify_one();
  return {};
}

std::vector<BlockResult> BlockCoders::take_coded(bool wait) {
  std::unique_lock lock(mutex_);
  // With nothing outstanding no result could come, so the wait ends and the list is empty.
  if (wait) coded_ready_.wait(lock, [this] { return !coded_.empty() || outstanding_ == 0; });
  std::vector<BlockResult> taken = std::move(coded_);
  coded_.clear();
  outstanding_ -= taken.size();
  return taken;
}

std::size_t BlockCoders::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void BlockCoders::work() {
  Lzma2Coder coder;
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    --idle_;
    if (stop_) return;
    BlockJob job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    BlockResult result = coded(coder, job, stop_);
    job = {};  // the blocks' memory is free while the result waits
    lock.lock();
    coded_.push_back(std::move(result));
    coded_ready_.notify_one();
  }
}

}  // namespace tarvelix::archive
