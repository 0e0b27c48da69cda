#include "shell/shell.h"

#include <algorithm>

namespace tarvelix::shell {
namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kPluginPrefix = "plugin:";

// The path of a built-in origin URL without its leading "/", query or
// fragment; nullopt when the URL is not on the built-in origin.
std::optional<std::string> builtin_path(std::string_view url) {
  if (!url.starts_with(kBuiltinOrigin)) return std::nullopt;
  std::string_view rest = url.substr(kBuiltinOrigin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;  // another host that merely starts alike
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? std::string("index.html") : std::string(rest);
}

SchemeResponse not_found() { return SchemeResponse{.status = 404, .headers = {}, .body = {}}; }

}  // namespace

std::string page_url(std::string_view configured) {
  if (configured.find(kSchemeSeparator) != std::string_view::npos) return std::string(configured);
  while (configured.starts_with('/')) configured.remove_prefix(1);
  return std::string(kBuiltinOrigin) + "/" + std::string(configured);
}

void Shell::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.insert_or_assign(std::move(scheme), std::move(handler));
}

void Shell::dispatch(Invocation invocation) {
  invocation.app = this;
  if (invocation.command.starts_with(kPluginPrefix)) return dispatch_plugin(invocation);
  // The handler takes the invocation; keep what an unknown name needs.
  const std::string name = invocation.command;
  Responder responder = invocation.responder;
  const bool taken = invoke_handler_ && invoke_handler_(std::move(invocation));
  if (!taken) responder.reject(Json("Command " + name + " not found"));
}

// "plugin:<name>|<command>": the plugin's own handler, or a clear answer that
// this platform has none; an unregistered plugin is an unknown command.
void Shell::dispatch_plugin(Invocation& invocation) {
  const std::string_view call = std::string_view(invocation.command).substr(kPluginPrefix.size());
  const std::size_t bar = call.find('|');
  const std::string_view name = call.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : call.substr(bar + 1);
  auto plugin = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.name == name; });
  if (plugin == plugins_.end())
    return invocation.responder.reject(Json("Command " + invocation.command + " not found"));
  if (!plugin->command) {
    return invocation.responder.reject(Json("plugin " + std::string(name) + " is not available on this platform"));
  }
  static const Json kNoArguments = Json::object();
  const Json* args = std::get_if<Json>(&invocation.body);
  plugin->command(*this, command, args ? *args : kNoArguments, invocation.responder);
}

std::expected<std::optional<int>, std::string> Shell::start_plugins() {
  for (const auto& plugin : plugins_) {
    if (!plugin.start) continue;
    auto outcome = plugin.start(*this);
    if (!outcome) return std::unexpected("plugin " + plugin.name + ": " + outcome.error());
    if (*outcome) return outcome;
  }
  return std::optional<int>{};
}

SchemeResponse Shell::fetch(const SchemeRequest& request) const {
  if (auto path = builtin_path(request.url)) {
    if (!builtin_files_) return not_found();
    return builtin_files_(*path).value_or(not_found());
  }
  const auto separator = request.url.find(kSchemeSeparator);
  if (separator == std::string::npos) return not_found();
  const auto handler = schemes_.find(std::string_view(request.url).substr(0, separator));
  if (handler == schemes_.end()) return not_found();
  return handler->second(request);
}

std::expected<std::filesystem::path, std::string> Shell::resolve_path(BaseDirectory base) const {
  if (!folders_) return std::unexpected(std::string("the known folders are not available"));
  switch (base) {
    case BaseDirectory::app_local_data: {
      auto root = folders_->local_app_data();
      if (!root) return std::unexpected(root.error());
      return *root / config_.identifier;
    }
    case BaseDirectory::temp: return folders_->temp();
    case BaseDirectory::runtime: return folders_->runtime_folder();
  }
  return std::unexpected(std::string("unknown base directory"));
}

}  // namespace tarvelix::shell
