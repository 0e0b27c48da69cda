#pragma once
// The version resource of a Windows image (.exe, .dll, .sys) as the version
// functions see it: GetFileVersionInfoSizeW/GetFileVersionInfoW find the
// RT_VERSION resource through the PE headers and the resource directory,
// VerQueryValueW walks the VS_VERSIONINFO block inside it by key path
// ("\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\CompanyName").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

struct VersionValue {
  std::string bytes;         // the value's data as stored
  std::uint16_t length = 0;  // VerQueryValueW's length: UTF-16 units for text, bytes for binary data
  bool is_text = false;
};

class VersionInfo {
 public:
  // The version block of an image's bytes; the error is what
  // GetFileVersionInfoSizeW sets when it answers 0: bad_exe_format for bytes
  // that are not a PE image, resource_data_not_found for an image without
  // resources, resource_type_not_found for one without a version resource.
  static std::expected<VersionInfo, WindowsError> from_image(std::string_view image);

  // VerQueryValueW: the value at `sub_block`, keys matched without regard to
  // ASCII case, "\\" the root block's own value; nullopt when no block has
  // that path.
  std::optional<VersionValue> query(std::string_view sub_block) const;

 private:
  explicit VersionInfo(std::string block) : block_(std::move(block)) {}

  std::string block_;
};

}  // namespace tarvelix::platform
