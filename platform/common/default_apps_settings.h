#pragma once
// Which settings program of the desktop lets the user pick the default applications.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::platform {

/// A settings program: its command line, the program first.
struct SettingsProgram {
  std::vector<std::string> argv;
};

/// The settings program to start: the current desktop's own (XDG_CURRENT_DESKTOP, a list
/// separated by ":", matched without regard to case) when it is installed, else the first
/// installed of GNOME Settings, KDE's component chooser and Xfce's MIME settings. `installed`
/// answers whether a program name is found on PATH. None when no candidate is installed.
std::optional<SettingsProgram> choose_default_apps_settings(
    std::string_view current_desktops, const std::function<bool(const std::string&)>& installed);

/// The program names choose_default_apps_settings looks for, for an error text.
std::string default_apps_settings_names();

}  // namespace quillpost::platform
