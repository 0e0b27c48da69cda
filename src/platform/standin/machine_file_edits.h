#pragma once
// What a writer of the machine file notes in the lock file after its count,
// once the file is written: for each section it changed, where the
// section's text lies in the file written and which stretch of it changed.
// A host that saw the file as the writer found it (the same count and
// version) then reads only those stretches instead of the whole file. The
// note is a line of its own after the count's, which a host of an older kind
// ignores and drops at its next write. It names the counts and the file's
// versions before and after the write, and ends with a digest of itself, so
// that a note cut or mixed with an older one, or one made from another
// sight of the file, is never taken.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/standin/machine_file_changes.h"

namespace tarvelix::platform::standin {

// A section's text that was `old_size` bytes and is `size`, the same in its
// first `head` and its last `tail` bytes; it starts at `offset` in the file
// written.
struct SectionEdit {
  std::size_t index = 0;  // of the section, in the file's order
  std::size_t old_size = 0;
  std::size_t size = 0;
  std::size_t head = 0;
  std::size_t tail = 0;
  std::size_t offset = 0;

  friend bool operator==(const SectionEdit&, const SectionEdit&) = default;
};

// The edit of section `index`, whose text `before` became `after`, at
// `offset` of the file written.
SectionEdit section_edit(std::size_t index, std::string_view before, std::string_view after, std::size_t offset);

// The longest stretch a note names, before or after the edit. One edit
// spans from a section's first change to its last, so that two changes far
// apart make a long one, which a host reads faster by comparing the whole
// file again: that finds each change apart.
inline constexpr std::size_t kLongestNotedStretch = 16 * 1024;

struct MachineFileEdits {
  MachineFileChanges before;
  FileVersion version_before;
  MachineFileChanges after;
  FileVersion version;
  std::vector<SectionEdit> sections;

  // The note's line, its line end included.
  std::string text() const;
  // The note at the start of `line`; nothing when it is not one whole.
  static std::optional<MachineFileEdits> from_text(std::string_view line);

  friend bool operator==(const MachineFileEdits&, const MachineFileEdits&) = default;
};

// The count in the lock file that `lock` holds, and the note after it when
// there is one whole.
struct LockFileNotes {
  MachineFileChanges changes;
  std::optional<MachineFileEdits> edits;
};
std::expected<LockFileNotes, std::string> read_notes(const FileLock& lock);
// Makes the count the writer moved on to and its note the lock file's text
// (the count alone when the note does not fit the room a reader reads).
std::expected<void, std::string> write_notes(FileLock& lock, const MachineFileEdits& edits);

}  // namespace tarvelix::platform::standin
