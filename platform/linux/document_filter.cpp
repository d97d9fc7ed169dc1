#include "document_filter.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quillpost::platform::linux_desktop {

namespace {

using Done = std::function<void(WebKitUserContentFilter*, std::string)>;

constexpr const char* kIdentifierPrefix = "top-frame-documents-";

// One request to the store: the rules, under the name their digest gives them, and the
// caller's answer.
struct Request {
  std::string identifier;
  std::string rules;
  Done done;
};

std::string take_message(GError* failure) {
  std::string text = failure ? failure->message : "unknown error";
  g_clear_error(&failure);
  return text;
}

void on_removed(GObject* source, GAsyncResult* result, gpointer) {
  // A filter that cannot be removed stays behind unused.
  (void)webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source),
                                                       result, nullptr);
}

// Drops the filters that earlier rules left in the store under other names.
void on_identifiers(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> keep(static_cast<std::string*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  gchar** identifiers = webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
  for (gchar** name = identifiers; name && *name; ++name) {
    if (g_str_has_prefix(*name, kIdentifierPrefix) && *keep != *name) {
      webkit_user_content_filter_store_remove(store, *name, nullptr, on_removed, nullptr);
    }
  }
  g_strfreev(identifiers);
}

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* failure = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(store, result, &failure);
  if (!filter) {
    request->done(nullptr, take_message(failure));
    return;
  }
  request->done(filter, {});
  webkit_user_content_filter_unref(filter);
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr, on_identifiers, new std::string(std::move(request->identifier)));
}

void on_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* failure = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(store, result, &failure);
  if (filter) {
    request->done(filter, {});
    webkit_user_content_filter_unref(filter);
    return;
  }
  // Not stored yet, or stored by a WebKit whose compiled form differs: compile it now.
  g_clear_error(&failure);
  GBytes* source_bytes = g_bytes_new(request->rules.data(), request->rules.size());
  const std::string identifier = request->identifier;
  webkit_user_content_filter_store_save(store, identifier.c_str(), source_bytes, nullptr, on_saved,
                                        request.release());
  g_bytes_unref(source_bytes);
}

}  // namespace

std::string document_filter_identifier(const std::string& rules) {
  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()), rules.size());
  std::string identifier = kIdentifierPrefix + std::string(digest);
  g_free(digest);
  return identifier;
}

void compile_document_filter(WebKitUserContentFilterStore* store, const std::string& rules,
                             Done done) {
  // The name is the digest of the rules, so a filter found under it was compiled from these
  // very rules; other rules get another name and are compiled.
  std::string identifier = document_filter_identifier(rules);
  auto* request = new Request{identifier, rules, std::move(done)};
  webkit_user_content_filter_store_load(store, identifier.c_str(), nullptr, on_loaded, request);
}

}  // namespace quillpost::platform::linux_desktop
