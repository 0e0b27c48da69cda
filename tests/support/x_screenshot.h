#pragma once
// A PNG of a whole X display, as another process's windows show on it; for
// tests that start the host as its own process.

#include <expected>
#include <filesystem>
#include <string>

namespace tarvelix::test_support {

std::expected<void, std::string> capture_display(const std::string& display, const std::filesystem::path& png);

}  // namespace tarvelix::test_support
