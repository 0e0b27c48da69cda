#pragma once
// The plain JSON argument types of the command table, as unary decoders;
// an argument record is decoded by the folder that owns it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"

namespace tarvelix::app::arg {

decode::Result<std::string> text(const Json& value);
decode::Result<std::string> borrowed_text(const Json& value);  // same JSON, own expectation text
decode::Result<std::string> optional_text(const Json& value);  // the present case of an optional text
decode::Result<bool> boolean(const Json& value);
decode::Result<std::uint16_t> u16(const Json& value);
decode::Result<std::uint32_t> u32(const Json& value);
decode::Result<std::uint64_t> u64(const Json& value);
decode::Result<std::int32_t> i32(const Json& value);
decode::Result<std::int64_t> i64(const Json& value);
decode::Result<std::vector<std::string>> text_list(const Json& value);
decode::Result<std::vector<std::uint32_t>> u32_list(const Json& value);
decode::Result<std::vector<Json>> object_list(const Json& value);

}  // namespace tarvelix::app::arg
