#pragma once
// The count of changes that the machine file's writers keep in its lock
// file, so that a host tells exactly whether another one wrote the file
// since it last looked, whatever the file system's times. The lock file
// holds the count in decimal, so that it reads as what it is, and after a
// space the stamp of the write that moved it on last, in hexadecimal, where
// a count alone reads as it did (a host of an older kind writes the count
// alone). It is read and moved on only while the lock is held.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"

namespace tarvelix::platform::standin {

struct MachineFileChanges {
  std::uint64_t count = 0;  // 0 in a lock file that none has counted in yet
  std::uint64_t stamp = 0;  // 0 where a host wrote the count alone

  // Anything but a count (an empty text, too) reads as none.
  static MachineFileChanges from_text(std::string_view text);
  std::string text() const;

  // The count moved on, with a stamp drawn at random: a count set back (an
  // older lock file restored) and counted on again never reads as one seen
  // before.
  MachineFileChanges next() const;

  // Whether another host may have written the file since one saw `last`:
  // any other count or stamp, a count gone back too; always when it saw
  // none.
  bool moved_since(const std::optional<MachineFileChanges>& last) const { return last != *this; }

  friend bool operator==(const MachineFileChanges&, const MachineFileChanges&) = default;
};

// The lock file's text when the lock replaces it (FileLock::Carry): its
// count as it reads.
std::string carried_changes(std::string_view content);

// The count in the lock file that `lock` holds.
std::expected<MachineFileChanges, std::string> read_changes(const FileLock& lock);
// Makes `changes` the count in the lock file that `lock` holds.
std::expected<void, std::string> write_changes(FileLock& lock, const MachineFileChanges& changes);

}  // namespace tarvelix::platform::standin
