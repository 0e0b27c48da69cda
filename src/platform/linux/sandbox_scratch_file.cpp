#include "platform/linux/sandbox_scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/sandbox_own_files.h"

namespace tarvelix::platform {
namespace {

class SandboxScratchFile final : public ScratchFile {
 public:
  explicit SandboxScratchFile(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<void, WindowsError> write(std::string_view bytes) override { return write_all(fd_.get(), bytes); }

  std::expected<std::size_t, WindowsError> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return platform::read_at(fd_.get(), offset, buffer);
  }

 private:
  UniqueFd fd_;
};

// Marked as ours, so that a sweep takes it when we are killed before its
// name goes; a sweep that takes it first leaves our descriptor working.
std::expected<UniqueFd, WindowsError> open_named_scratch_file(int folder) {
  return make_under_fresh_temporary_name([&](const std::string& name) -> FreshNameTry<UniqueFd> {
    UniqueFd file = open_beneath(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600 | kOwnFileMark);
    if (!file && errno == EEXIST) return std::nullopt;
    if (!file) return failed();
    ::unlinkat(folder, name.c_str(), 0);
    return file;
  });
}

}  // namespace

std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file_in(int folder) {
  auto file = open_unnamed_beneath(folder, O_RDWR, 0600);
  if (file && !*file) file = open_named_scratch_file(folder);
  if (!file) return std::unexpected(file.error());
  return std::make_unique<SandboxScratchFile>(*std::move(file));
}

}  // namespace tarvelix::platform
