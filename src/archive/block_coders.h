#pragma once
// Codes blocks on threads of its own, started as blocks wait for one up to
// a limit, and hands each back by its number once coded, in whatever order
// they finish. The caller puts them back in order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/encoder/lzma2_coder.h"

namespace tarvelix::archive {

struct BlockJob {
  std::uint64_t number = 0;
  // The file's block before this one, if any; shared with that block's job.
  std::shared_ptr<const std::string> before;
  std::shared_ptr<const std::string> content;
  bool last = false;  // the last block of its file keeps the end mark
  bool x86 = false;   // a whole x86 program, coded under the x86 filter
};

struct BlockResult {
  std::uint64_t number = 0;
  std::expected<CodedBlock, platform::WindowsError> coded;
};

class BlockCoders {
 public:
  explicit BlockCoders(std::size_t max_threads) : max_threads_(max_threads) {}
  // Drops the queued blocks, stops the running ones at their next piece and
  // joins every thread.
  ~BlockCoders();
  BlockCoders(const BlockCoders&) = delete;
  BlockCoders& operator=(const BlockCoders&) = delete;

  // not_enough_memory when not even one thread can be started.
  std::expected<void, platform::WindowsError> submit(BlockJob job);
  // The blocks coded since the last call; with `wait`, at least one unless
  // none is queued or being coded.
  std::vector<BlockResult> take_coded(bool wait);
  // Blocks submitted and not yet taken back.
  std::size_t outstanding() const;

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable coded_ready_;
  std::deque<BlockJob> queue_;
  std::vector<BlockResult> coded_;
  std::size_t idle_ = 0;
  std::size_t outstanding_ = 0;
  std::atomic<bool> stop_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace tarvelix::archive
