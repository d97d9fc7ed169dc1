#pragma once
// Which addresses the webviews may show, what goes to the system instead, and popup windows.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/platform/application.h"
#include "quillpost/platform/url.h"
#include "quillpost/platform/window.h"

namespace quillpost {

enum class UrlClass {
  InApp,     // stays in the program's window
  External,  // an http, https or mailto address handed to the system
  Blocked,   // anything else; refused without any action
};

/// Limits the hand-overs of other sites' pages that no user gesture asked for (a page's script
/// sending the window away): a few at once, then one per interval, so that a page doing it in a
/// loop cannot flood the browser. Event-loop thread.
class HandOverLimiter {
 public:
  static constexpr int kBurst = 3;
  static constexpr std::chrono::seconds kInterval{30};

  /// True when a hand-over at `now` may go ahead; it is then counted.
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  int left_ = kBurst;
  std::optional<std::chrono::steady_clock::time_point> refilled_at_;
};

/// How long the main window waits before going back to the loader page after its page's
/// process ended or its load failed: at once, unless it came back less than kQuickRepeat ago,
/// when the wait starts at kFirstWait and doubles up to kLongestWait, so that a page that
/// fails again at once does not loop without pause. Event-loop thread.
class LoaderBackoff {
 public:
  static constexpr std::chrono::seconds kQuickRepeat{10};
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{30};

  /// The wait for a return asked for at `now`; it is remembered for the next one.
  std::chrono::milliseconds wait_before_return(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> recovered_at_;
  std::chrono::milliseconds last_wait_{0};
};

/// Classifies an address against the hosted and accounts origins and the local page host.
UrlClass classify_url(const platform::Url& url, const platform::Url& hosted,
                      const platform::Url& accounts);

/// The address pattern of an origin's grant: "{origin of url}/*".
std::string origin_pattern(const platform::Url& url);

/// True when the address matches origin_pattern as the grant matches it (scheme, host and
/// port of the hosted origin, so not a blob: or data: document) and its path is not under
/// "/api/".
bool shows_hosted_app(const platform::Url& url, const platform::Url& hosted);

/// True for an address of the application's own pages: the local scheme on the local page
/// host. A web server on the local host (http://localhost) is another site.
bool is_local_page_address(const platform::Url& url);

/// Sets the navigation and new-window hooks of the window description, each holding the app,
/// copies of both origins and one hand-over limiter; the origins its main frame may load
/// (the hosted one, and the accounts one over http or https); for a popup, that its window
/// closes when its page's process ends; and the download hook. Hooks set earlier are replaced.
void attach_webview_policies(platform::WindowSpec& spec, platform::Application& app,
                             const platform::Url& hosted, const platform::Url& accounts);

/// Sets the main window's recovery hooks: a failed load of the hosted or accounts origin and
/// an ended page both bring the loader page back.
void attach_main_window_recovery(platform::WindowSpec& spec, platform::Application& app,
                                 const platform::Url& hosted, const platform::Url& accounts);

/// Allows in-app addresses; every other one is blocked, and handed to open_outside_link when
/// it is a page of another site (a gesture, or the limiter allows it) or a mail link that the
/// user followed. A form that sends a body to another site is dropped. Event-loop thread.
platform::NavigationAnswer handle_navigation(platform::Application& app, const platform::Url& url,
                                             const platform::NavigationDetails& details,
                                             const platform::Url& hosted,
                                             const platform::Url& accounts,
                                             HandOverLimiter& limiter);

/// Always denies the webview's own window. With a user gesture an in-app address opens a popup
/// window of ours and any other goes to open_outside_link; without one nothing happens.
/// Event-loop thread.
platform::NewWindowAnswer handle_new_window(platform::Application& app, const platform::Url& url,
                                            platform::UserGesture gesture,
                                            const platform::Url& hosted,
                                            const platform::Url& accounts);

/// The main window's failed load: an address of the hosted or accounts origin that could not be
/// reached brings the loader page back, after the backoff's wait, whose offline state retries.
/// Event-loop thread.
void handle_main_load_failed(platform::Application& app, platform::Window& window,
                             const platform::Url& url, const platform::Url& hosted,
                             const platform::Url& accounts, LoaderBackoff& backoff);

/// The main window's page process ended: during a quit the page can no longer answer, so the
/// quit ends now; otherwise the window goes back to the loader page, after the backoff's wait.
/// Event-loop thread.
void handle_main_page_ended(platform::Application& app, platform::Window& window,
                            LoaderBackoff& backoff);

/// The main window's page stopped answering: during a quit the answer cannot come, so the page is
/// ended, and its end ends the quit; otherwise nothing (the tray's Reload ends it). Event-loop
/// thread.
void handle_main_page_unresponsive(platform::Application& app, platform::Window& window);

/// The loader page's address.
platform::Url loader_page_url();

/// Hands an external address to the system's default handler; failures are ignored and
/// blocked addresses are dropped. Any thread.
void open_outside_link(platform::Application& app, const platform::Url& url,
                       const platform::Url& hosted, const platform::Url& accounts);

/// Builds the next popup window, "popup-{n}" with n counting from 1 for the process, showing
/// `url`; a failed build is ignored.
platform::Task<void> open_popup_window(platform::Application& app, platform::Url hosted,
                                       platform::Url accounts, platform::Url url);

/// The main window's page-load hook: a finished load of a sign-in page resets the unread count.
/// Event-loop thread.
void handle_page_load(platform::Application& app, const platform::UrlOrigin& accounts,
                      const platform::Url& url, platform::LoadEvent event);

}  // namespace quillpost
