#pragma once
// Windows with an embedded webview: how they are described, their operations and page hooks.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "quillpost/platform/context.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/url.h"

namespace quillpost::platform {

class Window;

/// A page of the application's own local origin, by path ("index.html").
struct LocalPage {
  std::string path;
};
using WindowPage = std::variant<LocalPage, Url>;

enum class LoadEvent { Started, Finished };
enum class NavigationAnswer { Allow, Block };
/// The only answer the program gives: the webview never opens a window of its own.
enum class NewWindowAnswer { Deny };

/// What the page asked of the new window (window.open's features text).
struct WindowFeatures {
  std::string text;
};

enum class WindowTheme { Light, Dark };

/// An event of one window, given to the window-event hooks.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };

  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  /// For CloseRequested: keep the window open.
  void refuse_close() { close_refused_ = true; }
  bool close_refused() const { return close_refused_; }

 private:
  Kind kind_;
  bool close_refused_ = false;
};

/// A colour of the webview's own background, drawn where the page has not painted yet.
struct BackgroundColour {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
};

/// The webview's background in the desktop's light and dark preference.
struct WindowBackground {
  BackgroundColour light;
  BackgroundColour dark;
};

struct WindowSize {
  double width = 0;
  double height = 0;
};

/// Everything a window is built from. Hooks run on the event-loop thread.
struct WindowSpec {
  std::string label;
  WindowPage page;
  std::string title;
  WindowSize inner_size{800, 600};
  std::optional<WindowSize> min_inner_size;
  bool visible = true;
  /// Runs in the main frame of every document, before the document's own scripts.
  std::optional<std::string> main_frame_init_script;
  /// The webview's background from the first frame, following the dark preference.
  std::optional<WindowBackground> background;

  /// Each top-level navigation of the page.
  std::function<NavigationAnswer(const Url&)> navigation_hook;
  /// The page asks for a new window.
  std::function<NewWindowAnswer(const Url&, const WindowFeatures&)> new_window_hook;
  /// A load of the main frame started or finished.
  std::function<void(Window&, const Url&, LoadEvent)> page_load_hook;
};

/// A window the layer holds. Every member may be called from any thread: off the event-loop
/// thread the call is queued to it and a call that returns a value waits for the answer.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_icon(const RgbaImage& icon) = 0;
  /// None follows the system's theme.
  virtual Status apply_theme(std::optional<WindowTheme> theme) = 0;
  /// The main frame's current address.
  virtual Result<Url> read_url() = 0;
  virtual Status navigate(const Url& url) = 0;
  /// Evaluates a script in the main frame, one-way.
  virtual Status eval(const std::string& script) = 0;
};

}  // namespace quillpost::platform
