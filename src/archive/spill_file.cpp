#include "archive/spill_file.h"

#include <algorithm>

namespace tarvelix::archive {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

}  // namespace

std::expected<SpillFile::Place, platform::WindowsError> SpillFile::put(std::string_view bytes) {
  if (!file_) {
    auto opened = files_.open_scratch_file(folder_);
    if (!opened) return std::unexpected(opened.error());
    file_ = *std::move(opened);
  }
  if (auto written = file_->write(bytes); !written) return std::unexpected(written.error());
  const Place place{size_, bytes.size()};
  size_ += bytes.size();
  return place;
}

std::expected<void, platform::WindowsError> SpillFile::copy(const Place& place, platform::InPlaceWriter& to) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, place.size)), '\0');
  for (std::uint64_t done = 0; done < place.size;) {
    const auto count = file_->read_at(
        place.offset + done,
        {buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(place.size - done, buffer.size()))});
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(platform::windows_errors::invalid_data);  // cut short under us
    if (auto written = to.write({buffer.data(), *count}); !written) return written;
    done += *count;
  }
  return {};
}

}  // namespace tarvelix::archive
