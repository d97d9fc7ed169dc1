#pragma once
// WHATWG URL values: parsing, joining, origins and their serialisation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// A parsed URL. Every field is in its serialised (percent-encoded, lower-cased where the
/// standard says so) form, as the WHATWG URL standard's serialiser writes it.
struct Url {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host: domain, IPv4 or "[IPv6]"; none for opaque
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised path ("/a/b"), or the opaque path
  bool opaque_path = false;           // true for "mailto:x", "javascript:..", "data:.."
  std::optional<std::string> query;   // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  /// The whole URL serialised (the href).
  std::string href() const;
  bool operator==(const Url&) const = default;
};

/// An origin: a tuple origin (scheme, host, port) or an opaque one. Opaque origins never equal
/// anything, themselves included.
struct UrlOrigin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  bool operator==(const UrlOrigin& other) const {
    return !opaque && !other.opaque && scheme == other.scheme && host == other.host &&
           port == other.port;
  }
};

/// Parses an absolute URL. The error text says what was wrong.
Result<Url> parse_url(std::string_view text);
/// Parses `text` relative to `base` (used to join a path onto a URL).
Result<Url> join_url(const Url& base, std::string_view text);
/// The URL's origin: http, https, ws, wss and ftp give tuple origins; blob: the origin of its
/// inner URL; every other scheme an opaque origin.
UrlOrigin origin_of(const Url& url);
/// "scheme://host[:port]" for a tuple origin, "null" for an opaque one.
std::string origin_text(const UrlOrigin& origin);
/// The serialised path.
const std::string& url_path(const Url& url);
/// The serialised host, or none.
std::optional<std::string> url_host(const Url& url);

}  // namespace quillpost::platform
