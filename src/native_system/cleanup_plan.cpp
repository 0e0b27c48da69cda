/*
 * Decides whether a driver clean-up plan may be carried out, without changing anything. The names
 * in the plan are checked first, from the plan alone; only then does the reboot marker check read
 * the ProgramData variable and the file system. The marker path is split into components and
 * compared with ProgramData's, then the folders on the way to it are looked at from the top down.
 * Each check returns an empty success or the text of the first failure, which
 * validate_cleanup_plan hands on unchanged.
 */
#include "native_system/cleanup_plan.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/debug_text.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "native_system/absolute_path.h"
#include "native_system/file_entry.h"
#include "native_system/target_name.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

using Check = std::expected<void, std::string>;

Check fail(std::string text) { return std::unexpected(std::move(text)); }

// Windows accepts both characters between names, so splitting on one alone would hide components
// from the later checks.
bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive(std::string_view component) {
  return component.size() == 2 && core::is_ascii_alpha(component[0]) && component[1] == ':';
}

// A path as its components: a drive ("C:"), a root ("\") when a separator
// follows the drive or starts the path, then the names. "\" and "/" both
// separate; empty and "." names count for nothing.
std::vector<std::string_view> path_components(std::string_view path) {
  // The views point into the caller's text, which must outlive them.
  // "C:\ProgramData\app\x.required" becomes "C:", "\", "ProgramData", "app", "x.required". A ".."
  // is kept as a name so that the marker check can refuse it.
  std::vector<std::string_view> components;
  if (path.size() >= 2 && is_drive(path.substr(0, 2))) {
    components.push_back(path.substr(0, 2));
    path.remove_prefix(2);
  }
  if (!path.empty() && is_separator(path.front())) components.push_back("\\");
  while (!path.empty()) {
    const auto end =
        std::min(static_cast<std::size_t>(std::ranges::find_if(path, is_separator) - path.begin()), path.size());
    const auto name = path.substr(0, end);
    if (!name.empty() && name != ".") components.push_back(name);
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

// The drive letter without regard to case, everything else exactly.
bool same_component(std::string_view a, std::string_view b) {
  return is_drive(a) && is_drive(b) ? core::equals_ascii_ignoring_case(a, b) : a == b;
}

// Comparing whole components keeps "C:\ProgramDataOld" from counting as inside "C:\ProgramData".
// The size test has to come first, because std::equal reads as many elements of path as base
// holds.
bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& base) {
  return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin(), same_component);
}

// The root component already is a separator, so none is added before it or after it: "C:", "\",
// "ProgramData" gives "C:\ProgramData".
std::string joined(std::span<const std::string_view> components) {
  std::string path;
  for (const auto component : components) {
    if (component != "\\" && !path.empty() && !is_separator(path.back())) path += '\\';
    path += component;
  }
  return path;
}

bool ends_with_ascii_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         core::equals_ascii_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

bool in_driver_files(const DriverCleanupPlan& plan, std::string_view file) {
  return std::ranges::any_of(plan.driverFiles,
                             [&](const std::string& listed) { return core::equals_ascii_ignoring_case(listed, file); });
}

// The text after the last "." of the name; none for a name without one or
// whose only "." comes first.
bool has_marker_extension(std::string_view file_name) {
  // The match is exact in case: "reboot.required" passes, while "reboot.Required", ".required" and
  // "a.required.txt" do not.
  const auto dot = file_name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && file_name.substr(dot + 1) == "required";
}

// Publishers must be given and none may be blank, since file and package ownership is judged
// against them. The other lists may be empty, and then their loops check nothing.
Check check_names(const DriverCleanupPlan& plan) {
  if (plan.publishers.empty() || std::ranges::any_of(plan.publishers, [](const std::string& publisher) {
        return core::trim_unicode(publisher).empty();
      })) {
    return fail("driver publishers must be specified");
  }
  for (const auto& service : plan.blockedServices) {
    if (auto valid = validate_target_name(service); !valid) return valid;
  }
  for (const auto& file : plan.driverFiles) {
    if (auto valid = validate_target_name(file); !valid) return valid;
    if (!ends_with_ascii_ignoring_case(file, ".sys")) return fail("invalid driver file: " + file);
  }
  for (const auto& target : plan.driverServices) {
    if (auto valid = validate_target_name(target.name); !valid) return valid;
    // The test for an empty file list is needed because all_of is true for an empty range, which
    // would let through a service with no file to compare its image path with.
    if (target.files.empty() || plan.driverFiles.empty() ||
        !std::ranges::all_of(target.files, [&](const std::string& file) { return in_driver_files(plan, file); })) {
      return fail("driver service file is not in the cleanup plan: " + target.name);
    }
  }
  for (const auto& package : plan.driverPackages) {
    if (auto valid = validate_target_name(package); !valid) return valid;
    if (!ends_with_ascii_ignoring_case(package, ".inf")) return fail("invalid driver package: " + package);
  }
  return {};
}

// Text that is not valid UTF-8 is refused here and shown quoted, before it is split and compared
// with the marker.
std::expected<std::string, std::string> program_data_folder(const platform::Environment& environment) {
  auto value = environment.get("ProgramData");
  if (!value) return std::unexpected(std::string("environment variable not found"));
  if (!core::is_valid_utf8(*value)) {
    return std::unexpected("environment variable was not valid unicode: " + core::debug_quoted(*value));
  }
  return std::move(*value);
}

// Every folder from ProgramData down to the marker's own must be a regular
// directory where it exists; a junction on the way could lead anywhere.
// Read from the top: the sandbox never looks below a link, so a junction
// is seen as itself before any folder under it is asked for.
Check check_marker_entries(const std::vector<std::string_view>& marker, std::size_t program_data_depth,
                           std::string_view marker_path, const platform::FileSystem& files) {
  // The first depth is ProgramData itself and the last is the marker's parent. With 5 marker
  // components and 3 for ProgramData, depths 3 and 4 read "C:\ProgramData" and
  // "C:\ProgramData\app".
  for (std::size_t depth = program_data_depth; depth < marker.size(); ++depth) {
    const auto folder = read_entry_attributes(files, joined(std::span(marker).first(depth)));
    if (!folder) return fail(platform::os_error_text(folder.error().code));
    // An entry that does not exist passes; missing folders are created when the marker is written.
    if (*folder && (!(*folder)->directory || (*folder)->reparse_point)) {
      return fail("reboot marker parent is not a regular directory");
    }
  }
  const auto entry = read_entry_attributes(files, marker_path);
  if (!entry) return fail(platform::os_error_text(entry.error().code));
  if (*entry && ((*entry)->directory || (*entry)->reparse_point)) return fail("reboot marker is not a regular file");
  return {};
}

Check check_reboot_marker(std::string_view marker_path, const platform::Environment& environment,
                          const platform::FileSystem& files) {
  const auto program_data = program_data_folder(environment);
  if (!program_data) return fail(program_data.error());
  const auto base = path_components(*program_data);
  const auto marker = path_components(marker_path);
  // An empty base would be a prefix of any path, so it is refused explicitly.
  if (base.empty() || !starts_with_components(marker, base)) return fail("reboot marker must be inside ProgramData");
  const auto invalid = [] { return fail("invalid reboot marker path"); };
  if (!is_plain_absolute_path(marker_path)) return invalid();
  const auto below = std::span(marker).subspan(base.size());
  // "C:\ProgramData\x.required" leaves one name below the base and is refused;
  // "C:\ProgramData\app\x.required" leaves two. A "\" can only turn up here when ProgramData is a
  // bare drive such as "C:", because the marker's root then counts as below it.
  if (below.size() < 2 ||
      std::ranges::any_of(below, [](std::string_view name) { return name == ".." || name == "\\"; })) {
    return invalid();
  }
  if (!has_marker_extension(below.back())) return invalid();
  return check_marker_entries(marker, base.size(), marker_path, files);
}

}  // namespace

std::expected<void, std::string> validate_cleanup_plan(const DriverCleanupPlan& plan,
                                                       const platform::Environment& environment,
                                                       const platform::FileSystem& files) {
  if (auto names = check_names(plan); !names) return names;
  return check_reboot_marker(plan.rebootMarker, environment, files);
}

}  // namespace tarvelix::native_system
