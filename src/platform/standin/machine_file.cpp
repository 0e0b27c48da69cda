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
  for (const auto& [name, value] : document->items()) sections.push_back({name, json_text(value, 1)});
  return sections;
}

}  // namespace

MachineFile::Hold::~Hold() {
  if (file_ != nullptr) file_->let_go();
}

MachineFile::MachineFile(std::filesystem::path path, VersionOf version_of, std::string text,
                         std::vector<Section> sections, FileLock lock)
    : path_(std::move(path)),
      version_of_(version_of),
      lock_(std::move(lock)),
      text_(std::move(text)),
      sections_(std::move(sections)) {}

std::expected<std::shared_ptr<MachineFile>, std::string> MachineFile::open(std::filesystem::path path,
                                                                           VersionOf version_of) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto sections = parse_document(path, *text);
  if (!sections) return std::unexpected(sections.error());
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = FileLock::open(lock_path);
  if (!lock) return std::unexpected(lock.error());
  return std::shared_ptr<MachineFile>(
      new MachineFile(std::move(path), version_of, *std::move(text), *std::move(sections), *std::move(lock)));
}

std::expected<MachineFile::Hold, std::string> MachineFile::hold() {
  mutex_.lock();
  if (holds_ == 0) {
    auto ready = lock_.lock();
    if (ready) {
      ready = read_again();
      if (!ready) lock_.unlock();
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
  auto changes = lock_.changes();
  if (!changes) return std::unexpected(changes.error());
  auto version = version_of_(path_);
  if (version_ && *changes == changes_ && version == version_) return {};
  changes_ = *changes;
  // Noted before the read, so that an edit made meanwhile by a program that
  // takes no lock shows at the next look; after a failed read the file is
  // read again whatever its version.
  version_.reset();
  auto text = read_text_file(path_);
  if (!text) return std::unexpected(text.error());
  if (*text != text_) {
    auto sections = parse_document(path_, *text);
    if (!sections) return std::unexpected(sections.error());
    text_ = *std::move(text);
    sections_ = *std::move(sections);
    ++generation_;
  }
  version_ = version;
  return {};
}

void MachineFile::let_go() {
  if (--holds_ == 0) lock_.unlock();
  mutex_.unlock();
}

std::expected<MachineFile::Batch, std::string> MachineFile::batch() {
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

std::expected<void, std::string> MachineFile::Batch::write() {
  if (file_ == nullptr || file_->batches_ > 1 || file_->unwritten_.empty()) return {};
  return file_->write_document();
}

std::uint64_t MachineFile::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

core::Json MachineFile::section(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& section : sections_) {
    if (section.name == name) return core::read_json(section.text).value_or(core::Json());
  }
  return core::Json();
}

std::expected<void, std::string> MachineFile::store_section(std::string_view name, SectionContent content) {
  auto held = hold();
  if (!held) return std::unexpected(held.error());
  unwritten_.insert_or_assign(std::string(name), std::move(content));
  if (batches_ > 0) return {};
  return write_document();
}

std::expected<void, std::string> MachineFile::write_document() {
  for (auto& [name, content] : unwritten_) {
    auto found = std::ranges::find(sections_, name, &Section::name);
    if (found == sections_.end()) found = sections_.insert(sections_.end(), {name, {}});
    // Into the room of the section's old text.
    found->text.clear();
    content(found->text);
  }
  unwritten_.clear();
  std::string& text = next_text_;
  text.clear();
  ObjectAppender document(text, 0);
  for (const auto& section : sections_) {
    document.key(section.name);
    text += section.text;
  }
  document.end();
  text += '\n';
  if (text == text_) return {};
  // Counted first: a count moved on for a write that then fails costs the
  // other hosts a read, an uncounted write could be missed by them.
  if (auto counted = lock_.set_changes(changes_ + 1); !counted) return keep_file_content(counted.error());
  ++changes_;
  if (auto written = write_file_atomically(path_, text); !written) return keep_file_content(written.error());
  text_.swap(text);
  // What this host wrote itself is not read back.
  version_ = version_of_(path_);
  return {};
}

std::expected<void, std::string> MachineFile::keep_file_content(std::string error) {
  // What the file holds, which every stand-in loads again at its next change.
  sections_ = *parse_document(path_, text_);
  ++generation_;
  return std::unexpected(std::move(error));
}

std::expected<MachineFile::Hold, std::string> hold_file(MachineFile* file) {
  if (file == nullptr) return MachineFile::Hold();
  return file->hold();
}

std::expected<MachineFile::Batch, std::string> batch_file(MachineFile* file) {
  if (file == nullptr) return MachineFile::Batch();
  return file->batch();
}

}  // namespace tarvelix::platform::standin
