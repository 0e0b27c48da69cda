/*
 * Adapts the VMAware library to the VmDetectionLibrary interface, turning what it throws into
 * return values. Callers share one object obtained from vmaware_library; its summarize gathers the
 * whole detection result, while check looks a signal name up in a fixed table and runs that one
 * technique. A failed summary carries the text built by vmaware_failure_text, a failed check
 * carries no reason.
 */
#include "machine/vmaware_library.h"

#include <vmaware.hpp>

#include <exception>

namespace tarvelix::machine {
namespace {

struct NamedTechnique {
  std::string_view name;
  VM::enum_flags flag;
};

// The signal names in this revision's enumeration. It has no measured-boot
// or TPM technique, so "MeasuredBoot" and "Tpm" have no check.
constexpr NamedTechnique kTechniques[] = {
    {"Vmid", VM::VMID},
    {"HypervisorBit", VM::HYPERVISOR_BIT},
    {"HypervisorStr", VM::HYPERVISOR_STR},
    {"CpuBrand", VM::CPU_BRAND},
    {"Firmware", VM::FIRMWARE},
    {"Devices", VM::DEVICES},
    {"Drivers", VM::DRIVERS},
    {"Disk", VM::DISK_SERIAL},
    {"VirtualRegistry", VM::VIRTUAL_REGISTRY},
    {"AcpiSignature", VM::ACPI_SIGNATURE},
};

class VmAwareLibrary final : public VmDetectionLibrary {
 public:
  std::string_view detector() const override { return kVmAwareDetector; }
  std::string_view revision() const override { return TARVELIX_VMAWARE_REVISION; }

  // One try block covers the whole sequence, so a throw from a later call drops the fields already
  // filled and the caller gets either a complete summary or an error text.
  std::expected<VmSummary, std::string> summarize() override {
    try {
      VmSummary summary;
      summary.verdict = VM::detect();
      summary.percentage = VM::percentage();
      summary.detected_count = VM::detected_count();
      summary.technique_count = VM::technique_count.load();
      summary.brand = VM::brand(VM::MULTIPLE);
      summary.type = VM::type();
      summary.conclusion = VM::conclusion();
      return summary;
    } catch (...) {
      return std::unexpected(vmaware_failure_text(std::current_exception()));
    }
  }

  // An empty result stands both for a name that is not in the table and for a technique that
  // threw; callers cannot tell the two apart.
  std::optional<bool> check(std::string_view technique) override {
    for (const auto& known : kTechniques) {
      if (known.name != technique) continue;
      try {
        return VM::check(known.flag);
      } catch (...) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// Needs a non-null pointer, as std::rethrow_exception does. An exception whose message is empty
// falls out of its handler and ends at the same fixed text as a type not derived from
// std::exception.
std::string vmaware_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    if (*error.what() != '\0') return std::string("vmaware error: ") + error.what();
  } catch (...) {
  }
  return "vmaware returned an unknown error";
}

VmDetectionLibrary& vmaware_library() {
  static VmAwareLibrary library;
  return library;
}

}  // namespace tarvelix::machine
