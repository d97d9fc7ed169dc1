#pragma once
// The program's appearance: the chosen icon and style kept in "appearance.json", showing that
// icon on the main window and the tray, the window theme, and the refused transparency.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "locked.h"
#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"

namespace quillpost {

/// The appearance choices; JSON keys "icon", "iconStyle", "transparency".
struct Appearance {
  std::string icon;
  std::string icon_style;
  std::string transparency;

  bool operator==(const Appearance&) const = default;
};

/// The current appearance behind the appearance lock, registered by setup.
struct Stored : Locked<Appearance> {};

/// The icon names, the default first.
inline constexpr std::array<std::string_view, 5> kAppIcons = {"quillpost", "midnight", "slate",
                                                              "paper", "moss"};
/// The icon style names, the default first.
inline constexpr std::array<std::string_view, 3> kIconStyles = {"solid", "frosted", "clear"};
/// The transparency level names, the default first.
inline constexpr std::array<std::string_view, 3> kTransparencyLevels = {"off", "subtle", "frosted"};

/// The longest "appearance.json" that is read; a larger file is no record and gives the
/// defaults.
inline constexpr std::size_t kAppearanceFileLimit = 1024 * 1024;

/// "quillpost", "solid", "off".
Appearance default_appearance();

/// An icon or style that is not exactly a table entry becomes the default; the transparency
/// always becomes "off".
Appearance normalize_appearance(Appearance appearance);

/// The record in the bytes of "appearance.json", not normalised, or none when the bytes are
/// rejected: one JSON object (known keys with string values, each at most once, other keys
/// skipped) or an array of at most three strings, surrounded only by JSON white space.
/// Missing keys and elements take the defaults.
std::optional<Appearance> parse_appearance(std::string_view bytes);

/// The five-line layout of "appearance.json": two-space indent, no newline after the brace.
std::string appearance_json(const Appearance& appearance);

/// "appearance.json" in the configuration folder, or none when there is no such folder.
std::optional<std::filesystem::path> appearance_file_path(platform::Application& app);

/// The stored appearance, normalised; every problem gives the defaults. Removes the temporary
/// files that saves killed mid-way left beside the file. Event-loop thread, at the start.
Appearance load_appearance(platform::Application& app);

/// Creates the file's folder when missing and writes the record whole, through a temporary
/// file, so a failure leaves the previous file as it was.
platform::Status save_appearance(const std::filesystem::path& path, const Appearance& appearance);

/// Shows the stored icon on window "main", tray icon "main" and the toasts shown from now on:
/// the context's default window icon for quillpost/solid, otherwise the embedded image of that
/// icon and style. Failures leave an icon as it was. Event-loop thread.
void apply_app_icon(platform::Application& app);

/// A copy of the image's pixels, for the tray, which keeps its image.
platform::OwnedImage owned_image(const platform::RgbaImage& image);

/// The page command: checks the names, saves the new record, then shows it. Answers null, or
/// "Unknown app icon: {icon} {style}", "No config folder to save the app's appearance in" or
/// the system's error text of the save; after an error nothing has changed. Event-loop thread.
platform::CommandAnswer set_app_icon(platform::Application& app, std::string_view icon,
                                     std::string_view style);

/// The page command: always an error, "Window transparency is not available on this system"
/// for a known level, else "Unknown transparency: {level}".
platform::CommandAnswer set_window_transparency(std::string_view level);

/// The page command: "light", "dark" or "system" (follow the desktop) on window "main";
/// answers null, "Unknown theme: {theme}" or the window's error text. Any thread.
platform::CommandAnswer set_window_theme(platform::Application& app, std::string_view theme);

}  // namespace quillpost
