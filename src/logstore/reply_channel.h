#pragma once
// A one-shot reply from the writer thread to a caller that waits. Sending
// never blocks; a sender dropped without a reply closes the channel.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "platform/channel.h"

namespace tarvelix::logstore {

using WriteResult = std::expected<void, std::string>;

inline constexpr const char* kReplyTimedOutError = "timed out waiting on channel";
inline constexpr const char* kReplyClosedError = "channel is empty and sending half is closed";

class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender() { close(); }

  // The first reply counts; a caller that stopped waiting simply never
  // reads it.
  void send(WriteResult result);

 private:
  friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
  explicit ReplySender(std::shared_ptr<platform::Channel<WriteResult>> channel) : channel_(std::move(channel)) {}
  void close() noexcept;
  std::shared_ptr<platform::Channel<WriteResult>> channel_;
  bool sent_ = false;
};

class ReplyReceiver {
 public:
  // The reply; kReplyTimedOutError once `clock` has moved `limit` on;
  // kReplyClosedError when the sender was dropped unanswered.
  WriteResult wait(platform::Clock& clock, std::chrono::milliseconds limit);

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
  explicit ReplyReceiver(std::shared_ptr<platform::Channel<WriteResult>> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<platform::Channel<WriteResult>> channel_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

}  // namespace tarvelix::logstore
