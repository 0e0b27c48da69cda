#include "logstore/reply_channel.h"

namespace tarvelix::logstore {

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ReplySender::close() noexcept {
  if (!state_) return;  // moved from
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->ready.notify_all();
  state_.reset();
}

void ReplySender::send(WriteResult result) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->reply) state_->reply = std::move(result);
  }
  state_->ready.notify_all();
}

WriteResult ReplyReceiver::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const bool settled = state_->ready.wait_for(
      lock, limit, [this] { return state_->reply.has_value() || state_->sender_gone; });
  if (state_->reply) return *state_->reply;
  if (!settled) return std::unexpected(kReplyTimedOutError);
  return std::unexpected(kReplyClosedError);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto state = std::make_shared<detail::ReplyState>();
  return {ReplySender(state), ReplyReceiver(state)};
}

}  // namespace tarvelix::logstore
