#pragma once
// Desktop notifications through the desktop's notification service: plain ones, toasts that
// answer a click, and the program's own sounds.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillpost/platform/result.h"
#include "quillpost/platform/tray.h"

namespace quillpost::platform {

struct ToastSpec {
  /// The desktop entry the service shows the toast under (its id without ".desktop"); none
  /// sets no hint of the program's own.
  std::optional<std::string> desktop_entry;
  std::string title;  // plain text
  std::string body;   // plain text; escaped for services that read markup
  /// The service plays no sound of its own (the program plays one itself).
  bool silent = false;
  /// The user clicked the toast (its default action). Event-loop thread. The activation token
  /// the service sent with the click is already handed to the windowing system, so the next
  /// window brought forward may come to the front. The toast is kept, and its hook with it,
  /// until the service reports it closed or leaves the bus.
  std::function<void()> toast_activation_hook;
};

/// Receives the service's answer to a toast: success once the service has taken it, else
/// "Notification service error: {error}" (no service on the bus included) or "desktop
/// notifications are not started". Called once: on the event-loop thread, or at once on the
/// calling thread when the toast cannot be handed over at all.
using ToastShown = std::function<void(Status)>;

/// The notification component, started by the Notifications component at build(). No member
/// waits for the notification service.
class Notifications {
 public:
  virtual ~Notifications() = default;

  /// Hands a notification with a plain-text title and body to the service under the
  /// application's name and returns at once (the body is escaped for services that read
  /// markup). Any thread. Fails only when the component was not started; the service's own
  /// failure is not reported, and callers may ignore this one.
  virtual Status show_desktop_notification(const std::string& title, const std::string& body) = 0;

  /// Hands a toast to the service and returns at once; `shown` receives the answer. Any thread.
  virtual void show_toast(ToastSpec toast, ToastShown shown) = 0;

  /// The image every later notification and toast carries, for services that show one. Any
  /// thread.
  virtual void set_icon(const OwnedImage& image) = 0;

  /// Starts playing a sound file and returns at once. Any thread. Nothing is reported: a
  /// missing sound device or an unplayable file is not an error.
  virtual void play_sound_file(const std::filesystem::path& file) = 0;
};

}  // namespace quillpost::platform
