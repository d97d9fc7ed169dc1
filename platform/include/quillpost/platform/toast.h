#pragma once
// Toasts: desktop notifications that name the program, answer a click and may stay silent.

#include <functional>
#include <optional>
#include <string>

namespace quillpost::platform {

/// What a toast's click hands over.
struct ToastActivation {
  /// The token the notification server gave with the click; the layer already uses it when
  /// the next window is brought forward.
  std::optional<std::string> activation_token;
};

struct ToastSpec {
  /// The desktop entry the server shows the toast under (its id without ".desktop"); none
  /// leaves it to the server.
  std::optional<std::string> desktop_entry;
  std::string title;  // plain text
  std::string body;   // plain text, one paragraph; never read as markup
  /// The server plays no sound of its own (the program plays one itself).
  bool silent = false;
  /// The user clicked the toast. Event-loop thread. Kept until the server reports the toast
  /// closed.
  std::function<void(const ToastActivation&)> toast_activation_hook;
};

}  // namespace quillpost::platform
