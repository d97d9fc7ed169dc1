#pragma once
// A test double of the notification component: it records each notification and can be told
// to fail, or to leave toasts unanswered as a service that does not answer.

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

  void show_toast(platform::ToastSpec toast, platform::ToastShown answer) override {
    toast_attempts += 1;
    if (toast_failure) {
      answer(platform::error(*toast_failure));
      return;
    }
    toasts.push_back(std::move(toast));
    if (hold_toast_answers) {
      unanswered_toasts.push_back(std::move(answer));
      return;
    }
    answer({});
  }

  void set_icon(const platform::OwnedImage& image) override { icons.push_back(image); }

  void play_sound_file(const std::filesystem::path& file) override {
    played_sounds.push_back(file);
  }

  /// Answers the oldest unanswered toast with `status`.
  void answer_oldest_toast(platform::Status status = {}) {
    platform::ToastShown answer = std::move(unanswered_toasts.front());
    unanswered_toasts.erase(unanswered_toasts.begin());
    answer(std::move(status));
  }

  std::vector<ShownNotification> attempts;  // every call, failed ones too
  std::vector<ShownNotification> shown;     // the calls that succeeded
  /// When set, every call fails with this text (as when there is no notification service).
  std::optional<std::string> failure;

  std::size_t toast_attempts = 0;
  std::vector<platform::ToastSpec> toasts;  // the toasts handed over; their hooks can be called
  /// When set, every toast is answered this failure.
  std::optional<std::string> toast_failure;
  /// When set, toasts are kept unanswered in `unanswered_toasts` until a test answers them.
  bool hold_toast_answers = false;
  std::vector<platform::ToastShown> unanswered_toasts;
  std::vector<platform::OwnedImage> icons;  // every icon set, in order
  std::vector<std::filesystem::path> played_sounds;
};

}  // namespace quillpost::testing
