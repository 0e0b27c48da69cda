#pragma once
// Coded blocks that wait for their turn while memory holds its limit, kept
// in a file of their own beside the archive and copied into it once their
// turn comes. The file is made when first needed and its name removed as
// soon as it is open for writing and reading, so that nothing is left of it
// when the writer stops, also when it is killed.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarvelix::archive {

class SpillFile {
 public:
  struct Place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  SpillFile(platform::FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  const std::string& path() const { return path_; }
  std::expected<Place, platform::WindowsError> put(std::string_view bytes);
  std::expected<void, platform::WindowsError> copy(const Place& place, platform::InPlaceWriter& to);

 private:
  std::expected<void, platform::WindowsError> open();

  platform::FileSystem& files_;
  const std::string path_;
  std::unique_ptr<platform::InPlaceWriter> writer_;
  std::unique_ptr<platform::FileReader> reader_;
  // A file system that keeps the name of an open file keeps it to the end.
  bool named_ = false;
  std::uint64_t size_ = 0;
};

// `<archive>.tmp`, or `<archive>.<n>.tmp` with the smallest n that names
// nothing yet.
std::string spill_path_beside(const platform::FileSystem& files, const std::string& archive);

}  // namespace tarvelix::archive
