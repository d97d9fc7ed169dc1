#pragma once
// Native dialogs asked for by worker tasks: the hand-off to the event-loop thread and the
// message box.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/platform/application.h"
#include "quillpost/platform/one_shot.h"

namespace quillpost {

/// Selects a message box's icon.
enum class DialogLevel { Info, Error };

/// The buttons of a message box.
struct ButtonSet {
  enum class Kind {
    Ok,                // a single OK button
    OkCancelLabelled,  // two buttons with the given labels, in the OK and the Cancel role
  };
  static ButtonSet ok() { return {}; }
  static ButtonSet ok_cancel_labelled(std::string ok_label, std::string cancel_label) {
    return {Kind::OkCancelLabelled, std::move(ok_label), std::move(cancel_label)};
  }

  Kind kind = Kind::Ok;
  std::string ok_label;      // OkCancelLabelled only
  std::string cancel_label;  // OkCancelLabelled only
};

/// How the user answered a message box. A press of a button answers its role (Ok for the
/// first button of OkCancelLabelled, Cancel for the second); closing the box without a press
/// (its close button, Escape) answers Cancel. Custom is never given by this box; it exists for
/// callers that compare answers.
struct DialogAnswer {
  enum class Kind { Yes, No, Ok, Cancel, Custom };
  static DialogAnswer custom(std::string label) { return {Kind::Custom, std::move(label)}; }

  Kind kind = Kind::Cancel;
  std::string label;  // Custom only: the pressed button's label
  bool operator==(const DialogAnswer&) const = default;
};

/// A message box to show.
struct MessageRequest {
  std::string title;  // the caption
  std::string text;   // the body; may hold line breaks
  ButtonSet buttons;
  DialogLevel level = DialogLevel::Info;
};

inline constexpr std::string_view kDialogQueueUnreachable =
    "[dialog] the main thread's queue could not be reached";
inline constexpr std::string_view kDialogReplyLost =
    "[dialog] the main thread's reply was lost before it arrived";

/// Runs `closure` once on the event-loop thread, handing it the sending end of a new one-shot
/// reply, and waits without a time limit (holding no worker) for the value sent through it.
/// Gives nothing, after one line on standard error, when the event loop has ended before the
/// closure was queued (kDialogQueueUnreachable; the closure never runs) or when the sending
/// end was dropped unsent, for example with the closure as the loop ended (kDialogReplyLost).
/// Worker tasks only; hold no lock across it.
///
/// Pass `closure` as a named variable, not a temporary: GCC 12 destroys the temporaries of a
/// co_await expression twice.
template <class T>
platform::Task<std::optional<T>> on_main_thread(
    platform::Application& app, std::function<void(platform::OneShotSender<T>)> closure);

/// A copyable callback that sends its argument through `reply`, for the platform's dialog
/// callbacks (a FileDialogDone for a reply of optional paths). The answer is dropped silently
/// when nobody waits for it any more; destroying the callback unrun closes the reply.
template <class T>
std::function<void(T)> send_through(platform::OneShotSender<T> reply) {
  auto sender = std::make_shared<platform::OneShotSender<T>>(std::move(reply));
  return [sender](T value) { (void)sender->send(std::move(value)); };
}

/// Shows the message box on the event-loop thread and returns at once; the box's answer goes
/// through `reply` (dropped silently when nobody waits for it any more). The box has no owner
/// window, also while the main window is shown. Event-loop thread only: the closure given to
/// on_main_thread.
void open_message_dialog(platform::Application& app, MessageRequest request,
                         platform::OneShotSender<DialogAnswer> reply);

namespace dialog_detail {
void report(platform::Application& app, std::string_view line);
}  // namespace dialog_detail

template <class T>
platform::Task<std::optional<T>> on_main_thread(
    platform::Application& app, std::function<void(platform::OneShotSender<T>)> closure) {
  auto reply = platform::make_one_shot_reply<T>();
  // The queue takes copyable closures only; the sending end rides along behind a pointer and
  // is dropped with the closure when the loop drops it unrun.
  auto sender = std::make_shared<platform::OneShotSender<T>>(std::move(reply.first));
  platform::Status posted = app.post_to_main_thread(
      [closure = std::move(closure), sender]() mutable { closure(std::move(*sender)); });
  sender.reset();
  if (!posted) {
    dialog_detail::report(app, kDialogQueueUnreachable);
    co_return std::nullopt;
  }
  std::optional<T> answer = co_await reply.second.receive();
  if (!answer) dialog_detail::report(app, kDialogReplyLost);
  co_return answer;
}

}  // namespace quillpost
