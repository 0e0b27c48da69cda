#include "platform/standin/machine_file.h"

#include <algorithm>
#include <chrono>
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

MachineFile::MachineFile(std::filesystem::path path, std::string text, std::vector<Section> sections, FileLock lock)
    : path_(std::move(path)), lock_(std::move(lock)), text_(std::move(text)), sections_(std::move(sections)) {}

std::expected<std::shared_ptr<MachineFile>, std::string> MachineFile::open(std::filesystem::path path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto sections = parse_document(path, *text);
  if (!sections) return std::unexpected(sections.error());
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = FileLock::open(lock_path);
  if (!lock) return std::unexpected(lock.error());
  return std::shared_ptr<MachineFile>(
      new MachineFile(std::move(path), *std::move(text), *std::move(sections), *std::move(lock)));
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

void MachineFile::note_version() {
  // More than the coarsest step of the file times' clock.
  constexpr std::chrono::nanoseconds settling = std::chrono::milliseconds(20);
  version_ = file_version(path_);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  version_settled_ = version_ && now - std::chrono::nanoseconds(version_->modified_ns) > settling &&
                     now - std::chrono::nanoseconds(version_->changed_ns) > settling;
}

std::expected<void, std::string> MachineFile::read_again() {
  if (version_settled_ && file_version(path_) == version_) return {};
  // Noted before the read, so that a change made meanwhile shows at the next
  // look; after a failed read the file is read again whatever its version.
  note_version();
  const bool settled = std::exchange(version_settled_, false);
  auto text = read_text_file(path_);
  if (!text) return std::unexpected(text.error());
  if (*text != text_) {
    auto sections = parse_document(path_, *text);
    if (!sections) return std::unexpected(sections.error());
    text_ = *std::move(text);
    sections_ = *std::move(sections);
    ++generation_;
  }
  version_settled_ = settled;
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
    const auto found = std::ranges::find(sections_, name, &Section::name);
    if (found == sections_.end()) {
      sections_.push_back({name, content()});
    } else {
      found->text = content();
    }
  }
  unwritten_.clear();
  std::vector<std::string> members;
  members.reserve(sections_.size());
  for (const auto& section : sections_) members.push_back(member_text(section.name, section.text));
  std::string text = object_text({members.begin(), members.end()}, 0) + "\n";
  if (text == text_) return {};
  if (auto written = write_file_atomically(path_, text); !written) {
    // What the file holds, which every stand-in loads again at its next change.
    sections_ = *parse_document(path_, text_);
    ++generation_;
    return written;
  }
  text_ = std::move(text);
  note_version();
  return {};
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
