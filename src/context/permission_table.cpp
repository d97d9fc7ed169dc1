/*
 * Builds the permission catalogue from constant command tables, turning each command name into an
 * allow- and a deny- permission whose identifier is the name with underscores written as hyphens.
 * Page commands go under the app component with no default group. Platform components go under
 * their keys with a default group of the allow- permissions of rows marked kDefault. The core
 * component holds no permissions and only groups other components' default groups. The helpers in
 * the anonymous namespace each return one finished component, and build_permission_table assembles
 * them, adding the opener's URL-scope permission to both its permissions and its default group.
 */
#include "context/permission_table.h"

#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillpost::context {
namespace {

// A named two-value flag rather than a bool, so each table row reads as {"name", kDefault}; rows
// that give only a name fall to no through the field's initialiser.
enum class InDefault { no, yes };

// One row of a component's command table: the command's name as pages call it, and whether its
// allow- permission joins the component's default group.
struct Command {
  std::string_view name;
  InDefault in_default = InDefault::no;
};

// Lets the rows below write kDefault instead of InDefault::yes.
constexpr InDefault kDefault = InDefault::yes;

// The program's own page commands, as pages call them.
constexpr std::string_view kPageCommands[] = {
    "begin_download_batch", "choose_save_path",      "default_mail_app",
    "desktop_preferences",  "make_default_mail_app", "notification_sounds",
    "notify_new_mail",      "read_mail_file",        "ready_to_quit",
    "set_app_icon",         "set_download_mode",     "set_launch_at_login",
    "set_unread_count",     "set_window_theme",      "set_window_transparency",
    "take_mail_requests",
};

// The command sets of the platform's components. Each command gets an allow- and a deny-
// permission; the default group lists the allow- permission of each command marked kDefault,
// in this order.
constexpr Command kAutostart[] = {
    {"enable", kDefault}, {"disable", kDefault}, {"is_enabled", kDefault}};

// Only the first eight rows, the queries and the listener calls, enter core:app's default group;
// showing, hiding, theming, dock and data-store commands still get allow- and deny- permissions
// but are left out of that group.
constexpr Command kCoreApp[] = {
    {"version", kDefault},
    {"name", kDefault},
    {"framework_version", kDefault},
    {"identifier", kDefault},
    {"bundle_type", kDefault},
    {"default_window_icon", kDefault},
    {"register_listener", kDefault},
    {"remove_listener", kDefault},
    {"app_show"},
    {"app_hide"},
    {"set_app_theme"},
    {"set_dock_visibility"},
    {"fetch_data_store_identifiers"},
    {"remove_data_store"},
    {"locale"},
};

// All four rows are default, so core:event's group lists allow-listen, allow-unlisten, allow-emit
// and allow-emit-to in that order.
constexpr Command kCoreEvent[] = {
    {"listen", kDefault}, {"unlisten", kDefault}, {"emit", kDefault}, {"emit_to", kDefault}};

// Identifiers repeat across components (allow-new also appears in core:menu and core:tray) because
// each component holds its own permission set.
constexpr Command kCoreImage[] = {{"new", kDefault},
                                  {"from_bytes", kDefault},
                                  {"from_path", kDefault},
                                  {"rgba", kDefault},
                                  {"size", kDefault}};

// All twenty-two menu rows are default.
constexpr Command kCoreMenu[] = {
    {"new", kDefault},
    {"append", kDefault},
    {"prepend", kDefault},
    {"insert", kDefault},
    {"remove", kDefault},
    {"remove_at", kDefault},
    {"items", kDefault},
    {"get", kDefault},
    {"popup", kDefault},
    {"create_default", kDefault},
    {"set_as_app_menu", kDefault},
    {"set_as_window_menu", kDefault},
    {"set_as_windows_menu", kDefault},
    {"set_as_help_menu", kDefault},
    {"text", kDefault},
    {"set_text", kDefault},
    {"is_enabled", kDefault},
    {"set_enabled", kDefault},
    {"set_accelerator", kDefault},
    {"is_checked", kDefault},
    {"set_checked", kDefault},
    {"set_icon", kDefault},
};

// Every path row is default, so core:path's group has eight entries, from allow-resolve-directory
// to allow-is-absolute.
constexpr Command kCorePath[] = {
    {"resolve_directory", kDefault}, {"resolve", kDefault},
    {"normalize", kDefault},         {"join", kDefault},
    {"dirname", kDefault},           {"extname", kDefault},
    {"basename", kDefault},          {"is_absolute", kDefault},
};

// A single row, giving core:resources the permissions allow-close and deny-close and a default
// group of allow-close alone.
constexpr Command kCoreResources[] = {{"close", kDefault}};

// Every tray row is default, including the icon, menu and visibility setters.
constexpr Command kCoreTray[] = {
    {"new", kDefault},
    {"get_by_id", kDefault},
    {"remove_by_id", kDefault},
    {"set_icon", kDefault},
    {"set_menu", kDefault},
    {"set_tooltip", kDefault},
    {"set_title", kDefault},
    {"set_visible", kDefault},
    {"set_temp_dir_path", kDefault},
    {"set_icon_as_template", kDefault},
    {"set_show_menu_on_left_click", kDefault},
    {"get_rect", kDefault},
};

// Only the first four rows are default; creating, closing, reparenting, printing and clearing
// browsing data stay outside the default group.
constexpr Command kCoreWebview[] = {
    {"get_all_webviews", kDefault},
    {"webview_position", kDefault},
    {"webview_size", kDefault},
    {"internal_toggle_devtools", kDefault},
    {"create_webview"},
    {"create_webview_window"},
    {"print"},
    {"set_webview_size"},
    {"set_webview_position"},
    {"set_webview_focus"},
    {"set_webview_zoom"},
    {"set_webview_background_color"},
    {"webview_close"},
    {"webview_hide"},
    {"webview_show"},
    {"reparent"},
    {"clear_all_browsing_data"},
    {"set_webview_auto_resize"},
};

constexpr Command kCoreWindow[] = {
    // Queries and the title bar's own maximise toggle, granted by default.
    {"get_all_windows", kDefault},
    {"scale_factor", kDefault},
    {"inner_position", kDefault},
    {"outer_position", kDefault},
    {"inner_size", kDefault},
    {"outer_size", kDefault},
    {"is_fullscreen", kDefault},
    {"is_minimized", kDefault},
    {"is_maximized", kDefault},
    {"is_focused", kDefault},
    {"is_decorated", kDefault},
    {"is_resizable", kDefault},
    {"is_maximizable", kDefault},
    {"is_minimizable", kDefault},
    {"is_closable", kDefault},
    {"is_visible", kDefault},
    {"is_enabled", kDefault},
    {"is_always_on_top", kDefault},
    {"is_focusable", kDefault},
    {"is_on_all_workspaces", kDefault},
    {"title", kDefault},
    {"current_monitor", kDefault},
    {"primary_monitor", kDefault},
    {"monitor_from_point", kDefault},
    {"available_monitors", kDefault},
    {"cursor_position", kDefault},
    {"theme", kDefault},
    {"internal_toggle_maximize", kDefault},
    // Changes to a window.
    {"create"},
    {"center"},
    {"request_user_attention"},
    {"set_enabled"},
    {"set_resizable"},
    {"set_maximizable"},
    {"set_minimizable"},
    {"set_closable"},
    {"set_title"},
    {"maximize"},
    {"unmaximize"},
    {"toggle_maximize"},
    {"minimize"},
    {"unminimize"},
    {"show"},
    {"hide"},
    {"close"},
    {"destroy"},
    {"set_decorations"},
    {"set_shadow"},
    {"set_effects"},
    {"set_always_on_top"},
    {"set_always_on_bottom"},
    {"set_visible_on_all_workspaces"},
    {"set_content_protected"},
    {"set_size"},
    {"set_min_size"},
    {"set_max_size"},
    {"set_size_constraints"},
    {"set_position"},
    {"set_fullscreen"},
    {"set_simple_fullscreen"},
    {"set_focus"},
    {"set_focusable"},
    {"set_skip_taskbar"},
    {"set_cursor_grab"},
    {"set_cursor_visible"},
    {"set_cursor_icon"},
    {"set_cursor_position"},
    {"set_ignore_cursor_events"},
    {"start_dragging"},
    {"start_resize_dragging"},
    {"set_progress_bar"},
    {"set_badge_count"},
    {"set_badge_label"},
    {"set_overlay_icon"},
    {"set_icon"},
    {"set_title_bar_style"},
    {"set_theme"},
    {"set_background_color"},
};

// Every notification row is default, channel management included.
constexpr Command kNotification[] = {
    {"notify", kDefault},
    {"request_permission", kDefault},
    {"is_permission_granted", kDefault},
    {"check_permissions", kDefault},
    {"permission_state", kDefault},
    {"register_action_types", kDefault},
    {"register_listener", kDefault},
    {"show", kDefault},
    {"batch", kDefault},
    {"cancel", kDefault},
    {"get_pending", kDefault},
    {"get_active", kDefault},
    {"remove_active", kDefault},
    {"create_channel", kDefault},
    {"delete_channel", kDefault},
    {"list_channels", kDefault},
};

// open_path alone is left out; build_permission_table later appends allow-default-urls, so
// opener's group ends as allow-open-url, allow-reveal-item-in-dir, allow-default-urls.
constexpr Command kOpener[] = {
    {"open_url", kDefault}, {"open_path"}, {"reveal_item_in_dir", kDefault}};

// All four updater rows are default.
constexpr Command kUpdater[] = {{"check", kDefault},
                                {"download", kDefault},
                                {"install", kDefault},
                                {"download_and_install", kDefault}};

// All three window-state rows are default.
constexpr Command kWindowState[] = {
    {"save_window_state", kDefault}, {"restore_state", kDefault}, {"filename", kDefault}};

// Pairs a table key with its command rows; the span views one of the constexpr arrays above, which
// last for the whole program.
struct Component {
  std::string_view key;
  std::span<const Command> commands;
};

// Each entry becomes one component of the table; with the app and core components built separately
// this makes sixteen.
constexpr Component kComponents[] = {
    {"autostart", kAutostart},
    {"core:app", kCoreApp},
    {"core:event", kCoreEvent},
    {"core:image", kCoreImage},
    {"core:menu", kCoreMenu},
    {"core:path", kCorePath},
    {"core:resources", kCoreResources},
    {"core:tray", kCoreTray},
    {"core:webview", kCoreWebview},
    {"core:window", kCoreWindow},
    {"notification", kNotification},
    {"opener", kOpener},
    {"updater", kUpdater},
    {"window-state", kWindowState},
};

// The order of the core component's default group.
constexpr std::string_view kCoreGroups[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Returns a copy with every underscore turned into a hyphen, e.g. "make_default_mail_app" becomes
// "make-default-mail-app"; other characters are kept.
std::string dashed(std::string_view command) {
  std::string name(command);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

// Moves the three parts into a CommandPermission; every other field, such as the URL scope, keeps
// its default-constructed value.
platform::CommandPermission permission(std::string identifier, std::vector<std::string> allowed,
                                       std::vector<std::string> denied) {
  platform::CommandPermission result;
  result.identifier = std::move(identifier);
  result.commands_allowed = std::move(allowed);
  result.commands_denied = std::move(denied);
  return result;
}

void add(platform::ComponentPermissions& component, platform::CommandPermission entry) {
  // The identifier is copied out before entry is moved, so the key is taken while entry is still
  // intact.
  std::string identifier = entry.identifier;
  component.permissions.emplace(std::move(identifier), std::move(entry));
}

// The allow- and deny- permission of one command, each naming that command alone.
void add_command(platform::ComponentPermissions& component, std::string_view command) {
  // For "choose_save_path", allow-choose-save-path allows exactly that command and denies nothing,
  // and deny-choose-save-path is the reverse; the listed command names keep their underscores,
  // only identifiers are dashed.
  add(component, permission("allow-" + dashed(command), {std::string(command)}, {}));
  add(component, permission("deny-" + dashed(command), {}, {std::string(command)}));
}

// Every default group is named "default" with an empty description; only the member list differs.
platform::PermissionGroup default_group(std::vector<std::string> permissions) {
  return platform::PermissionGroup{
      .identifier = "default", .description = "", .permissions = std::move(permissions)};
}

// Unlike platform_component, this leaves default_group unset.
platform::ComponentPermissions app_component() {
  platform::ComponentPermissions component;
  for (std::string_view command : kPageCommands) add_command(component, command);
  return component;
}

platform::ComponentPermissions core_component() {
  platform::ComponentPermissions component;
  // Each entry is a kComponents key followed by ":default", kept in kCoreGroups order rather than
  // table order.
  component.default_group = default_group({std::begin(kCoreGroups), std::end(kCoreGroups)});
  return component;
}

platform::ComponentPermissions platform_component(std::span<const Command> commands) {
  platform::ComponentPermissions component;
  std::vector<std::string> defaults;
  for (const Command& command : commands) {
    add_command(component, command.name);
    // Identifiers are collected in row order, so kCoreApp yields allow-version, allow-name,
    // allow-framework-version and so on up to allow-remove-listener.
    if (command.in_default == InDefault::yes) defaults.push_back("allow-" + dashed(command.name));
  }
  // Always set, even if no row were default, so callers may dereference default_group, as
  // build_permission_table does for opener.
  component.default_group = default_group(std::move(defaults));
  return component;
}

// Lets the opener's own commands open mail, telephone and web addresses.
platform::CommandPermission opener_default_urls() {
  // Each scope entry is a JSON object {"url": pattern}, in the order mailto, tel, http, https.
  std::vector<platform::Json> scope;
  for (std::string_view url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.push_back(platform::Json{{"url", url}});
  }
  // The permission lists no allowed or denied commands; it contributes only the URL scope.
  platform::CommandPermission result = permission("allow-default-urls", {}, {});
  result.scope_allowed = std::move(scope);
  return result;
}

}  // namespace

platform::PermissionTable build_permission_table() {
  platform::PermissionTable table;
  // The app component goes in first, then core, then the kComponents entries in array order.
  table.emplace(kAppComponent, app_component());
  table.emplace("core", core_component());
  for (const Component& entry : kComponents) {
    platform::ComponentPermissions component = platform_component(entry.commands);
    // opener is the only component with an extra permission; it joins the permission set and is
    // appended after the per-command defaults, relying on platform_component having set
    // default_group.
    if (entry.key == "opener") {
      add(component, opener_default_urls());
      component.default_group->permissions.push_back("allow-default-urls");
    }
    table.emplace(entry.key, std::move(component));
  }
  return table;
}

}  // namespace quillpost::context
