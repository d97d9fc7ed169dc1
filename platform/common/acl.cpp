/*
 * Turns declared grants into flat allow and deny lists, and answers for each page call which grant
 * lets it through. add_grant runs a GrantResolver over each permission identifier, expanding
 * groups recursively into (component, command) pairs, and stores the grant with its parsed address
 * patterns. check maps the called name to a CommandTarget with resolve_command_target, then walks
 * the stored grants in the order they were added.
 */
#include "acl.h"

#include <algorithm>

namespace quillpost::platform {

namespace {

constexpr std::string_view kAppComponent = "__app-acl__";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kThisPlatform = "linux";
// Groups may name groups; a chain deeper than this can only be a cycle.
constexpr int kMaxGroupDepth = 16;

// A missing platform list means every platform; otherwise "linux" must be in it.
bool covers_this_platform(const std::optional<std::vector<std::string>>& platforms) {
  return !platforms ||
         std::find(platforms->begin(), platforms->end(), kThisPlatform) != platforms->end();
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool contains(const std::vector<CommandTarget>& list, const CommandTarget& target) {
  return std::any_of(list.begin(), list.end(), [&](const CommandTarget& entry) {
    return entry.component == target.component && entry.command == target.command;
  });
}

// "*" matches any run of characters, every other character itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // A backtracking match: on a mismatch after a "*", the star is retried absorbing one more text
  // character. For "/a*c" against "/abc", "*" first absorbs nothing, "b" fails against "c", resume
  // moves on by one, and the rest matches.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The query and fragment markers are added only when the part is present, so an empty query still
// yields "?"; path "/a", query "q" and fragment "f" give "/a?q#f".
std::string path_query_fragment(const Url& url) {
  std::string text = url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

struct Resolution {
  std::vector<CommandTarget> allowed;
  std::vector<CommandTarget> denied;
};

class GrantResolver {
 public:
  explicit GrantResolver(const PermissionTable& table) : table_(table) {}

  // Enters what the permission, or every member of the group, so named allows and denies.
  // `home` is the component an identifier without a prefix belongs to.
  Status resolve(std::string_view identifier, std::string_view home, int depth) {
    // Depth counts nested group expansions, starting at 0 for the grant's own identifiers, so a
    // cycle of groups keeps recursing until this test fails.
    if (depth > kMaxGroupDepth) {
      return error("Permission " + std::string(identifier) + " nests groups too deeply");
    }
    std::string component(home);
    std::string name(identifier);
    // The split is at the last colon, so "core:window:default" names "default" in component
    // "core:window"; an identifier without a colon belongs to home.
    if (auto colon = identifier.rfind(':'); colon != std::string_view::npos) {
      component = identifier.substr(0, colon);
      name = identifier.substr(colon + 1);
    }
    auto entry = table_.find(component);
    if (entry == table_.end()) return not_found(identifier);
    const ComponentPermissions& permissions = entry->second;

    const PermissionGroup* group = nullptr;
    // Groups are looked up before plain permissions; "default" means the default group only when
    // the component has one, otherwise the name goes through named groups and then permissions.
    if (name == "default" && permissions.default_group) {
      group = &*permissions.default_group;
    } else if (auto named = permissions.named_groups.find(name);
               named != permissions.named_groups.end()) {
      group = &named->second;
    }
    if (group) {
      // Members without a prefix belong to the group's own component, not to the original home,
      // and the first failing member aborts the whole resolution.
      for (const std::string& member : group->permissions) {
        if (Status status = resolve(member, component, depth + 1); !status) return status;
      }
      return {};
    }

    auto permission = permissions.permissions.find(name);
    if (permission == permissions.permissions.end()) return not_found(identifier);
    if (!covers_this_platform(permission->second.platforms)) return {};
    for (const std::string& command : permission->second.commands_allowed) {
      result.allowed.push_back({component, command});
    }
    for (const std::string& command : permission->second.commands_denied) {
      result.denied.push_back({component, command});
    }
    return {};
  }

  Resolution result;

 private:
  static Error not_found(std::string_view identifier) {
    return error("Permission " + std::string(identifier) + " not found");
  }

  const PermissionTable& table_;
};

}  // namespace

CommandTarget resolve_command_target(const PermissionTable& table, std::string_view name) {
  // Names without "plugin:", or without a "|" after it, are the program's own commands and are
  // kept whole.
  if (name.starts_with(kPluginPrefix)) {
    std::string_view rest = name.substr(kPluginPrefix.size());
    if (auto bar = rest.find('|'); bar != std::string_view::npos) {
      std::string component(rest.substr(0, bar));
      // The program's own commands are called by their bare names; under the plugin form the
      // whole name stays an own command that no permission allows.
      if (component == kAppComponent) return {std::string(kAppComponent), std::string(name)};
      std::string core = "core:" + component;
      if (table.contains(core)) component = core;
      return {component, std::string(rest.substr(bar + 1))};
    }
  }
  return {std::string(kAppComponent), std::string(name)};
}

Status AccessControl::add_grant(const OriginGrant& grant) {
  GrantResolver resolver(table_);
  // Every identifier is resolved before the platform test, so an unknown identifier refuses even a
  // grant limited to other systems; on refusal nothing is stored.
  for (const std::string& identifier : grant.permissions) {
    if (Status status = resolver.resolve(identifier, kAppComponent, 0); !status) return status;
  }
  // A grant limited to other systems is valid but gives nothing here.
  if (!covers_this_platform(grant.platforms)) return {};
  std::vector<Url> patterns;
  for (const std::string& pattern : grant.remote_urls) {
    if (auto parsed = parse_url(pattern)) patterns.push_back(std::move(*parsed));
  }
  grants_.push_back(ResolvedGrant{grant.identifier, std::move(patterns), grant.local, grant.windows,
                                  std::move(resolver.result.allowed),
                                  std::move(resolver.result.denied)});
  return {};
}

std::string echoed_command_name(std::string_view name) {
  if (name.size() <= kMaxEchoedNameBytes) return std::string(name);
  std::size_t cut = kMaxEchoedNameBytes;
  // Back up over continuation bytes to the start of the sequence the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "\u2026";
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + echoed_command_name(name) + " not allowed by ACL";
}

Result<std::string> AccessControl::check(std::string_view name, const CallOrigin& origin) const {
  if (origin.opaque) return error(not_allowed_text(name));
  CommandTarget target = resolve_command_target(table_, name);
  const ResolvedGrant* allowing = nullptr;
  // The first applying grant that allows the target is remembered, but any applying grant that
  // denies it refuses the call, even one visited after the allowing grant.
  for (const ResolvedGrant& grant : grants_) {
    if (!contains(grant.windows, origin.window_label)) continue;
    // A local document is judged only by the grant's local flag, a remote one only by its
    // patterns.
    bool applies = origin.local
                       ? grant.local
                       : std::any_of(grant.remote_patterns.begin(), grant.remote_patterns.end(),
                                     [&](const Url& pattern) {
                                       return url_matches_pattern(origin.document_url, pattern);
                                     });
    if (!applies) continue;
    if (contains(grant.denied, target)) {
      allowing = nullptr;
      break;
    }
    if (!allowing && contains(grant.allowed, target)) allowing = &grant;
  }
  if (!allowing) return error(not_allowed_text(name));
  return allowing->identifier;
}

bool url_matches_pattern(const Url& url, std::string_view pattern) {
  // The pattern is parsed on every call; a pattern that does not parse matches nothing.
  Result<Url> parsed = parse_url(pattern);
  return parsed && url_matches_pattern(url, *parsed);
}

bool url_matches_pattern(const Url& url, const Url& wanted) {
  if (wanted.scheme != url.scheme || wanted.host != url.host || wanted.port != url.port ||
      wanted.username != url.username || wanted.password != url.password ||
      wanted.opaque_path != url.opaque_path) {
    return false;
  }
  return glob_matches(path_query_fragment(wanted), path_query_fragment(url));
}

}  // namespace quillpost::platform
