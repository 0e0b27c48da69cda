#pragma once
// The JSON machine file that the running host's stand-ins keep their model
// in, one top-level section per stand-in ("registry", ...). A stored section
// is written to disk at once, atomically, so changes persist; sections
// stored while a batch is open are turned into text and written once, by
// the batch.
//
// Several hosts may share one file. A stand-in makes each change while it
// holds the file, and looks at it under a hold before each read: other
// processes wait meanwhile, and taking the hold reads the file again when
// another process has changed it, so a change starts from what the file
// holds and loses no one else's, and a read answers as the file is. Each
// write moves on the count of changes kept in the lock file
// (MachineFileChanges): a count and a file version (inode, size, times)
// both as this object last left them say that no one else wrote since, on
// any file system, however coarse its times; anything else reads the file
// again. A host that keeps no count still makes a new file, of a version of
// its own, at each replace; on a file system of whole-second times two of
// its replaces within a second can leave the version as it was, which only
// the count tells. A writer notes after its count where the sections it
// changed lie in the file it wrote and which stretch of each changed
// (MachineFileEdits): a host that saw the file as that writer found it
// reads only those stretches. A model is loaded again only when its own
// section's text changed. A stand-in that keeps the text of each part of
// its section (a service, a key) reads a changed section against those
// texts, so that a change of a few parts costs the reading of those parts;
// the file is then cut into its sections by the kept texts, without a
// parse of the whole.
//
// Each section is kept as its text, and the file is written from those
// texts: a stand-in gives the text of its own section, which it may build
// from parts it keeps between changes; no other section is turned into
// text again, and the file is written from the sections' texts as they are
// kept, in one replace.
//
// No call waits on the file for long: a hold that another program keeps
// from it beyond a bound fails with a text saying so, and after one such
// failure later holds try once without waiting until one gets it, so that
// calls queued behind a stalled program fail at once rather than each
// waiting the bound out on a shared thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/standin/json_text.h"
#include "platform/standin/machine_file_changes.h"
#include "platform/standin/machine_file_edits.h"
#include "platform/standin/text_edit.h"

namespace tarvelix::platform::standin {

// Why the machine file could not be held, read or written. A change that
// fails because another program keeps the file answers a sharing violation;
// the flag travels with the error, so that each caller learns it of its own
// call.
struct FileError {
  std::string text;
  bool in_use = false;  // another program (or this one, past the bound) keeps the file
};

class MachineFile {
 public:
  // A top-level member of the file, its value's text as it stands in the
  // file, one level in: a string of its own, or a place in the text last
  // read (once the file was read by its parts, until a write stores it).
  struct Section {
    std::string name;
    std::string own;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool in_read_text = false;
  };

  // Holds the file while it lives; nested holds on one thread take it once.
  // It stays on the thread that took it.
  class Hold {
   public:
    Hold() = default;  // holds nothing
    Hold(Hold&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class MachineFile;
    explicit Hold(MachineFile* file) : file_(file) {}
    MachineFile* file_ = nullptr;
  };

  // How long a hold waits for other programs to let go of the file: another
  // host holds it for one change, tens of milliseconds at thousands of
  // services and a few hundred on a slow disk's flush; the bound is ten
  // times that, and no longer than the host's own shutdown waits.
  static constexpr std::chrono::milliseconds kLockWait{2000};

  // Fails with a text naming the file and the reason when it cannot be read,
  // is not JSON (or nests too deep) or is not an object; the file is left
  // as it is. The file's own temporaries that a cut or a kill left beside it
  // (its name, a dot and six letters or digits) are removed first, under
  // the file's lock; when another program keeps the lock past the bound
  // they are left for a later start, and the first hold reads the file
  // again.
  // `version_of` looks at the file's version (a test gives one that
  // reports the same version however the file changes).
  using VersionOf = std::optional<FileVersion> (*)(const std::filesystem::path&);
  static std::expected<std::shared_ptr<MachineFile>, std::string> open(std::filesystem::path path,
                                                                       VersionOf version_of = file_version,
                                                                       std::chrono::milliseconds lock_wait = kLockWait);

  const std::filesystem::path& path() const { return path_; }

  // An outer change made of inner ones (a service and its registry key,
  // each registry value a change of its own): the sections stored while it
  // lives are turned into text once and cost one write, made by write() or
  // at its end. It holds the file for its whole life. A batch opened inside
  // another one leaves the writing to the outer.
  class Batch {
   public:
    Batch() = default;  // no file: nothing to write
    Batch(Batch&& other) noexcept : file_(std::exchange(other.file_, nullptr)), hold_(std::move(other.hold_)) {}
    Batch& operator=(Batch&&) = delete;
    // Writes what is still unwritten; a failure there leaves the file as it
    // was and makes every stand-in load it again.
    ~Batch();

    // Writes every section stored in the batch so far.
    std::expected<void, FileError> write();

   private:
    friend class MachineFile;
    Batch(MachineFile* file, Hold hold) : file_(file), hold_(std::move(hold)) {}
    MachineFile* file_ = nullptr;
    Hold hold_;
  };

  // Waits for other processes to let go of the file, then reads it again if
  // one of them changed it (a look at the count and the file's version when
  // none did); fails when it cannot be locked or read, or when another
  // program keeps it past the bound.
  std::expected<Hold, FileError> hold();
  // A hold that gathers the stores made under it.
  std::expected<Batch, FileError> batch();

  // Moves on each time the file is read again and the section `name` is
  // found changed by another process, and for every section when a write
  // fails: a model loaded at an earlier generation is out of date.
  std::uint64_t generation(std::string_view name) const;

  // Null when the file has no such section.
  core::Json section(std::string_view name) const;

  // Makes the section the text that `content` appends to the string it is
  // given (the section's value as json_text(value, 1) writes it), with the
  // file held. Called and written at once, unless a batch is open: then
  // called only when the batch writes. So `content` reads the stand-in's
  // model as it is then, without a lock of the stand-in's: a stand-in bound
  // to the file changes its model only while holding it, and the thread
  // that calls `content` holds it. On a failed write the file and this
  // object keep the file's previous content, and the generation moves on so
  // that every stand-in loads it again.
  using SectionContent = std::function<void(std::string&)>;
  std::expected<void, FileError> store_section(std::string_view name, SectionContent content);

  // What reads a section's text, when it is found changed, against the
  // parts its stand-in knows.
  class SectionReader {
   public:
    // The length of the section's value at the start of `text` when it is
    // laid out as this file writes it; nothing when it is not, and the
    // file is then parsed whole. `kept` is the section's text as last
    // written or read. It is called with the file held, found changed at
    // `generation`, and keeps what it read for its stand-in.
    virtual std::optional<std::size_t> read_section(std::string_view text, std::string_view kept,
                                                    std::uint64_t generation) = 0;
    // The same for the section's text `kept` edited so, as a writer's note
    // says: whether the stand-in caught up with it (else it loads the
    // section whole).
    virtual bool read_edit(std::string_view kept, const TextEdit& edit, std::uint64_t generation) = 0;

   protected:
    ~SectionReader() = default;
  };
  // The reader of section `name` (one of a later stand-in of the section
  // takes its place); a reader is dropped before it goes.
  void set_reader(std::string_view name, SectionReader* reader);
  void drop_reader(std::string_view name, const SectionReader* reader);

 private:
  MachineFile(std::filesystem::path path, VersionOf version_of, std::chrono::milliseconds lock_wait, FileLock lock);

  std::string_view text_of(const Section& section) const;

  FileError in_use_error() const;
  std::expected<void, std::string> read_again();
  bool read_sections_by_parts(const std::string& text);
  bool read_edited_sections(const MachineFileEdits& edits);
  void edit_text(Section& section, const TextEdit& edit);
  void note_changed_sections(const std::vector<Section>& before, const std::vector<Section>& after);
  std::expected<void, FileError> write_document();
  std::optional<std::vector<SectionEdit>> edits_of(const MemberTexts& document,
                                                   std::span<const std::string_view> pieces) const;
  void let_go();

  const std::filesystem::path path_;
  const VersionOf version_of_;
  const std::chrono::milliseconds lock_wait_;
  // Guards the members below; held by a Hold for its whole life.
  mutable std::recursive_timed_mutex mutex_;
  FileLock lock_;
  int holds_ = 0;
  bool kept_by_other_ = false;  // the last wait for the lock ran out: the next tries once
  int batches_ = 0;             // open batches, all on the thread that holds the file
  // The lock file's count at the last look, always one while held; none:
  // read the file again.
  std::optional<MachineFileChanges> changes_;
  std::optional<FileVersion> version_;  // the file's version then; none: read it again
  // In the file's order: the file is their texts, each led by its name.
  std::vector<Section> sections_;
  std::map<std::string, SectionReader*, std::less<>> readers_;
  // The text last read by parts, where sections lie; the text read next,
  // its room kept between reads.
  std::string read_text_;
  std::string file_text_;
  // Sections stored inside a batch, not yet in sections_ or the file.
  std::map<std::string, SectionContent> unwritten_;
  // By name, the text a section's next write is made in, keeping its room
  // between writes.
  std::map<std::string, std::string, std::less<>> next_texts_;
  std::uint64_t generation_ = 0;
  // By name, the generation at which a section was last found changed
  // (also one no longer in the file); every section from `all_changed_`.
  std::map<std::string, std::uint64_t, std::less<>> section_generations_;
  std::uint64_t all_changed_ = 0;
};

// A hold on `file`, or an empty one when there is no file.
std::expected<MachineFile::Hold, FileError> hold_file(MachineFile* file);
// A batch on `file`, or an empty one when there is no file.
std::expected<MachineFile::Batch, FileError> batch_file(MachineFile* file);

}  // namespace tarvelix::platform::standin
