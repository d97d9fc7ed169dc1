/*
 * Checks the table that build_permission_table produces, first as plain data (components in key
 * order, how many permissions each holds, its default group, how identifiers are spelled) and then
 * in use, through platform::AccessControl, where grants naming those permissions are added and
 * calls are checked against a page's call origin. The data tests share one table built on first
 * use by table(). GrantResolutionTest builds its own table and AccessControl for each test, so
 * grants added in one test never reach another. find_permission and dashed turn a command name
 * into the identifier the table uses, so set_unread_count is found as allow-set-unread-count and
 * deny-set-unread-count.
 */
#include "context/permission_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "acl.h"

namespace quillpost::context {
namespace {

using platform::CommandPermission;
using platform::ComponentPermissions;
using platform::PermissionTable;

// Built once, as a function-local static, on the first call; every later call returns the same
// table, which these tests only read.
const PermissionTable& table() {
  static const PermissionTable built = build_permission_table();
  return built;
}

// Looks up the component first and then the identifier inside it, returning null when either is
// missing so a test can ASSERT_NE before dereferencing; the pointer refers into the static table
// and stays valid for the whole run.
const CommandPermission* find_permission(std::string_view component, std::string_view id) {
  auto entry = table().find(std::string(component));
  if (entry == table().end()) return nullptr;
  auto permission = entry->second.permissions.find(std::string(id));
  return permission == entry->second.permissions.end() ? nullptr : &permission->second;
}

// Replaces each underscore with a dash and leaves every other character, case included, as it is:
// "set_window_theme" becomes "set-window-theme".
std::string dashed(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

// The sixteen commands the program's pages call; "__app-acl__" must hold an allow- and a deny-
// entry for each (2 × 16 = 32, as in the first row below), and hosted_grant grants the allow-
// half.
const std::vector<std::string> kPageCommands = {
    "begin_download_batch", "choose_save_path",      "default_mail_app",
    "desktop_preferences",  "make_default_mail_app", "notification_sounds",
    "notify_new_mail",      "read_mail_file",        "ready_to_quit",
    "set_app_icon",         "set_download_mode",     "set_launch_at_login",
    "set_unread_count",     "set_window_theme",      "set_window_transparency",
    "take_mail_requests",
};

// The rows are in byte order of their keys: "__app-acl__" comes first because '_' sorts before any
// lowercase letter, and "core" comes before "core:app" because a prefix sorts before the longer
// key.
TEST(PermissionTableTest, ComponentsInKeyOrderWithTheirCountsAndDefaultGroupSizes) {
  const struct {
    std::string_view key;
    std::size_t permissions;
    std::optional<std::size_t> default_group;
  } expected[] = {
      {"__app-acl__", 32, std::nullopt},
      {"autostart", 6, 3},
      {"core", 0, 9},
      {"core:app", 30, 8},
      {"core:event", 8, 4},
      {"core:image", 10, 5},
      {"core:menu", 44, 22},
      {"core:path", 16, 8},
      {"core:resources", 2, 1},
      {"core:tray", 24, 12},
      {"core:webview", 36, 4},
      {"core:window", 156, 28},
      {"notification", 32, 16},
      {"opener", 7, 3},
      {"updater", 8, 4},
      {"window-state", 6, 3},
  };
  // Comparing sizes first keeps the lock-step walk below in bounds: with exactly one row per
  // component, the iterator never passes end().
  ASSERT_EQ(table().size(), std::size(expected));
  std::size_t total = 0;
  auto component = table().begin();
  for (const auto& row : expected) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(component->first, row.key);
    EXPECT_EQ(component->second.permissions.size(), row.permissions);
    // Presence has to match before the group is dereferenced; a component whose group is there or
    // missing against the row stops here.
    ASSERT_EQ(component->second.default_group.has_value(), row.default_group.has_value());
    if (row.default_group) {
      EXPECT_EQ(component->second.default_group->identifier, "default");
      EXPECT_EQ(component->second.default_group->description, "");
      EXPECT_EQ(component->second.default_group->permissions.size(), *row.default_group);
    }
    EXPECT_TRUE(component->second.named_groups.empty());
    EXPECT_FALSE(component->second.scope_schema.has_value());
    total += component->second.permissions.size();
    ++component;
  }
  // 32 + 6 + 0 + 30 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 156 + 32 + 7 + 8 + 6 = 417, so the expected
  // rows are checked against one another as well as against the table.
  EXPECT_EQ(total, 417u);
}

TEST(PermissionTableTest, AppComponentHasOneAllowAndOneDenyPerPageCommand) {
  const ComponentPermissions& app = table().at("__app-acl__");
  EXPECT_EQ(app.permissions.size(), 2 * kPageCommands.size());
  for (const std::string& command : kPageCommands) {
    SCOPED_TRACE(command);
    const CommandPermission* allow = find_permission("__app-acl__", "allow-" + dashed(command));
    const CommandPermission* deny = find_permission("__app-acl__", "deny-" + dashed(command));
    ASSERT_NE(allow, nullptr);
    ASSERT_NE(deny, nullptr);
    EXPECT_EQ(allow->identifier, "allow-" + dashed(command));
    EXPECT_EQ(allow->commands_allowed, std::vector<std::string>{command});
    EXPECT_TRUE(allow->commands_denied.empty());
    EXPECT_EQ(deny->commands_denied, std::vector<std::string>{command});
    EXPECT_TRUE(deny->commands_allowed.empty());
    EXPECT_FALSE(allow->scope_allowed.has_value());
  }
}

// Every platform permission but the opener's URL scope names exactly the one command its
// identifier spells, and each default group lists permissions its component holds.
TEST(PermissionTableTest, PlatformPermissionsNameTheirOneCommandAndDefaultsResolve) {
  for (const auto& [key, component] : table()) {
    SCOPED_TRACE(key);
    for (const auto& [id, permission] : component.permissions) {
      EXPECT_EQ(permission.identifier, id);
      // None of the optional metadata fields is set on any entry of any component.
      EXPECT_FALSE(permission.version || permission.description || permission.scope_denied ||
                   permission.platforms);
      // The one entry that names URL scopes instead of a command; it also has no deny-
      // counterpart, which is why opener holds an odd count, 7 = 3 pairs + 1.
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(permission.scope_allowed.has_value()) << id;
      // The prefix decides which list must hold the single command, the other list must be empty,
      // and passing that command through dashed must give back the identifier exactly.
      const bool allows = id.starts_with("allow-");
      const auto& named = allows ? permission.commands_allowed : permission.commands_denied;
      const auto& other = allows ? permission.commands_denied : permission.commands_allowed;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ((allows ? "allow-" : "deny-") + dashed(named[0]), id);
      // Its counterpart exists, so that a grant can deny what another allows.
      EXPECT_TRUE(component.permissions.contains((allows ? "deny-" : "allow-") + dashed(named[0])))
          << id;
    }
    // "core" holds no permissions of its own, and its default group names other components' groups
    // ("core:path:default" and the rest), which are not entries in its own map.
    if (!component.default_group || key == "core") continue;
    for (const std::string& member : component.default_group->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(component.permissions.contains(member)) << member;
    }
  }
}

// The order of the nine groups is asserted, not just which ones are there.
TEST(PermissionTableTest, CoreDefaultGroupListsTheNineCoreGroupsInOrder) {
  const ComponentPermissions& core = table().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_group.has_value());
  EXPECT_EQ(core.default_group->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// These are the three platform permissions that hosted_grant appends, there written with their
// "core:app:" or "core:window:" prefix.
TEST(PermissionTableTest, HoldsThePermissionsTheProgramGrants) {
  const struct {
    std::string_view component, permission, command;
  } granted[] = {
      {"core:app", "allow-version", "version"},
      {"core:window", "allow-start-dragging", "start_dragging"},
      {"core:window", "allow-internal-toggle-maximize", "internal_toggle_maximize"},
  };
  for (const auto& row : granted) {
    const CommandPermission* permission = find_permission(row.component, row.permission);
    ASSERT_NE(permission, nullptr) << row.permission;
    EXPECT_EQ(permission->commands_allowed, std::vector<std::string>{std::string(row.command)});
  }
}

// The scope is serialized through Json, so the four entries and their order are compared as one
// string.
TEST(PermissionTableTest, OpenerDefaultUrlsAllowsFourUrlScopesAndNoCommand) {
  const CommandPermission* urls = find_permission("opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allowed.empty());
  EXPECT_TRUE(urls->commands_denied.empty());
  ASSERT_TRUE(urls->scope_allowed.has_value());
  EXPECT_EQ(platform::Json(*urls->scope_allowed).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  // opener's default group holds 3 of its 7 permissions, as its row in the first test says, and is
  // the only one asserted member by member.
  EXPECT_EQ(table().at("opener").default_group->permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

// The grants the program adds at run time, resolved through the access check.
class GrantResolutionTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kHosted = "https://app.quillpost.com";

  static platform::OriginGrant hosted_grant() {
    platform::OriginGrant grant;
    grant.identifier = "hosted-origin";
    grant.remote_urls = {std::string(kHosted) + "/*"};
    grant.windows = {"main"};
    for (const std::string& command : kPageCommands) {
      grant.permissions.push_back("allow-" + dashed(command));
    }
    grant.permissions.insert(grant.permissions.end(),
                             {"core:app:allow-version", "core:window:allow-start-dragging",
                              "core:window:allow-internal-toggle-maximize"});
    return grant;
  }

  // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's ASSERT macros can only be used in functions
  // returning void.
  static platform::CallOrigin hosted_page(std::string window = "main") {
    auto url = platform::parse_url(std::string(kHosted) + "/inbox");
    EXPECT_TRUE(url.ok());
    return platform::CallOrigin{std::move(window), *url, false};
  }

  // Each test gets this fresh pair from its own fixture object, so grants added in one test are
  // gone in the next.
  PermissionTable permissions = build_permission_table();
  platform::AccessControl access{permissions};
};

// Page commands are checked by their bare name, platform commands as "plugin:<name>|<command>":
// core:app:allow-version is what admits "plugin:app|version".
TEST_F(GrantResolutionTest, HostedGrantResolvesAndAllowsWhatItNames) {
  ASSERT_TRUE(access.add_grant(hosted_grant()).ok());
  for (const std::string& command : kPageCommands) {
    EXPECT_TRUE(access.check(command, hosted_page()).ok()) << command;
  }
  for (std::string_view call : {"plugin:app|version", "plugin:window|start_dragging",
                                "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(access.check(call, hosted_page()).ok()) << call;
  }
}

// A refusal has one message format, holding the call exactly as it was checked.
TEST_F(GrantResolutionTest, CallsNoGrantAllowsAreRefused) {
  ASSERT_TRUE(access.add_grant(hosted_grant()).ok());
  const struct {
    std::string_view call;
    std::string window;
  } refused[] = {
      {"drop_mailbox", "main"},         // none of the page commands
      {"set_unread_count", "popup-1"},  // no grant for this window
      {"plugin:window|close", "main"},  // a command the grant does not name
      {"plugin:app|name", "main"},      // core:app's default group is not granted
  };
  for (const auto& row : refused) {
    auto result = access.check(row.call, hosted_page(row.window));
    ASSERT_FALSE(result.ok()) << row.call;
    EXPECT_EQ(result.error(), "Command " + std::string(row.call) + " not allowed by ACL");
  }
}

// The second grant matches the same addresses and window and only denies; its deny wins over the
// first grant's allow for that one command, while ready_to_quit, which it does not name, stays
// allowed.
TEST_F(GrantResolutionTest, DenyPermissionOverridesAnAllowingGrant) {
  ASSERT_TRUE(access.add_grant(hosted_grant()).ok());
  platform::OriginGrant deny = hosted_grant();
  deny.identifier = "deny-unread";
  deny.permissions = {"deny-set-unread-count"};
  ASSERT_TRUE(access.add_grant(deny).ok());
  EXPECT_FALSE(access.check("set_unread_count", hosted_page()).ok());
  EXPECT_TRUE(access.check("ready_to_quit", hosted_page()).ok());
}

// Unprefixed names resolve the way the page-command names in hosted_grant do, and no entry called
// allow-version is found that way, so add_grant itself refuses the grant.
TEST_F(GrantResolutionTest, PermissionWithoutItsComponentPrefixIsNotFound) {
  platform::OriginGrant grant = hosted_grant();
  grant.permissions = {"allow-version"};
  EXPECT_FALSE(access.add_grant(grant).ok());
}

// core:default expands through the nine core:*:default groups: is_maximized is admitted by
// core:window's default group, while start_dragging is outside it and this grant no longer names
// allow-start-dragging.
TEST_F(GrantResolutionTest, DefaultGroupsOfTheCoreResolve) {
  platform::OriginGrant grant = hosted_grant();
  grant.permissions = {"core:default", "opener:default"};
  ASSERT_TRUE(access.add_grant(grant).ok());
  EXPECT_TRUE(access.check("plugin:app|version", hosted_page()).ok());
  EXPECT_TRUE(access.check("plugin:window|is_maximized", hosted_page()).ok());
  EXPECT_FALSE(access.check("plugin:window|start_dragging", hosted_page()).ok());
}

}  // namespace
}  // namespace quillpost::context
