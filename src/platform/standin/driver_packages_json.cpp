#include "platform/standin/driver_packages_json.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace tarvelix::platform::standin {
namespace {

using core::Json;

std::expected<void, std::string> only_members(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return std::unexpected("not an object");
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(keys, key) == keys.end()) return std::unexpected("unknown member \"" + key + "\"");
  }
  return {};
}

std::expected<std::string, std::string> text(const Json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return std::unexpected(std::string("\"") + key + "\" is not a text");
  return object[key].get<std::string>();
}

std::expected<PackageRemoval, std::string> removal_from_json(const Json& object) {
  if (auto known = only_members(object, {"exitCode", "stdout", "leavesFiles"}); !known) {
    return std::unexpected("removal: " + known.error());
  }
  PackageRemoval removal;
  if (object.contains("exitCode")) {
    const auto& code = object["exitCode"];
    if (!code.is_number_integer() || code.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        code.get<std::int64_t>() > std::numeric_limits<int>::max()) {
      return std::unexpected("removal: \"exitCode\" is not a 32-bit integer");
    }
    removal.exit_code = code.get<int>();
  }
  if (object.contains("stdout")) {
    auto output = text(object, "stdout");
    if (!output) return std::unexpected("removal: " + output.error());
    removal.stdout_text = *std::move(output);
  }
  if (object.contains("leavesFiles")) {
    if (!object["leavesFiles"].is_boolean()) return std::unexpected("removal: \"leavesFiles\" is not a boolean");
    removal.leaves_files = object["leavesFiles"].get<bool>();
  }
  return removal;
}

std::expected<DriverPackage, std::string> package_from_json(const Json& object) {
  if (auto known = only_members(object, {"publishedName", "storeInf", "locateError", "removal"}); !known) {
    return std::unexpected(known.error());
  }
  DriverPackage package;
  for (auto [key, into] : {std::pair{"publishedName", &package.published_name},
                           std::pair{"storeInf", &package.store_inf}}) {
    auto value = text(object, key);
    if (!value) return std::unexpected(value.error());
    *into = *std::move(value);
  }
  if (object.contains("locateError")) {
    const auto& code = object["locateError"];
    if (!code.is_number_unsigned() || code.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("\"locateError\" is not a Windows error code");
    }
    package.locate_error = code.get<std::uint32_t>();
  }
  if (object.contains("removal")) {
    auto removal = removal_from_json(object["removal"]);
    if (!removal) return std::unexpected(removal.error());
    package.removal = *std::move(removal);
  }
  return package;
}

}  // namespace

core::Json driver_packages_to_json(const DriverPackages& packages) {
  Json section = Json::array();
  for (const auto& package : packages.packages()) {
    Json object = {{"publishedName", package.published_name}, {"storeInf", package.store_inf}};
    if (package.locate_error) object["locateError"] = *package.locate_error;
    if (package.removal != PackageRemoval{}) {
      object["removal"] = {{"exitCode", package.removal.exit_code},
                           {"stdout", package.removal.stdout_text},
                           {"leavesFiles", package.removal.leaves_files}};
    }
    section.push_back(std::move(object));
  }
  return section;
}

std::expected<DriverPackages, std::string> driver_packages_from_json(const core::Json& section) {
  if (section.is_null()) return DriverPackages{};
  if (!section.is_array()) return std::unexpected("not an array");
  std::vector<DriverPackage> packages;
  for (std::size_t i = 0; i < section.size(); ++i) {
    auto package = package_from_json(section[i]);
    if (!package) return std::unexpected("package " + std::to_string(i) + ": " + package.error());
    packages.push_back(*std::move(package));
  }
  return DriverPackages(std::move(packages));
}

}  // namespace tarvelix::platform::standin
