/*
 * Answers requests for the program's own pages from the asset table and builds the content
 * security policy that each HTML page carries. serve_local_page turns the request path into
 * candidate keys and takes the first one the table holds. It derives the content type from that
 * key's ending, and for HTML it adds the asset's script hashes to the given policy through
 * policy_with_script_hashes.
 */
#include "local_pages.h"

#include <algorithm>
#include <cctype>

namespace quillpost::platform {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The name ends at the first space or tab; a directive with no sources is all name.
std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find_first_of(" \t"));
}

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  bool found = false;
  std::string_view rest = policy;
  while (!rest.empty()) {
    auto semicolon = rest.find(';');
    std::string_view directive = trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // Pieces left by doubled or trailing semicolons are dropped, so the joined policy never
    // repeats a separator.
    if (directive.empty()) continue;
    std::string text(directive);
    // Only the first script-src gets the hashes, and a later duplicate is kept as written; the
    // name matches in any case, so SCRIPT-SRC counts.
    if (!found && equals_ignoring_case(directive_name(directive), "script-src")) {
      found = true;
      for (const std::string& hash : hashes) text += " " + hash;
    }
    directives.push_back(std::move(text));
  }
  // Without a script-src, one is added that allows 'self' and the hashes: "default-src 'none'"
  // with hash h becomes "default-src 'none'; script-src 'self' h".
  if (!found && !hashes.empty()) {
    std::string text = "script-src 'self'";
    for (const std::string& hash : hashes) text += " " + hash;
    directives.push_back(std::move(text));
  }
  std::string joined;
  for (const std::string& directive : directives) {
    if (!joined.empty()) joined += "; ";
    joined += directive;
  }
  return joined;
}

std::optional<LocalResponse> serve_local_page(const AssetTable& assets, std::string_view policy,
                                              std::string_view request_path) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> candidates;
  if (path.empty()) {
    candidates = {"/index.html"};
  } else {
    std::string key = "/" + std::string(path);
    // For "/docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and last
    // "/index.html", so an unknown path gets the main page.
    candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  }
  for (const std::string& key : candidates) {
    std::optional<std::string> body = assets.get(key);
    if (!body) continue;
    LocalResponse response;
    response.key = key;
    response.body = std::move(*body);
    response.content_type = content_type_for(key);
    if (response.content_type == "text/html") {
      response.content_security_policy = policy_with_script_hashes(policy, assets.hashes_for(key));
    }
    return response;
  }
  return std::nullopt;
}

}  // namespace quillpost::platform
