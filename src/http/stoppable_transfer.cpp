#include "http/stoppable_transfer.h"

#include <mutex>

namespace tarvelix::http {
namespace {

// Longest wait between looks at libcurl's own timers; a stop or socket
// activity ends it sooner.
constexpr int kPollMs = 1000;

CURLcode finished_result(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return CURLE_OK;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

StoppableTransfer::StoppableTransfer() {
  init_curl_once();
  multi_ = curl_multi_init();
}

StoppableTransfer::~StoppableTransfer() {
  if (multi_) curl_multi_cleanup(multi_);
}

CURLcode StoppableTransfer::perform(CURL* easy, const std::stop_token& stop) {
  if (!multi_) return CURLE_FAILED_INIT;
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    // Gone before the handle is removed: a wake-up running on the stopping
    // thread is waited for here.
    std::stop_callback wake(stop, [multi = multi_] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        result = finished_result(multi_);
        break;
      }
      if (stop.stop_requested() || curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        result = stop.stop_requested() ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi_, easy);
  return result;
}

}  // namespace tarvelix::http
