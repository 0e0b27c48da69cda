/*
 * Builds the web engine's context over the given folders and answers requests for the registered
 * schemes through a callback. For each request, serve() copies the method, address, headers and
 * body into a SchemeRequest, calls the fetch and finishes the request with its result before
 * returning. The main loop therefore waits for as long as the fetch takes.
 */
#include "shell/gtk/web_context.h"

#include <libsoup/soup.h>

namespace tarvelix::shell::gtk {
namespace {

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The body is already in memory in the UI process; reading it blocks no one.
  std::uint8_t buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    // Zero is the end of the body and a negative count an error; both end the loop, and what was
    // read until then is kept.
    if (got <= 0) break;
    body.insert(body.end(), buffer, buffer + got);
  }
  // The getter hands over a reference to the stream, so it has to be dropped here.
  g_object_unref(stream);
  return body;
}

SchemeRequest to_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
        },
        &out);
  }
  out.body = read_body(request);
  return out;
}

void answer(WebKitURISchemeRequest* request, SchemeResponse response) {
  // g_bytes_new copies the body, so the stream stays readable after `response` is gone, when the
  // engine may still be reading it.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The engine also wants the type on its own, for the document itself;
    // fetch() reads it from the headers only.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(out, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  // The engine holds its own references by now; these calls drop the ones made in this function.
  g_object_unref(out);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  answer(request, (*static_cast<SchemeFetch*>(data))(to_request(request)));
}

void destroy_fetch(gpointer data) { delete static_cast<SchemeFetch*>(data); }

}  // namespace

GObjectHandle<WebKitWebContext> make_web_context(const WebFolders& folders, std::span<const std::string> schemes,
                                                 SchemeFetch fetch) {
  GObjectHandle<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
  GObjectHandle<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  for (const auto& scheme : schemes) {
    // Each registration gets its own heap copy of the fetch, which destroy_fetch deletes when
    // WebKit drops that registration. One shared pointer would be deleted once per scheme.
    webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve, new SchemeFetch(fetch), destroy_fetch);
  }
  return context;
}

}  // namespace tarvelix::shell::gtk
