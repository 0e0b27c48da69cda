#pragma once
// Coded blocks that wait for their turn while memory holds its limit, kept
// in a scratch file on the archive's disk and copied into the archive once
// their turn comes. The file is made when first needed; no name leads to
// it, so nothing is left of it when the writer stops, also when it is
// killed, and nothing put beside the archive is written through.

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

  // In `folder`, the archive's.
  SpillFile(platform::FileSystem& files, std::string folder) : files_(files), folder_(std::move(folder)) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  std::expected<Place, platform::WindowsError> put(std::string_view bytes);
  std::expected<void, platform::WindowsError> copy(const Place& place, platform::InPlaceWriter& to);

 private:
  platform::FileSystem& files_;
  const std::string folder_;
  std::unique_ptr<platform::ScratchFile> file_;
  std::uint64_t size_ = 0;
};

}  // namespace tarvelix::archive
