/*
 * Handles the tray icon's menu entries and left clicks, and sets the icon's hover text, looking up
 * window "main" and tray icon "main" by label on every call. Menu ids go to showing the window,
 * quitting, reloading, opening settings or starting a manual update check. Once not_quitting
 * reports false, only "quit" still acts, and show_main_window does nothing. Reload and settings
 * first choose where the window should point by comparing its current address with the hosted
 * origin held in managed state, then bring the window forward.
 */
#include "tray_menu.h"

#include "hosted_origin.h"
#include "local_pages.h"
#include "navigation.h"
#include "quit.h"
#include "updates.h"

namespace quillpost {

namespace {

// Reloads the hosted application or the loader page where they are; from anywhere else the
// window goes back to the hosted application's root.
void reload_main_window(platform::Application& app) {
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  if (!window) return;
  const platform::Url& hosted = app.managed_state<Origin>().url;
  platform::Result<platform::Url> address = window->read_url();
  // The hosted root is the default target, so an address that cannot be read, or any page that is
  // neither hosted nor local, sends the window back to the root.
  platform::Url target = hosted;
  // Navigating to the current address reloads that page in place: a hosted page keeps its own path
  // instead of jumping to the root.
  if (address && (shows_hosted_app(*address, hosted) || is_local_page_address(*address))) {
    target = *address;
  }
  (void)window->navigate(target);
}

// Lets the hosted application open its settings; from any other page the window goes to the
// hosted origin's "/settings".
void open_settings(platform::Application& app) {
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  if (!window) return;
  const platform::Url& hosted = app.managed_state<Origin>().url;
  platform::Result<platform::Url> address = window->read_url();
  // When the hosted app is already shown, the script lets the page open its settings without a
  // full navigation.
  if (address && shows_hosted_app(*address, hosted)) {
    (void)window->eval(std::string(open_settings_script));
    return;
  }
  // If "/settings" cannot be joined onto the hosted URL, the window falls back to the hosted root.
  platform::Result<platform::Url> settings = platform::join_url(hosted, "/settings");
  (void)window->navigate(settings ? *settings : hosted);
}

}  // namespace

void handle_tray_menu(platform::Application& app, const std::string& id) {
  // While quitting, a repeated "quit" is still honoured and every other id is dropped, so nothing
  // reopens the window.
  if (!not_quitting(app)) {
    if (id == "quit") end_application(app);
    return;
  }
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    end_application(app);
  } else if (id == "reload") {
    // The window navigates first and is shown second, so it comes forward already on its new
    // target.
    reload_main_window(app);
    show_main_window(app);
  } else if (id == "settings") {
    open_settings(app);
    show_main_window(app);
  } else if (id == "check-for-updates") {
    // The check runs as a background task; the handler returns without waiting for its dialogs.
    app.runtime().start_background_task(run_manual_update_check(app));
  }
}

void handle_tray_click(platform::Application& app, const platform::TrayEvent& event) {
  // Presses, other buttons and other event kinds are ignored, so each left click shows the window
  // once, on release.
  if (event.kind == platform::TrayEvent::Kind::Click &&
      event.button == platform::MouseButton::Left && event.state == platform::ButtonState::Up) {
    show_main_window(app);
  }
}

void show_main_window(platform::Application& app) {
  if (!not_quitting(app)) return;
  // The window is unminimized before show and focus so that a minimized window is restored before
  // it takes focus; the result of each step is ignored.
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

std::string unread_tooltip(std::uint32_t count) {
  if (count == 0) return "Quillpost";
  return "Quillpost: " + std::to_string(count) + " unread";
}

void set_unread_count(platform::Application& app, std::uint32_t count) {
  std::shared_ptr<platform::TrayIcon> tray = find_tray_icon(app);
  // Without a "main" tray icon the call does nothing.
  if (!tray) return;
  (void)tray->set_tooltip(unread_tooltip(count));
}

std::shared_ptr<platform::TrayIcon> find_tray_icon(platform::Application& app) {
  return app.tray_by_id("main");
}

}  // namespace quillpost
