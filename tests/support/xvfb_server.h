#pragma once
// A private X server for tests that show real windows: Xvfb on a display
// number it picks itself, stopped when the object goes.

#include <sys/types.h>

#include <expected>
#include <string>

namespace tarvelix::test_support {

class XvfbServer {
 public:
  // Starts Xvfb (width x height x 24); the error says why it could not.
  static std::expected<XvfbServer, std::string> start(int width = 1400, int height = 900);
  XvfbServer(XvfbServer&& other) noexcept;
  XvfbServer& operator=(XvfbServer&&) = delete;
  ~XvfbServer();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tarvelix::test_support
