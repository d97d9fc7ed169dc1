/*
 * Checks how the windows treat addresses. classify_url sorts an address into in-app, external or
 * blocked against the hosted and sign-in origins. The hooks that attach_webview_policies puts on a
 * window spec allow in-app navigation, hand external addresses to the system opener under a
 * per-window rate limiter for script-driven ones, and turn new-window requests into numbered
 * popups built later by a background task. attach_main_window_recovery adds hooks that send the
 * main window back to the loader page after a failed load or an ended page, spaced by
 * LoaderBackoff when this repeats quickly, and that end the page instead while quitting. A last
 * case resets the tray's unread count on finished sign-in loads.
 */
#include "navigation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;
using testing::url_of;

class NavigationTest : public ShellTest {};

// In-app means https at the hosted or sign-in host on the default port, written or not, the
// program's own scheme at localhost, or about:blank. Another port or plain http makes those hosts
// external, as are other sites and mailto; the own scheme at another host and file, javascript,
// data and ftp addresses are blocked.
TEST_F(NavigationTest, ClassifiesAddresses) {
  struct Case {
    const char* address;
    UrlClass expected;
  };
  const Case cases[] = {
      {"https://app.quillpost.com/", UrlClass::InApp},
      {"https://app.quillpost.com/mail/inbox?x=1#y", UrlClass::InApp},
      {"https://app.quillpost.com:443/api/health", UrlClass::InApp},
      {"https://app.quillpost.com:8443/", UrlClass::External},
      {"http://app.quillpost.com/", UrlClass::External},
      {"https://accounts.quillpost.com/signin", UrlClass::InApp},
      {"http://accounts.quillpost.com/signin", UrlClass::External},
      {"https://accounts.quillpost.com:444/", UrlClass::External},
      // A web server on the local host is another site; the program's pages are its own scheme.
      {"http://localhost/index.html", UrlClass::External},
      {"http://localhost:80/index.html", UrlClass::External},
      {"http://localhost:8080/", UrlClass::External},
      {"https://localhost/", UrlClass::External},
      {"quillpost://localhost/index.html", UrlClass::InApp},
      {"quillpost://localhost/", UrlClass::InApp},
      {"quillpost://elsewhere/index.html", UrlClass::Blocked},
      {"about:blank", UrlClass::InApp},
      {"https://example.com/", UrlClass::External},
      {"mailto:someone@example.com", UrlClass::External},
      {"file:///etc/passwd", UrlClass::Blocked},
      {"javascript:alert(1)", UrlClass::Blocked},
      {"data:text/html,hi", UrlClass::Blocked},
      {"ftp://example.com/file", UrlClass::Blocked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_url(url_of(c.address), hosted, accounts), c.expected) << c.address;
  }
}

// The hosted app shows everywhere on the hosted origin except below the "/api/" prefix, compared
// with letter case: "/api" alone, "/API/" and "/apis" still count. Other origins never do.
TEST_F(NavigationTest, ShowsHostedAppOutsideApiOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.quillpost.com/", true},       {"https://app.quillpost.com/api/health", false},
      {"https://app.quillpost.com/api/", false},  {"https://app.quillpost.com/api", true},
      {"https://app.quillpost.com/API/", true},   {"https://app.quillpost.com/apis/x", true},
      {"https://accounts.quillpost.com/", false}, {"quillpost://localhost/index.html", false},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(shows_hosted_app(url_of(address), hosted), expected) << address;
  }
}

// The second field marks a form submission, as the form case below shows.
constexpr platform::NavigationDetails kFollowed{platform::UserGesture::Yes, false};
constexpr platform::NavigationDetails kByScript{platform::UserGesture::No, false};

// Only in-app addresses load in the window. An external address the user followed is blocked there
// and passed to the opener in normalized form, with lowered scheme and host and an encoded space;
// a mailto from a script, a form sent to another site and a file address are blocked and passed
// nowhere.
TEST_F(NavigationTest, NavigationAllowsInAppAndHandsWhatTheUserFollowsOver) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.navigation_hook);
  struct Case {
    const char* address;
    platform::NavigationDetails details;
    platform::NavigationAnswer answer;
  };
  const Case cases[] = {
      {"https://app.quillpost.com/x", kByScript, platform::NavigationAnswer::Allow},
      {"HTTPS://Example.com/a b", kFollowed, platform::NavigationAnswer::Block},
      {"mailto:a@example.com", kFollowed, platform::NavigationAnswer::Block},
      // A mail link starts a program: never without the user.
      {"mailto:b@example.com", kByScript, platform::NavigationAnswer::Block},
      // A form's body never goes to another site.
      {"https://example.com/post",
       {platform::UserGesture::Yes, true},
       platform::NavigationAnswer::Block},
      {"file:///tmp/x", kFollowed, platform::NavigationAnswer::Block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spec.navigation_hook(url_of(c.address), c.details), c.answer) << c.address;
  }
  EXPECT_THAT(app.opened_urls, ElementsAre("https://example.com/a%20b", "mailto:a@example.com"));
}

// Script-driven hand-overs draw on a bucket of kBurst that gains one every kInterval: fifty tries
// open kBurst, one second short of an interval opens none, and at the interval exactly one opens.
TEST_F(NavigationTest, PagesSentAwayByScriptAreHandedOverAFewTimesThenOncePerInterval) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  const platform::Url away = url_of("https://example.com/loop");
  for (int i = 0; i < 50; ++i) (void)spec.navigation_hook(away, kByScript);
  EXPECT_EQ(app.opened_urls.size(), std::size_t{HandOverLimiter::kBurst});

  // Followed links are the user's and are not limited.
  (void)spec.navigation_hook(url_of("https://example.com/clicked"), kFollowed);
  EXPECT_EQ(app.opened_urls.back(), "https://example.com/clicked");

  // Time moves only through the fake runtime, so the limiter sees exactly this gap.
  app.fake_runtime.advance(HandOverLimiter::kInterval - std::chrono::seconds(1));
  app.opened_urls.clear();
  for (int i = 0; i < 5; ++i) (void)spec.navigation_hook(away, kByScript);
  EXPECT_TRUE(app.opened_urls.empty());
  app.fake_runtime.advance(std::chrono::seconds(1));
  for (int i = 0; i < 5; ++i) (void)spec.navigation_hook(away, kByScript);
  EXPECT_EQ(app.opened_urls.size(), 1u);

  // Each window has a limiter of its own.
  platform::WindowSpec other;
  attach_webview_policies(other, app, hosted, accounts);
  (void)other.navigation_hook(away, kByScript);
  // The new window's limiter is full, so its first try passes though the first window's bucket is
  // empty.
  EXPECT_EQ(app.opened_urls.size(), 2u);
}

// Ten intervals would give ten tokens, but the bucket holds kBurst at most, so exactly kBurst
// calls pass again.
TEST(HandOverLimiter, RefillsOneEveryIntervalUpToTheBurst) {
  HandOverLimiter limiter;
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  for (int i = 0; i < HandOverLimiter::kBurst; ++i) EXPECT_TRUE(limiter.allow(now)) << i;
  EXPECT_FALSE(limiter.allow(now));
  now += HandOverLimiter::kInterval * 10;
  int allowed = 0;
  while (limiter.allow(now)) ++allowed;
  EXPECT_EQ(allowed, HandOverLimiter::kBurst);
}

// Main-frame documents may come only from the hosted and then the sign-in origin, written without
// a trailing slash.
TEST_F(NavigationTest, WindowsPoliciesLimitTheMainFrameToTheOwnOrigins) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  ASSERT_EQ(spec.document_origins.size(), 2u);
  EXPECT_EQ(platform::origin_text(spec.document_origins[0]), "https://app.quillpost.com");
  EXPECT_EQ(platform::origin_text(spec.document_origins[1]), "https://accounts.quillpost.com");

  // A popup whose page process ended closes.
  ASSERT_TRUE(spec.page_ended_hook);
  testing::FakeWindow& popup = app.add_window("popup-7", "https://app.quillpost.com/print");
  // The hook removes the popup from the application, so no window with that label remains.
  spec.page_ended_hook(popup);
  EXPECT_EQ(app.fake_window("popup-7"), nullptr);
}

// When the opener fails, nothing is recorded and nothing is logged.
TEST_F(NavigationTest, FailureToOpenOutsideIsIgnored) {
  app.open_failure = "no handler";
  open_outside_link(app, url_of("https://example.com/"), hosted, accounts);
  EXPECT_TRUE(app.opened_urls.empty());
  EXPECT_TRUE(app.log_lines.empty());
}

// The hook answers Deny in every case here; what else it does depends on the address and the
// gesture. With a gesture, in-app addresses become popups and external ones go to the opener; a
// javascript address and anything without a gesture lead nowhere.
TEST_F(NavigationTest, NewWindowsAreAlwaysDeniedAndInAppOnesBecomeNumberedPopups) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.new_window_hook);
  const platform::WindowFeatures features{"width=10"};
  const auto yes = platform::UserGesture::Yes;
  const auto no = platform::UserGesture::No;
  EXPECT_EQ(spec.new_window_hook(url_of("https://app.quillpost.com/print/1"), features, yes),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("https://app.quillpost.com/print/2"), features, yes),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("https://example.com/"), features, yes),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("javascript:void(0)"), features, yes),
            platform::NewWindowAnswer::Deny);
  // Without the user no window opens and nothing is handed over.
  EXPECT_EQ(spec.new_window_hook(url_of("https://app.quillpost.com/print/3"), features, no),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("mailto:a@example.com"), features, no),
            platform::NewWindowAnswer::Deny);
  EXPECT_TRUE(app.windows.empty());  // built by the background task, not in the hook
  EXPECT_THAT(app.opened_urls, ElementsAre("https://example.com/"));
  // Running the pending tasks builds the two popups from the in-app requests made with a gesture.
  app.run_pending();

  ASSERT_EQ(app.windows.size(), 2u);
  // The counter is process-wide: a run of only this test starts at 1.
  const std::string first = app.windows[0]->spec.label;
  ASSERT_TRUE(first.starts_with("popup-"));
  // Six is the length of "popup-", so this reads the number after it.
  const unsigned number = std::stoul(first.substr(6));
  EXPECT_GE(number, 1u);
  EXPECT_EQ(app.windows[1]->spec.label, "popup-" + std::to_string(number + 1));
  // Each popup gets a fixed title and a 960 by 720 size, shows at once, asks nothing before
  // leaving and keeps the navigation and new-window hooks, but none of the main window's size
  // floor, init script, page-load hook or load-failure recovery.
  for (const auto& window : app.windows) {
    const platform::WindowSpec& popup = window->spec;
    EXPECT_EQ(popup.title, "Quillpost");
    EXPECT_EQ(popup.inner_size.width, 960);
    EXPECT_EQ(popup.inner_size.height, 720);
    EXPECT_FALSE(popup.asks_before_leaving);
    EXPECT_TRUE(popup.visible);
    EXPECT_FALSE(popup.min_inner_size);
    EXPECT_FALSE(popup.main_frame_init_script);
    EXPECT_FALSE(popup.page_load_hook);
    EXPECT_TRUE(popup.navigation_hook);
    EXPECT_TRUE(popup.new_window_hook);
    EXPECT_FALSE(popup.load_failed_hook);
  }
  // The first popup loads the address that was asked for.
  EXPECT_EQ(std::get<platform::Url>(app.windows[0]->spec.page).href(),
            "https://app.quillpost.com/print/1");
}

// A popup whose window cannot be built still uses up its number, so the next one gets the number
// after it; both build attempts appear in events.
TEST_F(NavigationTest, FailedPopupBuildIsIgnoredAndItsNumberNotReused) {
  app.window_build_failure = "no display";
  app.runtime().start_background_task(
      open_popup_window(app, hosted, accounts, url_of("https://app.quillpost.com/a")));
  app.run_pending();
  app.window_build_failure.reset();
  app.runtime().start_background_task(
      open_popup_window(app, hosted, accounts, url_of("https://app.quillpost.com/b")));
  app.run_pending();
  ASSERT_EQ(app.events.size(), 2u);
  // The events read "build_window popup-N"; this takes N from the first, failed attempt.
  const unsigned failed =
      std::stoul(app.events[0].substr(std::string("build_window popup-").size()));
  EXPECT_EQ(app.events[1], "build_window popup-" + std::to_string(failed + 1));
}

// The tooltip falls back to the plain title after a finished load of "/login" at any origin or of
// exactly "/signin" at the sign-in origin; a started load, "/signin" elsewhere and a deeper path
// leave the count.
TEST_F(NavigationTest, FinishedSignInPageLoadsResetTheUnreadCount) {
  platform::TraySpec tray_spec;
  tray_spec.id = "main";
  ASSERT_TRUE(app.build_tray_icon(std::move(tray_spec)));
  testing::FakeTray& tray = *app.fake_tray("main");
  const platform::UrlOrigin accounts_origin = platform::origin_of(accounts);
  struct Case {
    const char* address;
    platform::LoadEvent event;
    bool resets;
  };
  const Case cases[] = {
      {"https://app.quillpost.com/login", platform::LoadEvent::Finished, true},
      {"https://example.com/login", platform::LoadEvent::Finished, true},
      {"https://accounts.quillpost.com/signin", platform::LoadEvent::Finished, true},
      {"https://app.quillpost.com/signin", platform::LoadEvent::Finished, false},
      {"https://accounts.quillpost.com/signin/x", platform::LoadEvent::Finished, false},
      {"https://app.quillpost.com/login", platform::LoadEvent::Started, false},
      {"https://accounts.quillpost.com/signin", platform::LoadEvent::Started, false},
  };
  for (const Case& c : cases) {
    tray.tooltip = "Quillpost: 5 unread";
    handle_page_load(app, accounts_origin, url_of(c.address), c.event);
    EXPECT_EQ(tray.tooltip, c.resets ? "Quillpost" : "Quillpost: 5 unread") << c.address;
  }
}

// Only failures at the hosted and sign-in origins navigate back to the loader; the hosted host on
// another port and the loader's own address leave the window alone.
TEST_F(NavigationTest, FailedLoadsOfTheOwnOriginsBringTheLoaderBack) {
  platform::WindowSpec spec;
  attach_main_window_recovery(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.load_failed_hook);
  const std::pair<const char*, bool> cases[] = {
      {"https://app.quillpost.com/settings", true},
      {"https://accounts.quillpost.com/signin", true},
      {"https://app.quillpost.com:8443/", false},
      {"quillpost://localhost/index.html", false},
  };
  for (const auto& [address, back] : cases) {
    testing::FakeWindow& window = app.add_window("main", address);
    spec.load_failed_hook(window, url_of(address));
    EXPECT_EQ(window.calls,
              back ? std::vector<std::string>{"navigate quillpost://localhost/index.html"}
                   : std::vector<std::string>{})
        << address;
    app.windows.clear();
    // Apart, so that no failure counts as a quick repeat of the one before.
    app.fake_runtime.advance(LoaderBackoff::kQuickRepeat);
  }
}

// The page-ended and load-failed hooks share one backoff: a failure 100 ms after a crash counts as
// a quick repeat, so the return is scheduled kFirstWait later instead of at once.
TEST_F(NavigationTest, AFailedLoadRightAfterACrashWaitsBeforeTheLoader) {
  platform::WindowSpec spec;
  attach_main_window_recovery(spec, app, hosted, accounts);
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  spec.page_ended_hook(window);
  window.calls.clear();
  app.fake_runtime.advance(std::chrono::milliseconds(100));
  // The loader reached the origin, but its page fails at once: no loop without pause.
  spec.load_failed_hook(window, url_of("https://app.quillpost.com/"));
  // Nothing happens yet even with pending work run, because the scheduled return still lies in the
  // future.
  app.run_pending();
  EXPECT_TRUE(window.calls.empty());
  app.fake_runtime.advance(LoaderBackoff::kFirstWait);
  app.run_pending();
  EXPECT_EQ(window.calls, std::vector<std::string>{"navigate quillpost://localhost/index.html"});
}

// The first end returns at once. Each end 200 ms after a return is a quick repeat and waits 1, 2,
// then 4 seconds: the window stays put one millisecond before the wait runs out and navigates
// exactly at it.
TEST_F(NavigationTest, AnEndedMainPageGoesBackToTheLoaderAndQuickRepeatsWait) {
  platform::WindowSpec spec;
  attach_main_window_recovery(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.page_ended_hook);
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  const std::string back = "navigate quillpost://localhost/index.html";

  spec.page_ended_hook(window);
  EXPECT_EQ(window.calls, std::vector<std::string>{back});

  // It crashes again as soon as it is back: the next return waits, longer each time.
  for (auto wait : {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)}) {
    window.calls.clear();
    app.fake_runtime.advance(std::chrono::milliseconds(200));
    spec.page_ended_hook(window);
    app.run_pending();
    EXPECT_TRUE(window.calls.empty());
    app.fake_runtime.advance(wait - std::chrono::milliseconds(1));
    app.run_pending();
    EXPECT_TRUE(window.calls.empty()) << wait.count();
    app.fake_runtime.advance(std::chrono::milliseconds(1));
    app.run_pending();
    EXPECT_EQ(window.calls, std::vector<std::string>{back}) << wait.count();
  }

  // A page that lived a while comes back at once again.
  window.calls.clear();
  // After kQuickRepeat without an end, the count starts over and the return is immediate.
  app.fake_runtime.advance(LoaderBackoff::kQuickRepeat);
  spec.page_ended_hook(window);
  EXPECT_EQ(window.calls, std::vector<std::string>{back});
}

// Twelve returns, each asked for only 10 ms after the previous one was due, keep doubling the wait
// until it stops at kLongestWait.
TEST(LoaderBackoff, WaitsAreCappedAtTheLongest) {
  LoaderBackoff backoff;
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::chrono::milliseconds wait{0};
  for (int i = 0; i < 12; ++i) {
    wait = backoff.wait_before_return(now);
    now += wait + std::chrono::milliseconds(10);
  }
  EXPECT_EQ(wait, std::chrono::milliseconds(LoaderBackoff::kLongestWait));
}

// While the quit waits for the page, an ended page moves the phase to Exiting and records one exit
// request of 0 instead of returning to the loader; a second end adds no second request.
TEST_F(NavigationTest, AnEndedMainPageDuringAQuitEndsTheQuit) {
  platform::WindowSpec spec;
  attach_main_window_recovery(spec, app, hosted, accounts);
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  set_phase(QuitPhase::WaitingForPage);
  spec.page_ended_hook(window);
  EXPECT_EQ(phase(), QuitPhase::Exiting);
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
  EXPECT_TRUE(window.calls.empty());

  // Once exiting, nothing more happens.
  spec.page_ended_hook(window);
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

// Outside a quit an unresponsive page is left alone; in either quitting phase the hook ends its
// page process.
TEST_F(NavigationTest, AMainPageThatStopsAnsweringIsEndedOnlyDuringAQuit) {
  platform::WindowSpec spec;
  attach_main_window_recovery(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.page_unresponsive_hook);
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  // Not quitting: the page may still come back, and the user decides (the tray's Reload).
  spec.page_unresponsive_hook(window);
  EXPECT_TRUE(window.calls.empty());
  for (QuitPhase quitting : {QuitPhase::WaitingForPage, QuitPhase::Exiting}) {
    window.calls.clear();
    set_phase(quitting);
    spec.page_unresponsive_hook(window);
    EXPECT_EQ(window.calls, std::vector<std::string>{"end_page"});
  }
}

}  // namespace
}  // namespace quillpost
