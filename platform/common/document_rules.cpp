/*
 * Builds a JSON array of WebKit content rules for top-frame document loads. The first rule blocks
 * every such load, and each later ignore-previous-rules rule lifts that block for one allowed
 * address prefix.
 */
#include "document_rules.h"

#include <string_view>

#include "local_pages.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform {

namespace {

// Escapes the characters that WebKit's rule expressions give a meaning.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each special character gets a backslash, so a.b becomes a\.b and its dot matches only a dot.
    if (std::string_view("\\^$.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string rule(const std::string& url_filter, std::string_view action, bool top_frame_only) {
  std::string text = "{\"trigger\":{\"url-filter\":" + write_json_string(url_filter) +
                     ",\"resource-type\":[\"document\"]";
  if (top_frame_only) text += ",\"load-context\":[\"top-frame\"]";
  text += "},\"action\":{\"type\":\"";
  text += action;
  text += "\"}}";
  return text;
}

}  // namespace

std::string top_frame_document_rules(const std::vector<UrlOrigin>& origins) {
  std::vector<std::string> allowed = {
      "^" + literal_pattern(std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/"),
      "^about:",
  };
  for (const UrlOrigin& origin : origins) {
    if (origin.opaque) continue;
    // A tuple origin's own addresses always carry a path after it, so the "/" ends the host.
    const std::string text = literal_pattern(origin_text(origin)) + "/";
    allowed.push_back("^" + text);
    // A blob: address carries the origin right after its own scheme, so it needs a prefix of its
    // own.
    allowed.push_back("^blob:" + text);
  }
  // The block rule comes first, since ignore-previous-rules cancels only the rules before it.
  std::string rules = "[" + rule(".*", "block", true);
  for (const std::string& filter : allowed)
    rules += "," + rule(filter, "ignore-previous-rules", true);
  rules += "]";
  return rules;
}

}  // namespace quillpost::platform
