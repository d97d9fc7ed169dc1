#pragma once
// The tray icon's menu and clicks, the unread count in its hover text, and bringing the main
// window forward.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quillpost/platform/application.h"
#include "quillpost/platform/tray.h"

namespace quillpost {

/// Evaluated in the hosted page by the Settings entry: the page may open its settings itself by
/// cancelling the event; otherwise it goes to "/settings".
inline constexpr std::string_view open_settings_script =
    "if (window.dispatchEvent(new CustomEvent('quillpost:open-settings', { cancelable: true })) "
    "&& location.pathname !== '/settings') location.assign('/settings')";

/// The menu event hook: acts on the picked entry's id. While quitting only "quit" acts.
/// Event-loop thread.
void handle_tray_menu(platform::Application& app, const std::string& id);

/// The tray event hook: a released left button shows the main window. Event-loop thread.
void handle_tray_click(platform::Application& app, const platform::TrayEvent& event);

/// Unless a quit is under way, restores, shows and focuses window "main". Event-loop thread.
void show_main_window(platform::Application& app);

/// The hover text for an unread count: "Quillpost", "Quillpost: 1 unread", "Quillpost: N unread".
std::string unread_tooltip(std::uint32_t count);

/// Puts the unread count into the hover text of tray icon "main"; failures are ignored.
void set_unread_count(platform::Application& app, std::uint32_t count);

/// The tray icon "main", or null.
std::shared_ptr<platform::TrayIcon> find_tray_icon(platform::Application& app);

}  // namespace quillpost
