#pragma once
// The notification component over the freedesktop Desktop Notifications protocol, spoken with
// GDBus's asynchronous calls, with the program's sounds over libcanberra.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "quillpost/platform/notifications.h"
#include "sound_player.h"

namespace quillpost::platform::linux_desktop {

class NotificationService;

/// How long a toast's caller waits for the service to show it: the bus's own default time-out
/// for a call. A service that answers later still gets the toast's click.
inline constexpr std::chrono::milliseconds kToastAnswerWait{25000};

class DesktopNotifications final : public Notifications {
 public:
  /// `answer_wait`: how long show_toast's caller waits for the service before it is answered
  /// that the service did not answer.
  explicit DesktopNotifications(std::chrono::milliseconds answer_wait = kToastAnswerWait);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  /// Connects to the session bus under the application's name and the desktop entry's id, and
  /// follows the service's signals and owner there. Main thread, once, when the Notifications
  /// component is initialised, before the event loop runs.
  Status start(const std::string& app_name, const std::string& desktop_entry);

  Status show_desktop_notification(const std::string& title, const std::string& body) override;
  void show_toast(ToastSpec toast, ToastShown shown) override;
  void set_icon(const OwnedImage& image) override;
  void play_sound_file(const std::filesystem::path& file) override;

  /// The toasts kept for their clicks: shown and not yet reported closed. Event-loop thread.
  std::size_t kept_toasts() const;

 private:
  // Everything the service's answers reach; pending calls hold it too, so an answer that
  // arrives after this component has gone finds it still there.
  std::shared_ptr<NotificationService> service_;
  std::unique_ptr<SoundPlayer> sounds_;
};

}  // namespace quillpost::platform::linux_desktop
