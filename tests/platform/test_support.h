#pragma once
// Shared helpers of the platform tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/windows/windows_error.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace tarvelix::platform {

inline void PrintTo(WindowsError error, std::ostream* out) { *out << "WindowsError{" << error.code << "}"; }

inline void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << "RegistryValue{type " << static_cast<unsigned>(value.type) << ", " << value.data.size() << " bytes}";
}

inline void PrintTo(const ProcessEntry& entry, std::ostream* out) {
  *out << "{pid " << entry.pid << ", parent " << entry.parent_pid << ", \"" << entry.image_name << "\"}";
}

inline void PrintTo(const RunResult& result, std::ostream* out) {
  const auto number = [](std::optional<int> value) { return value ? std::to_string(*value) : std::string("none"); };
  *out << "{exit " << number(result.exit_code) << ", signal " << number(result.signal) << ", timed out "
       << result.timed_out << ", stdout \"" << result.stdout_text << "\", stderr \"" << result.stderr_text << "\"}";
}

}  // namespace tarvelix::platform

namespace tarvelix::test_support {

// That a lock file planted as a hard link to `outside` was replaced by a
// file of its own: each is a file of one name again.
inline void expect_lock_file_of_its_own(const std::filesystem::path& lock_file, const std::filesystem::path& outside) {
  struct stat lock {};
  ASSERT_EQ(::stat(lock_file.c_str(), &lock), 0);
  EXPECT_EQ(lock.st_nlink, 1u);
  EXPECT_EQ(std::filesystem::hard_link_count(outside), 1u);
}

// The Windows error code of a result, 0 for success: compact to compare.
template <class Result>
std::uint32_t error_code(const Result& result) {
  return result ? 0 : result.error().code;
}

}  // namespace tarvelix::test_support
