#include "archive/spill_file.h"

#include <algorithm>

namespace tarvelix::archive {
namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

}  // namespace

SpillFile::~SpillFile() {
  writer_.reset();
  reader_.reset();
  if (named_) (void)files_.remove(path_);  // a left-over temporary file harms nothing
}

std::expected<void, platform::WindowsError> SpillFile::open() {
  auto writer = files_.create_file(path_);
  if (!writer) return std::unexpected(writer.error());
  auto reader = files_.open_reader(path_);
  if (!reader) {
    (void)files_.remove(path_);
    return std::unexpected(reader.error());
  }
  named_ = !files_.remove(path_);
  writer_ = std::move(*writer);
  reader_ = std::move(*reader);
  return {};
}

std::expected<SpillFile::Place, platform::WindowsError> SpillFile::put(std::string_view bytes) {
  if (!writer_) {
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
  }
  if (auto written = writer_->write(bytes); !written) return std::unexpected(written.error());
  const Place place{size_, bytes.size()};
  size_ += bytes.size();
  return place;
}

std::expected<void, platform::WindowsError> SpillFile::copy(const Place& place, platform::InPlaceWriter& to) {
  if (auto moved = reader_->seek(static_cast<std::int64_t>(place.offset), platform::SeekFrom::start); !moved) {
    return std::unexpected(moved.error());
  }
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, place.size)), '\0');
  for (std::uint64_t left = place.size; left > 0;) {
    const auto count =
        reader_->read({buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()))});
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(platform::windows_errors::invalid_data);  // cut short under us
    if (auto written = to.write({buffer.data(), *count}); !written) return written;
    left -= *count;
  }
  return {};
}

std::string spill_path_beside(const platform::FileSystem& files, const std::string& archive) {
  std::string path = archive + ".tmp";
  for (int n = 1; platform::exists(files, path); ++n) path = archive + "." + std::to_string(n) + ".tmp";
  return path;
}

}  // namespace tarvelix::archive
