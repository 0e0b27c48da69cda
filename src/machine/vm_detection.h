#pragma once
// The one virtual-machine detection of the process: the detection library's
// summary and its verdicts for a fixed list of techniques, logged as one
// record, "computer.virtual_machine.detected" or, when a summary call fails,
// "computer.virtual_machine.detection_failed".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logstore/log_record.h"
#include "telemetry/telemetry.h"

namespace tarvelix::machine {

struct VmSummary {
  bool verdict = false;
  std::uint8_t percentage = 0;  // 0..100
  std::uint8_t detected_count = 0;
  std::uint16_t technique_count = 0;
  std::string brand;  // may name several brands
  std::string type;
  std::string conclusion;
};

// What the detection asks of the library.
class VmDetectionLibrary {
 public:
  virtual ~VmDetectionLibrary() = default;
  // Names the library in the records.
  virtual std::string_view detector() const = 0;
  // The library's commit identifier.
  virtual std::string_view revision() const = 0;
  // The summary calls in order; the first failure's text ends them.
  virtual std::expected<VmSummary, std::string> summarize() = 0;
  // One technique by its name in the signals; nullopt when its check fails.
  virtual std::optional<bool> check(std::string_view technique) = 0;
};

// The techniques of the signals, in running order.
inline constexpr std::array<std::string_view, 12> kVmSignalTechniques = {
    "Vmid",    "HypervisorBit", "HypervisorStr",   "CpuBrand",      "Firmware",     "Devices",
    "Drivers", "Disk",          "VirtualRegistry", "AcpiSignature", "MeasuredBoot", "Tpm",
};

// Technique name to true, false or null (its check failed), keys sorted.
logstore::RecordJson collect_vm_signals(VmDetectionLibrary& library, std::span<const std::string_view> techniques);

// The verdict, or nullopt when the summary failed; writes exactly one record.
std::optional<bool> detect_virtual_machine(telemetry::Telemetry& telemetry, VmDetectionLibrary& library);

}  // namespace tarvelix::machine
