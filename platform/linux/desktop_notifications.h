#pragma once
// The notification component over libnotify (freedesktop Desktop Notifications), with the
// program's sounds over libcanberra.

#include <libnotify/notify.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "quillpost/platform/notifications.h"
#include "sound_player.h"

namespace quillpost::platform::linux_desktop {

/// Toasts kept for their clicks at most; past it the oldest is let go (a click on it then does
/// nothing), so a service that never reports closing cannot grow memory without end.
inline constexpr std::size_t kMaxKeptToasts = 64;

class DesktopNotifications final : public Notifications {
 public:
  DesktopNotifications() = default;
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  /// Starts libnotify under the application's name and the desktop entry's id. Event-loop
  /// thread, once, when the Notifications component is initialised.
  Status start(const std::string& app_name, const std::string& desktop_entry);

  Status show_desktop_notification(const std::string& title, const std::string& body) override;
  Status show_toast(ToastSpec toast) override;
  void play_sound_file(const std::filesystem::path& file) override;

 private:
  static void on_toast_closed(NotifyNotification* notification, gpointer self);
  static void on_service_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_service_vanished(GDBusConnection*, const gchar*, gpointer self);
  /// The body as shown: valid UTF-8, escaped when the service reads markup. Holds mutex_.
  std::string shown_body(const std::string& body);
  void keep(GObjectPtr<NotifyNotification> notification);

  // libnotify's shared state is not guarded; every use of it holds this lock.
  std::mutex mutex_;
  bool started_ = false;
  std::string desktop_entry_;
  // Whether the service that owns the name reads markup in bodies; asked on first use and
  // forgotten when the name changes hands.
  std::optional<bool> reads_body_markup_;
  guint service_watch_ = 0;

  // The toasts shown and not yet reported closed, oldest first. Their close signals arrive on
  // the event-loop thread; never held while libnotify is called.
  std::mutex kept_mutex_;
  std::deque<GObjectPtr<NotifyNotification>> kept_;

  std::unique_ptr<SoundPlayer> sounds_;
};

}  // namespace quillpost::platform::linux_desktop
