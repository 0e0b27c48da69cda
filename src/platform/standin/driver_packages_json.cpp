#include "platform/standin/driver_packages_json.h"

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

const decode::RecordDecoder<PackageRemoval>& removal_decoder() {
  static const auto decoder = decode::RecordDecoder<PackageRemoval>("PackageRemoval", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .defaulted("exitCode", &PackageRemoval::exit_code, decode::integer<int>)
                                  .defaulted("stdout", &PackageRemoval::stdout_text, text)
                                  .defaulted("leavesFiles", &PackageRemoval::leaves_files, decode::boolean);
  return decoder;
}

const decode::RecordDecoder<DriverPackage>& package_decoder() {
  static const auto decoder = decode::RecordDecoder<DriverPackage>("DriverPackage", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .required("publishedName", &DriverPackage::published_name, text)
                                  .required("storeInf", &DriverPackage::store_inf, text)
                                  .defaulted("locateError", &DriverPackage::locate_error, u32)
                                  .defaulted("removal", &DriverPackage::removal, removal_decoder());
  return decoder;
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
  auto packages = numbered_list(section, "package", package_decoder());
  if (!packages) return std::unexpected(packages.error());
  return DriverPackages(*std::move(packages));
}

}  // namespace tarvelix::platform::standin
