#pragma once
// Windows with an embedded webview: how they are described, their operations and page hooks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

/// Whether a request comes from the user: the first navigation, new window or hand-over that
/// one real input event (a press of a button or of a key other than Escape and the modifiers)
/// causes in the few seconds it lasts, also after the page awaited something, asked for by the
/// document the input landed in or one above it. Later requests of the same event, requests of
/// other documents (a frame of another site below the one clicked) and every request a page
/// makes on its own carry No.
enum class UserGesture { No, Yes };

/// What is known of a navigation besides its address.
struct NavigationDetails {
  UserGesture gesture = UserGesture::No;
  /// The navigation sends a body (a form posted).
  bool sends_body = false;
};
/// The only answer the program gives: the webview never opens a window of its own.
enum class NewWindowAnswer { Deny };

/// What the page asked of the new window (window.open's features text).
struct WindowFeatures {
  std::string text;
};

enum class WindowTheme { Light, Dark };

/// A download a page of the window started, when the webview asks where to write it. The
/// hook may replace the destination; the webview writes there, never over an existing file.
struct DownloadRequested {
  /// The address the page asked for, before any redirect the server answered with.
  Url url;
  /// What the webview proposes: the suggested file name, which may hold anything at all.
  std::filesystem::path destination;
};

/// The end of a download: finished whole, or failed (a cancelled download fails).
struct DownloadFinished {
  Url url;
  /// Where the webview says the file is; none when it never had a destination.
  std::optional<std::filesystem::path> path;
  bool success = false;
  /// True once the webview created the file at `path` itself. When it did not (a file that
  /// appeared there first made it fail), what is at `path` is not the download's.
  bool created_destination = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

/// The file the webview writes a download to while it runs, renamed to the destination when
/// it succeeds: a path that must be free too before a destination is handed out.
std::filesystem::path download_partial_path(const std::filesystem::path& destination);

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

  /// Each top-level navigation of the page, asked before anything is requested. A link or form
  /// that the user follows in a frame is asked too, and stays in its frame only when allowed;
  /// one that a frame's script follows without the user is that frame's own navigation.
  std::function<NavigationAnswer(const Url&, const NavigationDetails&)> navigation_hook;
  /// Remote origins whose documents the main frame may load, besides the application's own local
  /// pages and `about:` addresses; a top-level load of any other address is stopped before its
  /// request is sent and put to the navigation hook instead. Empty: no limit.
  std::vector<UrlOrigin> document_origins;
  /// A top document of `document_origins` that the user has typed or clicked in since it loaded
  /// may ask before it is left (its before-unload question, put as Leave / Stay); otherwise, and
  /// in a hidden window, every document is left at once.
  bool asks_before_leaving = false;
  /// The page asks for a new window.
  std::function<NewWindowAnswer(const Url&, const WindowFeatures&, UserGesture)> new_window_hook;
  /// A load of the main frame started or finished.
  std::function<void(Window&, const Url&, LoadEvent)> page_load_hook;
  /// A main-frame load of an allowed address failed before any answer (no network, refused
  /// connection); not called for HTTP error pages or cancelled loads.
  std::function<void(Window&, const Url&)> load_failed_hook;
  /// The page's web process ended without being asked to (a crash, the memory limit), or
  /// end_page ended it.
  std::function<void(Window&)> page_ended_hook;
  /// The page's web process stopped answering: the webview found it unresponsive, or a script
  /// handed over by eval has not run within kPageAnswerTimeout while no page dialog waits for
  /// the user. Not called while a load the program asked for (navigate) is pending: that load is
  /// made in a new web process instead.
  std::function<void(Window&)> page_unresponsive_hook;
  /// A download of the window's pages. For a requested download the answer says whether it
  /// proceeds (a refused one is cancelled before anything is written and reports no finish);
  /// for a finished one it is ignored. Every window has one: a description without it is
  /// refused by build_window.
  std::function<bool(Window&, DownloadEvent&)> download_hook;
};

/// How long a script handed over by eval may wait to run before the page counts as not
/// answering; the webview's own test of its web process waits as long.
inline constexpr std::chrono::seconds kPageAnswerTimeout{3};

/// A window the layer holds. Every member may be called from any thread: off the event-loop
/// thread the call is queued to it and a call that returns a value waits for the answer.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  /// Closes the window for good, without asking the window-event hooks.
  virtual Status close() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_icon(const RgbaImage& icon) = 0;
  /// None follows the system's theme.
  virtual Status apply_theme(std::optional<WindowTheme> theme) = 0;
  /// The main frame's current address; before the window's first load starts, the address of
  /// the page it was built with.
  virtual Result<Url> read_url() = 0;
  /// Loads the address in the main frame. A page that does not answer (now, or before the load
  /// starts) has its web process ended first, so the load happens.
  virtual Status navigate(const Url& url) = 0;
  /// Evaluates a script in the main frame, one-way. Fails when the page's web process has
  /// ended or does not answer, since nothing would run it.
  virtual Status eval(const std::string& script) = 0;
  /// Ends the page's web process because it does not answer (saying so in one line on standard
  /// error); the page-ended hook follows, as for a crash.
  virtual Status end_page() = 0;
};

}  // namespace quillpost::platform
