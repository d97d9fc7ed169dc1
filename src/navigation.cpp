/*
 * Decides what the webview windows may load and what happens to everything else. classify_url
 * sorts an address into in-app, external or blocked. handle_navigation and handle_new_window act
 * on that result, and open_outside_link passes external addresses to the system.
 * attach_webview_policies installs these rules as window hooks, and attach_main_window_recovery
 * adds the main window's recovery hooks. Each hook closure holds a raw pointer to the application,
 * copies of both origins, and a shared HandOverLimiter or LoaderBackoff, so that state lives as
 * long as the window's hooks do. Recovery sends the main window back to the loader page after the
 * backoff's wait, but during a quit a page that ends finishes the quit instead.
 */
#include "navigation.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "acl.h"
#include "downloads.h"
#include "local_pages.h"
#include "quillpost/platform/result.h"
#include "quit.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

// Process-wide source of popup numbers. fetch_add returns the old value, so the first popup is
// "popup-1". It is atomic so that two popup tasks never receive the same label.
std::atomic<std::uint32_t> next_popup_number{1};

bool is_web_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

}  // namespace

UrlClass classify_url(const platform::Url& url, const platform::Url& hosted,
                      const platform::Url& accounts) {
  const platform::UrlOrigin origin = platform::origin_of(url);
  if (origin == platform::origin_of(hosted)) return UrlClass::InApp;
  if (is_web_scheme(url.scheme) && origin == platform::origin_of(accounts)) {
    return UrlClass::InApp;
  }
  if (is_local_page_address(url)) return UrlClass::InApp;
  if (url.scheme == "about") return UrlClass::InApp;
  if (is_web_scheme(url.scheme) || url.scheme == "mailto") return UrlClass::External;
  return UrlClass::Blocked;
}

bool is_local_page_address(const platform::Url& url) {
  return url.scheme == platform::kLocalScheme && platform::url_host(url) == platform::kLocalHost;
}

// The same pattern is used for the hosted grant, so shows_hosted_app and the grant agree on which
// addresses count.
std::string origin_pattern(const platform::Url& url) {
  return platform::origin_text(platform::origin_of(url)) + "/*";
}

bool shows_hosted_app(const platform::Url& url, const platform::Url& hosted) {
  // The hosted grant's own test, so a page counted as the application can always answer it
  // (a blob: document of the hosted origin is neither).
  if (!platform::url_matches_pattern(url, origin_pattern(hosted))) return false;
  // Pages under /api/ on the hosted origin are excluded, so an API response shown in the window is
  // not treated as the application.
  return !platform::url_path(url).starts_with("/api/");
}

// Token bucket. Trace from a fresh limiter: the first call sets refilled_at_, leaves 2 tokens and
// allows. The second and third calls leave 0 and allow, and a fourth call within 30 s is refused.
// At 30 s one token is refilled and refilled_at_ moves forward by exactly 30 s, so the part of an
// interval that has passed is kept.
bool HandOverLimiter::allow(std::chrono::steady_clock::time_point now) {
  if (!refilled_at_) refilled_at_ = now;
  const auto refills = (now - *refilled_at_) / kInterval;
  if (refills > 0) {
    // The min caps the refill, so a long idle spell still gives at most kBurst hand-overs in a
    // row.
    left_ = static_cast<int>(std::min<decltype(refills)>(kBurst, left_ + refills));
    *refilled_at_ += refills * kInterval;
  }
  if (left_ == 0) return false;
  if (left_ == kBurst) refilled_at_ = now;  // a full bucket starts its interval afresh
  --left_;
  return true;
}

// recovered_at_ is the time the last return was due, now plus its wait. A request arriving within
// kQuickRepeat of that time waits 1 s, then 2, 4, 8, 16, and then 30 s from then on. A later
// request waits 0, which also resets last_wait_ to 0. Trace: failures at 0 s, 3 s and 6 s wait 0
// s, then 1 s (due at 4 s), then 2 s.
std::chrono::milliseconds LoaderBackoff::wait_before_return(
    std::chrono::steady_clock::time_point now) {
  using std::chrono::milliseconds;
  milliseconds wait{0};
  if (recovered_at_ && now - *recovered_at_ < kQuickRepeat) {
    wait = last_wait_ == milliseconds{0} ? milliseconds(kFirstWait)
                                         : std::min(last_wait_ * 2, milliseconds(kLongestWait));
  }
  last_wait_ = wait;
  recovered_at_ = now + wait;
  return wait;
}

// The address is built only from constants, so a parse failure is treated as a broken invariant
// rather than returned as an error.
platform::Url loader_page_url() {
  platform::Result<platform::Url> url =
      platform::parse_url(std::string(platform::kLocalScheme) + "://" +
                          std::string(platform::kLocalHost) + "/index.html");
  if (!url) platform::fail_invariant("the loader page has no address: " + url.error());
  return *url;
}

void attach_webview_policies(platform::WindowSpec& spec, platform::Application& app,
                             const platform::Url& hosted, const platform::Url& accounts) {
  platform::Application* handle = &app;
  // Each call creates a new limiter, so every window, including each popup, has its own hand-over
  // budget, shared only by copies of that window's navigation hook.
  auto limiter = std::make_shared<HandOverLimiter>();
  spec.navigation_hook = [handle, hosted, accounts, limiter](
                             const platform::Url& url, const platform::NavigationDetails& details) {
    return handle_navigation(*handle, url, details, hosted, accounts, *limiter);
  };
  spec.new_window_hook = [handle, hosted, accounts](const platform::Url& url,
                                                    const platform::WindowFeatures&,
                                                    platform::UserGesture gesture) {
    return handle_new_window(*handle, url, gesture, hosted, accounts);
  };
  // Mirrors classify_url: the accounts origin may host documents only over http or https.
  spec.document_origins = {platform::origin_of(hosted)};
  if (is_web_scheme(accounts.scheme))
    spec.document_origins.push_back(platform::origin_of(accounts));
  // A popup whose page is gone has nothing to show; the main window recovers instead.
  spec.page_ended_hook = [](platform::Window& window) { (void)window.close(); };
  attach_download_hook(spec, app);
}

void attach_main_window_recovery(platform::WindowSpec& spec, platform::Application& app,
                                 const platform::Url& hosted, const platform::Url& accounts) {
  platform::Application* handle = &app;
  // One backoff for both: a page that crashes and one that fails to load count alike.
  auto backoff = std::make_shared<LoaderBackoff>();
  spec.load_failed_hook = [handle, hosted, accounts, backoff](platform::Window& window,
                                                              const platform::Url& url) {
    handle_main_load_failed(*handle, window, url, hosted, accounts, *backoff);
  };
  spec.page_ended_hook = [handle, backoff](platform::Window& window) {
    handle_main_page_ended(*handle, window, *backoff);
  };
  spec.page_unresponsive_hook = [handle](platform::Window& window) {
    handle_main_page_unresponsive(*handle, window);
  };
}

// Every address that is not in-app is blocked here. Handing it over is a separate side effect, so
// a mailto link or another site never loads inside the webview.
platform::NavigationAnswer handle_navigation(platform::Application& app, const platform::Url& url,
                                             const platform::NavigationDetails& details,
                                             const platform::Url& hosted,
                                             const platform::Url& accounts,
                                             HandOverLimiter& limiter) {
  const UrlClass url_class = classify_url(url, hosted, accounts);
  if (url_class == UrlClass::InApp) return platform::NavigationAnswer::Allow;
  if (url_class == UrlClass::Blocked || details.sends_body)
    return platform::NavigationAnswer::Block;
  const bool asked_by_user = details.gesture == platform::UserGesture::Yes;
  // An address that loads no document (a mail link) starts a program: only the user may ask
  // for that. A page of another site opens in the browser, which a page may ask for now and
  // then.
  const bool hand_over =
      asked_by_user || (is_web_scheme(url.scheme) && limiter.allow(app.runtime().monotonic_now()));
  // The limiter is consulted only when there was no gesture and the scheme is http or https.
  // Because of the short-circuit, clicks by the user never use up tokens.
  if (hand_over) open_outside_link(app, url, hosted, accounts);
  return platform::NavigationAnswer::Block;
}

// The webview is never given its own window. An in-app address is built as our own popup in a
// background task started here, and without a gesture nothing happens at all.
platform::NewWindowAnswer handle_new_window(platform::Application& app, const platform::Url& url,
                                            platform::UserGesture gesture,
                                            const platform::Url& hosted,
                                            const platform::Url& accounts) {
  if (gesture != platform::UserGesture::Yes) return platform::NewWindowAnswer::Deny;
  if (classify_url(url, hosted, accounts) == UrlClass::InApp) {
    app.runtime().start_background_task(open_popup_window(app, hosted, accounts, url));
  } else {
    open_outside_link(app, url, hosted, accounts);
  }
  return platform::NewWindowAnswer::Deny;
}

namespace {

// The Window reference is not captured. After the timer fires, the main window is looked up again
// by label, and the quit state is checked again, because either may have changed during the wait.
platform::Task<void> return_to_loader_after(platform::Application& app,
                                            std::chrono::milliseconds wait) {
  co_await app.runtime().timer_wait(wait);
  if (!not_quitting(app)) co_return;
  if (std::shared_ptr<platform::Window> window = app.window_by_label("main")) {
    (void)window->navigate(loader_page_url());
  }
}

void return_to_loader(platform::Application& app, platform::Window& window,
                      LoaderBackoff& backoff) {
  // A zero wait navigates at once; any other wait is moved into a background timer task.
  const std::chrono::milliseconds wait = backoff.wait_before_return(app.runtime().monotonic_now());
  if (wait == std::chrono::milliseconds{0}) {
    (void)window.navigate(loader_page_url());
    return;
  }
  app.runtime().start_background_task(return_to_loader_after(app, wait));
}

}  // namespace

// Only failed loads of the hosted or accounts origin start recovery. A failed load of any other
// address is left as it is.
void handle_main_load_failed(platform::Application& app, platform::Window& window,
                             const platform::Url& url, const platform::Url& hosted,
                             const platform::Url& accounts, LoaderBackoff& backoff) {
  const platform::UrlOrigin origin = platform::origin_of(url);
  const bool ours = origin == platform::origin_of(hosted) ||
                    (is_web_scheme(url.scheme) && origin == platform::origin_of(accounts));
  if (ours) return_to_loader(app, window, backoff);
}

void handle_main_page_ended(platform::Application& app, platform::Window& window,
                            LoaderBackoff& backoff) {
  // Ending the quit here is needed because handle_main_page_unresponsive ends the page during a
  // quit and relies on this path to finish it.
  if (!not_quitting(app)) {
    // The page that was asked to quit can no longer answer.
    finish_quit(app);
    return;
  }
  return_to_loader(app, window, backoff);
}

void handle_main_page_unresponsive(platform::Application& app, platform::Window& window) {
  if (!not_quitting(app)) (void)window.end_page();
}

// The address is classified again, so callers may pass any address and only External ones reach
// the system. Any error from open_externally is discarded.
void open_outside_link(platform::Application& app, const platform::Url& url,
                       const platform::Url& hosted, const platform::Url& accounts) {
  if (classify_url(url, hosted, accounts) != UrlClass::External) return;
  (void)app.open_externally(url.href());
}

platform::Task<void> open_popup_window(platform::Application& app, platform::Url hosted,
                                       platform::Url accounts, platform::Url url) {
  const std::uint32_t number = next_popup_number.fetch_add(1);
  platform::WindowSpec spec;
  spec.label = "popup-" + std::to_string(number);
  spec.page = url;
  spec.title = "Quillpost";
  spec.inner_size = {960, 720};
  // The popup gets the same navigation, new-window and download rules as the main window. Its
  // page-ended hook closes the popup, and it has no loader recovery.
  attach_webview_policies(spec, app, hosted, accounts);
  (void)app.build_window(std::move(spec));
  co_return;
}

// Only finished loads count. "/login" on any origin, or "/signin" on the accounts origin, sets the
// unread count to 0.
void handle_page_load(platform::Application& app, const platform::UrlOrigin& accounts,
                      const platform::Url& url, platform::LoadEvent event) {
  if (event != platform::LoadEvent::Finished) return;
  const std::string& path = platform::url_path(url);
  if (path == "/login" || (platform::origin_of(url) == accounts && path == "/signin")) {
    set_unread_count(app, 0);
  }
}

}  // namespace quillpost
