/*
 * Routes page commands by name to handlers that read their arguments, call the feature's function
 * and answer the command. Inline handlers answer on the event-loop thread before dispatch_command
 * returns. Task handlers are handed to run_async_command, which moves the command into a coroutine
 * that owns it and answers it when its work ends. Argument reads stop at the first failure: the
 * command is answered with that read's error and the feature's function is not called.
 */
#include "dispatch.h"

#include <string>
#include <string_view>
#include <utility>

#include "appearance.h"
#include "downloads.h"
#include "login.h"
#include "mail_links.h"
#include "notifications.h"
#include "quit.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

using platform::Application;
using platform::PageCommand;
using platform::Presence;
using platform::Task;

// Reads each argument in order; the first failing read is answered and stops the command.
template <class... Reads>
bool read_all(const PageCommand& command, const Reads&... reads) {
  bool ok = true;
  // ok turns false at the first failure and stays false, so later reads are never called and the
  // command gets exactly one error answer.
  const auto read_one = [&](const auto& read) {
    if (!ok) return;
    auto result = read();
    if (!result) {
      platform::answer_command(command, platform::error(result.error()));
      ok = false;
    }
  };
  (read_one(reads), ...);
  return ok;
}

// Returns a deferred read rather than its result. The lambda holds command by reference, so it
// must run while command lives, as it does inside read_all.
auto text(const PageCommand& command, std::string_view key) {
  return [&command, key] { return platform::read_text_arg(command, key); };
}
auto optional_text(const PageCommand& command, std::string_view key) {
  return [&command, key] { return platform::read_optional_text_arg(command, key); };
}

// Inline commands.

void run_set_app_icon(Application& app, const PageCommand& command) {
  // icon is read before style, so a command that lacks both is answered with the icon error.
  platform::Result<std::string> icon = platform::read_text_arg(command, "icon");
  if (!icon) {
    platform::answer_command(command, platform::error(icon.error()));
    return;
  }
  platform::Result<std::string> style = platform::read_text_arg(command, "style");
  if (!style) {
    platform::answer_command(command, platform::error(style.error()));
    return;
  }
  platform::answer_command(command, set_app_icon(app, *icon, *style));
}

void run_ready_to_quit(Application& app, const PageCommand& command) {
  // The quit is finished before the null answer is sent.
  finish_quit(app);
  platform::answer_command(command, platform::Json(nullptr));
}

void run_set_unread_count(Application& app, const PageCommand& command) {
  platform::Result<std::uint32_t> count = platform::read_u32_arg(command, "count");
  if (!count) {
    platform::answer_command(command, platform::error(count.error()));
    return;
  }
  set_unread_count(app, *count);
  platform::answer_command(command, platform::Json(nullptr));
}

void run_set_download_mode(Application& app, const PageCommand& command) {
  platform::Result<std::string> mode = platform::read_text_arg(command, "mode");
  if (!mode) {
    platform::answer_command(command, platform::error(mode.error()));
    return;
  }
  // set_download_mode builds the whole answer, including its error for an unknown mode.
  platform::answer_command(command, set_download_mode(app.managed_state<Choices>(), *mode));
}

void run_take_mail_requests(Application& app, const PageCommand& command) {
  Waiting& waiting = app.managed_state<Waiting>();
  // The text from take_mail_requests is wrapped as JsonText rather than converted into a Json
  // value.
  platform::answer_command(command, platform::JsonText{take_mail_requests(waiting)});
}

// This is the only handler that needs no Application.
void run_set_window_transparency(const PageCommand& command) {
  platform::Result<std::string> level = platform::read_text_arg(command, "level");
  if (!level) {
    platform::answer_command(command, platform::error(level.error()));
    return;
  }
  platform::answer_command(command, set_window_transparency(*level));
}

// Task commands. Each is a free coroutine that owns its command, so nothing it uses ends
// before it does.

Task<void> run_read_mail_file(Application& app, PageCommand command) {
  Waiting& waiting = app.managed_state<Waiting>();
  platform::Result<std::string> id = platform::read_text_arg(command, "id");
  if (!id) {
    platform::answer_command(command, platform::error(id.error()));
    co_return;
  }
  // The coroutine owns command, so the command is still valid when it is answered after the await.
  platform::CommandAnswer answer = co_await read_mail_file(app.runtime(), waiting, *id);
  platform::answer_command(command, std::move(answer));
}

Task<void> run_notify_new_mail(Application& app, PageCommand command) {
  NewMailNotice notice;
  std::optional<std::string> code;
  // into wraps a read so that a successful value is moved into slot. It returns the result
  // unchanged, so read_all still sees a failure. slot is captured by reference, so notice and code
  // must live in this frame until the reads run.
  const auto into = [](auto& slot, auto read) {
    return [&slot, read] {
      auto result = read();
      if (result) slot = std::move(result).value();
      return result;
    };
  };
  // The reads fill notice's fields in order. On a failure the command has already been answered,
  // and the partly filled notice is dropped.
  if (!read_all(command, into(notice.title, text(command, "title")),
                into(notice.body, text(command, "body")),
                into(notice.target, [&] { return read_target_arg(command, "target"); }),
                into(notice.sound, [&] { return read_sound_arg(command, "sound"); }),
                into(code, optional_text(command, "code")))) {
    co_return;
  }
  // The kept code has no use yet; it ends with the command.
  (void)kept_code(code);
  platform::CommandAnswer answer = co_await notify_new_mail(app, std::move(notice));
  platform::answer_command(command, std::move(answer));
}

Task<void> run_notification_sounds(Application& app, PageCommand command) {
  // The answer is sent at once. co_return makes the function a coroutine, giving it the signature
  // start_task expects.
  platform::answer_command(command, platform::Json(notification_sounds(app)));
  co_return;
}

Task<void> run_default_mail_app(Application& app, PageCommand command) {
  platform::Json answer = co_await default_mail_app(app);
  platform::answer_command(command, std::move(answer));
}

Task<void> run_make_default_mail_app(Application& app, PageCommand command) {
  platform::answer_command(command, make_default_mail_app(app));
  co_return;
}

Task<void> run_choose_save_path(Application& app, PageCommand command) {
  platform::Result<std::string> url = platform::read_text_arg(command, "url");
  if (!url) {
    platform::answer_command(command, platform::error(url.error()));
    co_return;
  }
  platform::Result<std::string> filename = platform::read_text_arg(command, "filename");
  if (!filename) {
    platform::answer_command(command, platform::error(filename.error()));
    co_return;
  }
  // The answer is the bool alone: false for any refusal or cancelled picker, with no error text.
  bool chosen = co_await choose_save_path(app, std::move(*url), std::move(*filename));
  platform::answer_command(command, platform::Json(chosen));
}

Task<void> run_set_window_theme(Application& app, PageCommand command) {
  platform::Result<std::string> theme = platform::read_text_arg(command, "theme");
  if (!theme) {
    platform::answer_command(command, platform::error(theme.error()));
    co_return;
  }
  platform::answer_command(command, set_window_theme(app, *theme));
}

Task<void> run_set_launch_at_login(Application& app, PageCommand command) {
  platform::Result<bool> enabled = platform::read_bool_arg(command, "enabled");
  if (!enabled) {
    platform::answer_command(command, platform::error(enabled.error()));
    co_return;
  }
  platform::answer_command(command, set_launch_at_login(app, *enabled));
}

Task<void> run_desktop_preferences(Application& app, PageCommand command) {
  platform::answer_command(command, platform::JsonText{desktop_preferences(app)});
  co_return;
}

Task<void> run_begin_download_batch(Application& app, PageCommand command) {
  // Presence::Required makes a missing files argument a read error, so the unwrap `**files` below
  // only runs on a present value.
  platform::Result<std::optional<platform::Json>> files =
      platform::read_json_arg(command, "files", Presence::Required);
  if (!files) {
    platform::answer_command(command, platform::error(files.error()));
    co_return;
  }
  platform::Result<std::vector<BatchFile>> read = read_batch_files(**files);
  if (!read) {
    // A shape error from read_batch_files is reworded as an invalid-arguments text that names the
    // command and the files argument.
    platform::answer_command(
        command, platform::error(platform::invalid_args_text(command.name, "files", read.error())));
    co_return;
  }
  bool recorded = co_await begin_download_batch(app, std::move(*read));
  platform::answer_command(command, platform::Json(recorded));
}

void start_task(Application& app, PageCommand& command,
                Task<void> (*body)(Application&, PageCommand)) {
  // The command is moved out of the caller's reference, which leaves it moved-from. The lambda
  // keeps only a reference to app and the plain function pointer body.
  platform::run_async_command(app, std::move(command), [&app, body](PageCommand owned) {
    return body(app, std::move(owned));
  });
}

}  // namespace

bool dispatch_command(Application& app, PageCommand& command) {
  // Matched by length first, then by the exact bytes.
  const std::string_view name = command.name;
  // Each name is compared only with the names of its length; "set_app_icon", for example, has 12
  // characters. Length 16 holds four names, which are tried in order.
  switch (name.size()) {
    case 12:
      // The comma operator runs the handler and then yields true.
      if (name == "set_app_icon") return run_set_app_icon(app, command), true;
      break;
    case 13:
      if (name == "ready_to_quit") return run_ready_to_quit(app, command), true;
      break;
    case 14:
      if (name == "read_mail_file") return start_task(app, command, run_read_mail_file), true;
      break;
    case 15:
      if (name == "notify_new_mail") return start_task(app, command, run_notify_new_mail), true;
      break;
    case 16:
      if (name == "set_unread_count") return run_set_unread_count(app, command), true;
      if (name == "choose_save_path") return start_task(app, command, run_choose_save_path), true;
      if (name == "set_window_theme") return start_task(app, command, run_set_window_theme), true;
      if (name == "default_mail_app") return start_task(app, command, run_default_mail_app), true;
      break;
    case 17:
      if (name == "set_download_mode") return run_set_download_mode(app, command), true;
      break;
    case 18:
      if (name == "take_mail_requests") return run_take_mail_requests(app, command), true;
      break;
    case 19:
      if (name == "notification_sounds") {
        return start_task(app, command, run_notification_sounds), true;
      }
      if (name == "desktop_preferences") {
        return start_task(app, command, run_desktop_preferences), true;
      }
      if (name == "set_launch_at_login") {
        return start_task(app, command, run_set_launch_at_login), true;
      }
      break;
    case 20:
      if (name == "begin_download_batch") {
        return start_task(app, command, run_begin_download_batch), true;
      }
      break;
    case 21:
      if (name == "make_default_mail_app") {
        return start_task(app, command, run_make_default_mail_app), true;
      }
      break;
    case 23:
      if (name == "set_window_transparency") return run_set_window_transparency(command), true;
      break;
    default:
      break;
  }
  // An unknown name, including one of a known length with different bytes, returns false and is
  // left unanswered.
  return false;
}

}  // namespace quillpost
