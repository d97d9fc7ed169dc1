/*
 * Tests the permission checks on page commands against a small hand-built table. Grants pair URL
 * patterns, window labels and a local-page flag with permission identifiers, which are expanded
 * through default groups when a grant is added. The tests cover how a caller's window and address
 * must match, exact name matching, deny over allow, refusal of whole grants with unknown
 * identifiers, group cycles, truncation of echoed names, mapping plugin names to components, and
 * URL pattern matching.
 */
#include <gtest/gtest.h>

#include <string>

#include "acl.h"

namespace quillpost::platform {
namespace {

// One permission allowing a single command; denies builds the mirror with a single denied command.
CommandPermission allows(std::string identifier, std::string command) {
  CommandPermission permission;
  permission.identifier = std::move(identifier);
  permission.commands_allowed = {std::move(command)};
  return permission;
}

CommandPermission denies(std::string identifier, std::string command) {
  CommandPermission permission;
  permission.identifier = std::move(identifier);
  permission.commands_denied = {std::move(command)};
  return permission;
}

// Permissions are keyed by their own identifier within the component.
void add(ComponentPermissions& component, CommandPermission permission) {
  component.permissions.emplace(permission.identifier, std::move(permission));
}

// Members are permission identifiers of the same component or another component's "name:default"
// group, as make_table uses them.
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

// A small catalogue in the shape of the program's: the program's own component, a core group
// that names other components' default groups, and one non-core component.
PermissionTable make_table() {
  PermissionTable table;
  // The program's own component: grants name its permissions without a component prefix, and its
  // commands are called by bare name.
  ComponentPermissions& app = table["__app-acl__"];
  add(app, allows("allow-set-unread-count", "set_unread_count"));
  // A deny for the same command, entered only by the DenyWinsOverAllow grants.
  add(app, denies("deny-set-unread-count", "set_unread_count"));
  add(app, allows("allow-ready-to-quit", "ready_to_quit"));

  // The core component has no permissions of its own, only a default group naming two other
  // default groups, so expanding it takes two levels.
  table["core"].default_group = default_group({"core:app:default", "core:window:default"});

  ComponentPermissions& core_app = table["core:app"];
  add(core_app, allows("allow-version", "version"));
  core_app.default_group = default_group({"allow-version"});

  ComponentPermissions& window = table["core:window"];
  add(window, allows("allow-start-dragging", "start_dragging"));
  add(window, allows("allow-internal-toggle-maximize", "internal_toggle_maximize"));
  add(window, allows("allow-close", "close"));
  // allow-close is left out of the default group, so a grant of core:default does not reach close.
  window.default_group = default_group({"allow-start-dragging", "allow-internal-toggle-maximize"});

  ComponentPermissions& opener = table["opener"];
  add(opener, allows("allow-open-url", "open_url"));
  opener.default_group = default_group({"allow-open-url"});
  return table;
}

// Every grant built here covers one URL pattern and the main window only; local decides whether
// the local loader page may use it too.
OriginGrant grant(std::string identifier, std::string pattern, bool local,
                  std::vector<std::string> permissions) {
  OriginGrant g;
  g.identifier = std::move(identifier);
  g.remote_urls = {std::move(pattern)};
  g.local = local;
  g.windows = {"main"};
  g.permissions = std::move(permissions);
  return g;
}

Url url(std::string_view text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? *parsed : Url{};
}

// The false flag marks a page served from the network, even if its address names the local scheme.
CallOrigin remote(std::string window, std::string_view address) {
  return CallOrigin{std::move(window), url(address), false};
}

CallOrigin local_page(std::string window) {
  return CallOrigin{std::move(window), url("quillpost://localhost/index.html"), true};
}

class AccessControlTest : public testing::Test {
 protected:
  void SetUp() override {
    // Covers the local server address and, through local, the loader page; it grants two own
    // commands and one command each from core:app and core:window.
    ASSERT_TRUE(acl.add_grant(grant("hosted-origin", "http://127.0.0.1:47810/*", true,
                                    {"allow-set-unread-count", "allow-ready-to-quit",
                                     "core:app:allow-version", "core:window:allow-start-dragging"}))
                    .ok());
    // Remote pages only, and only window dragging and maximizing, so its page cannot call the
    // program's own commands.
    ASSERT_TRUE(acl.add_grant(grant("accounts-origin", "https://accounts.example/*", false,
                                    {"core:window:allow-start-dragging",
                                     "core:window:allow-internal-toggle-maximize"}))
                    .ok());
  }

  PermissionTable table = make_table();
  AccessControl acl{table};
};

TEST_F(AccessControlTest, GrantsResolveAcrossComponents) {
  CallOrigin hosted = remote("main", "http://127.0.0.1:47810/inbox?x#y");
  EXPECT_EQ(acl.check("set_unread_count", hosted).value(), "hosted-origin");
  EXPECT_EQ(acl.check("plugin:app|version", hosted).value(), "hosted-origin");
  EXPECT_EQ(acl.check("plugin:window|start_dragging", hosted).value(), "hosted-origin");
  // Maximize is granted only to accounts-origin, whose pattern does not cover this address.
  EXPECT_FALSE(acl.check("plugin:window|internal_toggle_maximize", hosted).ok());
  EXPECT_FALSE(acl.check("plugin:window|close", hosted).ok());

  CallOrigin accounts = remote("main", "https://accounts.example/login");
  EXPECT_EQ(acl.check("plugin:window|internal_toggle_maximize", accounts).value(),
            "accounts-origin");
  // Refusals carry the command name in a fixed text, with no hint of which rule refused it.
  EXPECT_EQ(acl.check("set_unread_count", accounts).error(),
            "Command set_unread_count not allowed by ACL");
}

struct CallCase {
  const char* what;
  const char* name;
  CallOrigin origin;
  bool allowed;
};

// Each refused case changes one thing from an allowed one: window label, port, scheme, host, or
// whether the page is really local.
TEST_F(AccessControlTest, CallerWindowAndOriginMustMatch) {
  const CallCase cases[] = {
      {"hosted page in main", "ready_to_quit", remote("main", "http://127.0.0.1:47810/"), true},
      {"loader page in main", "ready_to_quit", local_page("main"), true},
      {"loader page in a popup", "ready_to_quit", local_page("popup-1"), false},
      {"hosted page in a popup", "ready_to_quit", remote("popup-1", "http://127.0.0.1:47810/inbox"),
       false},
      {"window label differing in case", "ready_to_quit", remote("Main", "http://127.0.0.1:47810/"),
       false},
      {"window label with a suffix", "ready_to_quit", remote("main2", "http://127.0.0.1:47810/"),
       false},
      {"foreign port", "ready_to_quit", remote("main", "http://127.0.0.1:47811/"), false},
      {"https instead of http", "ready_to_quit", remote("main", "https://127.0.0.1:47810/"), false},
      {"look-alike host", "ready_to_quit", remote("main", "http://127.0.0.1.evil:47810/"), false},
      {"local address not served locally", "ready_to_quit",
       remote("main", "quillpost://localhost/index.html"), false},
      {"local page and a grant without local pages", "plugin:window|internal_toggle_maximize",
       local_page("main"), false},
  };
  for (const CallCase& c : cases) {
    auto result = acl.check(c.name, c.origin);
    EXPECT_EQ(result.ok(), c.allowed) << c.what;
    // The error text is checked only when the outcome matched, since a mismatch is already
    // reported above.
    if (!c.allowed && !result.ok()) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.name) + " not allowed by ACL") << c.what;
    }
  }
}

TEST_F(AccessControlTest, NamesMatchExactly) {
  CallOrigin hosted = remote("main", "http://127.0.0.1:47810/");
  // Names are compared byte for byte: case, trailing space, hyphens, an empty name, an unknown
  // component, and the prefixed form of an own command all fail.
  for (const char* name :
       {"Set_unread_count", "set_unread_count ", "set-unread-count", "unknown_command", "",
        "plugin:window|Start_dragging", "plugin:windows|start_dragging",
        "plugin:__app-acl__|set_unread_count"}) {
    auto result = acl.check(name, hosted);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST_F(AccessControlTest, DenyWinsOverAllow) {
  CallOrigin hosted = remote("main", "http://127.0.0.1:47810/");
  // Same pattern but bound to popup-1, so its deny must not reach calls from main.
  OriginGrant elsewhere =
      grant("deny-popups", "http://127.0.0.1:47810/*", false, {"deny-set-unread-count"});
  elsewhere.windows = {"popup-1"};
  ASSERT_TRUE(acl.add_grant(elsewhere).ok());
  EXPECT_TRUE(acl.check("set_unread_count", hosted).ok()) << "a deny for another window";

  // With this grant, two grants match main: hosted-origin allows set_unread_count and this one
  // denies it, and the deny decides.
  ASSERT_TRUE(
      acl.add_grant(grant("deny", "http://127.0.0.1:47810/*", false, {"deny-set-unread-count"}))
          .ok());
  EXPECT_EQ(acl.check("set_unread_count", hosted).error(),
            "Command set_unread_count not allowed by ACL");
  EXPECT_TRUE(acl.check("ready_to_quit", hosted).ok()) << "the deny names one command only";
}

// A fresh table with no SetUp grants, so any command allowed afterwards could only come from a
// partly entered grant.
TEST(AccessControl, UnknownIdentifierRefusesTheWholeGrant) {
  PermissionTable table = make_table();
  AccessControl acl(table);
  struct {
    const char* identifier;
    const char* text;
  } const cases[] = {
      {"allow-version", "Permission allow-version not found"},  // lives in core:app
      {"core:app:allow-nothing", "Permission core:app:allow-nothing not found"},
      {"core:clipboard:allow-read", "Permission core:clipboard:allow-read not found"},
      {"default", "Permission default not found"},  // the own component has no default group
  };
  for (const auto& c : cases) {
    Status status = acl.add_grant(
        grant("g", "http://127.0.0.1:47810/*", true, {"allow-set-unread-count", c.identifier}));
    ASSERT_FALSE(status.ok()) << c.identifier;
    EXPECT_EQ(status.error(), c.text);
  }
  // allow-set-unread-count was valid in every refused grant, so this shows none of it was kept.
  EXPECT_FALSE(acl.check("set_unread_count", local_page("main")).ok())
      << "a refused grant must not be entered in part";
}

TEST(AccessControl, DefaultGroupsExpandThroughNestedGroups) {
  PermissionTable table = make_table();
  AccessControl acl(table);
  // core:default expands to core:app:default and core:window:default, and those to version,
  // dragging and maximize.
  ASSERT_TRUE(
      acl.add_grant(grant("core", "http://127.0.0.1:47810/*", false, {"core:default"})).ok());
  ASSERT_TRUE(
      acl.add_grant(grant("opener", "http://127.0.0.1:47810/*", false, {"opener:default"})).ok());
  CallOrigin hosted = remote("main", "http://127.0.0.1:47810/");
  EXPECT_EQ(acl.check("plugin:app|version", hosted).value(), "core");
  EXPECT_EQ(acl.check("plugin:window|internal_toggle_maximize", hosted).value(), "core");
  EXPECT_EQ(acl.check("plugin:opener|open_url", hosted).value(), "opener");
  // close is not in the window default group, and set_unread_count is in no default group reached
  // here.
  EXPECT_FALSE(acl.check("plugin:window|close", hosted).ok());
  EXPECT_FALSE(acl.check("set_unread_count", hosted).ok());
}

TEST(AccessControl, GroupCycleIsRefused) {
  PermissionTable table = make_table();
  // A default group naming itself; adding a grant that uses it must be refused rather than
  // expanded.
  table["loop"].default_group = default_group({"loop:default"});
  AccessControl acl(table);
  EXPECT_FALSE(acl.add_grant(grant("g", "http://127.0.0.1:47810/*", false, {"loop:default"})).ok());
}

TEST(EchoedNames, LongNamesAreCutAtACharacterBoundary) {
  // Cases sit around the byte limit: an exact fit is kept, one byte more is cut and ends in an
  // ellipsis.
  const std::string limit(kMaxEchoedNameBytes, 'a');
  // (name, as error texts echo it)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"set_unread_count", "set_unread_count"},
      {limit, limit},
      {limit + "b", limit + "\u2026"},
      // A two-byte character that would straddle the cut goes whole.
      {limit.substr(1) + "\u00e9", limit.substr(1) + "\u2026"},
      {limit.substr(2) + "\u00e9" + "tail", limit.substr(2) + "\u00e9\u2026"},
      {std::string(200, 'z') + "\U0001F600", std::string(kMaxEchoedNameBytes, 'z') + "\u2026"},
  };
  for (const auto& [name, echoed] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(echoed_command_name(name), echoed);
  }
}

TEST_F(AccessControlTest, OpaqueDocumentsAreRefusedWhereverTheirAddressPoints) {
  CallOrigin sandboxed = remote("main", "http://127.0.0.1:47810/inbox");
  // Opaque callers are refused although their address and window match hosted-origin.
  sandboxed.opaque = true;
  CallOrigin sandboxed_local = local_page("main");
  sandboxed_local.opaque = true;
  for (const CallOrigin& origin : {sandboxed, sandboxed_local}) {
    SCOPED_TRACE(origin.document_url.path);
    auto check = acl.check("set_unread_count", origin);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), "Command set_unread_count not allowed by ACL");
    EXPECT_FALSE(acl.check("plugin:window|start_dragging", origin).ok());
  }
  // The same address without the opaque flag is allowed, so the refusals above come from that
  // flag.
  EXPECT_TRUE(acl.check("set_unread_count", remote("main", "http://127.0.0.1:47810/inbox")).ok());
}

TEST(CommandTargets, PluginNamesMapToComponents) {
  PermissionTable table = make_table();
  struct {
    const char* name;
    const char* component;
    const char* command;
  } const cases[] = {
      {"set_unread_count", "__app-acl__", "set_unread_count"},
      {"plugin:window|start_dragging", "core:window", "start_dragging"},
      {"plugin:opener|open_url", "opener", "open_url"},
      {"plugin:clipboard|read", "clipboard", "read"},
      {"plugin:window", "__app-acl__", "plugin:window"},
      // The program's own commands are called by their bare names only.
      {"plugin:__app-acl__|ready_to_quit", "__app-acl__", "plugin:__app-acl__|ready_to_quit"},
  };
  for (const auto& c : cases) {
    CommandTarget target = resolve_command_target(table, c.name);
    EXPECT_EQ(target.component, c.component) << c.name;
    EXPECT_EQ(target.command, c.command) << c.name;
  }
}

TEST(UrlPatterns, SchemeHostAndPortMustBeEqual) {
  struct {
    const char* address;
    const char* pattern;
    bool matches;
  } const cases[] = {
      {"http://127.0.0.1:47810/inbox?x#y", "http://127.0.0.1:47810/*", true},
      {"http://127.0.0.1:47810", "http://127.0.0.1:47810/*", true},
      {"https://app.example:443/a", "https://app.example/*", true},  // default port
      {"https://APP.example/a", "https://app.example/*", true},      // hosts are lower-cased
      {"http://127.0.0.1:47811/", "http://127.0.0.1:47810/*", false},
      {"https://127.0.0.1:47810/", "http://127.0.0.1:47810/*", false},
      {"http://127.0.0.1.evil/", "http://127.0.0.1/*", false},
      {"https://app.example.evil/", "https://app.example/*", false},
      {"https://evil.example/https://app.example/", "https://app.example/*", false},
      {"https://user@app.example/", "https://app.example/*", false},
      {"https://app.example/mail/inbox", "https://app.example/mail/*", true},
      {"https://app.example/settings", "https://app.example/mail/*", false},
      {"https://app.example/", "https://app.example/", true},
      {"https://app.example/a", "https://app.example/", false},
      {"https://app.example/", "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_matches_pattern(url(c.address), c.pattern), c.matches)
        << c.address << " against " << c.pattern;
  }
}

}  // namespace
}  // namespace quillpost::platform
