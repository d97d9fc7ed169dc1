#include "appearance.h"

#include <memory>

#include "tray_menu.h"

namespace quillpost {

Appearance default_appearance() {
  return Appearance{"quillpost", "solid", "off"};
}

platform::OwnedImage owned_image(const platform::RgbaImage& image) {
  return platform::OwnedImage{image.width, image.height,
                              std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end())};
}

Appearance load_appearance(platform::Application&) {
  return default_appearance();
}

void apply_app_icon(platform::Application& app) {
  const std::optional<platform::RgbaImage>& icon = app.context().default_window_icon;
  if (!icon) return;
  if (std::shared_ptr<platform::Window> window = app.window_by_label("main")) {
    (void)window->set_icon(*icon);
  }
  if (std::shared_ptr<platform::TrayIcon> tray = find_tray_icon(app)) {
    (void)tray->set_image(owned_image(*icon));
  }
}

}  // namespace quillpost
