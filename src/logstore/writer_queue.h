#pragma once
// The writer queue: many senders, one receiver, bounded, and a send that
// never waits. The receiver sees the queue closed once every sender is gone
// and it is empty; senders see it closed once the receiver is gone.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "logstore/record.h"
#include "logstore/reply_channel.h"

namespace tarvelix::logstore {

struct WriteMessage {
  std::vector<PreparedRecord> records;
  std::uint64_t bytes = 0;  // reserved in pending_bytes
  std::optional<ReplySender> reply;
};

struct FlushMessage {
  ReplySender reply;
};

// Asks the writer whether the store file it writes to is still the one the
// store's path names, and to open the store there again if not.
struct FileCheckMessage {};

using WriterMessage = std::variant<WriteMessage, FlushMessage, FileCheckMessage>;

enum class SendOutcome { sent, full, closed };

class WriterQueue {
 public:
  explicit WriterQueue(std::size_t capacity) : capacity_(capacity) {}

  // On `full` or `closed` the message is handed back untouched.
  SendOutcome try_send(WriterMessage& message);
  // Waits for a message; nullopt when closed and empty.
  std::optional<WriterMessage> receive();
  std::optional<WriterMessage> try_receive();

  void close_sending();
  // Drops what is still queued, so waiting callers learn that no reply comes.
  void close_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<WriterMessage> messages_;
  std::size_t capacity_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

// RAII ends of one queue.
class WriterQueueSender {
 public:
  explicit WriterQueueSender(std::shared_ptr<WriterQueue> queue) : queue_(std::move(queue)) {}
  ~WriterQueueSender() { queue_->close_sending(); }
  SendOutcome try_send(WriterMessage& message) { return queue_->try_send(message); }

 private:
  std::shared_ptr<WriterQueue> queue_;
};

class WriterQueueReceiver {
 public:
  explicit WriterQueueReceiver(std::shared_ptr<WriterQueue> queue) : queue_(std::move(queue)) {}
  WriterQueueReceiver(WriterQueueReceiver&&) noexcept = default;
  ~WriterQueueReceiver() {
    if (queue_) queue_->close_receiving();
  }
  std::optional<WriterMessage> receive() { return queue_->receive(); }
  std::optional<WriterMessage> try_receive() { return queue_->try_receive(); }

 private:
  std::shared_ptr<WriterQueue> queue_;
};

}  // namespace tarvelix::logstore
