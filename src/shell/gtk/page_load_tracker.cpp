#include "shell/gtk/page_load_tracker.h"

namespace tarvelix::shell::gtk {

void PageLoadTracker::started() {
  // A load cut short by a new one ends before the new one starts.
  if (loading_) finished(loading_url_);
  awaiting_address_ = true;
  failed_url_.clear();
}

void PageLoadTracker::address_changed(const std::string& url) {
  // Outside a load the address changes by history or fragment moves: no load.
  if (awaiting_address_) give_started(url);
}

void PageLoadTracker::committed(const std::string& url) {
  if (awaiting_address_) give_started(url);
}

void PageLoadTracker::failed(const std::string& url) {
  if (awaiting_address_) give_started(url);
  failed_url_ = url;
}

void PageLoadTracker::finished(const std::string& url) {
  if (awaiting_address_) give_started(failed_url_.empty() ? url : failed_url_);
  if (!loading_) return;
  loading_ = false;
  sink_({PageLoadPhase::finished, failed_url_.empty() ? url : failed_url_});
  failed_url_.clear();
}

void PageLoadTracker::give_started(const std::string& url) {
  awaiting_address_ = false;
  loading_ = true;
  loading_url_ = url;
  sink_({PageLoadPhase::started, url});
}

}  // namespace tarvelix::shell::gtk
