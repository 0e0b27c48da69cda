#pragma once
// A stand-in's model and its section of the machine file: every change is
// made with the file held and the model caught up with it, and stored when
// it changed the model; when it cannot be stored, the model is loaded again
// from what the file still holds. A stand-in kept in memory only has no
// file, and its changes only change the model. Safe to use from several
// threads.
//
// What a change costs is the section's text's to say (SectionText below):
// by default a change compares a copy of the whole model and writes the
// whole section again, which suits the small sections; a large one keeps the
// text of each part and names the part that a change touches, and may read
// another process's change by the parts it changed, as soon as the file is
// found changed (PartsReading below).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json.h"
#include "platform/standin/json_text.h"
#include "platform/standin/machine_file.h"

namespace tarvelix::platform::standin {

// How a model is kept in the file: the section's name and its JSON form.
template <class Model>
struct SectionFormat {
  std::string_view name;
  std::expected<Model, std::string> (*read)(const core::Json&);
  core::Json (*write)(const Model&);
};

// The section's text made from the whole model at each change. A section
// text type offers the same members:
//   a constructor from the format's write function (null when in memory)
//   Scope                      what a change names (a key, ...)
//   part(model, scope)         a copy of what a change under scope can
//                              change, compared before and after
//   reset(model)               after the model was loaded
//   update(model, scope)       after a change under scope changed it
//   text(model, out)           appends the section's text (json_text(value, 1))
template <class Model>
class WholeSectionText {
 public:
  using Scope = std::monostate;

  explicit WholeSectionText(core::Json (*write)(const Model&)) : write_(write) {}

  static const Model& part(const Model& model, Scope) { return model; }
  void reset(const Model&) {}
  void update(const Model&, Scope) {}
  void text(const Model& model, std::string& out) const { out += json_text(write_(model), 1); }

 private:
  core::Json (*write_)(const Model&);
};

// What a section text that reads by parts made of a changed text of its
// section: the length of the section's value, and whether the model now
// holds what it says (false: the model is to be loaded whole).
struct SectionRead {
  std::size_t length = 0;
  bool caught_up = false;
};

// A section text that reads a changed text of its section by parts, with
//   read(model, text, kept)    the value at the start of text read against
//                              the section's text as last written or read
//                              and the kept texts of the parts, the model
//                              caught up with it; nothing when it is not
//                              laid out as the file writes it
//   read_edit(model, kept, edit)
//                              the same for the section's text edited so,
//                              whether the model caught up
//                              (machine_file.h, SectionReader)
template <class Text, class Model>
concept PartsReading = requires(Text& text, Model& model, std::string_view piece, const TextEdit& edit) {
  { text.read(model, piece, piece) } -> std::same_as<std::optional<SectionRead>>;
  { text.read_edit(model, piece, edit) } -> std::same_as<bool>;
};

template <class Model, class Text = WholeSectionText<Model>>
class MachineSection final : MachineFile::SectionReader {
 public:
  using Scope = typename Text::Scope;

  // Kept in memory only.
  explicit MachineSection(Model model = {}) : text_(nullptr), model_(std::move(model)) {}
  // Bound to `file`, with `model` as loaded from it (load()).
  MachineSection(std::shared_ptr<MachineFile> file, SectionFormat<Model> format, Model model)
      : file_(std::move(file)),
        format_(format),
        text_(format.write),
        model_(std::move(model)),
        loaded_(file_->generation(format.name)) {
    text_.reset(model_);
    if constexpr (PartsReading<Text, Model>) file_->set_reader(format_.name, this);
  }
  ~MachineSection() {
    if constexpr (PartsReading<Text, Model>) {
      if (file_) file_->drop_reader(format_.name, this);
    }
  }
  MachineSection(const MachineSection&) = delete;
  MachineSection& operator=(const MachineSection&) = delete;

  // The model that `file` holds in its section (none: an empty model), or
  // why it cannot be read, naming the file and the section.
  static std::expected<Model, std::string> load(const MachineFile& file, SectionFormat<Model> format) {
    auto model = format.read(file.section(format.name));
    if (!model) return std::unexpected(section_error(file, format.name, model.error()));
    return model;
  }

  // What `look(const Model&)` gives, under the section's lock, on the model
  // as the file holds it now: the file is looked at first, under a hold, and
  // the model loaded again when another process changed its section. When
  // the file cannot be looked at (another program keeps it past the bound,
  // it no longer reads), the model answers as last loaded.
  template <class Look>
  auto read(Look&& look) const {
    const auto held = hold_file(file_.get());
    std::lock_guard lock(mutex_);
    if (held) (void)catch_up();
    return look(std::as_const(model_));
  }

  // Changes the model without storing it (seeding a stand-in).
  template <class Rule>
  void seed(Rule&& rule) {
    std::lock_guard lock(mutex_);
    rule(model_);
    if (file_) text_.reset(model_);
  }

  // What `rule(Model&)` gives, for a rule that changes only what `scope`
  // names; a failed result (an unexpected one) is taken to have changed
  // nothing. Fails when the file cannot be held, read or written, saying
  // whether another program kept it.
  template <class Rule>
  auto change(Scope scope, Rule&& rule) -> std::expected<std::invoke_result_t<Rule&, Model&>, FileError> {
    auto held = hold_file(file_.get());
    if (!held) return std::unexpected(held.error());
    return change_held(scope, rule, [this] { return store(); });
  }
  template <class Rule>
  requires std::is_same_v<Scope, std::monostate>
  auto change(Rule&& rule) { return change(Scope{}, rule); }

  // The same for a change whose rule changes other sections too (a service
  // and its registry key): their stores and this section's are written
  // together, once. When that write fails, `undo_inner()` is called to undo
  // what the rule did to the other sections.
  template <class Rule, class UndoInner>
  auto change_with_inner(Scope scope, Rule&& rule, UndoInner&& undo_inner)
      -> std::expected<std::invoke_result_t<Rule&, Model&>, FileError> {
    auto batch = batch_file(file_.get());
    if (!batch) return std::unexpected(batch.error());
    bool inner_done = false;
    auto changed = change_held(scope, rule, [&]() -> std::expected<void, FileError> {
      inner_done = true;
      if (auto stored = store(); !stored) return stored;
      return batch->write();
    });
    if (!changed && inner_done) undo_inner();
    return changed;
  }

 private:
  template <class Rule, class Store>
  auto change_held(const Scope& scope, Rule& rule, Store&& store)
      -> std::expected<std::invoke_result_t<Rule&, Model&>, FileError> {
    using Result = std::invoke_result_t<Rule&, Model&>;
    std::lock_guard lock(mutex_);
    if (auto current = catch_up(); !current) return std::unexpected(FileError{current.error()});
    if constexpr (std::is_void_v<Result>) {
      if (!file_) {
        rule(model_);
        return {};
      }
      const auto before = part_copy(scope);
      rule(model_);
      return store_if_changed(scope, before, store);
    } else {
      if (!file_) return rule(model_);
      const auto before = part_copy(scope);
      Result result = rule(model_);
      if constexpr (requires { result.has_value(); }) {
        if (!result.has_value()) return result;
      }
      if (auto stored = store_if_changed(scope, before, store); !stored) return std::unexpected(stored.error());
      return result;
    }
  }

  // What a change under `scope` can change, as it is now.
  auto part_copy(const Scope& scope) const {
    return std::decay_t<decltype(Text::part(model_, scope))>(Text::part(model_, scope));
  }

  template <class Part, class Store>
  std::expected<void, FileError> store_if_changed(const Scope& scope, const Part& before, Store& store) {
    if (before == Text::part(model_, scope)) return {};
    text_.update(model_, scope);
    auto stored = store();
    // The failed write moved the file's generation on: load what it holds.
    if (!stored) (void)catch_up();
    return stored;
  }

  std::expected<void, FileError> store() {
    return file_->store_section(format_.name, [this](std::string& out) { text_.text(model_, out); });
  }

  // With the file held. A stand-in busy elsewhere (a seed) leaves the file
  // to be parsed whole rather than wait.
  std::optional<std::size_t> read_section(std::string_view text, std::string_view kept,
                                          std::uint64_t generation) override {
    if constexpr (PartsReading<Text, Model>) {
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock()) return std::nullopt;
      const auto read = text_.read(model_, text, kept);
      if (!read) return std::nullopt;
      if (read->caught_up) loaded_ = generation;
      return read->length;
    }
    return std::nullopt;
  }

  bool read_edit(std::string_view kept, const TextEdit& edit, std::uint64_t generation) override {
    if constexpr (PartsReading<Text, Model>) {
      std::unique_lock lock(mutex_, std::try_to_lock);
      if (!lock.owns_lock()) return false;
      const bool caught_up = text_.read_edit(model_, kept, edit);
      if (caught_up) loaded_ = generation;
      return caught_up;
    }
    return false;
  }

  // Loads the model again when its section was found changed since it was
  // loaded.
  std::expected<void, std::string> catch_up() const {
    if (!file_ || file_->generation(format_.name) == loaded_) return {};
    auto fresh = load(*file_, format_);
    if (!fresh) return std::unexpected(fresh.error());
    model_ = *std::move(fresh);
    text_.reset(model_);
    loaded_ = file_->generation(format_.name);
    return {};
  }

  static std::string section_error(const MachineFile& file, std::string_view name, const std::string& error) {
    return "machine file " + file.path().string() + ": " + std::string(name) + ": " + error;
  }

  const std::shared_ptr<MachineFile> file_;
  const SectionFormat<Model> format_{};
  mutable std::mutex mutex_;
  // What the file holds, loaded again by reads too.
  mutable Text text_;
  mutable Model model_;
  mutable std::uint64_t loaded_ = 0;  // the section's generation when the model was read
};

}  // namespace tarvelix::platform::standin
