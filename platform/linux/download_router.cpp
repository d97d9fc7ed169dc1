#include "download_router.h"

#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "download_partial.h"

namespace quillpost::platform::linux_desktop {

namespace {

// What one download carries from its start to its end; owned by the download object.
struct DownloadWatch {
  // Held to the end, so a download of a popup that closed meanwhile still reports its end.
  std::shared_ptr<WebviewWindow> window;
  std::function<bool(Window&, DownloadEvent&)> hook;
  Url url;
  /// Where the hook put the file.
  std::optional<std::filesystem::path> destination;
  /// Where the webview writes it instead, when its partial file of the destination would have
  /// a name too long for the folder; the finished file is moved to the destination.
  std::optional<std::filesystem::path> staged;
  bool refused = false;
  bool failed = false;
  bool created = false;
};

constexpr const char* kWatchKey = "quillpost-download-watch";
constexpr const char* kRedirectLogKey = "quillpost-redirect-log";
constexpr const char* kFirstAddressKey = "quillpost-first-address";

// The latest redirects of one webview's loads: the address each load was sent on to, with the
// address it began with. A link that turns into a download is handed over at its last address;
// this tells the one the page asked for. Each entry is one load's: a later load that begins at
// the same address, or the download that takes the entry, ends it. Old entries go, so the log
// stays small.
struct RedirectLog {
  static constexpr std::size_t kKept = 64;
  std::deque<std::pair<std::string, std::string>> entries;

  void add(std::string to, std::string first) {
    entries.emplace_back(std::move(to), std::move(first));
    if (entries.size() > kKept) entries.pop_front();
  }
  // A load begins at `address`: a download that ends there is this load's own, not that of an
  // earlier load redirected to it.
  void began(const std::string& address) {
    std::erase_if(entries, [&address](const auto& entry) { return entry.first == address; });
  }
  // The address that the load which ended at `last` began with, taken from the log; `last`
  // itself when no load was redirected there.
  std::string take_first_address(const std::string& last) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->first == last) {
        std::string first = std::move(entry->second);
        entries.erase(std::next(entry).base());
        return first;
      }
    }
    return last;
  }
};

void on_sent_request(WebKitWebResource* resource, WebKitURIRequest* request,
                     WebKitURIResponse* redirected, gpointer data) {
  if (!redirected) return;
  const auto* first =
      static_cast<const std::string*>(g_object_get_data(G_OBJECT(resource), kFirstAddressKey));
  const gchar* to = webkit_uri_request_get_uri(request);
  if (!first || !to) return;
  (*static_cast<std::shared_ptr<RedirectLog>*>(data))->add(to, *first);
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource,
                              WebKitURIRequest* request, gpointer data) {
  const gchar* uri = webkit_uri_request_get_uri(request);
  g_object_set_data_full(G_OBJECT(resource), kFirstAddressKey, new std::string(uri ? uri : ""),
                         [](gpointer held) { delete static_cast<std::string*>(held); });
  (*static_cast<std::shared_ptr<RedirectLog>*>(data))->began(uri ? uri : "");
  // The resource may outlive the webview; it shares the log.
  g_signal_connect_data(
      resource, "sent-request", G_CALLBACK(on_sent_request),
      new std::shared_ptr<RedirectLog>(*static_cast<std::shared_ptr<RedirectLog>*>(data)),
      [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<RedirectLog>*>(held); },
      static_cast<GConnectFlags>(0));
}

// The address the page asked for: the download's own request, or where the load that turned
// into it began.
std::string requested_address(WebKitDownload* download, WebKitWebView* webview) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string text = address ? address : "";
  const auto* log = webview ? static_cast<std::shared_ptr<RedirectLog>*>(
                                  g_object_get_data(G_OBJECT(webview), kRedirectLogKey))
                            : nullptr;
  return log ? (*log)->take_first_address(text) : text;
}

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
  watch.destination = std::get<DownloadRequested>(event).destination;
  watch.staged = staging_path_for(*watch.destination);
  const std::filesystem::path& written = watch.staged ? *watch.staged : *watch.destination;
  gchar* uri = g_filename_to_uri(written.c_str(), nullptr, nullptr);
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

// A staged file goes to its destination once whole, and away otherwise; what is reported is
// the destination, created only when the move put the file there.
void settle_staged(DownloadWatch& watch, std::optional<std::filesystem::path>& path) {
  std::error_code ignored;
  if (!watch.failed && !move_staged_download(*watch.staged, *watch.destination)) {
    watch.failed = true;
  }
  if (watch.failed) std::filesystem::remove(*watch.staged, ignored);
  watch.created = !watch.failed;
  path = watch.destination;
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
  if (watch.staged) settle_staged(watch, path);
  const std::shared_ptr<WebviewWindow>& window = watch.window;
  if (!window || !watch.hook) return;
  DownloadEvent event = DownloadFinished{watch.url, path, !watch.failed, watch.created};
  watch.hook(*window, event);
}

// Routing state of the context: finds the windows and reports downloads nobody can route.
struct Router {
  WebviewOwner owner;
  DownloadFault report;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const Router& router = *static_cast<Router*>(data);
  auto* watch = new DownloadWatch;
  g_object_set_data_full(G_OBJECT(download), kWatchKey, watch,
                         [](gpointer held) { delete static_cast<DownloadWatch*>(held); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);

  WebKitWebView* webview = webkit_download_get_web_view(download);
  const std::string address = requested_address(download, webview);
  auto url = parse_url(address);
  std::shared_ptr<WebviewWindow> window = webview ? router.owner(webview) : nullptr;
  std::string fault;
  if (!url) {
    fault = "its address does not parse";
  } else if (!window) {
    fault = "it comes from no window of the program";
  } else if (!window->download_hook()) {
    fault = "the window `" + window->label() + "` has no download hook";
  }
  if (!fault.empty()) {
    // Nobody decides where it goes, so it goes nowhere; that is a fault of the program.
    router.report("[quillpost] download of " + address + " cancelled: " + fault);
    watch->refused = true;
    webkit_download_cancel(download);
    return;
  }
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* last = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto refusal = window->refuse_download(*url, last ? last : address)) {
    // Another site's document (a frame of a mail) downloads nothing without the user.
    router.report("[quillpost] download of " + address + " refused: " + *refusal);
    watch->refused = true;
    webkit_download_cancel(download);
    return;
  }
  watch->url = std::move(url).value();
  watch->window = window;
  watch->hook = window->download_hook();
}

}  // namespace

void trace_redirects(WebKitWebView* webview) {
  auto* log = new std::shared_ptr<RedirectLog>(std::make_shared<RedirectLog>());
  g_object_set_data_full(G_OBJECT(webview), kRedirectLogKey, log, [](gpointer held) {
    delete static_cast<std::shared_ptr<RedirectLog>*>(held);
  });
  g_signal_connect(webview, "resource-load-started", G_CALLBACK(on_resource_load_started), log);
}

void route_downloads(WebKitWebContext* context, WebviewOwner owner, DownloadFault report) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      new Router{std::move(owner), std::move(report)},
      [](gpointer held, GClosure*) { delete static_cast<Router*>(held); },
      static_cast<GConnectFlags>(0));
}

}  // namespace quillpost::platform::linux_desktop
