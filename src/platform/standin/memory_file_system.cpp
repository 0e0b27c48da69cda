/*
 * Runs Windows-style file calls against a tree held in memory. Most calls go through with_tree,
 * which parses the path, takes `mutex_` and runs one tree operation. Readers work on a copy of the
 * content, while writers gather bytes and come back through write_file, so they must not outlive
 * the file system they refer to. Update locks use a separate mutex, so whoever holds one can still
 * read and write files.
 */
#include "platform/standin/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace tarvelix::platform::standin {
namespace {

// Reads a copy of the content taken when it was opened.
class MemoryReader final : public FileReader {
 public:
  explicit MemoryReader(std::string content) : content_(std::move(content)) {}

  std::expected<std::size_t, WindowsError> read(std::span<char> buffer) override {
    // `offset_` never passes the end, so the subtraction cannot wrap. With 10 bytes and the offset
    // at 8, a 4-byte buffer gets 2 bytes, and the next read returns 0 for the end.
    const std::size_t count = std::min(buffer.size(), content_.size() - offset_);
    std::memcpy(buffer.data(), content_.data() + offset_, count);
    offset_ += count;
    return count;
  }

  std::expected<std::uint64_t, WindowsError> seek(std::int64_t offset, SeekFrom from) override {
    const auto base = static_cast<std::int64_t>(from == SeekFrom::start     ? 0
                                                : from == SeekFrom::current ? offset_
                                                                            : content_.size());
    // A position before the start is refused and leaves `offset_` where it was.
    if (base + offset < 0) return std::unexpected(windows_errors::negative_seek);
    // Past the end reads nothing, as a file does.
    offset_ = std::min(static_cast<std::size_t>(base + offset), content_.size());
    // Returns the position asked for, not the clamped one: in 10 bytes, a seek to 15 from the
    // start returns 15 while `offset_` becomes 10, the bound read() relies on.
    return static_cast<std::uint64_t>(base + offset);
  }

 private:
  const std::string content_;
  std::size_t offset_ = 0;
};

// Collects the content and writes it in one step on commit().
class MemoryWriter final : public FileWriter {
 public:
  MemoryWriter(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

  std::expected<void, WindowsError> write(std::string_view bytes) override {
    content_ += bytes;
    return {};
  }
  void set_times(const FileTimes& times) override { times_ = times; }
  std::expected<void, WindowsError> commit() override {
    // The content goes first because a new file must exist before times can be put on it. If the
    // write fails, the times are not tried.
    if (auto written = files_.write_file(path_, content_); !written) return written;
    // The content is already stored by now, so the result of setting the times does not change
    // what commit() returns.
    if (times_) (void)files_.set_times(path_, *times_);
    return {};
  }

 private:
  FileSystem& files_;
  const std::string path_;
  std::string content_;
  std::optional<FileTimes> times_;
};

// Keeps the whole content and stores it again after every change.
class MemoryInPlaceWriter final : public InPlaceWriter {
 public:
  MemoryInPlaceWriter(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

  // Stores this writer's whole copy, so content that another call put in the file since the last
  // write is replaced.
  std::expected<void, WindowsError> write(std::string_view bytes) override {
    content_ += bytes;
    return files_.write_file(path_, content_);
  }
  std::expected<void, WindowsError> write_at(std::uint64_t offset, std::string_view bytes) override {
    // Overwrites existing bytes and never lengthens the content: in 10 bytes, 2 bytes at offset 8
    // fit, but 3 are refused.
    if (offset + bytes.size() > content_.size()) return std::unexpected(windows_errors::invalid_parameter);
    content_.replace(offset, bytes.size(), bytes);
    return files_.write_file(path_, content_);
  }
  std::expected<void, WindowsError> flush() override { return {}; }  // stored at each write

 private:
  FileSystem& files_;
  const std::string path_;
  std::string content_;
};

// Its bytes live in this object alone and never enter the tree, so they vanish with it.
class MemoryScratchFile final : public ScratchFile {
 public:
  std::expected<void, WindowsError> write(std::string_view bytes) override {
    content_ += bytes;
    return {};
  }
  std::expected<std::size_t, WindowsError> read_at(std::uint64_t offset, std::span<char> buffer) override {
    // std::string::copy throws when the offset is past the end, so that case is answered here as
    // nothing left to read. Nearer the end, copy returns just the bytes that remain.
    if (offset >= content_.size()) return 0;
    return content_.copy(buffer.data(), buffer.size(), offset);
  }

 private:
  std::string content_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem(std::string_view drives, WindowsPath working_folder)
    : working_folder_(std::move(working_folder)), tree_(drives) {}

// Needs no lock, since it reads only the constant working folder; with_tree can therefore call it
// before locking.
std::expected<WindowsPath, WindowsError> MemoryFileSystem::full_path(std::string_view path) const {
  return parse_windows_path(path, working_folder_);
}

namespace {

// Holds the mutex for as long as the object lives. A std::mutex must be unlocked by the thread
// that locked it, so the lock has to be destroyed on the thread that took it.
class MemoryUpdateLock final : public UpdateLock {
 public:
  explicit MemoryUpdateLock(std::mutex& mutex) : held_(mutex) {}

 private:
  std::lock_guard<std::mutex> held_;
};

}  // namespace

// Checks the parent folder rather than the file, so a file that does not exist yet can be locked.
// The mutex is shared by all paths and is not recursive: a thread holding one update lock must not
// ask for another, even for a different file.
std::expected<std::unique_ptr<UpdateLock>, WindowsError> MemoryFileSystem::lock_for_update(std::string_view path) {
  const auto full = full_path(path);
  if (!full) return std::unexpected(full.error());
  const auto folder = status(full->parent().text());
  // A missing parent and a parent that is a file give the same error.
  if (!folder || folder->kind != FileKind::folder) return std::unexpected(windows_errors::path_not_found);
  return std::make_unique<MemoryUpdateLock>(update_mutex_);
}

// The auto return type needs this definition to stand above its callers. `run` executes with
// `mutex_` held, and that mutex is not recursive, so it must use the tree it is given and not call
// this class's locking methods.
template <class Self, class Run>
auto MemoryFileSystem::with_tree(Self& self, std::string_view path, Run&& run) {
  using Result = decltype(run(self.tree_, std::declval<const WindowsPath&>()));
  const auto parsed = self.full_path(path);
  // Both returns must have the same type for auto to be deduced, so the error is wrapped in the
  // type that `run` returns.
  if (!parsed) return Result(std::unexpected(parsed.error()));
  std::lock_guard lock(self.mutex_);
  return run(self.tree_, *parsed);
}

std::expected<std::string, WindowsError> MemoryFileSystem::read_file(std::string_view path) const {
  return with_tree(*this, path, [](const FileTree& tree, const WindowsPath& at) { return tree.read(at); });
}

std::expected<void, WindowsError> MemoryFileSystem::write_file(std::string_view path, std::string_view content) {
  return with_tree(*this, path,
                   [&](FileTree& tree, const WindowsPath& at) { return tree.write(at, std::string(content)); });
}

std::expected<void, WindowsError> MemoryFileSystem::append_file(std::string_view path, std::string_view content) {
  return with_tree(*this, path, [&](FileTree& tree, const WindowsPath& at) { return tree.append(at, content); });
}

std::expected<FileStatus, WindowsError> MemoryFileSystem::status(std::string_view path) const {
  return with_tree(*this, path, [](const FileTree& tree, const WindowsPath& at) { return tree.status(at); });
}

std::expected<FileAttributes, WindowsError> MemoryFileSystem::attributes(std::string_view path) const {
  const auto found = status(path);
  if (!found) return std::unexpected(found.error());
  return FileAttributes{.directory = found->kind == FileKind::folder, .reparse_point = false};
}

std::expected<std::vector<FolderEntry>, WindowsError> MemoryFileSystem::list_folder(std::string_view path) const {
  return with_tree(*this, path, [](const FileTree& tree, const WindowsPath& at) { return tree.list(at); });
}

std::expected<void, WindowsError> MemoryFileSystem::create_folder(std::string_view path) {
  return with_tree(*this, path, [](FileTree& tree, const WindowsPath& at) { return tree.create_folder(at); });
}

std::expected<void, WindowsError> MemoryFileSystem::remove(std::string_view path) {
  return with_tree(*this, path, [](FileTree& tree, const WindowsPath& at) { return tree.remove(at, false); });
}

std::expected<void, WindowsError> MemoryFileSystem::remove_tree(std::string_view path) {
  return with_tree(*this, path, [](FileTree& tree, const WindowsPath& at) { return tree.remove(at, true); });
}

std::expected<std::unique_ptr<FileReader>, WindowsError> MemoryFileSystem::open_reader(std::string_view path) const {
  // The reader gets its own copy, so later writes or a removal do not affect it and it reads
  // without the lock.
  auto content = read_file(path);
  if (!content) return std::unexpected(content.error());
  return std::make_unique<MemoryReader>(*std::move(content));
}

std::expected<std::unique_ptr<FileWriter>, WindowsError> MemoryFileSystem::open_writer(std::string_view path,
                                                                                       Durability) {
  // Asks up front, so a path that cannot be written fails here and not after the caller has
  // produced the content. Nothing is stored yet: a writer dropped without commit() leaves the tree
  // as it was.
  const auto writable =
      with_tree(*this, path, [](const FileTree& tree, const WindowsPath& at) { return tree.check_writable(at); });
  if (!writable) return std::unexpected(writable.error());
  // The path is kept as given and parsed again on commit; the working folder is constant, so it
  // names the same place then.
  return std::make_unique<MemoryWriter>(*this, std::string(path));
}

std::expected<FileTimes, WindowsError> MemoryFileSystem::times(std::string_view path) const {
  const auto found = status(path);
  if (!found) return std::unexpected(found.error());
  return FileTimes{.created = std::nullopt, .last_access = std::nullopt, .last_write = found->last_write};
}

std::expected<void, WindowsError> MemoryFileSystem::set_times(std::string_view path, const FileTimes& times) {
  return with_tree(*this, path, [&](FileTree& tree, const WindowsPath& at) -> std::expected<void, WindowsError> {
    if (times.last_write) return tree.set_last_write(at, *times.last_write);
    // With no last write time there is nothing to store, but a path that cannot be found must
    // still fail. It asks the tree directly because status() would lock `mutex_` a second time.
    if (const auto found = tree.status(at); !found) return std::unexpected(found.error());
    return {};
  });
}

std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> MemoryFileSystem::create_file(std::string_view path) {
  // Stores an empty file at once, so it can be seen before the first write and matches the empty
  // copy the writer starts with.
  if (auto created = write_file(path, ""); !created) return std::unexpected(created.error());
  return std::make_unique<MemoryInPlaceWriter>(*this, std::string(path));
}

std::expected<std::unique_ptr<ScratchFile>, WindowsError> MemoryFileSystem::open_scratch_file(std::string_view folder) {
  // The folder is only checked; the scratch file is not listed in it.
  const auto found = status(folder);
  if (!found) return std::unexpected(found.error());
  if (found->kind != FileKind::folder) return std::unexpected(windows_errors::directory);
  return std::make_unique<MemoryScratchFile>();
}

}  // namespace tarvelix::platform::standin
