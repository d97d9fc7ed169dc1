#pragma once
// A test double of the notification component: it records each notification and can be told
// to fail.

#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/notifications.h"

namespace quillpost::testing {

struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

class FakeNotifications final : public platform::Notifications {
 public:
  platform::Status show_desktop_notification(const std::string& title,
                                             const std::string& body) override {
    attempts.push_back({title, body});
    if (failure) return platform::error(*failure);
    shown.push_back({title, body});
    return {};
  }

  std::vector<ShownNotification> attempts;  // every call, failed ones too
  std::vector<ShownNotification> shown;     // the calls that succeeded
  /// When set, every call fails with this text (as when there is no notification service).
  std::optional<std::string> failure;
};

}  // namespace quillpost::testing
