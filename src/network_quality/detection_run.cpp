/*
 * Carries one measurement from the shared state's slot to the result's JSON. The slot is taken
 * first, then the probe runs under the caller's log context with its cancel flag, progress sink
 * and key held as locals of the run, and finally the nested outcome is unpacked into a result or
 * an error.
 */
#include "network_quality/detection_run.h"

#include <optional>
#include <string>

#include "core/build_secrets.h"
#include "network_quality/probe_key.h"

namespace tarvelix::network_quality {
namespace {

// The key text is a copy of the build setting; it is zeroed when dropped.
class KeyText {
 public:
  KeyText() : text_(core::build_secret(kProbeKeySetting).value_or(std::string())) {}
  // Covers the capacity, not just the size, so bytes past the text's end are zeroed too. This body
  // runs before the string frees its buffer.
  ~KeyText() { zero_secret({reinterpret_cast<std::uint8_t*>(text_.data()), text_.capacity()}); }
  // A copy would be a second key text in memory, so copying is ruled out.
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::expected<core::Json, ProbeError> run_network_detection(core::TaskRuntime& runtime, const Options& options,
                                                            ProgressSink progress, NetworkQualityState& state,
                                                            const core::LogContext& context,
                                                            ProbeEnvironment environment) {
  auto flag = begin_network_detection(state);
  if (!flag) return std::unexpected(flag.error());

  auto outcome = core::scope_log_context(context, [&] {
    return core::block_in_place_with_log_context(
        runtime, [options, flag = std::move(*flag), progress = std::move(progress),
                  environment = std::move(environment)]() mutable {
          // Held by the run alone, so the slot frees itself when the run ends,
          // also when it unwinds.
          const std::shared_ptr<CancelFlag> cancel_flag = std::move(flag);
          const ProgressSink sink = std::move(progress);
          // Declared after the flag and so destroyed before it: the key is zeroed before the run
          // lets go of the slot.
          const KeyText key;
          return run_network_quality_probe(options, key.view(), *cancel_flag, sink, environment);
        });
  });
  // The outer layer is empty when the worker gave no outcome; the inner one carries the probe's
  // own error, passed on unchanged.
  if (!outcome) return std::unexpected(ProbeError{error_code::kWorkerFailed, "Network detection worker failed"});
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return network_quality_result_to_json(**outcome);
}

}  // namespace tarvelix::network_quality
