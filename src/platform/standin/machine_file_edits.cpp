/*
 * Makes and parses the one-line note of a write that follows the count in the lock file. A writer
 * describes a changed section with section_edit, and write_notes stores count and note in one
 * replacement. read_notes takes both apart again and passes the note on only when its digest
 * holds, its fields parse to the end and it belongs to the count above it; otherwise the count
 * comes back alone.
 */
#include "platform/standin/machine_file_edits.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <system_error>

#include "core/digest.h"
#include "platform/standin/text_edit.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view kLead = "edits";
// What a reader reads of the lock file: the count's line and a note of a
// few sections.
constexpr std::size_t kNotesRoom = 1024;
// A digest of the line before it, in hexadecimal.
constexpr std::size_t kDigestBytes = 8;

std::string digest_of(std::string_view text) {
  const auto digest = core::sha256(core::as_bytes(text));
  return core::to_hex_lower(std::span(digest).first(kDigestBytes));
}

// Each field is led by a space. The order of calls in MachineFileEdits::text is the format, so
// from_text has to read the fields in that same order and in the same bases.
class LineWriter {
 public:
  template <class Number>
  void number(Number value, int base = 10) {
    std::array<char, 24> room{};
    const auto end = std::to_chars(room.data(), room.data() + room.size(), value, base).ptr;
    text_ += ' ';
    text_.append(room.data(), end);
  }
  void version(const FileVersion& version) {
    number(version.device);
    number(version.inode);
    number(version.size);
    number(version.modified_ns);
    number(version.changed_ns);
  }
  void changes(const MachineFileChanges& changes) {
    number(changes.count);
    number(changes.stamp, 16);
  }
  std::string& text() { return text_; }

 private:
  std::string text_{kLead};
};

// The fields of a note's line, one after another, each after a space.
class LineReader {
 public:
  explicit LineReader(std::string_view fields) : rest_(fields) {}

  template <class Number>
  bool number(Number& value, int base = 10) {
    if (!rest_.starts_with(' ')) return false;
    const char* begin = rest_.data() + 1;
    const char* end = rest_.data() + rest_.size();
    const auto read = std::from_chars(begin, end, value, base);
    // from_chars skips no blanks, so two spaces in a row fail here, as does a number too large for
    // its field.
    if (read.ec != std::errc() || read.ptr == begin) return false;
    rest_.remove_prefix(static_cast<std::size_t>(read.ptr - rest_.data()));
    return true;
  }
  bool version(FileVersion& version) {
    return number(version.device) && number(version.inode) && number(version.size) && number(version.modified_ns) &&
           number(version.changed_ns);
  }
  bool changes(MachineFileChanges& changes) { return number(changes.count) && number(changes.stamp, 16); }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

SectionEdit section_edit(std::size_t index, std::string_view before, std::string_view after, std::size_t offset) {
  const auto head = common_length(before, after);
  // The tail is sought only in what the head leaves, so the two never overlap. From "aa" to "aaa",
  // a head of 2 leaves "" and "a", hence a tail of 0; sought in the whole texts it would be 2 as
  // well, more than the old text holds.
  const auto tail = common_tail_length(before.substr(head), after.substr(head));
  return {
      .index = index, .old_size = before.size(), .size = after.size(), .head = head, .tail = tail, .offset = offset};
}

std::string MachineFileEdits::text() const {
  LineWriter line;
  line.changes(before);
  line.version(version_before);
  line.changes(after);
  line.version(version);
  line.number(sections.size());
  for (const auto& section : sections) {
    line.number(section.index);
    line.number(section.old_size);
    line.number(section.size);
    line.number(section.head);
    line.number(section.tail);
    line.number(section.offset);
  }
  auto& text = line.text();
  // Taken before the space is added: from_text digests the line up to its last space, which has to
  // give the same bytes.
  const auto digest = digest_of(text);
  text += ' ';
  text += digest;
  text += '\n';
  return text;
}

std::optional<MachineFileEdits> MachineFileEdits::from_text(std::string_view line) {
  const auto end = line.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  line = line.substr(0, end);
  const auto digest_at = line.rfind(' ');
  if (digest_at == std::string_view::npos || !line.starts_with(kLead) ||
      digest_of(line.substr(0, digest_at)) != line.substr(digest_at + 1)) {
    return std::nullopt;
  }
  // The lead holds no space, so the last space lies at or after its end and the length cannot wrap
  // below zero. The space before the first field stays in, as number() expects it.
  LineReader fields(line.substr(kLead.size(), digest_at - kLead.size()));
  MachineFileEdits edits;
  std::size_t count = 0;
  if (!fields.changes(edits.before) || !fields.version(edits.version_before) || !fields.changes(edits.after) ||
      !fields.version(edits.version) || !fields.number(count)) {
    return std::nullopt;
  }
  // No room is reserved from the count: one larger than the sections that follow runs out of
  // fields and refuses the note.
  for (std::size_t index = 0; index < count; ++index) {
    SectionEdit section;
    if (!fields.number(section.index) || !fields.number(section.old_size) || !fields.number(section.size) ||
        !fields.number(section.head) || !fields.number(section.tail) || !fields.number(section.offset)) {
      return std::nullopt;
    }
    edits.sections.push_back(section);
  }
  // A count smaller than the sections listed leaves fields over.
  if (!fields.at_end()) return std::nullopt;
  return edits;
}

std::expected<LockFileNotes, std::string> read_notes(const FileLock& lock) {
  std::array<char, kNotesRoom> room{};
  const auto content = lock.read_content(room);
  if (!content) return std::unexpected(content.error());
  LockFileNotes notes{.changes = MachineFileChanges::from_text(*content), .edits = std::nullopt};
  if (const auto line_end = content->find('\n'); line_end != std::string_view::npos) {
    notes.edits = MachineFileEdits::from_text(content->substr(line_end + 1));
    // A whole note can still tell of another write than the one the count names; its edits would
    // then be applied to the wrong text.
    if (notes.edits && notes.edits->after != notes.changes) notes.edits.reset();
  }
  return notes;
}

std::expected<void, std::string> write_notes(FileLock& lock, const MachineFileEdits& edits) {
  auto text = edits.after.text();
  // The note goes in whole or not at all: after a count line of 30 bytes, one of up to 994 fits.
  if (const auto note = edits.text(); text.size() + note.size() <= kNotesRoom) text += note;
  return lock.replace_content(text);
}

}  // namespace tarvelix::platform::standin
