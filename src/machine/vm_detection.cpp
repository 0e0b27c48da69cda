/*
 * Asks the library for its summary and logs the outcome as one record. If the summary fails, a
 * warning carries the error and no technique is checked. Otherwise the summary fields and the
 * separate technique results go into an info record, and the summary's verdict is returned.
 */
#include "machine/vm_detection.h"

#include "telemetry/records.h"

namespace tarvelix::machine {

using logstore::RecordJson;

RecordJson collect_vm_signals(VmDetectionLibrary& library, std::span<const std::string_view> techniques) {
  auto signals = RecordJson::object();
  for (const auto technique : techniques) {
    const auto detected = library.check(technique);
    // Null keeps a failed check apart from one that ran and answered false, and the loop goes on
    // to the next technique either way.
    signals[std::string(technique)] = detected ? RecordJson(*detected) : RecordJson(nullptr);
  }
  return signals;
}

std::optional<bool> detect_virtual_machine(telemetry::Telemetry& telemetry, VmDetectionLibrary& library) {
  const auto start = telemetry.steady_now();
  auto fields = RecordJson::object();
  fields["detector"] = library.detector();
  fields["revision"] = library.revision();
  auto summary = library.summarize();
  if (!summary) {
    fields["error"] = summary.error();
    fields["durationMs"] = telemetry::elapsed_ms(start, telemetry.steady_now());
    telemetry::emit_log_record(telemetry, logstore::kLevelWarn, "computer", "computer.virtual_machine.detection_failed",
                               "Virtual machine detection failed", std::move(fields));
    return std::nullopt;
  }
  fields["virtualMachine"] = summary->verdict;
  fields["percentage"] = summary->percentage;
  fields["brand"] = summary->brand;
  fields["type"] = summary->type;
  fields["detectedCount"] = summary->detected_count;
  fields["techniqueCount"] = summary->technique_count;
  fields["conclusion"] = summary->conclusion;
  fields["signals"] = collect_vm_signals(library, kVmSignalTechniques);
  // Read after the signals are collected, so the duration covers the technique checks as well as
  // the summary.
  fields["durationMs"] = telemetry::elapsed_ms(start, telemetry.steady_now());
  telemetry::emit_log_record(telemetry, logstore::kLevelInfo, "computer", "computer.virtual_machine.detected",
                             "Virtual machine detection completed", std::move(fields));
  // The signals are for the record only; they do not alter the verdict.
  return summary->verdict;
}

}  // namespace tarvelix::machine
