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
      {"http://localhost/index.html", UrlClass::InApp},
      {"http://localhost:80/index.html", UrlClass::InApp},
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

TEST_F(NavigationTest, NavigationAllowsInAppAndHandsExternalAddressesOver) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.navigation_hook);
  EXPECT_EQ(spec.navigation_hook(url_of("https://app.quillpost.com/x")),
            platform::NavigationAnswer::Allow);
  EXPECT_EQ(spec.navigation_hook(url_of("HTTPS://Example.com/a b")),
            platform::NavigationAnswer::Block);
  EXPECT_EQ(spec.navigation_hook(url_of("mailto:a@example.com")),
            platform::NavigationAnswer::Block);
  EXPECT_EQ(spec.navigation_hook(url_of("file:///tmp/x")), platform::NavigationAnswer::Block);
  EXPECT_THAT(app.opened_urls, ElementsAre("https://example.com/a%20b", "mailto:a@example.com"));
}

TEST_F(NavigationTest, FailureToOpenOutsideIsIgnored) {
  app.open_failure = "no handler";
  open_outside_link(app, url_of("https://example.com/"), hosted, accounts);
  EXPECT_TRUE(app.opened_urls.empty());
  EXPECT_TRUE(app.log_lines.empty());
}

TEST_F(NavigationTest, NewWindowsAreAlwaysDeniedAndInAppOnesBecomeNumberedPopups) {
  platform::WindowSpec spec;
  attach_webview_policies(spec, app, hosted, accounts);
  ASSERT_TRUE(spec.new_window_hook);
  const platform::WindowFeatures features{"width=10"};
  EXPECT_EQ(spec.new_window_hook(url_of("https://app.quillpost.com/print/1"), features),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("https://app.quillpost.com/print/2"), features),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("https://example.com/"), features),
            platform::NewWindowAnswer::Deny);
  EXPECT_EQ(spec.new_window_hook(url_of("javascript:void(0)"), features),
            platform::NewWindowAnswer::Deny);
  EXPECT_TRUE(app.windows.empty());  // built by the background task, not in the hook
  EXPECT_THAT(app.opened_urls, ElementsAre("https://example.com/"));
  app.run_pending();

  ASSERT_EQ(app.windows.size(), 2u);
  // The counter is process-wide: a run of only this test starts at 1.
  const std::string first = app.windows[0]->spec.label;
  ASSERT_TRUE(first.starts_with("popup-"));
  const unsigned number = std::stoul(first.substr(6));
  EXPECT_GE(number, 1u);
  EXPECT_EQ(app.windows[1]->spec.label, "popup-" + std::to_string(number + 1));
  for (const auto& window : app.windows) {
    const platform::WindowSpec& popup = window->spec;
    EXPECT_EQ(popup.title, "Quillpost");
    EXPECT_EQ(popup.inner_size.width, 960);
    EXPECT_EQ(popup.inner_size.height, 720);
    EXPECT_TRUE(popup.visible);
    EXPECT_FALSE(popup.min_inner_size);
    EXPECT_FALSE(popup.main_frame_init_script);
    EXPECT_FALSE(popup.page_load_hook);
    EXPECT_TRUE(popup.navigation_hook);
    EXPECT_TRUE(popup.new_window_hook);
  }
  EXPECT_EQ(std::get<platform::Url>(app.windows[0]->spec.page).href(),
            "https://app.quillpost.com/print/1");
}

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
  const unsigned failed =
      std::stoul(app.events[0].substr(std::string("build_window popup-").size()));
  EXPECT_EQ(app.events[1], "build_window popup-" + std::to_string(failed + 1));
}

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

}  // namespace
}  // namespace quillpost
