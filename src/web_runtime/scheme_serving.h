#pragma once
// The private scheme: every request is answered from the active cache slot,
// the start page with the runtime configuration written into it.

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::web_runtime {

// `status` with content-type `content_type`, cache-control "no-store" and `body`.
shell::SchemeResponse no_store_response(int status, std::string_view content_type, shell::Bytes body);

// Never fails: every error is a status with a plain-text body. Only the
// request URL's path is read.
shell::SchemeResponse serve_cached_asset(WebRuntime& runtime, const shell::SchemeRequest& request);

// The handler to register under `runtime->scheme`.
shell::SchemeHandler make_scheme_handler(std::shared_ptr<WebRuntime> runtime);

// Where the main window is sent: the root of the private origin as a web
// view addresses it, "http://<scheme>.localhost/", so that the web
// interface's router starts at "/" (the scheme serves "/" as index.html).
std::string cache_start_url(std::string_view scheme);

}  // namespace tarvelix::web_runtime
