/*
 * Checks how the folders from make_user_known_folders follow XDG_DATA_HOME, HOME, TMPDIR and
 * XDG_RUNTIME_DIR. Each test makes the folders object once and then sets or clears the variables
 * for one table row at a time, so the object has to read them at the call and not when it is made.
 * ScopedEnvironment puts the earlier values back after each row, because the environment belongs
 * to the whole process and later tests would see what was left behind.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tarvelix::platform {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer hold once the variable
    // is changed. A variable that was not set leaves old_ empty, and the destructor then clears it
    // again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() { set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    // An empty string is set as such, which is not the same as removing the variable; the tables
    // use both.
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LinuxKnownFoldersTest, LocalAppDataFollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // nullopt: an error
  };
  // An empty or relative XDG_DATA_HOME counts as unset and falls back to HOME, while an absolute
  // one is enough without HOME.
  const std::vector<Case> cases{
      {"/xdg/data", "/home/u", "/xdg/data"},
      {"/xdg/data", std::nullopt, "/xdg/data"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"relative/data", std::nullopt, std::nullopt},
  };
  const auto folders = make_user_known_folders();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
    const ScopedEnvironment data_home("XDG_DATA_HOME", c.data_home);
    const ScopedEnvironment home("HOME", c.home);
    const auto folder = folders->local_app_data();
    if (c.expected) {
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_EQ(*folder, std::filesystem::path(*c.expected));
    } else {
      ASSERT_FALSE(folder);
      EXPECT_NE(folder.error().find("HOME is not set"), std::string::npos) << folder.error();
    }
  }
}

TEST(LinuxKnownFoldersTest, TempIsTmpdirElseTmp) {
  const auto folders = make_user_known_folders();
  for (const auto& [tmpdir, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"/scratch", "/scratch"}, {"", "/tmp"}, {std::nullopt, "/tmp"}}) {
    const ScopedEnvironment environment("TMPDIR", tmpdir);
    EXPECT_EQ(folders->temp(), std::filesystem::path(expected));
  }
}

TEST(LinuxKnownFoldersTest, RuntimeFolderIsAnAbsoluteXdgRuntimeDir) {
  const auto folders = make_user_known_folders();
  // Here nothing takes the place of a bad value: empty, relative and missing are all errors.
  for (const auto& [runtime, expected] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"/run/user/1000", "/run/user/1000"},
           {"relative/run", std::nullopt},
           {"", std::nullopt},
           {std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(runtime.value_or("<unset>"));
    const ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
    const auto folder = folders->runtime_folder();
    if (expected) {
      EXPECT_EQ(folder, std::filesystem::path(*expected));
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), "the runtime folder is unknown: XDG_RUNTIME_DIR is not set to an absolute path");
    }
  }
}

}  // namespace
}  // namespace tarvelix::platform
