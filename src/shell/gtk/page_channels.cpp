/*
 * Swaps the page's own channel numbers in call arguments for host-wide ones, and turns those into
 * objects that commands can send on. Two maps under one mutex hold the open channels, one for each
 * direction, and they gain and lose entries together. A call's arguments go through
 * adopt_arguments first; from_argument later looks up the number written there. A sender holds
 * just the shared state and its number, so each send finds out anew whether the channel is still
 * open.
 */
#include "shell/gtk/page_channels.h"

namespace tarvelix::shell::gtk {
namespace {

constexpr std::string_view kChannelKey = "__channel__";

// Just this one key with an unsigned number counts: {"__channel__":3} matches, while -1, 3.5 or a
// second key leaves the value ordinary data.
bool is_channel_argument(const Json& value) {
  return value.is_object() && value.size() == 1 && value.contains(kChannelKey) &&
         value.at(kChannelKey).is_number_unsigned();
}

}  // namespace

class PageChannels::WindowChannel final : public Channel {
 public:
  WindowChannel(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  std::expected<void, std::string> send(const Json& message) override {
    // Checked and handed on under one lock, so nothing is sent after the close
    // that the page already made.
    std::lock_guard g(state_->mutex);
    const auto entry = state_->entries.find(id_);
    if (entry == state_->entries.end()) {
      return std::unexpected("channel " + std::to_string(id_) + " is closed");
    }
    // The callback runs with the mutex held, which is not recursive, so it must not call back into
    // this class on the same thread.
    state_->deliver(entry->second.page, entry->second.page_channel, message);
    return {};
  }

  std::uint64_t id() const override { return id_; }

 private:
  std::shared_ptr<State> state_;
  std::uint64_t id_;
};

PageChannels::PageChannels(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

// The caller must hold the mutex. A page channel that is still open keeps its number when a later
// call names it again; after a close the same K gets a new one, as next_id only grows.
std::uint64_t PageChannels::host_id(const PageKey& page, std::uint64_t page_channel) {
  const auto key = std::make_tuple(page, page_channel);
  if (auto found = state_->host_ids.find(key); found != state_->host_ids.end()) return found->second;
  const std::uint64_t id = state_->next_id++;
  state_->host_ids.emplace(key, id);
  state_->entries.emplace(id, Entry{page, page_channel});
  return id;
}

void PageChannels::adopt_arguments(const PageKey& page, Json& args) {
  std::lock_guard g(state_->mutex);
  const std::function<void(Json&)> walk = [&](Json& value) {
    if (is_channel_argument(value)) {
      value[kChannelKey] = host_id(page, value.at(kChannelKey).get<std::uint64_t>());
      return;
    }
    if (value.is_structured()) {
      for (auto& member : value) walk(member);
    }
  };
  walk(args);
}

// A closed channel is forgotten: sends on it find nothing and fail.
void PageChannels::close(const PageKey& page, std::uint64_t page_channel) {
  std::lock_guard g(state_->mutex);
  const auto found = state_->host_ids.find(std::make_tuple(page, page_channel));
  if (found == state_->host_ids.end()) return;
  state_->entries.erase(found->second);
  state_->host_ids.erase(found);
}

void PageChannels::close_page(const PageKey& page) {
  std::lock_guard g(state_->mutex);
  std::erase_if(state_->entries, [&](const auto& entry) { return entry.second.page == page; });
  std::erase_if(state_->host_ids, [&](const auto& id) { return std::get<0>(id.first) == page; });
}

std::expected<std::shared_ptr<Channel>, std::string> PageChannels::from_argument(const Json& value) const {
  if (!is_channel_argument(value)) {
    return std::unexpected(std::string("invalid channel argument: expected {\"__channel__\":<number>}"));
  }
  const std::uint64_t id = value.at(kChannelKey).get<std::uint64_t>();
  {
    std::lock_guard g(state_->mutex);
    // An early answer only: the channel may close once this lock is released, so send() checks
    // again.
    if (!state_->entries.contains(id)) return std::unexpected("channel " + std::to_string(id) + " is closed");
  }
  return std::make_shared<WindowChannel>(state_, id);
}

}  // namespace tarvelix::shell::gtk
