#include "dispatch.h"

#include <string>
#include <string_view>
#include <utility>

#include "downloads.h"
#include "mail_links.h"
#include "quit.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

using platform::Application;
using platform::PageCommand;
using platform::Presence;
using platform::Task;

// The answer of a command whose feature is not part of this build yet; its arguments have been
// read as the command table gives them, so callers already see the argument faults they will.
void answer_not_built_yet(const PageCommand& command) {
  platform::answer_command(command, platform::error(command.name + " is not built yet"));
}

// Reads each argument in order; the first failing read is answered and stops the command.
template <class... Reads>
bool read_all(const PageCommand& command, const Reads&... reads) {
  bool ok = true;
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

auto text(const PageCommand& command, std::string_view key) {
  return [&command, key] { return platform::read_text_arg(command, key); };
}
auto optional_text(const PageCommand& command, std::string_view key) {
  return [&command, key] { return platform::read_optional_text_arg(command, key); };
}
auto record(const PageCommand& command, std::string_view key, Presence presence) {
  return [&command, key, presence] { return platform::read_json_arg(command, key, presence); };
}

// Inline commands.

void run_set_app_icon(const PageCommand& command) {
  if (read_all(command, text(command, "icon"), text(command, "style"))) {
    answer_not_built_yet(command);
  }
}

void run_ready_to_quit(Application& app, const PageCommand& command) {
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
  platform::answer_command(command, set_download_mode(app.managed_state<Choices>(), *mode));
}

void run_take_mail_requests(Application& app, const PageCommand& command) {
  Waiting& waiting = app.managed_state<Waiting>();
  platform::answer_command(command, platform::Json::parse(take_mail_requests(waiting)));
}

void run_set_window_transparency(const PageCommand& command) {
  if (read_all(command, text(command, "level"))) answer_not_built_yet(command);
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
  platform::CommandAnswer answer = co_await read_mail_file(app.runtime(), waiting, *id);
  platform::answer_command(command, std::move(answer));
}

Task<void> run_notify_new_mail(PageCommand command) {
  if (read_all(command, text(command, "title"), text(command, "body"),
               record(command, "target", Presence::Optional), optional_text(command, "sound"),
               optional_text(command, "code"))) {
    answer_not_built_yet(command);
  }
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
  bool chosen = co_await choose_save_path(app, std::move(*url), std::move(*filename));
  platform::answer_command(command, platform::Json(chosen));
}

Task<void> run_set_window_theme(PageCommand command) {
  if (read_all(command, text(command, "theme"))) answer_not_built_yet(command);
  co_return;
}

Task<void> run_set_launch_at_login(PageCommand command) {
  platform::Result<bool> enabled = platform::read_bool_arg(command, "enabled");
  if (!enabled) {
    platform::answer_command(command, platform::error(enabled.error()));
    co_return;
  }
  answer_not_built_yet(command);
}

Task<void> run_begin_download_batch(Application& app, PageCommand command) {
  platform::Result<std::optional<platform::Json>> files =
      platform::read_json_arg(command, "files", Presence::Required);
  if (!files) {
    platform::answer_command(command, platform::error(files.error()));
    co_return;
  }
  platform::Result<std::vector<BatchFile>> read = read_batch_files(**files);
  if (!read) {
    platform::answer_command(
        command, platform::error(platform::invalid_args_text(command.name, "files", read.error())));
    co_return;
  }
  bool recorded = co_await begin_download_batch(app, std::move(*read));
  platform::answer_command(command, platform::Json(recorded));
}

// The commands without page arguments that are not built yet.
Task<void> run_without_arguments(PageCommand command) {
  answer_not_built_yet(command);
  co_return;
}

void start_task(Application& app, PageCommand& command, Task<void> (*body)(PageCommand)) {
  platform::run_async_command(app, std::move(command), body);
}

void start_task(Application& app, PageCommand& command,
                Task<void> (*body)(Application&, PageCommand)) {
  platform::run_async_command(app, std::move(command), [&app, body](PageCommand owned) {
    return body(app, std::move(owned));
  });
}

}  // namespace

bool dispatch_command(Application& app, PageCommand& command) {
  // Matched by length first, then by the exact bytes.
  const std::string_view name = command.name;
  switch (name.size()) {
    case 12:
      if (name == "set_app_icon") return run_set_app_icon(command), true;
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
      if (name == "default_mail_app") return start_task(app, command, run_without_arguments), true;
      break;
    case 17:
      if (name == "set_download_mode") return run_set_download_mode(app, command), true;
      break;
    case 18:
      if (name == "take_mail_requests") return run_take_mail_requests(app, command), true;
      break;
    case 19:
      if (name == "notification_sounds") {
        return start_task(app, command, run_without_arguments), true;
      }
      if (name == "desktop_preferences") {
        return start_task(app, command, run_without_arguments), true;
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
        return start_task(app, command, run_without_arguments), true;
      }
      break;
    case 23:
      if (name == "set_window_transparency") return run_set_window_transparency(command), true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace quillpost
