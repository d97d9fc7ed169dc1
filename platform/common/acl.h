#pragma once
// The permission test: run-time grants resolved against the permission table, and the check
// every page call passes before it reaches a handler.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/context.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform {

/// Where a page call comes from, as the bridge learned it where page script cannot forge it.
struct CallOrigin {
  std::string window_label;
  Url document_url;
  /// True only for a document the local scheme handler served, as its window's top document.
  bool local = false;
  /// True when the document's own security origin is opaque (served with a sandboxing
  /// content-security policy, or in a sandboxed frame): no grant applies, whatever its
  /// address points at.
  bool opaque = false;
};

/// The longest command name an error text echoes, in bytes.
inline constexpr std::size_t kMaxEchoedNameBytes = 128;
/// A command name as error texts echo it: whole up to kMaxEchoedNameBytes, else cut there
/// (never inside a UTF-8 sequence) and ended with "…".
std::string echoed_command_name(std::string_view name);
/// "Command {name} not allowed by ACL", the name cut as echoed_command_name cuts it.
std::string not_allowed_text(std::string_view name);

/// A page command name split into the component it belongs to and the command:
/// "set_unread_count" -> {"__app-acl__", "set_unread_count"};
/// "plugin:window|start_dragging" -> {"core:window", "start_dragging"} when the table holds
/// "core:window", else {"window", "start_dragging"}. A "plugin:" name of the program's own
/// component stays whole: {"__app-acl__", "plugin:__app-acl__|x"}, which nothing allows.
struct CommandTarget {
  std::string component;
  std::string command;
};
CommandTarget resolve_command_target(const PermissionTable& table, std::string_view name);

class AccessControl {
 public:
  /// The table must outlive this object.
  explicit AccessControl(const PermissionTable& table) : table_(table) {}

  /// Resolves every permission the grant names ("allow-x" in "__app-acl__",
  /// "component:allow-x" elsewhere, "component:default" for a default group). An identifier
  /// the table does not hold refuses the whole grant with a text naming it.
  Status add_grant(const OriginGrant& grant);

  /// The identifier of the grant that allows the call, or the refusal not_allowed_text(name).
  /// No grant applies to a document of an opaque origin. Otherwise a grant applies when its windows
  /// include the calling window and, for a remote page, one of its patterns matches the page's
  /// address, or, for a local page, it covers local pages. The call passes when an applying grant
  /// allows the command and none denies it.
  Result<std::string> check(std::string_view name, const CallOrigin& origin) const;

 private:
  struct ResolvedGrant {
    std::string identifier;
    // The grant's address patterns, parsed once; a pattern that is no address matches nothing.
    std::vector<Url> remote_patterns;
    bool local = false;
    std::vector<std::string> windows;
    std::vector<CommandTarget> allowed;
    std::vector<CommandTarget> denied;
  };
  const PermissionTable& table_;
  std::vector<ResolvedGrant> grants_;
};

/// Matches an address against a grant pattern such as "https://app.example/*": the pattern's
/// scheme, host and port must equal the address's, and its path (with "*" matching any run of
/// characters) must match the address's path, query and fragment.
bool url_matches_pattern(const Url& url, std::string_view pattern);
/// The same for a pattern already parsed.
bool url_matches_pattern(const Url& url, const Url& pattern);

}  // namespace quillpost::platform
