#include "login.h"

#include <mutex>

#include "appearance.h"
#include "quillpost/platform/json.h"
#include "quillpost/platform/login_launch.h"

namespace quillpost {

namespace {

platform::LoginLaunch& launcher(platform::Application& app) {
  return *app.managed_state<platform::LoginLaunchComponent>().launcher;
}

// The registration is changed and read back, or read, by one command at a time, so that a
// change answers its own read-back and no read meets an entry half replaced or removed.
std::mutex& registration_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string desktop_preferences(platform::Application& app) {
  Appearance appearance;
  {
    auto stored = app.managed_state<Stored>().lock();
    appearance = *stored;
  }
  platform::Result<bool> enabled = [&app] {
    std::lock_guard lock(registration_lock());
    return launcher(app).login_launch_enabled();
  }();
  std::string out = "{\"launchAtLogin\":";
  out += enabled && *enabled ? "true" : "false";
  out += ",\"icon\":";
  platform::append_json_string(out, appearance.icon);
  out += ",\"iconStyle\":";
  platform::append_json_string(out, appearance.icon_style);
  out += ",\"transparency\":";
  platform::append_json_string(out, appearance.transparency);
  out += ",\"transparencySupported\":false}";
  return out;
}

platform::CommandAnswer set_launch_at_login(platform::Application& app, bool enabled) {
  platform::LoginLaunch& component = launcher(app);
  std::lock_guard lock(registration_lock());
  platform::Status changed =
      enabled ? component.enable_login_launch() : component.disable_login_launch();
  if (!changed) return platform::error(changed.error());
  platform::Result<bool> state = component.login_launch_enabled();
  if (!state) return platform::error(state.error());
  return platform::Json(*state);
}

}  // namespace quillpost
