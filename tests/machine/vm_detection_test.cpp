// The one virtual-machine detection: its record with the library's summary
// and signals, the failure record, and VMAware itself on this machine (a
// virtual machine).

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "machine/vm_detection.h"
#include "machine/vmaware_library.h"
#include "platform/testing/manual_clock.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "telemetry/records.h"

namespace tarvelix::test_support {
namespace {

using logstore::LogRecord;
using logstore::RecordJson;
using namespace std::chrono_literals;

// A library whose answers the test sets; each call moves the clock 5 ms.
class ScriptedLibrary final : public machine::VmDetectionLibrary {
 public:
  // Keeps a reference, so the clock must outlive the library.
  explicit ScriptedLibrary(platform::ManualClock& clock) : clock_(clock) {}

  // What summarize() hands back; a test that wants a failure assigns std::unexpected here before
  // it starts the detection.
  std::expected<machine::VmSummary, std::string> summary =
      machine::VmSummary{.verdict = true,
                         .percentage = 95,
                         .detected_count = 6,
                         .technique_count = 91,
                         .brand = "QEMU+KVM or Docker",
                         .type = "Hypervisor type 1",
                         .conclusion = "Running inside a QEMU+KVM VM"};
  // Techniques named here give no answer, which the record shows as null.
  std::vector<std::string> failing_checks;
  // Names in the order they were asked, including those that then fail.
  std::vector<std::string> checked;

  std::string_view detector() const override { return "Scripted"; }
  std::string_view revision() const override { return "0123456789abcdef0123456789abcdef01234567"; }
  // Its 5 ms are what lets the tests tell from durationMs how many calls were made.
  std::expected<machine::VmSummary, std::string> summarize() override {
    clock_.advance(5ms);
    return summary;
  }
  std::optional<bool> check(std::string_view technique) override {
    clock_.advance(5ms);
    checked.emplace_back(technique);
    if (std::ranges::find(failing_checks, technique) != failing_checks.end()) return std::nullopt;
    // Makes HypervisorBit and HypervisorStr true and the other techniques false, so the record has
    // to keep the answers apart.
    return technique.starts_with("Hypervisor");
  }

 private:
  platform::ManualClock& clock_;
};

// Checks the parts that success and failure records share in form; the fields are left to the
// caller.
void expect_record(const LogRecord& record, std::string_view level, std::string_view name, std::string_view message) {
  EXPECT_EQ(record.level, level);
  EXPECT_EQ(record.module, "computer");
  EXPECT_EQ(record.name, name);
  EXPECT_EQ(record.message, message);
}

// Joins the detection, its telemetry and the scripted library on one manual clock. No store is
// attached, so the records are read back from the startup buffer.
class VmDetectionTest : public testing::Test {
 protected:
  // Before `::` only namespaces and types are looked up, so `telemetry::` means the namespace
  // although a member has the same name. The tests call this once and keep the result.
  std::vector<LogRecord> records() { return telemetry::take_startup_buffer(telemetry).records; }

  // Must stay above the next two members: they are initialised in declaration order and both use
  // the clock.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  // The lambda is called at once, only to set the clock in the options before the telemetry is
  // constructed.
  telemetry::Telemetry telemetry{[&] {
    telemetry::TelemetryOptions options;
    options.clock = clock;
    return options;
  }()};
  ScriptedLibrary library{*clock};
};

TEST_F(VmDetectionTest, RecordsTheSummaryAndTheSignalsOnce) {
  library.failing_checks = {"Disk"};
  EXPECT_EQ(machine::detect_virtual_machine(telemetry, library), true);

  EXPECT_EQ(library.checked,
            std::vector<std::string>(machine::kVmSignalTechniques.begin(), machine::kVmSignalTechniques.end()));
  const auto written = records();
  ASSERT_EQ(written.size(), 1u);
  expect_record(written[0], "info", "computer.virtual_machine.detected", "Virtual machine detection completed");
  // The duration is one summary plus twelve techniques at 5 ms each: 13 times 5 is 65. Disk, set
  // to fail above, is null and not false.
  EXPECT_EQ(
      logstore::record_json_text(written[0].fields),
      R"({"brand":"QEMU+KVM or Docker","conclusion":"Running inside a QEMU+KVM VM","detectedCount":6,)"
      R"("detector":"Scripted","durationMs":65,"percentage":95,"revision":"0123456789abcdef0123456789abcdef01234567",)"
      R"("signals":{"AcpiSignature":false,"CpuBrand":false,"Devices":false,"Disk":null,"Drivers":false,)"
      R"("Firmware":false,"HypervisorBit":true,"HypervisorStr":true,"MeasuredBoot":false,"Tpm":false,)"
      R"("VirtualRegistry":false,"Vmid":false},"techniqueCount":91,"type":"Hypervisor type 1",)"
      R"("virtualMachine":true})");
}

TEST_F(VmDetectionTest, AFailedSummaryRecordsTheErrorAndGivesNoVerdict) {
  library.summary = std::unexpected("vmaware error: brand table is broken");
  EXPECT_EQ(machine::detect_virtual_machine(telemetry, library), std::nullopt);

  // After a failed summary no technique is asked, which is also why the duration below is 5, the
  // summary's own time.
  EXPECT_TRUE(library.checked.empty());
  const auto written = records();
  ASSERT_EQ(written.size(), 1u);
  expect_record(written[0], "warn", "computer.virtual_machine.detection_failed", "Virtual machine detection failed");
  EXPECT_EQ(written[0].fields, RecordJson({{"detector", "Scripted"},
                                           {"revision", "0123456789abcdef0123456789abcdef01234567"},
                                           {"error", "vmaware error: brand table is broken"},
                                           {"durationMs", 5}}));
}

TEST(VmAwareFailureText, NamesTheLibrarysMessage) {
  EXPECT_EQ(
      machine::vmaware_failure_text(std::make_exception_ptr(std::invalid_argument("Flag argument must be a valid"))),
      "vmaware error: Flag argument must be a valid");
  EXPECT_EQ(machine::vmaware_failure_text(std::make_exception_ptr(std::runtime_error(""))),
            "vmaware returned an unknown error");
  // An int can be thrown but is no std::exception, so there is no message to quote and the general
  // text is used.
  EXPECT_EQ(machine::vmaware_failure_text(std::make_exception_ptr(42)), "vmaware returned an unknown error");
}

// This machine is a virtual machine.
TEST(VmAware, DetectsThisVirtualMachineConsistently) {
  telemetry::Telemetry telemetry;
  auto& library = machine::vmaware_library();
  // Uses the real library, so the test fails on a physical machine.
  EXPECT_EQ(machine::detect_virtual_machine(telemetry, library), true);

  const auto written = telemetry::take_startup_buffer(telemetry).records;
  ASSERT_EQ(written.size(), 1u);
  const auto& fields = written[0].fields;
  // Stops the test here if detection failed, since a failure record lacks the fields read below;
  // the dump then shows its error.
  ASSERT_EQ(written[0].name, "computer.virtual_machine.detected") << fields.dump();
  EXPECT_EQ(fields["detector"], "VMAware");
  // The reported revision must equal the one noted beside the library's sources. Trailing white
  // space is trimmed first, and the cast is needed because std::isspace is undefined for negative
  // char values.
  auto revision = read_file(std::string(test_support::build_paths::source_dir) + "/third_party/vmaware/REVISION");
  while (!revision.empty() && std::isspace(static_cast<unsigned char>(revision.back()))) revision.pop_back();
  EXPECT_EQ(fields["revision"], revision);
  EXPECT_EQ(fields["virtualMachine"], true);
  // The exact numbers depend on the machine, so only their bounds are checked.
  EXPECT_GE(fields["percentage"].get<int>(), 0);
  EXPECT_LE(fields["percentage"].get<int>(), 100);
  // A positive verdict needs at least one technique behind it.
  EXPECT_GE(fields["detectedCount"].get<int>(), 1);
  EXPECT_LE(fields["detectedCount"].get<int>(), fields["techniqueCount"].get<int>());
  EXPECT_NE(fields["brand"], "Unknown");
  EXPECT_NE(fields["brand"], "");
  EXPECT_TRUE(fields["durationMs"].is_number_unsigned());

  std::vector<std::string> names;
  for (const auto& [name, signal] : fields["signals"].items()) {
    names.push_back(name);
    // This revision has no measured-boot or TPM technique.
    if (name == "MeasuredBoot" || name == "Tpm") {
      // A null signal means no answer was given and must not turn into false.
      EXPECT_TRUE(signal.is_null()) << name;
    } else {
      EXPECT_TRUE(signal.is_boolean()) << name;
    }
  }
  // Techniques without an answer keep their names in the record, and the names come in
  // alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"AcpiSignature", "CpuBrand", "Devices", "Disk", "Drivers", "Firmware",
                                             "HypervisorBit", "HypervisorStr", "MeasuredBoot", "Tpm", "VirtualRegistry",
                                             "Vmid"}));

  // Asked again, the library gives the same verdict and brand.
  const auto again = library.summarize();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->verdict);
  EXPECT_EQ(again->brand, fields["brand"]);
  EXPECT_EQ(again->type, fields["type"]);
}

}  // namespace
}  // namespace tarvelix::test_support
