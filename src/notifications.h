#pragma once
// New-mail toasts with the program's own sounds, and the page event a click on one dispatches.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"

namespace quillpost {

/// Scalar values a toast keeps of its title and of its text before the ellipsis.
inline constexpr std::size_t MAX_TOAST_TITLE_CHARS = 120;
inline constexpr std::size_t MAX_TOAST_BODY_CHARS = 400;
/// Scalar values a target's texts may have, as sent.
inline constexpr std::size_t MAX_ACCOUNT_ID_CHARS = 256;
inline constexpr std::size_t MAX_MAIL_PATH_CHARS = 1024;
/// Scalar values a kept `code` may have, as sent.
inline constexpr std::size_t MAX_CODE_CHARS = 64;

/// The message a toast points to, kept exactly as the page sent it.
struct RawTarget {
  std::string account_id;
  std::string path;
  std::optional<std::uint32_t> uid;  // 1 to 4294967295 when present

  bool operator==(const RawTarget&) const = default;
};

/// One of the program's own notification sounds.
enum class NotificationSound { NewMail, Reminder };

/// The arguments of notify_new_mail, once read.
struct NewMailNotice {
  std::string title;
  std::string body;
  std::optional<RawTarget> target;
  std::optional<NotificationSound> sound;
};

/// Reads the optional `target` argument: absent or null, an object with `accountId`, `path` and
/// optionally `uid` (other keys ignored), or an array of exactly those three in that order.
/// Faults answer the invalid-arguments text.
platform::Result<std::optional<RawTarget>> read_target_arg(const platform::PageCommand& command,
                                                           std::string_view key);

/// Reads the optional `sound` argument: absent, null, "new-mail" or "reminder".
platform::Result<std::optional<NotificationSound>> read_sound_arg(
    const platform::PageCommand& command, std::string_view key);

/// The `code` value the command keeps: the text when, trimmed of white space, it is not empty,
/// as sent it has at most MAX_CODE_CHARS scalar values, and it holds no C0 or C1 control
/// character or DEL; none otherwise.
std::optional<std::string> kept_code(const std::optional<std::string>& code);

/// The text, or its first `limit` scalar values followed by "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

/// The file name of a sound in the resource folder's "sounds".
std::string_view sound_file_name(NotificationSound sound);

/// The sound's file when a regular file (links followed) lies there; none otherwise.
std::optional<std::filesystem::path> sound_resource_path(platform::Application& app,
                                                         NotificationSound sound);

/// The body of notification_sounds: whether the new-mail sound is installed.
bool notification_sounds(platform::Application& app);

/// The desktop entry toasts name for a program at `executable`: `identifier`, or none for a
/// build run from its build tree, which has no installed entry. Fails for an empty path, or
/// "executable has no parent".
platform::Result<std::optional<std::string>> toast_desktop_entry(
    const std::filesystem::path& executable, std::string_view identifier);

/// What a notice shows: the toast (title and body cut, the desktop entry, silent when the
/// program plays its own sound) and the sound file to play once it is shown. Fails with the
/// texts of toast_desktop_entry.
struct NewMailToast {
  platform::ToastSpec toast;
  std::optional<std::filesystem::path> sound_file;
};
platform::Result<NewMailToast> new_mail_toast(platform::Application& app, NewMailNotice notice);

/// The body of notify_new_mail: hands the toast to the notification component, waits for the
/// service's answer without holding a worker, then plays the sound it asks for; answers null
/// or the failure's text.
platform::Task<platform::CommandAnswer> notify_new_mail(platform::Application& app,
                                                        NewMailNotice notice);

/// A click on a toast: posts open_notification_mail to the event loop; a failed post is
/// written to standard error. Any thread.
void on_toast_activated(platform::Application& app, const std::optional<RawTarget>& target);

/// Shows the main window and, with a target and the hosted application in it, dispatches
/// quillpost:open-mail with the target. Nothing while quitting. Event-loop thread.
void open_notification_mail(platform::Application& app, const std::optional<RawTarget>& target);

/// The event's detail as compact JSON: accountId, path and, when present, uid.
std::string open_mail_detail(const RawTarget& target);

}  // namespace quillpost
