/*
 * Reads the page's notification arguments, shows new-mail toasts, and opens the mail a toast
 * points to. read_target_arg and read_sound_arg parse command arguments and wrap every failure in
 * invalid-args text that names the command and key. notify_new_mail builds the toast with
 * new_mail_toast and waits on a one-shot channel for the component's answer. It plays the
 * program's own sound only after a successful show. Activating a toast posts
 * open_notification_mail to the main thread, which dispatches an open-mail event into the main
 * window only while that window shows the hosted origin.
 */
#include "notifications.h"

#include <limits>
#include <memory>
#include <utility>

#include "hosted_origin.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/json.h"
#include "quillpost/platform/one_shot.h"
#include "quillpost/platform/url.h"
#include "quit.h"
#include "tray_menu.h"
#include "unicode_text.h"

namespace quillpost {

namespace {

using platform::Json;
using platform::PageCommand;

// The event script is this head, then the JSON object from open_mail_detail, then the tail.
constexpr std::string_view kOpenMailScriptHead =
    "window.dispatchEvent(new CustomEvent('quillpost:open-mail', { detail: ";
constexpr std::string_view kOpenMailScriptTail = " }));";

platform::Error invalid(const PageCommand& command, std::string_view key, std::string_view reason) {
  return platform::error(platform::invalid_args_text(command.name, key, reason));
}

// Builds messages such as "invalid type: <value>, expected a string", where the value is described
// by unexpected_json_value.
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + platform::unexpected_json_value(value) + ", expected " +
         std::string(expected);
}

// A target text: trimmed of white space it is not empty, and as sent it has at most `limit`
// scalar values.
bool valid_target_text(std::string_view text, std::size_t limit) {
  std::optional<std::string_view> trimmed = trim_unicode_white_space(text);
  return trimmed && !trimmed->empty() && count_scalar_values(text) <= limit;
}

// A field of the target, or the reason it is refused.
platform::Result<std::string> read_target_text(const Json& value) {
  if (!value.is_string()) return platform::error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Null means no uid. Examples: 7 gives 7; 0, -1 and 4294967296 give "invalid value"; 1.5 and "7"
// give "invalid type". The || on the zero test short-circuits, so get<uint64_t> is reached only
// for a value already known to be non-negative and in range.
platform::Result<std::optional<std::uint32_t>> read_target_uid(const Json& value) {
  constexpr std::string_view kExpected = "a nonzero u32";
  if (value.is_null()) return std::optional<std::uint32_t>();
  if (!value.is_number_integer()) return platform::error(invalid_type(value, kExpected));
  const bool in_range =
      value.is_number_unsigned()
          ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
          : value.get<std::int64_t>() >= 0 &&
                value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!in_range || value.get<std::uint64_t>() == 0) {
    return platform::error("invalid value: " + platform::unexpected_json_value(value) +
                           ", expected " + std::string(kExpected));
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
}

// The three fields from an object or a three-element array, unchecked against their rules.
platform::Result<RawTarget> read_target_fields(const Json& value) {
  // Stands in for a uid that was left out. It lives for the whole function, which covers every use
  // of the uid pointer.
  const Json null_value;
  const Json* account_id = nullptr;
  const Json* path = nullptr;
  const Json* uid = &null_value;
  if (value.is_object()) {
    auto field = [&](const char* name) -> const Json* {
      auto found = value.find(name);
      return found == value.end() ? nullptr : &*found;
    };
    account_id = field("accountId");
    if (!account_id) return platform::error("missing field `accountId`");
    path = field("path");
    if (!path) return platform::error("missing field `path`");
    if (const Json* given = field("uid")) uid = given;
  } else if (value.is_array()) {
    if (value.size() < 3) {
      return platform::error("invalid length " + std::to_string(value.size()) +
                             ", expected struct RawTarget with 3 elements");
    }
    if (value.size() > 3) {
      return platform::error("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    account_id = &value[0];
    path = &value[1];
    uid = &value[2];
  } else {
    return platform::error(invalid_type(value, "struct RawTarget"));
  }
  RawTarget target;
  platform::Result<std::string> account_text = read_target_text(*account_id);
  if (!account_text) return platform::error(account_text.error());
  platform::Result<std::string> path_text = read_target_text(*path);
  if (!path_text) return platform::error(path_text.error());
  platform::Result<std::optional<std::uint32_t>> uid_number = read_target_uid(*uid);
  if (!uid_number) return platform::error(uid_number.error());
  target.account_id = std::move(account_text).value();
  target.path = std::move(path_text).value();
  target.uid = *uid_number;
  return target;
}

// C0 controls, including tab and newline, and DEL together with the C1 range.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

// A missing key is not an error and gives none. Shape and type errors come first, and the two text
// limits are checked only after all three fields have parsed.
platform::Result<std::optional<RawTarget>> read_target_arg(const PageCommand& command,
                                                           std::string_view key) {
  platform::Result<std::optional<Json>> raw =
      platform::read_json_arg(command, key, platform::Presence::Optional);
  if (!raw) return platform::error(raw.error());
  if (!*raw) return std::optional<RawTarget>();
  platform::Result<RawTarget> target = read_target_fields(**raw);
  if (!target) return invalid(command, key, target.error());
  if (!valid_target_text(target->account_id, MAX_ACCOUNT_ID_CHARS)) {
    return invalid(command, key, "accountId must contain 1 to 256 characters");
  }
  if (!valid_target_text(target->path, MAX_MAIL_PATH_CHARS)) {
    return invalid(command, key, "path must contain 1 to 1024 characters");
  }
  return std::optional<RawTarget>(std::move(target).value());
}

// Only the exact, case-sensitive names are accepted, so "New-Mail" gives "unknown variant
// `New-Mail`, expected `new-mail` or `reminder`".
platform::Result<std::optional<NotificationSound>> read_sound_arg(const PageCommand& command,
                                                                  std::string_view key) {
  platform::Result<std::optional<Json>> raw =
      platform::read_json_arg(command, key, platform::Presence::Optional);
  if (!raw) return platform::error(raw.error());
  if (!*raw) return std::optional<NotificationSound>();
  constexpr std::string_view kVariants = "`new-mail` or `reminder`";
  const Json& value = **raw;
  if (!value.is_string()) return invalid(command, key, invalid_type(value, kVariants));
  const std::string& name = value.get_ref<const std::string&>();
  if (name == "new-mail") return std::optional<NotificationSound>(NotificationSound::NewMail);
  if (name == "reminder") return std::optional<NotificationSound>(NotificationSound::Reminder);
  return invalid(command, key,
                 "unknown variant `" + name + "`, expected " + std::string(kVariants));
}

// Never fails: an unusable code is simply dropped. A kept code is returned untrimmed. It must be
// non-blank and within MAX_CODE_CHARS scalar values, and every code point must decode and be a
// non-control character. A single tab or invalid byte anywhere discards the whole code.
std::optional<std::string> kept_code(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  std::optional<std::string_view> trimmed = trim_unicode_white_space(*code);
  if (!trimmed || trimmed->empty() || count_scalar_values(*code) > MAX_CODE_CHARS) {
    return std::nullopt;
  }
  for (std::size_t at = 0; at < code->size();) {
    const CodePoint point = decode_utf8_at(*code, at);
    if (!point.valid || is_control(point.value)) return std::nullopt;
    at += point.size;
  }
  return code;
}

// When prefix_bytes_beyond reports a cut, the bytes before it are kept and one ellipsis character
// (U+2026) is appended. Otherwise the text is returned whole.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  std::optional<std::size_t> cut = prefix_bytes_beyond(text, limit);
  if (!cut) return std::string(text);
  std::string out(text.substr(0, *cut));
  out += "\u2026";
  return out;
}

std::string_view sound_file_name(NotificationSound sound) {
  // Every sound other than Reminder uses the new-mail file.
  return sound == NotificationSound::Reminder ? "quillpost-reminder.wav" : "quillpost-new-mail.wav";
}

// The sound is used only when the resource path resolves and names an existing regular file.
std::optional<std::filesystem::path> sound_resource_path(platform::Application& app,
                                                         NotificationSound sound) {
  platform::Result<std::filesystem::path> path =
      app.resource_path("sounds/" + std::string(sound_file_name(sound)));
  if (!path || !platform::regular_file_exists(*path)) return std::nullopt;
  return std::move(path).value();
}

bool notification_sounds(platform::Application& app) {
  // Whether sounds are available is judged by the new-mail file alone.
  return sound_resource_path(app, NotificationSound::NewMail).has_value();
}

// Returns an error when the program's path is empty or has no parent folder. A program running
// from the build tree gets no desktop entry (none), and any other program gets the identifier.
platform::Result<std::optional<std::string>> toast_desktop_entry(
    const std::filesystem::path& executable, std::string_view identifier) {
  if (executable.empty()) return platform::error("the program's own path cannot be read");
  std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return platform::error("executable has no parent");
  if (platform::in_build_tree(folder)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(identifier));
}

platform::Result<NewMailToast> new_mail_toast(platform::Application& app, NewMailNotice notice) {
  NewMailToast shown;
  platform::ToastSpec& toast = shown.toast;
  toast.title = truncate_with_ellipsis(notice.title, MAX_TOAST_TITLE_CHARS);
  toast.body = truncate_with_ellipsis(notice.body, MAX_TOAST_BODY_CHARS);
  platform::Result<std::optional<std::string>> entry =
      toast_desktop_entry(app.executable_path(), app.context().config.identifier);
  if (!entry) return platform::error(entry.error());
  toast.desktop_entry = std::move(entry).value();
  if (notice.sound) shown.sound_file = sound_resource_path(app, *notice.sound);
  // Either the server's sound or the program's own, never both.
  toast.silent = shown.sound_file.has_value();
  platform::Application* handle = &app;
  // The hook captures the application by raw pointer and takes ownership of the target, so it is
  // valid only while the application lives.
  toast.toast_activation_hook = [handle, target = std::move(notice.target)] {
    on_toast_activated(*handle, target);
  };
  return shown;
}

// The sound file is copied out before the toast is moved into show_toast. The answer is JSON null
// on success, or the error from building or showing the toast.
platform::Task<platform::CommandAnswer> notify_new_mail(platform::Application& app,
                                                        NewMailNotice notice) {
  platform::Result<NewMailToast> prepared = new_mail_toast(app, std::move(notice));
  if (!prepared) co_return platform::error(prepared.error());
  const std::optional<std::filesystem::path> sound_file = prepared->sound_file;
  auto reply = platform::make_one_shot_reply<platform::Status>();
  // Held by the answer alone, so an answer the component drops closes the channel.
  app.notifications().show_toast(
      std::move(prepared->toast),
      [sender = std::make_shared<platform::OneShotSender<platform::Status>>(std::move(
           reply.first))](platform::Status shown) { (void)sender->send(std::move(shown)); });
  // An empty receive means the sender was destroyed without sending, which happens when the
  // component drops the callback without calling it.
  std::optional<platform::Status> shown = co_await reply.second.receive();
  if (!shown)
    co_return platform::error("Notification service error: the toast was dropped unanswered");
  if (!*shown) co_return platform::error(shown->error());
  // The sound plays only after the toast has been shown successfully, so a failed toast stays
  // silent.
  if (sound_file) app.notifications().play_sound_file(*sound_file);
  co_return platform::Json(nullptr);
}

// Opening the mail is always done on the main thread through post_to_main_thread. A post that
// fails is only logged.
void on_toast_activated(platform::Application& app, const std::optional<RawTarget>& target) {
  platform::Application* handle = &app;
  platform::Status posted =
      app.post_to_main_thread([handle, target] { open_notification_mail(*handle, target); });
  if (!posted) app.log_to_stderr("[quillpost] activate notification: " + posted.error());
}

// The main window is shown even when the toast carries no target. The event is dispatched only
// while the main window's current address has the hosted origin, so a loader or sign-in page never
// receives it. Read and eval failures are logged, never returned.
void open_notification_mail(platform::Application& app, const std::optional<RawTarget>& target) {
  if (!not_quitting(app)) return;
  show_main_window(app);
  if (!target) return;
  std::shared_ptr<platform::Window> window = app.window_by_label("main");
  if (!window) return;
  platform::Result<platform::Url> address = window->read_url();
  if (!address) {
    app.log_to_stderr("[quillpost] notification window URL: " + address.error());
    return;
  }
  if (!(platform::origin_of(*address) == platform::origin_of(app.managed_state<Origin>().url))) {
    return;
  }
  std::string script(kOpenMailScriptHead);
  script += open_mail_detail(*target);
  script += kOpenMailScriptTail;
  platform::Status evaluated = window->eval(script);
  if (!evaluated) app.log_to_stderr("[quillpost] open notification mail: " + evaluated.error());
}

// Example: account "a", path "INBOX" and uid 7 give {"accountId":"a","path":"INBOX","uid":7}.
// Without a uid the key is left out. Both strings are JSON-escaped, so quotes in a path cannot
// break the event script.
std::string open_mail_detail(const RawTarget& target) {
  std::string out = "{\"accountId\":";
  platform::append_json_string(out, target.account_id);
  out += ",\"path\":";
  platform::append_json_string(out, target.path);
  if (target.uid) {
    out += ",\"uid\":";
    out += std::to_string(*target.uid);
  }
  out += '}';
  return out;
}

}  // namespace quillpost
