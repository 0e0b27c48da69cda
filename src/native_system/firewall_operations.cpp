/*
 * Checks a request, then makes one call to the firewall inside a COM apartment, with a new rule or
 * the name of an existing one. Where arguments are checked, this comes before in_apartment, so a
 * refused request touches neither COM nor the firewall. Results leave as a NativeCommandOutput:
 * invalid() for arguments, com_failure() for an HRESULT, and a success text otherwise.
 */
#include "native_system/firewall_operations.h"

#include <optional>
#include <utility>

#include "core/ascii.h"
#include "core/unicode_space.h"
#include "native_system/windows_failure.h"
#include "platform/windows/com_apartment.h"

namespace tarvelix::native_system {
namespace {

namespace values = platform::firewall_values;
using platform::HResult;

NativeCommandOutput invalid(std::string text) {
  return NativeCommandOutput::failure(platform::windows_errors::invalid_parameter, std::move(text));
}

// Wraps a bare HRESULT as a COM error, so that it is reported through the same function as other
// Windows failures; there is no description to pass on.
NativeCommandOutput com_failure(std::string_view context, HResult hresult) {
  return windows_failure_output(context, platform::ComError{.hresult = hresult, .description = std::nullopt});
}

bool blank(const std::string& text) { return core::trim_unicode(text).empty(); }

// Runs `step` inside a single-threaded apartment of this thread, left again
// before the answer; a failed initialisation is the answer and is not
// balanced. The policy object and its rule collection are the stand-in's
// firewall itself, so creating them cannot fail here.
template <class Step>
NativeCommandOutput in_apartment(Step&& step) {
  const HResult initialised = platform::co_initialize_ex(platform::ComMode::single_threaded);
  // Only negative values are failures. S_FALSE, which is 1 and means that COM was already
  // initialised on this thread, goes on and must be balanced by co_uninitialize just like S_OK.
  if (initialised < 0) return com_failure("CoInitializeEx failed", initialised);
  // The step does all its firewall work before the apartment is left; only its finished answer
  // outlives it.
  auto answer = step();
  platform::co_uninitialize();
  return answer;
}

// Compares exactly, so the caller folds to lower case first; nullopt stands for an unsupported
// word.
std::optional<std::int32_t> direction_of(const std::string& dir) {
  if (dir == "in") return values::inbound;
  if (dir == "out") return values::outbound;
  return std::nullopt;
}

// Expects upper case, where direction_of expects lower; "ANY" gives nullopt like every other word
// but TCP and UDP.
std::optional<std::int32_t> protocol_of(const std::string& protocol) {
  if (protocol == "TCP") return values::tcp;
  if (protocol == "UDP") return values::udp;
  return std::nullopt;
}

// {80, 443} gives "80,443", without spaces. An empty list would give an empty text, but the block
// rule refuses one beforehand.
std::string local_ports_text(const std::vector<std::uint32_t>& ports) {
  std::string text;
  for (const auto port : ports) {
    if (!text.empty()) text += ',';
    text += std::to_string(port);
  }
  return text;
}

std::string added(const std::string& name) { return "Ok.\r\nRule Name: " + name + "\r\n"; }

}  // namespace

NativeCommandOutput add_firewall_block_rule(platform::Firewall& firewall, const std::string& name,
                                            const std::string& dir, const std::vector<std::uint32_t>& ports,
                                            const std::string& protocol) {
  if (blank(name)) return invalid("firewall rule name is required");
  if (ports.empty()) return invalid("firewall rule ports are required");
  // The folded text serves both the lookup and the error, so "Both" is reported as "both".
  const auto lower_dir = core::to_ascii_lower(dir);
  const auto direction = direction_of(lower_dir);
  if (!direction) return invalid("unsupported firewall direction: " + lower_dir);
  const auto upper_protocol = core::to_ascii_upper(protocol);
  const auto protocol_number = protocol_of(upper_protocol);
  if (!protocol_number) return invalid("unsupported firewall protocol: " + upper_protocol);
  // Ports arrive as 32-bit numbers, so the upper bound is tested here: 65535 passes, 65536 is
  // refused. One such port refuses the whole rule, before anything is added.
  for (const auto port : ports) {
    if (port > 65535) return invalid("invalid firewall port: " + std::to_string(port));
  }
  return in_apartment([&] {
    auto rule = platform::FirewallRule{.name = name,
                                       .direction = *direction,
                                       .action = values::block,
                                       .enabled = true,
                                       .protocol = protocol_number,
                                       .local_ports = local_ports_text(ports)};
    if (auto add = firewall.add(std::move(rule)); !add) {
      return com_failure("failed to add firewall block rule " + name, add.error());
    }
    return NativeCommandOutput::success(added(name));
  });
}

NativeCommandOutput add_firewall_allow_program_rule(platform::Firewall& firewall, const std::string& name,
                                                    const std::string& program_path) {
  if (blank(name)) return invalid("firewall rule name is required");
  if (blank(program_path)) return invalid("firewall rule program path is required");
  return in_apartment([&] {
    // No protocol or local ports are set here; the rule is tied to the program's path instead.
    auto rule = platform::FirewallRule{.name = name,
                                       .application_name = program_path,
                                       .direction = values::inbound,
                                       .action = values::allow,
                                       .enabled = true};
    if (auto add = firewall.add(std::move(rule)); !add) {
      return com_failure("failed to add firewall rule " + name, add.error());
    }
    return NativeCommandOutput::success(added(name));
  });
}

NativeCommandOutput delete_firewall_rule(platform::Firewall& firewall, const std::string& name) {
  return in_apartment([&] {
    if (auto removed = firewall.remove(name); !removed) {
      return com_failure("failed to delete firewall rule " + name, removed.error());
    }
    return NativeCommandOutput::success("Deleted rule: " + name + "\r\n");
  });
}

// A rule that is not found is a failure answer, not a success that says no, so callers tell the
// two apart by the outcome.
NativeCommandOutput firewall_rule_exists(platform::Firewall& firewall, const std::string& name) {
  return in_apartment([&] {
    if (auto found = firewall.item(name); !found) {
      return com_failure("firewall rule " + name + " not found", found.error());
    }
    return NativeCommandOutput::success("Rule Name: " + name + "\r\n");
  });
}

}  // namespace tarvelix::native_system
