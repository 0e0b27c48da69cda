// A sanitized test run configures its sanitizers through the environment; the
// host it starts must get the same settings (leak suppressions included), or its
// findings are lost or reported differently from the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_process.h"

namespace tarvelix::e2e {
namespace {

// Adds a harmless option to one variable for a scope, keeping what the run set.
class AddedOption {
 public:
  explicit AddedOption(std::string name) : name_(std::move(name)) {
    if (const char* value = std::getenv(name_.c_str())) before_ = value;
    value_ = before_ ? *before_ + ":verbosity=0" : "verbosity=0";
    ::setenv(name_.c_str(), value_.c_str(), 1);
  }
  ~AddedOption() {
    if (before_) ::setenv(name_.c_str(), before_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  const std::string& value() const { return value_; }

 private:
  std::string name_;
  std::optional<std::string> before_;
  std::string value_;
};

TEST(SanitizerEnvironment, TheStartedHostGetsTheRunsSanitizerOptions) {
  HostFolders folders("sanitizer-environment");
  const std::vector<std::string> names = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
  std::vector<std::unique_ptr<AddedOption>> options;
  for (const auto& name : names) options.push_back(std::make_unique<AddedOption>(name));

  HostProcess host(build_file("tarvelix-technician-test"), folders);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    host.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_env","args":{"key":")" + names[i] + R"("}})");
    auto answer = host.answer(id);
    ASSERT_TRUE(answer) << names[i];
    EXPECT_EQ((*answer)["ok"], options[i]->value()) << names[i];
  }
  host.send(R"({"exit":true})");
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace tarvelix::e2e
