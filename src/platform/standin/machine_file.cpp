#include "platform/standin/machine_file.h"

#include <algorithm>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/standin/json_text.h"

namespace tarvelix::platform::standin {
namespace {

using Sections = std::vector<MachineFile::Section>;

std::expected<Sections, std::string> parse_document(const std::filesystem::path& path, const std::string& text) {
  auto document = core::read_json(text);
  if (!document) return std::unexpected("machine file " + path.string() + " is not JSON: " + document.error().message);
  if (!document->is_object()) return std::unexpected("machine file " + path.string() + " is not a JSON object");
  Sections sections;
  for (const auto& [name, value] : document->items()) sections.push_back({.name = name, .own = json_text(value, 1)});
  return sections;
}

// The file is its object and a line end.
constexpr std::string_view kDocumentEnd = "\n";

// write_file_atomically's temporaries of `path`: its name, a dot and the
// six letters or digits that mkostemp puts there.
bool is_own_temporary(const std::filesystem::path& path, const std::filesystem::directory_entry& entry) {
  const auto name = entry.path().filename().string();
  const auto stem = path.filename().string() + ".";
  if (name.size() != stem.size() + 6 || !name.starts_with(stem)) return false;
  const auto is_letter_or_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  std::error_code error;
  return std::ranges::all_of(name.substr(stem.size()), is_letter_or_digit) && entry.is_regular_file(error) &&
         !entry.is_symlink(error);
}

void remove_own_temporaries(const std::filesystem::path& path) {
  std::error_code error;
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (is_own_temporary(path, *it)) std::filesystem::remove(it->path(), error);
  }
}

}  // namespace

MachineFile::Hold::~Hold() {
  if (file_ != nullptr) file_->let_go();
}

MachineFile::MachineFile(std::filesystem::path path, VersionOf version_of, std::chrono::milliseconds lock_wait,
                         FileLock lock)
    : path_(std::move(path)), version_of_(version_of), lock_wait_(lock_wait), lock_(std::move(lock)) {}

std::expected<std::shared_ptr<MachineFile>, std::string> MachineFile::open(std::filesystem::path path,
                                                                           VersionOf version_of,
                                                                           std::chrono::milliseconds lock_wait) {
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = FileLock::open(lock_path, carried_changes);
  if (!lock) return std::unexpected(lock.error());
  // Only a writer holding the lock has a temporary of its own. The count
  // is read under the lock and before the file, so that a change made
  // meanwhile shows at the first hold; without the lock none is kept (a
  // writer may have counted a change it has not written yet), and the
  // first hold reads the file again.
  auto locked = lock->lock_until(std::chrono::steady_clock::now() + lock_wait);
  if (!locked) return std::unexpected(locked.error());
  std::optional<MachineFileChanges> changes;
  if (*locked) {
    remove_own_temporaries(path);
    auto read = read_changes(*lock);
    lock->unlock();
    if (!read) return std::unexpected(read.error());
    changes = *read;
  }
  const auto version = version_of(path);
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto sections = parse_document(path, *text);
  if (!sections) return std::unexpected(sections.error());
  std::shared_ptr<MachineFile> file(new MachineFile(std::move(path), version_of, lock_wait, *std::move(lock)));
  file->changes_ = changes;
  file->version_ = version;
  file->sections_ = *std::move(sections);
  return file;
}

std::string_view MachineFile::text_of(const Section& section) const {
  if (section.in_read_text) return std::string_view(read_text_).substr(section.offset, section.size);
  return section.own;
}

FileError MachineFile::in_use_error() const {
  return {"machine file " + path_.string() + " is in use by another program: it was not let go within " +
              std::to_string(lock_wait_.count()) + " ms",
          true};
}

std::expected<MachineFile::Hold, FileError> MachineFile::hold() {
  // The bound counts from the call, the wait behind this process's other
  // holders included.
  auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  if (!mutex_.try_lock_until(deadline)) return std::unexpected(in_use_error());
  if (holds_ == 0) {
    if (kept_by_other_) deadline = std::chrono::steady_clock::now();
    auto locked = lock_.lock_until(deadline);
    std::expected<void, FileError> ready;
    if (!locked) {
      ready = std::unexpected(FileError{locked.error()});
    } else if (!*locked) {
      kept_by_other_ = true;
      ready = std::unexpected(in_use_error());
    } else {
      kept_by_other_ = false;
      if (auto read = read_again(); !read) {
        ready = std::unexpected(FileError{read.error()});
        lock_.unlock();
      }
    }
    if (!ready) {
      mutex_.unlock();
      return std::unexpected(ready.error());
    }
  }
  ++holds_;
  return Hold(this);
}

std::expected<void, std::string> MachineFile::read_again() {
  auto notes = read_notes(lock_);
  if (!notes) return std::unexpected(notes.error());
  const auto& changes = notes->changes;
  auto version = version_of_(path_);
  if (!changes.moved_since(changes_) && version_ && version == version_) return {};
  // The last writer changed the file as this object saw it last, and the
  // file is the one it wrote: only the stretches it changed are read.
  const auto& edits = notes->edits;
  if (edits && changes_ == edits->before && version_ == edits->version_before && version == edits->version &&
      read_edited_sections(*edits)) {
    changes_ = changes;
    version_ = version;
    return {};
  }
  changes_ = changes;
  // Noted before the read, so that an edit made meanwhile by a program that
  // takes no lock shows at the next look; after a failed read the file is
  // read again whatever its version.
  version_.reset();
  if (auto read = read_text_file(path_, file_text_); !read) return std::unexpected(read.error());
  if (!read_sections_by_parts(file_text_)) {
    auto sections = parse_document(path_, file_text_);
    if (!sections) return std::unexpected(sections.error());
    ++generation_;
    note_changed_sections(sections_, *sections);
    sections_ = *std::move(sections);
  }
  version_ = version;
  return {};
}

// The file cut into the sections it held, each read by its reader or
// compared with its kept text, and read alone where it differs; false when
// the file no longer holds those sections in that order, or another layout.
bool MachineFile::read_sections_by_parts(const std::string& text) {
  // Readers keep what they read at this generation; after a failure the
  // file's parse moves the generation on past it.
  const auto generation = ++generation_;
  std::vector<std::string_view> names;
  names.reserve(sections_.size());
  for (const auto& section : sections_) names.emplace_back(section.name);
  std::vector<std::string_view> texts(sections_.size());
  // A section not found as kept differs from it.
  std::vector<bool> changed(sections_.size());
  const auto length = read_named_members(text, 0, names, [&](std::size_t index, std::string_view rest) {
    const auto kept = text_of(sections_[index]);
    const auto after_kept = rest.starts_with(kept) ? rest.substr(kept.size()) : std::string_view();
    std::optional<std::size_t> length;
    changed[index] = !ends_member(after_kept, 0);
    if (!changed[index]) {
      length = kept.size();
    } else if (const auto reader = readers_.find(names[index]); reader != readers_.end()) {
      length = reader->second->read_section(rest, kept, generation);
    } else {
      core::Json value;
      length = read_value(rest, 1, value);
    }
    if (length) texts[index] = rest.substr(0, *length);
    return length;
  });
  if (!length || text.substr(*length) != kDocumentEnd) return false;
  // The text read becomes where the sections lie: no section is copied.
  for (std::size_t index = 0; index < sections_.size(); ++index) {
    auto& section = sections_[index];
    if (changed[index]) section_generations_.insert_or_assign(section.name, generation);
    section.offset = static_cast<std::size_t>(texts[index].data() - text.data());
    section.size = texts[index].size();
    section.in_read_text = true;
    section.own.clear();
  }
  read_text_.swap(file_text_);
  return true;
}

// Each section the note names read by its stand-in from its kept text and
// the stretch that changed, read from the file, and its text edited so;
// false, with nothing changed, when the note does not fit the sections as
// kept or the file does not read.
bool MachineFile::read_edited_sections(const MachineFileEdits& edits) {
  std::vector<std::string> middles(edits.sections.size());
  std::vector<FileStretch> stretches;
  for (std::size_t index = 0; index < middles.size(); ++index) {
    const auto& edit = edits.sections[index];
    const bool once = std::ranges::count(edits.sections, edit.index, &SectionEdit::index) == 1;
    if (!once || edit.index >= sections_.size() || text_of(sections_[edit.index]).size() != edit.old_size ||
        edit.head + edit.tail > std::min(edit.old_size, edit.size)) {
      return false;
    }
    middles[index].resize(edit.size - edit.head - edit.tail);
    stretches.push_back({edit.offset + edit.head, std::span(middles[index])});
  }
  if (!read_file_stretches(path_, stretches)) return false;
  const auto generation = ++generation_;
  for (std::size_t index = 0; index < middles.size(); ++index) {
    const auto& edit = edits.sections[index];
    auto& section = sections_[edit.index];
    const TextEdit text_edit{.head = edit.head, .tail = edit.tail, .middle = middles[index]};
    const auto reader = readers_.find(section.name);
    const bool caught_up =
        reader != readers_.end() && reader->second->read_edit(text_of(section), text_edit, generation);
    // A stand-in that did not catch up loads its section.
    section_generations_.insert_or_assign(section.name, caught_up ? generation : ++generation_);
    edit_text(section, text_edit);
  }
  return true;
}

// The section's text edited: in place once it is a text of its own.
void MachineFile::edit_text(Section& section, const TextEdit& edit) {
  if (section.in_read_text) {
    const auto kept = text_of(section);
    section.own.assign(kept.substr(0, edit.head));
    section.own.append(edit.middle);
    section.own.append(kept.substr(kept.size() - edit.tail));
    section.in_read_text = false;
  } else {
    section.own.replace(edit.head, section.own.size() - edit.head - edit.tail, edit.middle);
  }
}

void MachineFile::set_reader(std::string_view name, SectionReader* reader) {
  std::lock_guard lock(mutex_);
  readers_.insert_or_assign(std::string(name), reader);
}

void MachineFile::drop_reader(std::string_view name, const SectionReader* reader) {
  std::lock_guard lock(mutex_);
  if (const auto found = readers_.find(name); found != readers_.end() && found->second == reader) readers_.erase(found);
}

void MachineFile::let_go() {
  if (--holds_ == 0) lock_.unlock();
  mutex_.unlock();
}

std::expected<MachineFile::Batch, FileError> MachineFile::batch() {
  auto held = hold();
  if (!held) return std::unexpected(held.error());
  ++batches_;
  return Batch(this, *std::move(held));
}

MachineFile::Batch::~Batch() {
  if (file_ == nullptr) return;
  (void)write();
  --file_->batches_;
}

std::expected<void, FileError> MachineFile::Batch::write() {
  if (file_ == nullptr || file_->batches_ > 1 || file_->unwritten_.empty()) return {};
  return file_->write_document();
}

// Only the sections whose text differs are loaded again by their stand-ins.
void MachineFile::note_changed_sections(const std::vector<Section>& before, const std::vector<Section>& after) {
  const auto text_in = [this](const std::vector<Section>& sections,
                              const std::string& name) -> std::optional<std::string_view> {
    const auto found = std::ranges::find(sections, name, &Section::name);
    return found == sections.end() ? std::nullopt : std::optional(text_of(*found));
  };
  for (const auto* sections : {&before, &after}) {
    for (const auto& section : *sections) {
      const auto old_text = text_in(before, section.name);
      const auto new_text = text_in(after, section.name);
      if (!old_text || !new_text || *old_text != *new_text) {
        section_generations_.insert_or_assign(section.name, generation_);
      }
    }
  }
}

std::uint64_t MachineFile::generation(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = section_generations_.find(name);
  return std::max(found == section_generations_.end() ? 0 : found->second, all_changed_);
}

core::Json MachineFile::section(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& section : sections_) {
    if (section.name == name) return core::read_json(text_of(section)).value_or(core::Json());
  }
  return core::Json();
}

std::expected<void, FileError> MachineFile::store_section(std::string_view name, SectionContent content) {
  auto held = hold();
  if (!held) return std::unexpected(held.error());
  unwritten_.insert_or_assign(std::string(name), std::move(content));
  if (batches_ > 0) return {};
  return write_document();
}

std::expected<void, FileError> MachineFile::write_document() {
  // The stored sections' new texts, each in the room of its last one.
  for (auto& [name, content] : unwritten_) {
    auto& text = next_texts_[name];
    text.clear();
    content(text);
  }
  MemberTexts document;
  for (const auto& section : sections_) {
    const bool stored = unwritten_.contains(section.name);
    document.emplace_back(section.name, stored ? next_texts_.find(section.name)->second : text_of(section));
  }
  for (const auto& [name, content] : unwritten_) {
    if (std::ranges::find(sections_, name, &Section::name) == sections_.end()) {
      document.emplace_back(name, next_texts_[name]);
    }
  }
  std::vector<std::string> kept;
  auto pieces = object_pieces(document, 0, kept);
  pieces.push_back(kDocumentEnd);
  auto edits = edits_of(document, pieces);
  const auto stored = std::exchange(unwritten_, {});
  // Counted first: a count moved on for a write that then fails costs the
  // other hosts a read, an uncounted write could be missed by them. On a
  // failure the sections stay what the file holds, which every stand-in
  // loads again at its next change.
  const auto before = *changes_;
  const auto next = before.next();
  if (auto counted = write_changes(lock_, next); !counted) {
    all_changed_ = ++generation_;
    return std::unexpected(FileError{counted.error()});
  }
  changes_ = next;
  if (auto written = write_file_atomically(path_, pieces); !written) {
    all_changed_ = ++generation_;
    return std::unexpected(FileError{written.error()});
  }
  for (const auto& [name, content] : stored) {
    auto found = std::ranges::find(sections_, name, &Section::name);
    if (found == sections_.end()) found = sections_.insert(sections_.end(), {.name = name, .own = {}});
    found->own.swap(next_texts_.find(name)->second);
    found->in_read_text = false;
  }
  // What this host wrote itself is not read back.
  const auto version_before = std::exchange(version_, version_of_(path_));
  // The note only spares other hosts a read: one not written costs them that.
  if (edits && version_before && version_) {
    (void)write_notes(lock_, {before, *version_before, next, *version_, *std::move(edits)});
  }
  return {};
}

// The edits of the stored sections of a document (laid out in `pieces`,
// each member's lead before its value); none when the write adds a section
// or one edit is too long to note.
std::optional<std::vector<SectionEdit>> MachineFile::edits_of(const MemberTexts& document,
                                                              std::span<const std::string_view> pieces) const {
  std::vector<SectionEdit> edits;
  std::size_t offset = 0;
  for (std::size_t index = 0; index < document.size(); ++index) {
    offset += pieces[2 * index].size();
    if (index >= sections_.size()) return std::nullopt;
    if (unwritten_.contains(sections_[index].name)) {
      const auto edit = section_edit(index, text_of(sections_[index]), document[index].second, offset);
      if (std::max(edit.old_size, edit.size) - edit.head - edit.tail > kLongestNotedStretch) return std::nullopt;
      if (edit.head != edit.size || edit.size != edit.old_size) edits.push_back(edit);
    }
    offset += document[index].second.size();
  }
  return edits;
}

std::expected<MachineFile::Hold, FileError> hold_file(MachineFile* file) {
  if (file == nullptr) return MachineFile::Hold();
  return file->hold();
}

std::expected<MachineFile::Batch, FileError> batch_file(MachineFile* file) {
  if (file == nullptr) return MachineFile::Batch();
  return file->batch();
}

}  // namespace tarvelix::platform::standin
