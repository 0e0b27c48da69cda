/*
 * Turns a page's channel argument into a sender that writes to the shared output until the page
 * closes that number. Senders and close() meet in one shared state, whose mutex guards the set of
 * closed numbers.
 */
#include "shell/headless_channels.h"

namespace tarvelix::shell {

namespace {
constexpr std::string_view kChannelKey = "__channel__";
}

class HeadlessChannels::PageChannel final : public Channel {
 public:
  PageChannel(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  std::expected<void, std::string> send(const Json& message) override {
    // Checked and written under one lock, so a send never lands after the
    // close that the page already made.
    std::lock_guard g(state_->mutex);
    if (state_->closed.contains(id_)) return std::unexpected("channel " + std::to_string(id_) + " is closed");
    // The writer takes its own lock inside this one, so the order here is state first, then
    // output.
    state_->writer->write(channel_line(id_, message));
    return {};
  }

  std::uint64_t id() const override { return id_; }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t id_;
};

HeadlessChannels::HeadlessChannels(std::shared_ptr<LineWriter> writer)
    : state_(std::make_shared<State>(std::move(writer))) {}

std::expected<std::shared_ptr<Channel>, std::string> HeadlessChannels::from_argument(const Json& value) const {
  // The object must hold this one key and nothing else; -1, 1.5 and "1" are refused as numbers.
  if (!value.is_object() || value.size() != 1 || !value.contains(kChannelKey) ||
      !value.at(kChannelKey).is_number_unsigned()) {
    return std::unexpected(std::string("invalid channel argument: expected {\"__channel__\":<number>}"));
  }
  return std::make_shared<PageChannel>(state_, value.at(kChannelKey).get<std::uint64_t>());
}

void HeadlessChannels::close(std::uint64_t id) {
  std::lock_guard g(state_->mutex);
  // Numbers are not taken out again, so a sender made later for a closed number is refused too.
  // Closing twice changes nothing.
  state_->closed.insert(id);
}

}  // namespace tarvelix::shell
