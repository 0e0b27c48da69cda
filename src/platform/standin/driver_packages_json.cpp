#include "platform/standin/driver_packages_json.h"

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

constexpr auto removal_fields =
    core::fields(core::field("exitCode", &PackageRemoval::exit_code, decode::integer<int>, core::defaulted),
                 core::field("stdout", &PackageRemoval::stdout_text, text, core::defaulted),
                 core::field("leavesFiles", &PackageRemoval::leaves_files, decode::boolean, core::defaulted));

const decode::RecordDecoder<PackageRemoval>& removal_decoder() {
  static const auto decoder = stored_decoder<PackageRemoval>("PackageRemoval", removal_fields);
  return decoder;
}

// Written whole unless it is the plain successful removal.
constexpr auto removal =
    core::codec([](const Json& value) { return removal_decoder()(value); },
                [](const PackageRemoval& value) { return core::record_json(value, removal_fields); });

constexpr auto package_fields =
    core::fields(core::field("publishedName", &DriverPackage::published_name, text, core::required),
                 core::field("storeInf", &DriverPackage::store_inf, text, core::required),
                 core::field("locateError", &DriverPackage::locate_error, u32, core::omissible),
                 core::field("removal", &DriverPackage::removal, removal, core::omissible));

const decode::RecordDecoder<DriverPackage>& package_decoder() {
  static const auto decoder = stored_decoder<DriverPackage>("DriverPackage", package_fields);
  return decoder;
}

}  // namespace

core::Json driver_packages_to_json(const DriverPackages& packages) {
  Json section = Json::array();
  for (const auto& package : packages.packages()) section.push_back(core::record_json(package, package_fields));
  return section;
}

std::expected<DriverPackages, std::string> driver_packages_from_json(const core::Json& section) {
  if (section.is_null()) return DriverPackages{};
  auto packages = numbered_list(section, "package", package_decoder());
  if (!packages) return std::unexpected(packages.error());
  return DriverPackages(*std::move(packages));
}

}  // namespace tarvelix::platform::standin
