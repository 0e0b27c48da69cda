#include "platform/linux/sandbox_folder_scope.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/sandbox_own_files.h"

namespace tarvelix::platform {
namespace {

// A folder's names by their folded form.
using FolderIndex = std::unordered_map<std::string, std::string>;

// A descriptor each: an extraction into many folders, or one deep folder,
// must not run out of them.
constexpr std::size_t kMaxHeldFolders = 64;
// Each kept name holds its file open until its folder is checked.
constexpr std::size_t kMaxKeptNames = 16;

// A folder on the way last walked: the name it was reached by as written,
// not folded (where a case pair is on disk, "Sub" and "SUB" are two
// folders), the folder while it is held open, and its watch.
struct HeldStep {
  std::string name;  // empty for the drive
  SharedFolder folder;
  int watch = -1;
};

// The way last walked on one sandbox's drive: the drive, then the folder of
// each name. Only the deepest are open, from `first_open` on: the ones
// farthest from where the walks go are let go first.
struct HeldWay {
  std::vector<HeldStep> steps;
  std::size_t first_open = 0;
  std::shared_ptr<const DrivePlace> drive;  // while it has steps
};

// The names made in one folder since its place was last checked, with
// their files, by which they are taken back.
struct KeptNames {
  SharedFolder folder;
  std::vector<std::pair<std::string, UniqueFd>> names;
};

struct HeldFolders {
  std::map<FolderId, FolderIndex> indexes;
  std::set<FolderId> swept;
  // By the sandbox's root and the drive letter.
  std::map<std::pair<FolderId, char>, HeldWay> ways;
  // Tells when a folder of a way is moved or removed (inotify): then no
  // folder held below it lies where its path says any more. Only the
  // folders of the ways are watched: watches are few for each user of the
  // system, and shared by all of that user's programs.
  UniqueFd moves;
  // The steps that hold each watch: the kernel gives one folder one watch,
  // also when two ways lead through it.
  std::map<int, std::size_t> watch_holders;
  KeptNames kept;
};

// Null outside a scope.
thread_local HeldFolders* held = nullptr;

class SandboxFolderNameScope final : public FolderNameScope {
 public:
  SandboxFolderNameScope() : outermost_(held == nullptr) {
    if (outermost_) held = &held_;
  }
  ~SandboxFolderNameScope() override {
    if (!outermost_) return;
    (void)check_kept_names();  // a scope left early still takes back what lies off its drive
    held = nullptr;
  }

  std::expected<void, WindowsError> finish() override { return check_kept_names(); }

 private:
  const bool outermost_;
  HeldFolders held_;
};

// The scope's index of `folder`, read when it has none yet; null outside a
// scope.
std::expected<FolderIndex*, WindowsError> held_index(const SandboxFolder& folder) {
  if (!held) return nullptr;
  const auto id = folder_id(folder);
  if (!id) return failed();
  if (const auto found = held->indexes.find(*id); found != held->indexes.end()) return &found->second;
  const auto names = folder_names(folder.fd.get());
  if (!names) return std::unexpected(names.error());
  FolderIndex index;
  for (const auto& name : *names) index.emplace(fold_windows_name(name), name);  // the first of a case pair
  return &held->indexes.emplace(*id, std::move(index)).first->second;
}

// The index the scope has read of `folder`; null when none.
FolderIndex* read_index(const SandboxFolder& folder) {
  if (!held) return nullptr;
  const auto id = folder_id(folder);
  if (!id) return nullptr;
  const auto found = held->indexes.find(*id);
  return found == held->indexes.end() ? nullptr : &found->second;
}

}  // namespace

std::unique_ptr<FolderNameScope> hold_sandbox_folder_names() { return std::make_unique<SandboxFolderNameScope>(); }

std::expected<std::optional<std::string>, WindowsError> other_case_name(const SandboxFolder& folder,
                                                                        const std::string& name) {
  const auto index = held_index(folder);
  if (!index) return std::unexpected(index.error());
  if (*index) {
    const auto found = (*index)->find(fold_windows_name(name));
    return found == (*index)->end() ? std::nullopt : std::optional(found->second);
  }
  const auto names = folder_names(folder.fd.get());
  if (!names) return std::unexpected(names.error());
  const auto found =
      std::ranges::find_if(*names, [&](const std::string& stored) { return same_windows_name(stored, name); });
  return found == names->end() ? std::nullopt : std::optional(*found);
}

void note_added(const SandboxFolder& folder, const std::string& name) {
  if (FolderIndex* index = read_index(folder)) index->emplace(fold_windows_name(name), name);
}

void note_removed(const SandboxFolder& folder, const std::string& name) {
  FolderIndex* index = read_index(folder);
  if (!index) return;
  const auto entry = index->find(fold_windows_name(name));
  if (entry != index->end() && entry->second == name) index->erase(entry);
}

bool sweep_due(const SandboxFolder& folder) {
  if (!held) return true;
  const auto id = folder_id(folder);
  return id && held->swept.insert(*id).second;
}

namespace {

// The place of the drive open as `drive`; none when it cannot be read.
std::shared_ptr<const DrivePlace> drive_place(int drive) {
  const auto id = folder_id(drive);
  if (!id) return nullptr;
  return std::make_shared<const DrivePlace>(DrivePlace{*id, current_path(drive)});
}

// Walks on from `folder`, the one of `path`'s first `from` names on the
// drive at `drive`, to the one of its first `depth`, holding none of them.
std::expected<SharedFolder, WindowsError> walk_unheld(std::expected<UniqueFd, WindowsError> folder,
                                                      std::shared_ptr<const DrivePlace> drive, const WindowsPath& path,
                                                      std::size_t from, std::size_t depth, const OpenStep& open_step) {
  for (std::size_t i = from; folder && i < depth; ++i) {
    folder = open_step(SandboxFolder{*std::move(folder), std::nullopt, nullptr}, path.names[i]);
  }
  if (!folder) return std::unexpected(folder.error());
  return std::make_shared<const SandboxFolder>(*std::move(folder), std::nullopt, std::move(drive));
}

// The drive, opened, with its place.
std::expected<std::pair<UniqueFd, std::shared_ptr<const DrivePlace>>, WindowsError> open_placed_drive(
    const std::function<std::expected<UniqueFd, WindowsError>()>& open_drive) {
  auto drive = open_drive();
  if (!drive) return std::unexpected(drive.error());
  auto place = drive_place(drive->get());
  if (!place) return failed();
  return std::pair(*std::move(drive), std::move(place));
}

// The watch that hears a move or removal of `folder`; none where the
// folder cannot be watched (no inotify, or the user's watches all taken),
// and then it is not held.
std::optional<int> watch(int folder) {
  if (!held->moves) held->moves.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!held->moves) return std::nullopt;
  const int watch = ::inotify_add_watch(held->moves.get(), descriptor_link(folder).c_str(),
                                        IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
  if (watch < 0) return std::nullopt;
  ++held->watch_holders[watch];
  return watch;
}

// Lets go of the steps of `way` from `from` on, and of their watches.
void leave_steps(HeldWay& way, std::size_t from) {
  for (std::size_t i = from; i < way.steps.size(); ++i) {
    const auto holders = held->watch_holders.find(way.steps[i].watch);
    if (holders == held->watch_holders.end() || --holders->second > 0) continue;
    held->watch_holders.erase(holders);
    ::inotify_rm_watch(held->moves.get(), way.steps[i].watch);
  }
  way.steps.resize(std::min(from, way.steps.size()));
  way.first_open = std::min(way.first_open, way.steps.size());
}

// Whether a watched folder was moved or removed since the last look. The
// kernel's note that a watch we let go of is gone (IN_IGNORED) is no move.
bool held_folder_moved() {
  if (!held->moves) return false;
  bool moved = false;
  alignas(inotify_event) char events[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  ssize_t count = 0;
  while ((count = ::read(held->moves.get(), events, sizeof events)) > 0) {
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_Q_OVERFLOW)) moved = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return moved;
}

}  // namespace

std::expected<SharedFolder, WindowsError> walk_to_folder(
    const FolderId& root, const WindowsPath& path, std::size_t depth,
    const std::function<std::expected<UniqueFd, WindowsError>()>& open_drive, const OpenStep& open_step) {
  if (!held) {
    auto drive = open_placed_drive(open_drive);
    if (!drive) return std::unexpected(drive.error());
    return walk_unheld(std::move(drive->first), std::move(drive->second), path, 0, depth, open_step);
  }
  // Each folder of each way is watched, also those no longer open: a move
  // of any of them moves the folders held below it.
  if (held_folder_moved()) drop_held_folders();
  const auto hold = [](UniqueFd folder, std::shared_ptr<const DrivePlace> drive) {
    const auto id = folder_id(folder.get());
    return std::make_shared<const SandboxFolder>(std::move(folder), id, std::move(drive));
  };
  HeldWay& way = held->ways[{root, path.drive}];
  // The drive, then each name the path shares with the way.
  std::size_t shared = way.steps.empty() ? 0 : 1;
  while (shared < way.steps.size() && shared <= depth && way.steps[shared].name == path.names[shared - 1]) ++shared;
  if (shared <= way.first_open) shared = 0;  // none of them open
  leave_steps(way, shared);
  if (way.steps.empty()) {
    auto drive = open_placed_drive(open_drive);
    if (!drive) return std::unexpected(drive.error());
    const auto watched = watch(drive->first.get());
    if (!watched) return walk_unheld(std::move(drive->first), std::move(drive->second), path, 0, depth, open_step);
    way.drive = std::move(drive->second);
    way.steps.push_back({"", hold(std::move(drive->first), way.drive), *watched});
  }
  const std::shared_ptr<const DrivePlace>& drive = way.drive;
  while (way.steps.size() <= depth) {
    const std::size_t names = way.steps.size();
    const std::string& name = path.names[names - 1];
    auto folder = open_step(*way.steps.back().folder, name);
    if (!folder) return std::unexpected(folder.error());
    const auto watched = watch(folder->get());
    if (!watched) return walk_unheld(std::move(folder), drive, path, names, depth, open_step);
    way.steps.push_back({name, hold(*std::move(folder), drive), *watched});
    if (way.steps.size() - way.first_open > kMaxHeldFolders) way.steps[way.first_open++].folder.reset();
  }
  return way.steps.back().folder;
}

namespace {

// Whether a way the scope watches leads to `folder`.
bool on_a_watched_way(const SandboxFolder& folder) {
  return std::ranges::any_of(held->ways, [&](const auto& way) {
    return std::ranges::any_of(way.second.steps, [&](const HeldStep& step) { return step.folder.get() == &folder; });
  });
}

// Whether the drive is found above `folder`, before the top of the system's
// tree (whose ".." is itself) or a folder removed.
bool drive_above(int folder, const FolderId& drive) {
  UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::optional<FolderId> id = current ? folder_id(current.get()) : std::nullopt;
  while (id && *id != drive) {
    UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto parent_id = parent ? folder_id(parent.get()) : std::nullopt;
    if (!parent_id || *parent_id == *id) return false;
    current = std::move(parent);
    id = parent_id;
  }
  return id.has_value();
}

}  // namespace

bool still_on_drive(const SandboxFolder& folder) {
  if (held) {
    if (held_folder_moved()) {
      drop_held_folders();
    } else if (on_a_watched_way(folder)) {
      return true;
    }
  }
  return drive_above(folder.fd.get(), folder.drive->id);
}

namespace {

// The kernel's path of the folder is made from where each folder on its way
// lies now; only where it is not below the drive's path (a move, or a path
// the kernel does not give) is the way up walked. A folder found off its
// drive is no longer held.
bool on_drive_now(const SandboxFolder& folder) {
  const std::string& drive = folder.drive->path;
  if (!drive.empty()) {
    const std::string path = current_path(folder.fd.get());
    if (path.starts_with(drive) && (path.size() == drive.size() || path[drive.size()] == '/')) return true;
  }
  if (drive_above(folder.fd.get(), folder.drive->id)) return true;
  drop_held_folders();
  return false;
}

// Removes `name` from `folder` where it is still the file open as `file`.
void take_name_back(const SandboxFolder& folder, const std::string& name, int file) {
  struct stat opened {};
  if (names_open_file(folder.fd.get(), name, file, opened) && ::unlinkat(folder.fd.get(), name.c_str(), 0) == 0) {
    note_removed(folder, name);
  }
}

std::expected<void, WindowsError> check_names(const KeptNames& kept) {
  if (on_drive_now(*kept.folder)) return {};
  for (const auto& [name, file] : kept.names) take_name_back(*kept.folder, name, file.get());
  return std::unexpected(windows_errors::path_not_found);
}

}  // namespace

std::expected<void, WindowsError> check_name_given(const SharedFolder& folder, const std::string& name, UniqueFd file) {
  if (!held) {
    KeptNames given{folder, {}};
    given.names.emplace_back(name, std::move(file));
    return check_names(given);
  }
  // Names kept in another folder are checked now where the caller did not
  // check them first; this one is kept either way.
  const auto checked = held->kept.folder == folder ? std::expected<void, WindowsError>() : check_kept_names();
  held->kept.folder = folder;
  held->kept.names.emplace_back(name, std::move(file));
  return checked;
}

std::expected<void, WindowsError> check_names_kept_elsewhere(const SandboxFolder& folder) {
  if (!held || !held->kept.folder) return {};
  if (held->kept.folder.get() == &folder && held->kept.names.size() < kMaxKeptNames) return {};
  return check_kept_names();
}

std::expected<void, WindowsError> check_kept_names() {
  if (!held || !held->kept.folder) return {};
  const KeptNames kept = std::exchange(held->kept, {});  // its files close as it goes
  return check_names(kept);
}

void drop_held_folders() {
  if (!held) return;
  held->ways.clear();
  held->watch_holders.clear();
  held->moves.reset();  // and the watches with it
}

}  // namespace tarvelix::platform
