#pragma once
// The launch-at-login component: starting the program when the user logs in.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/result.h"

namespace quillpost::platform {

/// Registers, removes and queries the program's start at login for the current user.
/// Any thread; each call reads or writes the registration anew.
class LoginLaunch {
 public:
  virtual ~LoginLaunch() = default;
  virtual Result<bool> login_launch_enabled() = 0;
  virtual Status enable_login_launch() = 0;
  virtual Status disable_login_launch() = 0;
};

/// The component as managed state, registered when the application is built with it.
struct LoginLaunchComponent {
  std::shared_ptr<LoginLaunch> launcher;
};

/// An XDG autostart entry at `entry_path`, named `name`, that runs `executable` with
/// `arguments`. Enabled means the entry exists and is not switched off (Hidden=true,
/// X-GNOME-Autostart-enabled=false). Enabling writes the entry whole through a temporary file;
/// disabling removes only it. Without a path (no configuration folder) enabling fails with "No
/// config folder to put the autostart entry in", and the program is not registered.
std::shared_ptr<LoginLaunch> make_autostart_login_launch(
    std::optional<std::filesystem::path> entry_path, std::string name,
    std::filesystem::path executable, std::vector<std::string> arguments);

/// The Exec value of a desktop entry that runs `argv`: every argument quoted by the desktop
/// entry rules, with the string escapes of a key file applied.
std::string desktop_entry_exec(const std::vector<std::string>& argv);

/// Where the entry of the application `identifier` lives: {identifier}.desktop in the
/// configuration folder "autostart" (find_config_folder); none without one.
std::optional<std::filesystem::path> autostart_entry_path(std::string_view identifier);

}  // namespace quillpost::platform
