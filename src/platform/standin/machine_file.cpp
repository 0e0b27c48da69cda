#include "platform/standin/machine_file.h"

#include <utility>

#include "platform/atomic_file.h"

namespace tarvelix::platform::standin {
namespace {

std::expected<core::Json, std::string> parse_document(const std::filesystem::path& path, const std::string& text) {
  auto document = core::read_json(text);
  if (!document) return std::unexpected("machine file " + path.string() + " is not JSON: " + document.error().message);
  if (!document->is_object()) return std::unexpected("machine file " + path.string() + " is not a JSON object");
  return *std::move(document);
}

}  // namespace

MachineFile::Hold::~Hold() {
  if (file_ != nullptr) file_->let_go();
}

MachineFile::MachineFile(std::filesystem::path path, std::string text, core::Json document, FileLock lock)
    : path_(std::move(path)), lock_(std::move(lock)), text_(std::move(text)), document_(std::move(document)) {}

std::expected<std::shared_ptr<MachineFile>, std::string> MachineFile::open(std::filesystem::path path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto document = parse_document(path, *text);
  if (!document) return std::unexpected(document.error());
  auto lock_path = path;
  lock_path += ".lock";
  auto lock = FileLock::open(lock_path);
  if (!lock) return std::unexpected(lock.error());
  return std::shared_ptr<MachineFile>(
      new MachineFile(std::move(path), *std::move(text), *std::move(document), *std::move(lock)));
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
  auto text = read_text_file(path_);
  if (!text) return std::unexpected(text.error());
  if (*text == text_) return {};
  auto document = parse_document(path_, *text);
  if (!document) return std::unexpected(document.error());
  text_ = *std::move(text);
  document_ = *std::move(document);
  ++generation_;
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
  const auto found = document_.find(name);
  return found == document_.end() ? core::Json() : *found;
}

std::expected<void, std::string> MachineFile::store_section(std::string_view name, SectionContent content) {
  auto held = hold();
  if (!held) return std::unexpected(held.error());
  unwritten_.insert_or_assign(std::string(name), std::move(content));
  if (batches_ > 0) return {};
  return write_document();
}

std::expected<void, std::string> MachineFile::write_document() {
  for (auto& [name, content] : unwritten_) document_[name] = content();
  unwritten_.clear();
  // Replacing bad UTF-8 keeps the write from throwing; names are checked as
  // UTF-8 before they get here.
  std::string text = document_.dump(2, ' ', false, core::Json::error_handler_t::replace) + "\n";
  if (text == text_) return {};
  if (auto written = write_file_atomically(path_, text); !written) {
    // What the file holds, which every stand-in loads again at its next change.
    document_ = *parse_document(path_, text_);
    ++generation_;
    return written;
  }
  text_ = std::move(text);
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
