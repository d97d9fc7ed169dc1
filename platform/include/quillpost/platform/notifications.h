#pragma once
// Desktop notifications through the desktop's notification service.

#include <string>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// The notification component, started by the Notifications component at build().
class Notifications {
 public:
  virtual ~Notifications() = default;

  /// Shows a notification under the application's name with a plain-text title and body (the
  /// body is escaped for services that read markup). Any thread; it waits for the service's
  /// answer. Fails with an error text when the component was not started or there is no
  /// notification service; callers may ignore the failure.
  virtual Status show_desktop_notification(const std::string& title, const std::string& body) = 0;
};

}  // namespace quillpost::platform
