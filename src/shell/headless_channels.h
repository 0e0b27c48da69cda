#pragma once
// Channels of the headless protocol: the page names them by number
// ({"__channel__":K}) and closes them with {"close_channel":K}.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "shell/headless_output.h"
#include "shell/shell.h"

namespace tarvelix::shell {

class HeadlessChannels {
 public:
  explicit HeadlessChannels(std::shared_ptr<LineWriter> writer);

  std::expected<std::shared_ptr<Channel>, std::string> from_argument(const Json& value) const;
  void close(std::uint64_t id);

 private:
  struct State {
    explicit State(std::shared_ptr<LineWriter> w) : writer(std::move(w)) {}
    std::shared_ptr<LineWriter> writer;
    mutable std::mutex mutex;
    std::set<std::uint64_t> closed;
  };
  class PageChannel;

  // Channels keep the state alive; commands may hold them past the shell.
  std::shared_ptr<State> state_;
};

}  // namespace tarvelix::shell
