#include "document_filter.h"

#include <functional>
#include <memory>
#include <utility>

namespace quillpost::platform::linux_desktop {

namespace {

using Done = std::function<void(WebKitUserContentFilter*, std::string)>;

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* failure = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &failure);
  if (!filter) {
    std::string text = failure ? failure->message : "unknown error";
    g_clear_error(&failure);
    (*done)(nullptr, std::move(text));
    return;
  }
  (*done)(filter, {});
  webkit_user_content_filter_unref(filter);
}

}  // namespace

void compile_document_filter(WebKitUserContentFilterStore* store, const std::string& rules,
                             Done done) {
  // Equal rules share one compiled filter in the store.
  const std::string identifier =
      "top-frame-documents-" + std::to_string(std::hash<std::string>{}(rules));
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, identifier.c_str(), source, nullptr, on_saved,
                                        new Done(std::move(done)));
  g_bytes_unref(source);
}

}  // namespace quillpost::platform::linux_desktop
