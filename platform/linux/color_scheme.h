#pragma once
// Following the desktop's light or dark preference with the application's GTK theme variant.

namespace quillpost::platform::linux_desktop {

/// Sets gtk-application-prefer-dark-theme from the desktop's colour-scheme preference and keeps
/// it in step when the preference changes: the settings portal's org.freedesktop.appearance
/// color-scheme where a portal answers, else GNOME's org.gnome.desktop.interface color-scheme
/// key where that schema is installed, else the GTK default. Event-loop thread.
void follow_desktop_color_scheme();

/// Applies the desktop's preference before the first window is drawn, from a settings portal
/// already running (waiting half a second at most) or else GNOME's key, then follows it as
/// above: the program's default theme. Event-loop thread, at start.
void start_following_desktop_color_scheme();

/// Stops following, leaving the variant as it is, so that an explicit choice holds.
/// Event-loop thread.
void stop_following_desktop_color_scheme();

}  // namespace quillpost::platform::linux_desktop
