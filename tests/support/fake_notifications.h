#pragma once
// A test double of the notification component: it records each notification and can be told
// to fail.

#include <filesystem>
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

  platform::Status show_toast(platform::ToastSpec toast) override {
    toast_attempts += 1;
    if (toast_failure) return platform::error(*toast_failure);
    toasts.push_back(std::move(toast));
    return {};
  }

  void play_sound_file(const std::filesystem::path& file) override {
    played_sounds.push_back(file);
  }

  std::vector<ShownNotification> attempts;  // every call, failed ones too
  std::vector<ShownNotification> shown;     // the calls that succeeded
  /// When set, every call fails with this text (as when there is no notification service).
  std::optional<std::string> failure;

  std::size_t toast_attempts = 0;
  std::vector<platform::ToastSpec> toasts;  // the toasts shown; their hooks can be called
  /// When set, every toast fails with this text.
  std::optional<std::string> toast_failure;
  std::vector<std::filesystem::path> played_sounds;
};

}  // namespace quillpost::testing
