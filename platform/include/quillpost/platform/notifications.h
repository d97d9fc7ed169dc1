#pragma once
// Desktop notifications through the desktop's notification service: plain ones, toasts that
// answer a click, and the program's own sounds.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

struct ToastSpec {
  /// The desktop entry the service shows the toast under (its id without ".desktop"); none
  /// sets no hint of the program's own (libnotify from 0.8 then names the running
  /// application's id itself).
  std::optional<std::string> desktop_entry;
  std::string title;  // plain text
  std::string body;   // plain text; escaped for services that read markup
  /// The service plays no sound of its own (the program plays one itself).
  bool silent = false;
  /// The user clicked the toast (its default action). Event-loop thread. The activation token
  /// the service sent with the click is already handed to the windowing system, so the next
  /// window brought forward may come to the front. The toast is kept, and its hook with it,
  /// until the service reports it closed.
  std::function<void()> toast_activation_hook;
};

/// The notification component, started by the Notifications component at build().
class Notifications {
 public:
  virtual ~Notifications() = default;

  /// Shows a notification under the application's name with a plain-text title and body (the
  /// body is escaped for services that read markup). Any thread; it waits for the service's
  /// answer. Fails with an error text when the component was not started or there is no
  /// notification service; callers may ignore the failure.
  virtual Status show_desktop_notification(const std::string& title, const std::string& body) = 0;

  /// Shows a toast. Any thread; it waits for the service's answer. Fails with "desktop
  /// notifications are not started" or "Notification service error: {error}" (no service on
  /// the bus included).
  virtual Status show_toast(ToastSpec toast) = 0;

  /// Starts playing a sound file and returns at once. Any thread. Nothing is reported: a
  /// missing sound device or an unplayable file is not an error.
  virtual void play_sound_file(const std::filesystem::path& file) = 0;
};

}  // namespace quillpost::platform
