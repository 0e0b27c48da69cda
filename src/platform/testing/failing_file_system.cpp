/*
 * Wraps another file system and makes chosen calls fail. Each operation first asks next() for its
 * kind of call, which counts the call and returns the error planned for it, if any; only without
 * one does the call go on to the wrapped file system. Readers and writers that it opens are
 * wrapped too and ask the same next(), so the counts of a kind run across all open files. A
 * planned error therefore leaves the wrapped files untouched by that call.
 */
#include "platform/testing/failing_file_system.h"

#include <utility>

namespace tarvelix::platform {
namespace {

class FailingReader final : public FileReader {
 public:
  FailingReader(const FailingFileSystem& files, std::unique_ptr<FileReader> inner)
      : files_(files), inner_(std::move(inner)) {}

  std::expected<std::size_t, WindowsError> read(std::span<char> buffer) override {
    // On a planned error the inner reader is not called, so its position does not move and the
    // buffer is not filled.
    if (auto error = files_.next(FileCall::reader_read)) return std::unexpected(*error);
    return inner_->read(buffer);
  }
  std::expected<std::uint64_t, WindowsError> seek(std::int64_t offset, SeekFrom from) override {
    if (auto error = files_.next(FileCall::reader_seek)) return std::unexpected(*error);
    return inner_->seek(offset, from);
  }

 private:
  // A reference, not a share: the file system must outlive the readers and writers it has opened,
  // as each of their calls goes back to its counters.
  const FailingFileSystem& files_;
  const std::unique_ptr<FileReader> inner_;
};

class FailingWriter final : public FileWriter {
 public:
  FailingWriter(const FailingFileSystem& files, std::unique_ptr<FileWriter> inner)
      : files_(files), inner_(std::move(inner)) {}

  std::expected<void, WindowsError> write(std::string_view bytes) override {
    if (auto error = files_.next(FileCall::writer_write)) return std::unexpected(*error);
    return inner_->write(bytes);
  }
  // A failing call leaves the times unset.
  void set_times(const FileTimes& times) override {
    // There is no result to carry the error, so it is dropped. The call shares its count with the
    // file system's own set_times by path.
    if (!files_.next(FileCall::set_times)) inner_->set_times(times);
  }
  std::expected<void, WindowsError> commit() override {
    // The inner commit is not reached on a planned error, so the inner writer is left as it was,
    // still uncommitted.
    if (auto error = files_.next(FileCall::writer_commit)) return std::unexpected(*error);
    return inner_->commit();
  }

 private:
  const FailingFileSystem& files_;
  const std::unique_ptr<FileWriter> inner_;
};

class FailingInPlaceWriter final : public InPlaceWriter {
 public:
  FailingInPlaceWriter(const FailingFileSystem& files, std::unique_ptr<InPlaceWriter> inner)
      : files_(files), inner_(std::move(inner)) {}

  std::expected<void, WindowsError> write(std::string_view bytes) override {
    if (auto error = files_.next(FileCall::in_place_write)) return std::unexpected(*error);
    return inner_->write(bytes);
  }
  std::expected<void, WindowsError> write_at(std::uint64_t offset, std::string_view bytes) override {
    // Counted apart from write, so a plan for one kind does not shift with calls of the other.
    if (auto error = files_.next(FileCall::in_place_write_at)) return std::unexpected(*error);
    return inner_->write_at(offset, bytes);
  }
  std::expected<void, WindowsError> flush() override {
    if (auto error = files_.next(FileCall::in_place_flush)) return std::unexpected(*error);
    return inner_->flush();
  }

 private:
  const FailingFileSystem& files_;
  const std::unique_ptr<InPlaceWriter> inner_;
};

}  // namespace

FailingFileSystem::FailingFileSystem(std::shared_ptr<FileSystem> inner) : ForwardingFileSystem(std::move(inner)) {}

void FailingFileSystem::fail(FileCall kind, std::size_t nth, WindowsError error) {
  std::lock_guard lock(mutex_);
  auto& plan = plans_[static_cast<std::size_t>(kind)];
  // Counted from now on, not from the start: after 2 calls, nth 1 is stored under 3 and hits the
  // very next call. An nth of 0 hits none, as next() raises the count before it looks. Planning
  // the same call again replaces its error.
  plan.failures.insert_or_assign(plan.calls + nth, error);
}

void FailingFileSystem::fail_always(FileCall kind, WindowsError error) {
  std::lock_guard lock(mutex_);
  // Applies to each later call of the kind that has no failure of its own planned, and leaves the
  // planned ones in place.
  plans_[static_cast<std::size_t>(kind)].always = error;
}

std::size_t FailingFileSystem::calls(FileCall kind) const {
  std::lock_guard lock(mutex_);
  return plans_[static_cast<std::size_t>(kind)].calls;
}

// Const because reading operations count as well. The lock covers the count and the lookup
// together, so two threads cannot take the same call number.
std::optional<WindowsError> FailingFileSystem::next(FileCall kind) const {
  std::lock_guard lock(mutex_);
  auto& plan = plans_[static_cast<std::size_t>(kind)];
  // Failing calls count too, so calls() gives the attempts and not the successes.
  ++plan.calls;
  // Extracting takes the plan out, so it fires once, and it goes before the lasting error: with
  // call 3 planned and a lasting error set, call 3 returns the planned one and call 4 the lasting
  // one.
  if (const auto planned = plan.failures.extract(plan.calls)) return planned.mapped();
  return plan.always;
}

std::expected<std::string, WindowsError> FailingFileSystem::read_file(std::string_view path) const {
  if (auto error = next(FileCall::read_file)) return std::unexpected(*error);
  return ForwardingFileSystem::read_file(path);
}

std::expected<void, WindowsError> FailingFileSystem::write_file(std::string_view path, std::string_view content) {
  // Decided before anything is written, so a planned failure leaves the old content whole and
  // never a part of the new.
  if (auto error = next(FileCall::write_file)) return std::unexpected(*error);
  return ForwardingFileSystem::write_file(path, content);
}

std::expected<void, WindowsError> FailingFileSystem::append_file(std::string_view path, std::string_view content) {
  if (auto error = next(FileCall::append_file)) return std::unexpected(*error);
  return ForwardingFileSystem::append_file(path, content);
}

std::expected<FileStatus, WindowsError> FailingFileSystem::status(std::string_view path) const {
  if (auto error = next(FileCall::status)) return std::unexpected(*error);
  return ForwardingFileSystem::status(path);
}

std::expected<FileStatus, WindowsError> FailingFileSystem::target_status(std::string_view path) const {
  // Shares its kind with status and host_path: with a failure planned for the second status call,
  // a status followed by a target_status fails in the latter.
  if (auto error = next(FileCall::status)) return std::unexpected(*error);
  return ForwardingFileSystem::target_status(path);
}

std::expected<std::string, WindowsError> FailingFileSystem::host_path(std::string_view path) const {
  // Also counted as status, so finding a host path moves that count on.
  if (auto error = next(FileCall::status)) return std::unexpected(*error);
  return ForwardingFileSystem::host_path(path);
}

std::expected<FileAttributes, WindowsError> FailingFileSystem::attributes(std::string_view path) const {
  if (auto error = next(FileCall::attributes)) return std::unexpected(*error);
  return ForwardingFileSystem::attributes(path);
}

std::expected<std::vector<FolderEntry>, WindowsError> FailingFileSystem::list_folder(std::string_view path) const {
  if (auto error = next(FileCall::list_folder)) return std::unexpected(*error);
  return ForwardingFileSystem::list_folder(path);
}

std::expected<void, WindowsError> FailingFileSystem::create_folder(std::string_view path) {
  if (auto error = next(FileCall::create_folder)) return std::unexpected(*error);
  return ForwardingFileSystem::create_folder(path);
}

std::expected<void, WindowsError> FailingFileSystem::remove(std::string_view path) {
  if (auto error = next(FileCall::remove)) return std::unexpected(*error);
  return ForwardingFileSystem::remove(path);
}

std::expected<void, WindowsError> FailingFileSystem::remove_tree(std::string_view path) {
  // One call for the whole tree, however many entries it holds; a planned failure removes none of
  // them.
  if (auto error = next(FileCall::remove_tree)) return std::unexpected(*error);
  return ForwardingFileSystem::remove_tree(path);
}

std::expected<std::unique_ptr<FileReader>, WindowsError> FailingFileSystem::open_reader(std::string_view path) const {
  if (auto error = next(FileCall::open_reader)) return std::unexpected(*error);
  auto reader = ForwardingFileSystem::open_reader(path);
  // An error of the wrapped file system passes through unchanged; the open has been counted all
  // the same.
  if (!reader) return reader;
  return std::make_unique<FailingReader>(*this, *std::move(reader));
}

std::expected<std::unique_ptr<FileWriter>, WindowsError> FailingFileSystem::open_writer(std::string_view path,
                                                                                        Durability durability) {
  if (auto error = next(FileCall::open_writer)) return std::unexpected(*error);
  auto writer = ForwardingFileSystem::open_writer(path, durability);
  if (!writer) return writer;
  // The open counts once here; later writes and the commit count under their own kinds, so a test
  // can choose the stage that fails.
  return std::make_unique<FailingWriter>(*this, *std::move(writer));
}

std::expected<FileTimes, WindowsError> FailingFileSystem::times(std::string_view path) const {
  if (auto error = next(FileCall::times)) return std::unexpected(*error);
  return ForwardingFileSystem::times(path);
}

std::expected<void, WindowsError> FailingFileSystem::set_times(std::string_view path, const FileTimes& times) {
  // The same kind as a writer's set_times, so times set through an open writer move this count as
  // well.
  if (auto error = next(FileCall::set_times)) return std::unexpected(*error);
  return ForwardingFileSystem::set_times(path, times);
}

std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> FailingFileSystem::create_file(std::string_view path) {
  if (auto error = next(FileCall::create_file)) return std::unexpected(*error);
  auto writer = ForwardingFileSystem::create_file(path);
  if (!writer) return writer;
  // From here the writes, the writes at an offset and the flushes of the new file can each be made
  // to fail.
  return std::make_unique<FailingInPlaceWriter>(*this, *std::move(writer));
}

}  // namespace tarvelix::platform
