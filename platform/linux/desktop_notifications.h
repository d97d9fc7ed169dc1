#pragma once
// The notification component over libnotify (freedesktop Desktop Notifications).

#include <mutex>
#include <string>

#include "quillpost/platform/notifications.h"

namespace quillpost::platform::linux_desktop {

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

 private:
  // libnotify's shared state is not guarded; every use of it holds this lock.
  std::mutex mutex_;
  bool started_ = false;
  std::string desktop_entry_;
};

}  // namespace quillpost::platform::linux_desktop
