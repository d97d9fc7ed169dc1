/*
 * Picks the settings program for default applications. It first tries the candidates of each
 * desktop named in the colon-separated list, in the list's order, then any installed candidate in
 * table order. One table serves both the choice and the names given in an error text.
 */
#include "default_apps_settings.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quillpost::platform {

namespace {

struct Candidate {
  std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it, upper case
  std::vector<std::string> argv;
};

// KDE has two entries, so kcmshell6 is tried before kcmshell5 on either pass.
const std::array<Candidate, 4>& candidates() {
  static const std::array<Candidate, 4> table = {{
      {"GNOME", {"gnome-control-center", "default-apps"}},
      {"KDE", {"kcmshell6", "kcm_componentchooser"}},
      {"KDE", {"kcmshell5", "componentchooser"}},
      {"XFCE", {"xfce4-mime-settings"}},
  }};
  return table;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Empty names are skipped: "ubuntu::GNOME:" gives UBUNTU and GNOME.
std::vector<std::string> split_desktops(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    std::size_t end = text.find(':');
    std::string_view name = text.substr(0, end);
    if (!name.empty()) names.push_back(upper(name));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace

std::optional<SettingsProgram> choose_default_apps_settings(
    std::string_view current_desktops, const std::function<bool(const std::string&)>& installed) {
  for (const std::string& desktop : split_desktops(current_desktops)) {
    for (const Candidate& candidate : candidates()) {
      // installed is asked only about the program, the first element of argv.
      if (candidate.desktop == desktop && installed(candidate.argv.front())) {
        return SettingsProgram{candidate.argv};
      }
    }
  }
  // This pass ignores the desktop, so an unlisted desktop such as UNITY still gets GNOME's program
  // when it is installed.
  for (const Candidate& candidate : candidates()) {
    if (installed(candidate.argv.front())) return SettingsProgram{candidate.argv};
  }
  return std::nullopt;
}

// Gives gnome-control-center, kcmshell6, kcmshell5, xfce4-mime-settings, in table order.
std::string default_apps_settings_names() {
  std::string names;
  for (const Candidate& candidate : candidates()) {
    if (!names.empty()) names += ", ";
    names += candidate.argv.front();
  }
  return names;
}

}  // namespace quillpost::platform
