#pragma once
// Serving the application's own pages from the embedded asset table.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/context.h"

namespace quillpost::platform {

/// The local scheme and host: pages are served as "quillpost://localhost/..." and only so; a web
/// server on the local host ("http://localhost") is another site.
inline constexpr std::string_view kLocalScheme = "quillpost";
inline constexpr std::string_view kLocalHost = "localhost";

struct LocalResponse {
  std::string key;  // the asset key that answered ("/index.html")
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML files only
};

/// Answers a request path for the local origin. The path without its leading "/" selects the
/// file: empty means "index.html"; otherwise the path, the path + ".html", the path +
/// "/index.html" and last "index.html" are tried, each as a key with a leading "/". An HTML
/// file carries `policy` with the page's hashes added to script-src. None only when not even
/// "/index.html" can be had.
std::optional<LocalResponse> serve_local_page(const AssetTable& assets, std::string_view policy,
                                              std::string_view request_path);

/// The policy with `hashes` appended to the sources of its script-src directive.
std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string>& hashes);

}  // namespace quillpost::platform
