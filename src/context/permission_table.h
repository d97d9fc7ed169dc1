#pragma once
// The catalogue of every permission a run-time grant may name.

#include "quillpost/platform/context.h"

namespace quillpost::context {

/// The component key of the program's own page commands.
inline constexpr std::string_view kAppComponent = "__app-acl__";

/// Sixteen components, 417 permissions. "__app-acl__" holds "allow-" and "deny-" permissions
/// for each of the sixteen page commands (the name with "_" written "-") and no default group;
/// "core" holds no permissions and a default group of the nine core groups; every other
/// component holds one "allow-" and one "deny-" permission per command and a default group;
/// opener's "allow-default-urls" allows the mailto:, tel:, http:// and https:// URL scopes.
platform::PermissionTable build_permission_table();

}  // namespace quillpost::context
