#pragma once
// libcurl transfers that the host's end can cut at once. An easy handle is
// performed on a multi handle whose wait a stop request wakes, so a
// transfer stuck on a silent server or a dropped handshake ends within
// moments of the stop instead of at its own time limit.

#include <curl/curl.h>

#include <stop_token>

namespace tarvelix::http {

// Performs one easy handle at a time. Kept between transfers, it keeps
// their connections too. The first one made sets libcurl up for the
// process, so make it before the easy handles it performs.
class StoppableTransfer {
 public:
  StoppableTransfer();
  ~StoppableTransfer();
  StoppableTransfer(const StoppableTransfer&) = delete;
  StoppableTransfer& operator=(const StoppableTransfer&) = delete;

  // False when libcurl could not make the multi handle.
  bool valid() const { return multi_ != nullptr; }

  // The transfer's own result, or CURLE_ABORTED_BY_CALLBACK once `stop` is
  // requested (also when it was before the start).
  CURLcode perform(CURL* easy, const std::stop_token& stop);

 private:
  CURLM* multi_ = nullptr;
};

}  // namespace tarvelix::http
