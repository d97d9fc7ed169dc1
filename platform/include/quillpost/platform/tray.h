#pragma once
// The system tray icon and its menu.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/platform/context.h"
#include "quillpost/platform/result.h"

namespace quillpost::platform {

class Application;
class TrayIcon;

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuEntry> entries;
};

Result<MenuEntry> make_menu_item(std::string id, std::string text);
Result<MenuEntry> make_menu_separator();
Result<Menu> make_menu(std::vector<MenuEntry> entries);

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  std::string tray_id;
};

/// An owned RGBA image, for images the tray keeps.
struct OwnedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

enum class MenuOnLeftClick { Off, On };
enum class Visibility { Hidden, Shown };

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<OwnedImage> image;
  Menu menu;
  MenuOnLeftClick menu_on_left_click = MenuOnLeftClick::Off;
  /// The id of the picked menu entry. Event-loop thread.
  std::function<void(Application&, const std::string&)> menu_event_hook;
  /// Every click and pointer event on the icon. Event-loop thread.
  std::function<void(TrayIcon&, const TrayEvent&)> tray_event_hook;
};

/// A tray icon the layer holds. Members may be called from any thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  /// Whether a tray host on the desktop shows the icon now; false while none is there.
  virtual bool shown_by_host() const = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_visibility(Visibility visibility) = 0;
  virtual Status set_image(const std::optional<OwnedImage>& image) = 0;
};

}  // namespace quillpost::platform
