#pragma once
// Channels of the pages in real windows.
//
// A page numbers its channels itself, so two pages (or one page before and
// after a reload) use the same numbers. When a call comes in, every
// {"__channel__":K} in its arguments is renumbered to a host-wide number that
// stands for (window, page, K); commands see only those. A channel closes when
// its page closes it or when the window leaves that page.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "shell/shell.h"

namespace tarvelix::shell::gtk {

// Which page of which window: the window's label and its page number, which
// grows with each new document.
struct PageKey {
  std::string window;
  std::uint64_t page = 0;
  auto operator<=>(const PageKey&) const = default;
};

class PageChannels {
 public:
  // Delivers one message to page-side channel K; called on any thread.
  using Deliver = std::function<void(const PageKey& page, std::uint64_t page_channel, const Json& message)>;
  explicit PageChannels(Deliver deliver);

  // Renumbers the channel arguments of a call from `page`, in place.
  void adopt_arguments(const PageKey& page, Json& args);
  void close(const PageKey& page, std::uint64_t page_channel);
  // The window left `page`: its channels are closed.
  void close_page(const PageKey& page);

  std::expected<std::shared_ptr<Channel>, std::string> from_argument(const Json& value) const;

 private:
  struct Entry {
    PageKey page;
    std::uint64_t page_channel = 0;
  };
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    mutable std::mutex mutex;
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Entry> entries;                                // host number -> page channel
    std::map<std::tuple<PageKey, std::uint64_t>, std::uint64_t> host_ids;  // page channel -> host number
  };
  class WindowChannel;

  std::uint64_t host_id(const PageKey& page, std::uint64_t page_channel);

  // Channels keep the state alive; commands may hold them past the shell.
  std::shared_ptr<State> state_;
};

}  // namespace tarvelix::shell::gtk
