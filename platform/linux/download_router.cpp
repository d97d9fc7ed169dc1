#include "download_router.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace quillpost::platform::linux_desktop {

namespace {

// What one download carries from its start to its end; owned by the download object.
struct DownloadWatch {
  // Held to the end, so a download of a popup that closed meanwhile still reports its end.
  std::shared_ptr<WebviewWindow> window;
  std::function<bool(Window&, DownloadEvent&)> hook;
  Url url;
  bool refused = false;
  bool failed = false;
  bool created = false;
};

constexpr const char* kWatchKey = "quillpost-download-watch";

std::optional<std::filesystem::path> destination_path(WebKitDownload* download) {
  const gchar* uri = webkit_download_get_destination(download);
  if (!uri) return std::nullopt;
  gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  if (!file) return std::nullopt;
  std::filesystem::path path(file);
  g_free(file);
  return path;
}

// Cancels the download from the decision itself: nothing has been written yet.
gboolean refuse(WebKitDownload* download, DownloadWatch& watch) {
  watch.refused = true;
  webkit_download_cancel(download);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto& watch = *static_cast<DownloadWatch*>(data);
  const std::shared_ptr<WebviewWindow>& window = watch.window;
  if (!window || !watch.hook) return refuse(download, watch);
  DownloadEvent event =
      DownloadRequested{watch.url, std::filesystem::path(suggested_name ? suggested_name : "")};
  if (!watch.hook(*window, event)) return refuse(download, watch);
  const std::filesystem::path& destination = std::get<DownloadRequested>(event).destination;
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (!uri) return refuse(download, watch);
  // A file that appears at the path before the webview writes fails the download instead.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) {
  static_cast<DownloadWatch*>(data)->created = true;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadWatch*>(data)->failed = true;
}

// A body that ended early without an error (a connection closed cleanly under a response
// without chunking) is reported as finished by the webview; it is a failure, and its partial
// file goes as a failed download's does. Bodies with a content coding have no length to
// compare the decoded bytes with.
bool arrived_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* coding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) < expected;
}

// Comes after "failed" too, so the end is reported once, here.
void on_finished(WebKitDownload* download, gpointer data) {
  auto& watch = *static_cast<DownloadWatch*>(data);
  if (watch.refused) return;
  std::optional<std::filesystem::path> path = destination_path(download);
  if (!watch.failed && arrived_short(download)) {
    watch.failed = true;
    std::error_code ignored;
    if (path && watch.created) std::filesystem::remove(*path, ignored);
  }
  const std::shared_ptr<WebviewWindow>& window = watch.window;
  if (!window || !watch.hook) return;
  DownloadEvent event = DownloadFinished{watch.url, path, !watch.failed, watch.created};
  watch.hook(*window, event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const WebviewOwner& owner = *static_cast<WebviewOwner*>(data);
  auto* watch = new DownloadWatch;
  g_object_set_data_full(G_OBJECT(download), kWatchKey, watch,
                         [](gpointer held) { delete static_cast<DownloadWatch*>(held); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);

  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto url = parse_url(address ? address : "");
  WebKitWebView* webview = webkit_download_get_web_view(download);
  std::shared_ptr<WebviewWindow> window = webview ? owner(webview) : nullptr;
  if (!url || !window) {
    // Nobody decides where it goes, so it goes nowhere.
    watch->refused = true;
    webkit_download_cancel(download);
    return;
  }
  if (!window->may_start_download(*url, request)) {
    // Another site's document (a frame of a mail) downloads nothing without the user.
    watch->refused = true;
    webkit_download_cancel(download);
    return;
  }
  watch->url = std::move(url).value();
  watch->window = window;
  watch->hook = window->download_hook();
}

}  // namespace

void route_downloads(WebKitWebContext* context, WebviewOwner owner) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      new WebviewOwner(std::move(owner)),
      [](gpointer held, GClosure*) { delete static_cast<WebviewOwner*>(held); },
      static_cast<GConnectFlags>(0));
}

}  // namespace quillpost::platform::linux_desktop
