#include "logstore/reply_channel.h"

namespace tarvelix::logstore {

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
    sent_ = other.sent_;
  }
  return *this;
}

void ReplySender::close() noexcept {
  if (!channel_) return;  // moved from
  channel_->close();
  channel_.reset();
}

void ReplySender::send(WriteResult result) {
  if (std::exchange(sent_, true)) return;
  channel_->send(std::move(result));
}

WriteResult ReplyReceiver::wait(platform::Clock& clock, std::chrono::milliseconds limit) {
  auto reply = channel_->receive_until(clock, clock.deadline_after(limit));
  if (reply) return *std::move(reply);
  return std::unexpected(reply.error() == platform::ReceiveError::timed_out ? kReplyTimedOutError : kReplyClosedError);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto channel = std::make_shared<platform::Channel<WriteResult>>();
  return {ReplySender(channel), ReplyReceiver(channel)};
}

}  // namespace tarvelix::logstore
