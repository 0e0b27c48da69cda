#include "network/adapter_key.h"

#include "core/ascii.h"

namespace tarvelix::network {
namespace {

std::string_view trim_both_ends(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string adapter_key_from_guid_text(std::string_view guid) {
  return core::to_ascii_upper(trim_both_ends(trim_both_ends(guid, '{'), '}'));
}

}  // namespace tarvelix::network
