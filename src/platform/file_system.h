#pragma once
// Files at Windows paths ("C:\\Windows\\System32\\drivers\\etc\\hosts"), as
// the Windows file functions treat them: paths follow the rules of
// platform/windows_path.h, names compare without regard to case and keep
// the case they were created with, and failures are Windows error codes.
//
// A relative path is taken from the file system's working folder, as the
// Windows file functions take it from the process's current folder.
//
// Every call takes a whole path and keeps nothing open, except the readers
// and writers of large files. Common answers: a missing file gives
// file_not_found (2), a missing folder on the way path_not_found (3), a
// folder where a file is expected access_denied (5).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/windows_error.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform {

enum class FileKind { file, folder };

// A file's time in the 100 ns steps Windows keeps: its range, 29,000 years
// either side of 1970, holds every file time Windows has (1601 to 30828),
// where the clock's own nanoseconds end in 2262.
using FileTime =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>;

struct FileStatus {
  FileKind kind = FileKind::file;
  std::uint64_t size = 0;  // 0 for a folder
  FileTime last_write;
};

// The two attributes of an entry that callers judge, read from the entry
// itself: a link (a junction or symbolic link, a reparse point on Windows)
// is reported as such and never followed.
struct FileAttributes {
  bool directory = false;      // FILE_ATTRIBUTE_DIRECTORY (0x10)
  bool reparse_point = false;  // FILE_ATTRIBUTE_REPARSE_POINT (0x400)

  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

struct FolderEntry {
  std::string name;  // in the case it was created with
  FileKind kind = FileKind::file;
  std::uint64_t size = 0;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

enum class SeekFrom { start, current, end };

// Reads a file from its start.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Fills up to `buffer.size()` bytes; 0 at the end of the file.
  virtual std::expected<std::size_t, WindowsError> read(std::span<char> buffer) = 0;
  // Moves the read position; the new position from the file's start. A
  // position before the start gives negative_seek (131).
  virtual std::expected<std::uint64_t, WindowsError> seek(std::int64_t offset, SeekFrom from) = 0;
  // Fills up to `buffer.size()` bytes from `offset` on; 0 at the end of the
  // file. Where the read position is afterwards is the reader's own: a
  // caller reads on with read_at, or seeks first.
  virtual std::expected<std::size_t, WindowsError> read_at(std::uint64_t offset, std::span<char> buffer) {
    if (auto moved = seek(static_cast<std::int64_t>(offset), SeekFrom::start); !moved) {
      return std::unexpected(moved.error());
    }
    return read(buffer);
  }
};

// The times a file or folder carries; nullopt where the file system keeps
// none (or, when setting, for a time to leave as it is).
struct FileTimes {
  std::optional<FileTime> created;
  std::optional<FileTime> last_access;
  std::optional<FileTime> last_write;

  friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

// Writes a file's new content; nothing changes until commit(), which
// replaces the file at once (readers see the old or the new content). A
// writer destroyed without commit() leaves the file as it was.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual std::expected<void, WindowsError> write(std::string_view bytes) = 0;
  // The times the file carries once committed, where they can be set: a
  // time that cannot be set (or fails to be) is the one commit() gives.
  virtual void set_times(const FileTimes& times) = 0;
  virtual std::expected<void, WindowsError> commit() = 0;
};

// Writes a file in place: what is written is in the file at once, and
// stays there when writing stops half-way.
class InPlaceWriter {
 public:
  virtual ~InPlaceWriter() = default;
  // After what was written so far.
  virtual std::expected<void, WindowsError> write(std::string_view bytes) = 0;
  // Over bytes already written, from `offset`.
  virtual std::expected<void, WindowsError> write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // What was written, then the file's name in its folder, on the disk.
  virtual std::expected<void, WindowsError> flush() = 0;
};

// A file of its opener's alone, for data that does not fit in memory: no
// name leads to it (or one only for the instant it is made, which nothing
// held before), so nothing put in its place is written or read, and it is
// gone once dropped.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  // After what was written so far.
  virtual std::expected<void, WindowsError> write(std::string_view bytes) = 0;
  // Fills up to `buffer.size()` bytes from `offset` on; 0 at the end.
  virtual std::expected<std::size_t, WindowsError> read_at(std::uint64_t offset, std::span<char> buffer) = 0;
};

// How far a replace is carried before commit() answers.
enum class Durability {
  flushed,  // the new content and the rename are on the disk
  cached    // both are in the system's cache, written out when it chooses
};

// Held while a caller reads a file, changes the text and writes it back:
// updates of one file that take this lock run one after the other, in this
// process and in every other that takes it.
class UpdateLock {
 public:
  virtual ~UpdateLock() = default;
};

// While one is held, this thread's calls may answer from what the file
// system found earlier in the scope: for an operation that makes many names
// in one folder. Lookups of names written in other letters than they are
// stored in may answer from the folder's names as read once; exact names are
// always looked up afresh, and a name another process adds in other letters
// during the scope may go unseen. The folders a path leads through are
// looked up once and held; one that this thread removes, or another
// process moves, replaces or removes, during the scope is looked up again
// before anything is written into it. That a folder still lies where its
// path says once a new name is made in it may be checked once for the names
// made there in a row: when a name is made in another folder, before a file
// is replaced, and at finish(). A folder found moved away then has those names taken
// back, and the call that checked answers path_not_found (3).
class FolderNameScope {
 public:
  virtual ~FolderNameScope() = default;
  // Checks what is left to check of this thread's writes in the scope;
  // before their caller answers for them. Also done when the scope ends.
  virtual std::expected<void, WindowsError> finish() { return {}; }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual std::expected<std::string, WindowsError> read_file(std::string_view path) const = 0;
  // Replaces the content atomically, creating the file when missing; an
  // existing file keeps the case of its name.
  virtual std::expected<void, WindowsError> write_file(std::string_view path, std::string_view content) = 0;
  // Adds to the end, creating the file when missing.
  virtual std::expected<void, WindowsError> append_file(std::string_view path, std::string_view content) = 0;
  virtual std::expected<FileStatus, WindowsError> status(std::string_view path) const = 0;
  // The entry's own attributes; a missing entry gives file_not_found (2),
  // a missing folder on the way path_not_found (3).
  virtual std::expected<FileAttributes, WindowsError> attributes(std::string_view path) const = 0;
  // The files and folders in a folder, ordered by name without regard to
  // case; a file gives directory (267).
  virtual std::expected<std::vector<FolderEntry>, WindowsError> list_folder(std::string_view path) const = 0;
  // One folder; an existing file or folder gives already_exists (183).
  virtual std::expected<void, WindowsError> create_folder(std::string_view path) = 0;
  // The folder and any missing folders above it; an existing folder is
  // success, a file in the way already_exists (183) or path_not_found (3).
  // By default one create_folder after another from the drive down; a file
  // system that can walk the path once does so.
  virtual std::expected<void, WindowsError> create_folders(std::string_view path);
  // A file or an empty folder; a folder with content gives dir_not_empty (145).
  virtual std::expected<void, WindowsError> remove(std::string_view path) = 0;
  // A file, or a folder with all it holds.
  virtual std::expected<void, WindowsError> remove_tree(std::string_view path) = 0;
  virtual std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const = 0;
  // The folder must exist; the file is replaced on commit(). `cached` is
  // for many files that can be written again (an extraction): a stop of the
  // machine soon after may lose what was committed, while a failing write
  // still leaves the file as it was.
  virtual std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) = 0;
  // The status of what the path names once links, also those on the way,
  // are followed to their targets; a link whose target is missing gives
  // file_not_found (2). A file system without links answers status().
  virtual std::expected<FileStatus, WindowsError> target_status(std::string_view path) const { return status(path); }
  // Where the host's own system finds the file at `path`, for starting a
  // program from it: an existing plain file, never reached through a link.
  // A missing file gives file_not_found (2), a folder or a link
  // access_denied (5). A file system whose files the host cannot reach (one
  // in memory) holds no program: file_not_found.
  virtual std::expected<std::string, WindowsError> host_path(std::string_view) const {
    return std::unexpected(windows_errors::file_not_found);
  }

  // The absolute path a path text names; a file system without a working
  // folder refuses a relative one (bad_pathname, 161).
  virtual std::expected<WindowsPath, WindowsError> full_path(std::string_view path) const {
    return parse_windows_path(path);
  }

  // The lock for updating the file at `path` (which need not exist); its
  // folder must exist. Waits while another holds it, for at most a bound of
  // the file system's own where another process may hold it; past that,
  // sharing_violation (32).
  virtual std::expected<std::unique_ptr<UpdateLock>, WindowsError> lock_for_update(std::string_view path) = 0;

  // A file system that keeps nothing of its folders returns a scope that
  // changes nothing.
  virtual std::unique_ptr<FolderNameScope> hold_folder_names() { return std::make_unique<FolderNameScope>(); }

  // A file's or folder's own times (a link's, never its target's).
  virtual std::expected<FileTimes, WindowsError> times(std::string_view path) const = 0;
  // Sets the times given; a time the file system cannot set is left as it is.
  virtual std::expected<void, WindowsError> set_times(std::string_view path, const FileTimes& times) = 0;
  // Creates the file, or empties an existing one, and writes it in place;
  // the folder must exist. An existing file with a second name is refused
  // (access_denied) and left as it is: that name may lie outside the drives.
  virtual std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) = 0;
  // A scratch file on the disk that holds `folder`, which must exist.
  virtual std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file(std::string_view folder) = 0;
};

bool exists(const FileSystem& files, std::string_view path);

// files.create_folders(path).
std::expected<void, WindowsError> create_folders(FileSystem& files, std::string_view path);

}  // namespace tarvelix::platform
