#pragma once
// A one-shot reply from the writer thread to a caller that waits. Sending
// never blocks; a sender dropped without a reply closes the channel.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarvelix::logstore {

using WriteResult = std::expected<void, std::string>;

inline constexpr const char* kReplyTimedOutError = "timed out waiting on channel";
inline constexpr const char* kReplyClosedError = "channel is empty and sending half is closed";

namespace detail {
struct ReplyState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<WriteResult> reply;
  bool sender_gone = false;
};
}  // namespace detail

class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender() { close(); }

  // A caller that stopped waiting simply never reads it.
  void send(WriteResult result);

 private:
  friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
  explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  void close() noexcept;
  std::shared_ptr<detail::ReplyState> state_;
};

class ReplyReceiver {
 public:
  // The reply; kReplyTimedOutError after `limit`; kReplyClosedError when the
  // sender was dropped unanswered.
  WriteResult wait(std::chrono::milliseconds limit);

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

}  // namespace tarvelix::logstore
