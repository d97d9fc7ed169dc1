/*
 * Builds the one web context that every window shares and answers its custom scheme from the
 * embedded assets. make_web_context puts website data and cache in folders named by the identifier
 * and keeps expiring cookies in SQLite there. It also registers answer_local_request with the
 * AppContext as user data, so that context must outlive the web context. Each request is checked
 * by is_local_page_url, looked up through serve_local_page, and finished either with a not-found
 * error or with a 200 response.
 */
#include "local_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "local_pages.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Called on the event-loop thread for each request of the scheme; each path below finishes the
// request once, with an error or with a response.
void answer_local_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (!url || !is_local_page_url(*url)) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                          "only quillpost://localhost/ is served");
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }
  auto page = serve_local_page(context.assets, context.config.local_page_policy, url_path(*url));
  if (!page) {
    GError* failure =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no local page to serve");
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
    return;
  }
  // The size is read before the body is copied into the GBytes; the local reference is dropped
  // once the stream holds the bytes.
  auto size = static_cast<gint64>(page->body.size());
  GBytes* body = g_bytes_new(page->body.data(), page->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  // Content-Type goes into the header set as well as onto the response; Content-Security-Policy is
  // added only when the served page carries one.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page->content_type.c_str());
  if (page->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 page->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Cookies with an expiry outlive the program in a file of its data folder, written as the webview
// writes it; session cookies stay in memory and end with the program, as in a browser.
void keep_cookies(WebKitWebsiteDataManager* data_manager, const gchar* data_folder) {
  // If the folder cannot be made, no persistent cookie storage is set and the context is still
  // built.
  if (g_mkdir_with_parents(data_folder, 0700) != 0) return;
  gchar* file = g_build_filename(data_folder, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager), file,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(file);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(const AppContext& context) {
  const std::string& identifier = context.config.identifier;
  gchar* data_folder = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache_folder = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_folder, "base-cache-directory", cache_folder, nullptr));
  keep_cookies(data_manager.get(), data_folder);
  // data_folder is freed only after keep_cookies has used it.
  g_free(data_folder);
  g_free(cache_folder);
  auto web_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));

  // The std::string gives the string_view constant the NUL ending that the C calls below need.
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), answer_local_request,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

bool is_local_page_url(const Url& url) {
  return url.scheme == kLocalScheme && url.host && *url.host == kLocalHost;
}

std::string local_page_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string address(kLocalScheme);
  address += "://";
  address += kLocalHost;
  address += '/';
  address += path;
  return address;
}

}  // namespace quillpost::platform::linux_desktop
