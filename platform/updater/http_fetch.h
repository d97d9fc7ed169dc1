#pragma once
// One HTTP(S) GET over libcurl (opened when first needed), with the limits the updater needs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

struct HttpRequest {
  std::string url;
  std::string accept;  // the Accept header
  /// The whole exchange is given up after this; none is no limit (a stalled transfer is still
  /// given up, see below).
  std::optional<std::chrono::seconds> time_limit;
  std::uint64_t max_body_bytes = 0;  // larger bodies, announced or received, are refused
  std::string too_large_text;        // the failure text for a body over the limit
  /// Without a time limit, a transfer that averages less than `stall_bytes_per_second` over
  /// `stall_time` is given up: 1 KiB a second over a minute, far below any real connection,
  /// so that a server trickling bytes cannot hold the download for ever.
  long stall_bytes_per_second = 1024;
  std::chrono::seconds stall_time{60};
};

/// Receives the body of a 2xx response piece by piece as it arrives; a failure gives the
/// transfer up with its text.
using BodySink = std::function<Status(std::span<const std::uint8_t>)>;

struct HttpResponse {
  long status = 0;
  std::string status_text;  // "404 Not Found": the number and its reason phrase
  std::vector<std::uint8_t> body;
};

/// Performs the request with TLS verification on and redirects only to http(s). With a sink, the
/// response's body stays empty and the sink gets it instead. Gives up within about a second
/// once cancel_updates is called. Blocks; call it on the blocking pool. Answers any status;
/// fails on transport errors, over-large bodies, a failure of the sink and cancellation.
Result<HttpResponse> http_get(const HttpRequest& request, const BodySink& sink = {});

}  // namespace quillpost::platform::updater
