/*
 * Turns the assembled application into the running shell. setup_app adds two runtime capabilities,
 * a broad grant for the hosted origin and a narrow one for the accounts origin. It then registers
 * the stored appearance, builds the hidden main window and shows and focuses it, queues this
 * launch's mail links, builds the tray, applies the icon and starts update checks. The first step
 * that returns a failure stops the routine, so every later step is left undone.
 */
#include "setup.h"

#include <memory>
#include <utility>
#include <vector>

#include "appearance.h"
#include "local_pages.h"
#include "mail_links.h"
#include "navigation.h"
#include "quillpost/platform/json.h"
#include "tray_menu.h"
#include "updates.h"

namespace quillpost {

namespace {

// Fills in the main window's spec. Only the accounts origin, not the full URL, goes into the
// page-load hook, while both URLs go to the policy and recovery attachments.
platform::Result<std::shared_ptr<platform::Window>> build_main_window(
    platform::Application& app, const platform::Url& hosted, const platform::Url& accounts) {
  platform::WindowSpec spec;
  spec.label = "main";
  // The window starts at the bundled index.html; origin_script gives local pages like this one the
  // hosted origin.
  spec.page = platform::LocalPage{"index.html"};
  spec.title = "Quillpost";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = platform::WindowSize{720, 480};
  // Hidden until setup shows it: the window-state component never restores visibility.
  spec.visible = false;
  spec.main_frame_init_script = origin_script(hosted);
  // The loader page's own background (loader.css), so nothing else shows before it paints.
  spec.background = platform::WindowBackground{{0xff, 0xff, 0xff}, {0x11, 0x0f, 0x0d}};
  // The hook keeps a raw pointer to the application, so the application must outlive the window.
  platform::Application* handle = &app;
  spec.page_load_hook = [handle, accounts_origin = platform::origin_of(accounts)](
                            platform::Window&, const platform::Url& url,
                            platform::LoadEvent event) {
    handle_page_load(*handle, accounts_origin, url, event);
  };
  // Policies and recovery are attached to the spec itself, so they are in place before
  // build_window creates the window.
  attach_webview_policies(spec, app, hosted, accounts);
  attach_main_window_recovery(spec, app, hosted, accounts);
  // The hosted application's typed, unsaved work is not thrown away without a question.
  spec.asks_before_leaving = true;
  return app.build_window(std::move(spec));
}

platform::Status build_tray(platform::Application& app) {
  platform::Result<platform::Menu> menu = make_tray_menu();
  if (!menu) return platform::error(menu.error());
  platform::TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Quillpost";
  spec.menu = std::move(menu).value();
  // A left click goes to the tray event hook, and so to handle_tray_click, instead of opening the
  // menu.
  spec.menu_on_left_click = platform::MenuOnLeftClick::Off;
  spec.menu_event_hook = [](platform::Application& hook_app, const std::string& id) {
    handle_tray_menu(hook_app, id);
  };
  platform::Application* handle = &app;
  spec.tray_event_hook = [handle](platform::TrayIcon&, const platform::TrayEvent& event) {
    handle_tray_click(*handle, event);
  };
  // Without a default window icon, the tray is built with no image.
  if (const std::optional<platform::RgbaImage>& icon = app.context().default_window_icon) {
    spec.image = owned_image(*icon);
  }
  platform::Result<std::shared_ptr<platform::TrayIcon>> tray = app.build_tray_icon(std::move(spec));
  if (!tray) return platform::error(tray.error());
  // The built tray icon is not kept here; other code reaches it through find_tray_icon.
  return {};
}

}  // namespace

// Scopes the grant to window "main", covering both the hosted origin's remote pages and local
// pages. This lets the bundled pages call the same commands as the hosted application.
platform::OriginGrant hosted_origin_grant(const platform::Url& hosted) {
  platform::OriginGrant grant;
  grant.identifier = "hosted-origin";
  grant.remote_urls = {origin_pattern(hosted)};
  grant.local = true;
  grant.windows = {"main"};
  grant.permissions = {
      "allow-notify-new-mail",
      "allow-notification-sounds",
      "allow-set-unread-count",
      "allow-set-download-mode",
      "allow-begin-download-batch",
      "allow-choose-save-path",
      "allow-ready-to-quit",
      "allow-desktop-preferences",
      "allow-set-app-icon",
      "allow-set-window-transparency",
      "allow-set-launch-at-login",
      "allow-set-window-theme",
      "allow-take-mail-requests",
      "allow-read-mail-file",
      "allow-default-mail-app",
      "allow-make-default-mail-app",
      "core:app:allow-version",
      "core:window:allow-start-dragging",
      "core:window:allow-internal-toggle-maximize",
  };
  return grant;
}

// Accounts pages are remote only and get only dragging and maximise toggling, none of the mail or
// shell commands.
platform::OriginGrant accounts_origin_grant(const platform::Url& accounts) {
  platform::OriginGrant grant;
  grant.identifier = "accounts-origin";
  grant.remote_urls = {origin_pattern(accounts)};
  grant.local = false;
  grant.windows = {"main"};
  grant.permissions = {"core:window:allow-start-dragging",
                       "core:window:allow-internal-toggle-maximize"};
  return grant;
}

// Produces a script that compares location.protocol with the local scheme followed by a colon,
// then assigns the origin. The origin is written as a JSON string, so quotes in its text cannot
// end the script's string.
std::string origin_script(const platform::Url& hosted) {
  std::string script = "if (location.protocol === '";
  script += platform::kLocalScheme;
  // Local pages are only ever served under the local scheme here, so its test alone tells
  // them apart; a host test would also match remote pages on a loopback host.
  script += ":') window.__QUILLPOST_ORIGIN__ = ";
  script += platform::write_json_string(platform::origin_text(platform::origin_of(hosted)));
  script += ";";
  return script;
}

// A null id marks a separator. The first entry that fails to build returns its error, so no
// partial menu is ever made.
platform::Result<platform::Menu> make_tray_menu() {
  struct Entry {
    const char* id;  // null for a separator
    const char* text;
  };
  static constexpr Entry kEntries[] = {
      {"open", "Open Quillpost"},
      {"settings", "Settings"},
      {"reload", "Reload"},
      {nullptr, nullptr},
      {"check-for-updates", "Check for Updates…"},
      {nullptr, nullptr},
      {"quit", "Quit Quillpost"},
  };
  std::vector<platform::MenuEntry> entries;
  for (const Entry& entry : kEntries) {
    platform::Result<platform::MenuEntry> made =
        entry.id ? platform::make_menu_item(entry.id, entry.text) : platform::make_menu_separator();
    if (!made) return platform::error(made.error());
    entries.push_back(std::move(made).value());
  }
  return platform::make_menu(std::move(entries));
}

platform::Status setup_app(platform::Application& app, const platform::Url& hosted,
                           const platform::Url& accounts) {
  // Both grants are added before the main window is built, so they already apply to its first
  // page.
  if (platform::Status granted = app.add_runtime_capability(hosted_origin_grant(hosted));
      !granted) {
    return granted;
  }
  if (platform::Status granted = app.add_runtime_capability(accounts_origin_grant(accounts));
      !granted) {
    return granted;
  }
  // The appearance state is registered before the window exists, so anything the window triggers
  // finds it.
  app.register_managed_state(Stored{Locked<Appearance>(load_appearance(app))});

  platform::Result<std::shared_ptr<platform::Window>> window =
      build_main_window(app, hosted, accounts);
  if (!window) return platform::error(window.error());
  // The window was built hidden; it is shown only here, once its spec with policies and hooks has
  // been applied.
  if (platform::Status shown = (*window)->show(); !shown) return shown;
  if (platform::Status focused = (*window)->focus(); !focused) return focused;

  queue_launch_links(app);

  // The tray comes after the window. A failure here leaves the window shown but skips the icon and
  // the update checks.
  if (platform::Status tray = build_tray(app); !tray) return tray;
  apply_app_icon(app);
  // Update checks start last, and only after every earlier step has succeeded.
  start_update_checks(app);
  return {};
}

}  // namespace quillpost
