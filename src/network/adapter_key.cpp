#include "network/adapter_key.h"

#include "core/ascii.h"

namespace tarvelix::network {
namespace {

std::string_view trim_both_ends(std::string_view text, char brace) {
  while (!text.empty() && text.front() == brace) text.remove_prefix(1);
  while (!text.empty() && text.back() == brace) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string adapter_key(std::string_view guid_text) {
  return core::to_ascii_upper(trim_both_ends(trim_both_ends(guid_text, '{'), '}'));
}

}  // namespace tarvelix::network
