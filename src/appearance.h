#pragma once
// The program's appearance: the chosen icon and style, and showing that icon on the main window
// and the tray.

#include <string>

#include "locked.h"
#include "quillpost/platform/application.h"

namespace quillpost {

/// The appearance choices; JSON keys "icon", "iconStyle", "transparency".
struct Appearance {
  std::string icon;
  std::string icon_style;
  std::string transparency;
};

/// The current appearance behind the appearance lock, registered by setup.
struct Stored : Locked<Appearance> {};

/// "quillpost", "solid", "off".
Appearance default_appearance();

/// A copy of the image's pixels, for the tray, which keeps its image.
platform::OwnedImage owned_image(const platform::RgbaImage& image);

/// The stored appearance; never fails.
/// Not built yet: reading "appearance.json" lands with the appearance settings; until then
/// every start uses the defaults.
Appearance load_appearance(platform::Application& app);

/// Shows the stored icon on window "main" and tray icon "main"; failures leave an icon as it
/// was. Event-loop thread.
/// The icon images of the other icons and styles land with the appearance settings; until then
/// every choice shows the context's default window icon.
void apply_app_icon(platform::Application& app);

}  // namespace quillpost
