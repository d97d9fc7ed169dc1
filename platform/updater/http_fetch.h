#pragma once
// One HTTP(S) GET over libcurl (opened when first needed), with the limits the updater needs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/result.h"

namespace quillpost::platform::updater {

struct HttpRequest {
  std::string url;
  std::string accept;  // the Accept header
  /// The whole exchange is given up after this; none is no limit (a stalled transfer is still
  /// given up after a minute without data).
  std::optional<std::chrono::seconds> time_limit;
  std::uint64_t max_body_bytes = 0;  // larger bodies, announced or received, are refused
  std::string too_large_text;        // the failure text for a body over the limit
};

struct HttpResponse {
  long status = 0;
  std::string status_text;  // "404 Not Found": the number and its reason phrase
  std::vector<std::uint8_t> body;
};

/// Performs the request with TLS verification on and redirects only to http(s). Blocks; call it
/// on the blocking pool. Answers any status; fails on transport errors and over-large bodies.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace quillpost::platform::updater
