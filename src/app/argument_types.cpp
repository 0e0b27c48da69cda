#include "app/argument_types.h"

namespace tarvelix::app::arg {

decode::Result<std::string> text(const Json& value) { return decode::text(value); }
decode::Result<std::string> borrowed_text(const Json& value) { return decode::text(value, "a borrowed string"); }
decode::Result<std::string> optional_text(const Json& value) { return decode::text(value); }
decode::Result<bool> boolean(const Json& value) { return decode::boolean(value); }
decode::Result<std::uint16_t> u16(const Json& value) { return decode::integer<std::uint16_t>(value); }
decode::Result<std::uint32_t> u32(const Json& value) { return decode::integer<std::uint32_t>(value); }
decode::Result<std::uint64_t> u64(const Json& value) { return decode::integer<std::uint64_t>(value); }
decode::Result<std::int32_t> i32(const Json& value) { return decode::integer<std::int32_t>(value); }
decode::Result<std::int64_t> i64(const Json& value) { return decode::integer<std::int64_t>(value); }
decode::Result<std::vector<std::string>> text_list(const Json& value) { return decode::text_list(value); }
decode::Result<std::vector<std::uint32_t>> u32_list(const Json& value) { return decode::list(value, u32); }
decode::Result<std::vector<Json>> object_list(const Json& value) { return decode::object_list(value); }

}  // namespace tarvelix::app::arg
