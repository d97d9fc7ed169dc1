/*
 * Looks up the program behind a URI scheme's default handler and starts the desktop's settings for
 * default applications. The lookup parses the handler's Exec line with shell rules and lets
 * launched_program pick the program, falling back to GIO's executable field. The settings program
 * is chosen from XDG_CURRENT_DESKTOP and what PATH holds, then spawned without waiting.
 */
#include "desktop_handlers.h"

#include <gio/gio.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "default_apps_settings.h"
#include "exec_line.h"
#include "gobject_ptr.h"

namespace quillpost::platform::linux_desktop {

Result<std::optional<std::string>> default_handler_executable(std::string_view scheme) {
  const std::string name(scheme);
  auto info = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(name.c_str()));
  // A scheme with no handler is not a failure: the answer is an empty optional.
  if (!info) return std::optional<std::string>();
  // GIO's executable is the Exec line's first word as written, quotes kept and a quoted path
  // cut at its first space; the line's words, unquoted, name the program.
  if (const char* line = g_app_info_get_commandline(info.get())) {
    gchar** argv = nullptr;
    // A line that fails to parse, or whose words name no program, falls through to GIO's
    // executable.
    if (g_shell_parse_argv(line, nullptr, &argv, nullptr)) {
      std::vector<std::string> words(argv, argv + g_strv_length(argv));
      g_strfreev(argv);
      if (std::optional<std::string> program = launched_program(words)) {
        return std::optional<std::string>(std::move(*program));
      }
    }
  }
  const char* executable = g_app_info_get_executable(info.get());
  if (!executable || *executable == '\0') {
    return error("the handler of " + name + " names no program");
  }
  return std::optional<std::string>(executable);
}

Status start_default_apps_settings() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::optional<SettingsProgram> program =
      choose_default_apps_settings(desktops ? desktops : "", [](const std::string& name) {
        gchar* found = g_find_program_in_path(name.c_str());
        g_free(found);
        return found != nullptr;
      });
  if (!program) {
    return error("no settings program for default applications is installed (looked for " +
                 default_apps_settings_names() + ")");
  }
  std::vector<char*> argv;
  // The pointers point into program->argv, which outlives the spawn; the closing null is the end
  // marker g_spawn_async reads.
  for (std::string& argument : program->argv) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* failure = nullptr;
  // Not waited for: GLib reaps the child when it ends.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &failure)) {
    std::string text = failure->message;
    g_error_free(failure);
    return error("starting " + program->argv.front() + ": " + text);
  }
  return {};
}

}  // namespace quillpost::platform::linux_desktop
