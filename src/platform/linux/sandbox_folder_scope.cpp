#include "platform/linux/sandbox_folder_scope.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace tarvelix::platform {
namespace {

// A folder's names by their folded form.
using FolderIndex = std::unordered_map<std::string, std::string>;
// A sandbox's root and a folder's Windows path text as written, not folded:
// where a case pair is on disk, "Sub" and "SUB" are two folders.
using HeldFolderKey = std::pair<FolderId, std::string>;

// A descriptor each: an extraction into many folders must not run out of them.
constexpr std::size_t kMaxHeldFolders = 64;

struct HeldFolders {
  std::map<FolderId, FolderIndex> indexes;
  std::set<FolderId> swept;
  std::map<HeldFolderKey, SharedFolder> folders;
};

// Null outside a scope.
thread_local HeldFolders* held = nullptr;

class SandboxFolderNameScope final : public FolderNameScope {
 public:
  SandboxFolderNameScope() : outermost_(held == nullptr) {
    if (outermost_) held = &held_;
  }
  ~SandboxFolderNameScope() override {
    if (outermost_) held = nullptr;
  }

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

SharedFolder held_folder_above(const FolderId& root, const WindowsPath& path) {
  if (!held) return nullptr;
  const auto found = held->folders.find({root, path.parent().text()});
  return found == held->folders.end() ? nullptr : found->second;
}

SharedFolder share_folder_above(const FolderId& root, const WindowsPath& path, UniqueFd folder) {
  if (!held) return std::make_shared<const SandboxFolder>(std::move(folder), std::nullopt);
  auto id = folder_id(folder.get());
  auto shared = std::make_shared<const SandboxFolder>(std::move(folder), id);
  if (!id) return shared;
  if (held->folders.size() >= kMaxHeldFolders) held->folders.clear();
  held->folders.insert_or_assign({root, path.parent().text()}, shared);
  return shared;
}

void drop_held_folders() {
  if (held) held->folders.clear();
}

}  // namespace tarvelix::platform
