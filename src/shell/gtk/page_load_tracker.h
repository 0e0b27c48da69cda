#pragma once
// Turns the web view's load signals into the two page-load phases, each with
// the address of the page that loads.
//
// At the start of a navigation that the page made itself, the web view still
// reports the previous address; the new one is known a moment later (the
// address changes, or the load commits or fails). Started is therefore given
// out at the first of those, and always before Finished.

#include <functional>
#include <string>

#include "shell/shell.h"

namespace tarvelix::shell::gtk {

class PageLoadTracker {
 public:
  using Sink = std::function<void(const PageLoad&)>;
  explicit PageLoadTracker(Sink sink) : sink_(std::move(sink)) {}

  void started();
  void address_changed(const std::string& url);
  void committed(const std::string& url);
  void failed(const std::string& url);
  void finished(const std::string& url);

 private:
  void give_started(const std::string& url);

  Sink sink_;
  bool awaiting_address_ = false;  // Started seen, its address not yet known
  bool loading_ = false;           // Started given out, Finished not yet
  std::string loading_url_;
  std::string failed_url_;  // a load that failed reports its own address
};

}  // namespace tarvelix::shell::gtk
