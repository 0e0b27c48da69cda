#include "shell/shell.h"

namespace tarvelix::shell {
namespace {

constexpr std::string_view kSchemeSeparator = "://";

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
  // The handler takes the invocation; keep what an unknown name needs.
  const std::string name = invocation.command;
  Responder responder = invocation.responder;
  const bool taken = invoke_handler_ && invoke_handler_(std::move(invocation));
  if (!taken) responder.reject(Json("Command " + name + " not found"));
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
    case BaseDirectory::AppLocalData: {
      auto root = folders_->local_app_data();
      if (!root) return std::unexpected(root.error());
      return *root / config_.identifier;
    }
    case BaseDirectory::Temp:
      return folders_->temp();
  }
  return std::unexpected(std::string("unknown base directory"));
}

}  // namespace tarvelix::shell
