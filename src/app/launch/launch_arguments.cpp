#include "app/launch/launch_arguments.h"

#include <algorithm>

#include "app/launch/deep_link_url.h"
#include "app/launch/program_file.h"
#include "core/ascii.h"
#include "core/digest.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

constexpr std::size_t kTargetKeyLength = 16;
constexpr std::size_t kMaxOrderIdLength = 64;

bool is_order_id(std::string_view value) {
  if (value.empty() || value.size() > kMaxOrderIdLength) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-'; });
}

// The order a valid deep link names: engaged with nullopt for a link without
// one; nullopt when the link is not valid for this edition.
std::optional<std::optional<std::string>> deep_link_order(const ParsedUrl& url, const std::string& scheme) {
  if (url.scheme != scheme || url.host != "open") return std::nullopt;
  if (!url.path.empty() && url.path != "/") return std::nullopt;
  if (!url.username.empty() || url.password || url.port || url.fragment) return std::nullopt;
  auto pairs = parse_form_pairs(url.query.value_or(""));
  if (pairs.empty()) return std::optional<std::string>{};
  if (pairs.size() > 1 || pairs[0].first != "orderId" || !is_order_id(pairs[0].second)) return std::nullopt;
  return std::optional<std::string>(pairs[0].second);
}

}  // namespace

std::string launch_target_key(const core::RuntimeConfig& config) {
  const std::string seed = config.clientMode + ":" + config.region + ":" + config.teamId.value_or("normal");
  return core::to_hex_lower(core::sha256(core::as_bytes(seed))).substr(0, kTargetKeyLength);
}

std::string deep_link_scheme(const core::RuntimeConfig& config) {
  return std::string("tarvelix-") + (config.clientMode == "business" ? "tech" : "mech") + "-" +
         (config.region == "cn" ? "cn" : "global");
}

LaunchDecision decide_launch(const core::RuntimeConfig& config, std::span<const std::string> arguments,
                             bool first_start, const std::optional<std::string>& running_program) {
  const auto target = std::find_if(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument.size() >= kTargetSwitch.size() && argument.starts_with(kTargetSwitch);
  });
  std::optional<ParsedUrl> link;
  for (const auto& argument : arguments) {
    auto url = parse_absolute_url(argument);
    if (url && url->scheme.size() >= 9 && url->scheme.starts_with("tarvelix-")) {
      link = std::move(url);
      break;
    }
  }
  const bool from_other_program = !first_start && !arguments.empty() && running_program &&
                                  !core::equals_ascii_ignoring_case(arguments.front(), *running_program);

  const ClientLaunch wrong_client{std::nullopt, true};
  if (target != arguments.end()) {
    const bool well_formed = target->size() == kTargetSwitch.size() + kTargetKeyLength;
    if (!well_formed || target->substr(kTargetSwitch.size()) != launch_target_key(config)) {
      return {true, wrong_client};
    }
  }
  if (from_other_program) return {true, wrong_client};
  if (!link) return {true, std::nullopt};
  if (target == arguments.end()) return {false, std::nullopt};
  auto order = deep_link_order(*link, deep_link_scheme(config));
  if (!order) return {false, std::nullopt};
  return {true, ClientLaunch{std::move(*order), false}};
}

void handle_launch_arguments(shell::Shell& app, std::span<const std::string> arguments, bool first_start) {
  auto runtime = app.state<web_runtime::WebRuntime>();
  auto launch_state = app.state<LaunchState>();
  if (!runtime || !launch_state) return;
  LaunchDecision decision = decide_launch(runtime->config, arguments, first_start, running_program_file());
  if (!decision.raise_window) return;
  if (app.has_window("main")) {
    for (auto action : {shell::WindowAction::unminimize, shell::WindowAction::show, shell::WindowAction::focus}) {
      (void)app.window_action("main", action);
    }
  }
  if (!decision.record) return;
  if (auto pending = launch_state->pending.lock()) **pending = std::move(*decision.record);
  app.emit("client-launch", nullptr);
}

}  // namespace tarvelix::app
