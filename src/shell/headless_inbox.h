#pragma once
// What the headless event loop takes next: input lines from the reader
// thread, the end of input, work for the loop's thread, or an exit request
// from any thread. An exit
// request goes before queued lines, so exit(code) ends the loop at once.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tarvelix::shell {

struct EndOfInput {};
struct ExitCall {
  int code = 0;
};
// Work handed to the loop's thread from another thread.
struct MainThreadTask {
  std::function<void()> run;
};
using Incoming = std::variant<std::string, EndOfInput, ExitCall, MainThreadTask>;

class Inbox {
 public:
  void push_line(std::string line);
  void push_end();
  void push_task(std::function<void()> task);
  // The first request's code wins.
  void request_exit(int code);
  // Stops taking input (the reader ends after its current line) and drops
  // what is queued; later pushes are dropped too.
  void close();
  bool closed() const;

  std::optional<Incoming> try_take();
  Incoming take();

 private:
  std::optional<Incoming> next_locked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Incoming> queue_;
  std::optional<int> exit_code_;
  bool closed_ = false;
};

}  // namespace tarvelix::shell
