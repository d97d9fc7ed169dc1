/*
 * Performs one blocking GET through the libcurl table. http_get sets up an easy handle with the
 * request's limits and gives three callbacks a Transfer on its own stack. on_header keeps the
 * latest status line, on_body either streams 2xx pieces to the sink or collects them in the
 * response, and on_progress polls the updater's cancellation. After easy_perform, the causes are
 * checked in a fixed order: the sink or cancellation first, then the size limit, then libcurl's
 * own code. Only then are the status and its reason phrase put together.
 */
#include "http_fetch.h"

#include <memory>
#include <string_view>

#include "curl_library.h"
#include "server_text.h"
#include "update_cancel.h"

namespace quillpost::platform::updater {

namespace {

// Shared by the three callbacks through their user pointer. It lives until easy_perform returns.
// `received` counts only the current response's body bytes.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  std::string status_line;
  std::uint64_t received = 0;
  bool too_large = false;
  std::optional<std::string> stopped;  // why on_body or the cancellation gave the transfer up
};

// The canonical reason phrases, for protocols (HTTP/2 and later) that carry none.
std::string_view canonical_reason(long status) {
  // A fallback for status lines without a phrase. Unknown codes give an empty phrase, so
  // status_text is then the bare number, for example "418".
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Keeps the last status line: after redirects, it is the final response's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl calls this once per header line, CRLF included. Each "HTTP/" line begins a new
  // response, whether a redirect or an interim one. The body and the count are reset so that only
  // the final response's bytes remain. Returning the full size lets the transfer go on.
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    transfer->status_line = std::string(line);
    transfer->response.body.clear();
    transfer->received = 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  const HttpRequest& request = *transfer->request;
  // The limit is cumulative and checked before adding. With a limit of 1000, 900 bytes received
  // and a piece of 200, the total 1100 is refused. Returning fewer bytes than were given makes
  // libcurl abort the transfer.
  if (transfer->received + bytes > request.max_body_bytes) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->received += bytes;
  if (*transfer->sink) {
    long status = 0;
    transfer->curl->easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // With a sink, a non-2xx body still counts towards the limit but is discarded, so it reaches
    // neither the sink nor the response.
    if (status < 200 || status > 299) return bytes;  // a failure's body is not the package
    Status taken = (*transfer->sink)(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), bytes));
    if (!taken) {
      // Kept so that http_get reports the sink's own text rather than libcurl's write error.
      transfer->stopped = taken.error();
      return 0;
    }
    return bytes;
  }
  auto& body = transfer->response.body;
  // The space is reserved once, at the first piece, and only when the announced length is known
  // (not -1) and within the limit.
  if (body.empty()) {
    // Room for the announced length at once, so a large body is not copied as it grows.
    curl_off_t announced = -1;
    transfer->curl->easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) <= request.max_body_bytes) {
      body.reserve(static_cast<std::size_t>(announced));
    }
  }
  body.insert(body.end(), data, data + bytes);
  return bytes;
}

// Called about once a second even while nothing arrives: gives the transfer up once it is
// cancelled.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (!updates_cancelled()) return 0;
  // A nonzero return aborts the transfer. `stopped` makes http_get answer kCancelledText.
  static_cast<Transfer*>(user)->stopped = std::string(kCancelledText);
  return 1;
}

constexpr std::size_t kMaxReasonBytes = 100;

// "HTTP/1.1 404 Not Found" -> "Not Found"; empty when the line has no reason phrase.
std::string reason_of(std::string_view status_line) {
  // Keeps what follows the second space, drops control and non-ASCII bytes, and stops at 100 kept
  // characters. "HTTP/2 200" has one space only, so the result is empty.
  auto first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  auto second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  // The phrase ends up in a message box: printable ASCII only.
  std::string reason;
  for (char c : status_line.substr(second + 1)) {
    if (c >= 0x20 && c < 0x7f) reason.push_back(c);
    if (reason.size() == kMaxReasonBytes) break;
  }
  return reason;
}

// libcurl is not linked, so the cleanup calls are reached only through the table each deleter
// carries.
struct CurlDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct HeaderListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const BodySink& sink) {
  // Checked first, so a cancelled update never loads libcurl.
  if (updates_cancelled()) return error(std::string(kCancelledText));
  auto library = curl_library();
  if (!library) return error(library.error());
  const CurlLibrary* curl = *library;
  std::unique_ptr<CURL, CurlDeleter> owned(curl->easy_init(), CurlDeleter{curl});
  if (!owned) return error("the HTTP client could not be started");
  std::string accept = "Accept: " + request.accept;
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl->slist_append(nullptr, accept.c_str()), HeaderListDeleter{curl});
  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  transfer.sink = &sink;
  transfer.handle = owned.get();
  // Zeroed so that an empty first byte shows libcurl wrote nothing; easy_strerror then supplies
  // the detail.
  char failure[CURL_ERROR_SIZE] = {};
  CURL* handle = owned.get();
  curl->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // The first address and every redirect are limited to http and https, and redirects are followed
  // at most five times.
  curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Stops libcurl from using signals for its time-outs, which matters off the main thread.
  curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(handle, CURLOPT_USERAGENT, "Quillpost-Updater");
  curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, failure);
  curl->easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl->easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl->easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl->easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // Without this, libcurl never calls on_progress, and cancellation would go unseen.
  curl->easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Lets libcurl refuse a body whose announced length is already over the limit. on_body covers
  // bodies that are not announced.
  curl->easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                    static_cast<curl_off_t>(request.max_body_bytes));
  // A time limit bounds the whole exchange. Without one, only the connection is bounded, at 60 s.
  // After that, a transfer averaging below stall_bytes_per_second over stall_time ends in
  // CURLE_OPERATION_TIMEDOUT.
  if (request.time_limit) {
    curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                      static_cast<long>(std::chrono::milliseconds(*request.time_limit).count()));
  } else {
    curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
    curl->easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, request.stall_bytes_per_second);
    curl->easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                      static_cast<long>(request.stall_time.count()));
  }

  CURLcode code = curl->easy_perform(handle);
  // Checked first, because an abort from a callback surfaces as a write or abort code that would
  // otherwise hide the real cause.
  if (transfer.stopped) return error(*transfer.stopped);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return error(request.too_large_text);
  }
  if (code != CURLE_OK) {
    std::string detail = failure[0] ? failure : curl->easy_strerror(code);
    // With a time limit set, every time-out is that limit's.
    if (code == CURLE_OPERATION_TIMEDOUT && request.time_limit) {
      return error("The request to " + server_text(request.url) + " timed out after " +
                   std::to_string(request.time_limit->count()) + " seconds");
    }
    // A time-out once the response has begun is the stall guard's.
    if (code == CURLE_OPERATION_TIMEDOUT && !transfer.status_line.empty()) {
      return error("The download from " + server_text(request.url) + " stalled: less than " +
                   std::to_string(request.stall_bytes_per_second) +
                   " bytes a second arrived over " + std::to_string(request.stall_time.count()) +
                   " seconds");
    }
    // Without a time limit, this also reports a connection time-out, which happens before any
    // status line arrives.
    return error("The request to " + server_text(request.url) + " failed: " + detail);
  }
  long status = 0;
  // This is the final response's code after redirects. Any status, 404 included, returns as a
  // success for the caller to judge.
  curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  std::string reason = reason_of(transfer.status_line);
  if (reason.empty()) reason = std::string(canonical_reason(status));
  // "HTTP/1.1 404 Not Found" gives "404 Not Found", and "HTTP/2 204" gives "204 No Content".
  transfer.response.status_text = std::to_string(status) + (reason.empty() ? "" : " " + reason);
  return std::move(transfer.response);
}

}  // namespace quillpost::platform::updater
