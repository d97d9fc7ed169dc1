/*
 * Tests setup_app against the fake application from ShellTest. setup_app grants the hosted and
 * accounts origins, builds and brings up the main window, announces any mail link given at launch,
 * and then builds the tray icon. The fake records each platform call as a text event, so most
 * tests compare that log in order. Other tests check the window and tray specs and the menu the
 * tray carries. Further tests show that the first failing step stops every later one, while a
 * launch link that cannot be posted is only logged.
 */
#include "setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appearance.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ShellTest;
using testing::url_of;

// Adds a default window icon to the fixture's fake application, so the tray image can be traced
// back to it.
class SetupTest : public ShellTest {
 protected:
  SetupTest() {
    // 2 * 2 * 4 = 16 bytes: a two by two image with four channels per pixel, all set to one value
    // so a byte-for-byte compare is enough.
    icon_pixels.assign(2 * 2 * 4, 0x7f);
    app.app_context.default_window_icon = platform::RgbaImage{2, 2, icon_pixels};
  }
  // Kept as a member so the tray test can compare the tray image's pixels against the very bytes
  // the icon was built from.
  std::vector<std::uint8_t> icon_pixels;
};

// The global is set only when the page's protocol is the program's own scheme. The second case
// shows that a loopback origin keeps its port and gets no trailing slash.
TEST_F(SetupTest, OriginScriptForTheReleaseOrigin) {
  EXPECT_EQ(origin_script(hosted),
            "if (location.protocol === 'quillpost:') "
            "window.__QUILLPOST_ORIGIN__ = \"https://app.quillpost.com\";");
  EXPECT_EQ(origin_script(url_of("http://127.0.0.1:47810")),
            "if (location.protocol === 'quillpost:') "
            "window.__QUILLPOST_ORIGIN__ = \"http://127.0.0.1:47810\";");
}

// ElementsAreArray checks both the content and the order of the permissions. The hosted grant
// allows local pages and lists the program's own commands plus three core ones. The accounts grant
// is remote-only and gets just the two window-dragging permissions.
TEST_F(SetupTest, TheTwoGrants) {
  const platform::OriginGrant hosted_grant = hosted_origin_grant(hosted);
  EXPECT_EQ(hosted_grant.identifier, "hosted-origin");
  EXPECT_EQ(hosted_grant.description, "");
  EXPECT_THAT(hosted_grant.remote_urls, ElementsAre("https://app.quillpost.com/*"));
  EXPECT_TRUE(hosted_grant.local);
  EXPECT_THAT(hosted_grant.windows, ElementsAre("main"));
  EXPECT_TRUE(hosted_grant.webviews.empty());
  EXPECT_FALSE(hosted_grant.platforms);
  EXPECT_THAT(
      hosted_grant.permissions,
      ElementsAreArray(
          {"allow-notify-new-mail", "allow-notification-sounds", "allow-set-unread-count",
           "allow-set-download-mode", "allow-begin-download-batch", "allow-choose-save-path",
           "allow-ready-to-quit", "allow-desktop-preferences", "allow-set-app-icon",
           "allow-set-window-transparency", "allow-set-launch-at-login", "allow-set-window-theme",
           "allow-take-mail-requests", "allow-read-mail-file", "allow-default-mail-app",
           "allow-make-default-mail-app", "core:app:allow-version",
           "core:window:allow-start-dragging", "core:window:allow-internal-toggle-maximize"}));

  const platform::OriginGrant accounts_grant = accounts_origin_grant(accounts);
  EXPECT_EQ(accounts_grant.identifier, "accounts-origin");
  EXPECT_THAT(accounts_grant.remote_urls, ElementsAre("https://accounts.quillpost.com/*"));
  EXPECT_FALSE(accounts_grant.local);
  EXPECT_THAT(accounts_grant.windows, ElementsAre("main"));
  EXPECT_THAT(accounts_grant.permissions,
              ElementsAre("core:window:allow-start-dragging",
                          "core:window:allow-internal-toggle-maximize"));
}

// Reading the expected log: both grants, then the window is built, shown and focused. Next the
// launch link is posted, and the window is unminimized, shown, focused and its address read. The
// tray and the icons come last.
TEST_F(SetupTest, StepsRunInOrder) {
  // The first argument is the program path and is never read as a link, so exactly one mail
  // request is queued.
  app.arguments = {"/usr/bin/quillpost", "mailto:a@example.com"};
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  EXPECT_THAT(
      app.events,
      ElementsAre("grant hosted-origin", "grant accounts-origin", "build_window main", "main: show",
                  "main: focus", "post", "main: unminimize", "main: show", "main: focus",
                  "main: read_url", "build_tray main", "main: set_icon", "main tray: set_image"));
  EXPECT_EQ(waiting_count(), 1u);
  EXPECT_TRUE(app.fake_window("main")->scripts.empty());  // the loader page is not told
  ASSERT_NE(app.managed_state_if_any<Stored>(), nullptr);
  // setup registers a Stored state, and its appearance fields start at these defaults.
  auto stored = app.managed_state<Stored>().lock();
  EXPECT_EQ(stored->icon, "quillpost");
  EXPECT_EQ(stored->icon_style, "solid");
  EXPECT_EQ(stored->transparency, "off");
}

// The spec asks for a hidden window (visible false), yet the fake window is visible after setup
// because setup shows it itself. The init script is exactly origin_script for the hosted origin.
TEST_F(SetupTest, TheMainWindow) {
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  const testing::FakeWindow& window = *app.fake_window("main");
  const platform::WindowSpec& spec = window.spec;
  ASSERT_TRUE(std::holds_alternative<platform::LocalPage>(spec.page));
  EXPECT_EQ(std::get<platform::LocalPage>(spec.page).path, "index.html");
  EXPECT_EQ(spec.title, "Quillpost");
  EXPECT_EQ(spec.inner_size.width, 1280);
  EXPECT_EQ(spec.inner_size.height, 820);
  ASSERT_TRUE(spec.min_inner_size);
  EXPECT_EQ(spec.min_inner_size->width, 720);
  EXPECT_EQ(spec.min_inner_size->height, 480);
  EXPECT_FALSE(spec.visible);
  EXPECT_EQ(spec.main_frame_init_script, origin_script(hosted));
  EXPECT_TRUE(spec.asks_before_leaving);
  EXPECT_TRUE(spec.navigation_hook && spec.new_window_hook && spec.page_load_hook);
  EXPECT_TRUE(window.visible);
}

// The menu does not open on a left click, which leaves the left button free to show the window.
// Separators are turned into "---" so the whole menu layout compares as one flat list, and every
// entry must be enabled.
TEST_F(SetupTest, TheTrayIconAndItsMenu) {
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  const testing::FakeTray& tray = *app.fake_tray("main");
  EXPECT_EQ(tray.spec.tooltip, "Quillpost");
  EXPECT_EQ(tray.spec.menu_on_left_click, platform::MenuOnLeftClick::Off);
  ASSERT_TRUE(tray.spec.image);
  EXPECT_EQ(tray.spec.image->width, 2u);
  EXPECT_EQ(tray.spec.image->pixels, icon_pixels);
  std::vector<std::string> shown;
  for (const platform::MenuEntry& entry : tray.spec.menu.entries) {
    EXPECT_TRUE(entry.enabled);
    shown.push_back(
        entry.kind == platform::MenuEntry::Kind::Separator ? "---" : entry.id + "|" + entry.text);
  }
  EXPECT_THAT(shown,
              ElementsAre("open|Open Quillpost", "settings|Settings", "reload|Reload", "---",
                          "check-for-updates|Check for Updates…", "---", "quit|Quit Quillpost"));

  // The hooks reach the tray handlers: a left release shows the window, "quit" ends.
  app.fake_window("main")->calls.clear();
  tray.spec.tray_event_hook(*app.fake_tray("main"),
                            {platform::TrayEvent::Kind::Click, platform::MouseButton::Left,
                             platform::ButtonState::Up, "main"});
  EXPECT_THAT(app.fake_window("main")->calls, ElementsAre("unminimize", "show", "focus"));
  tray.spec.menu_event_hook(app, "quit");
  // "quit" asks the application to exit with code 0.
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

// With no default icon, setup leaves both the tray image and the window icon unset and still
// succeeds.
TEST_F(SetupTest, NoDefaultIconMeansNoTrayImage) {
  app.app_context.default_window_icon.reset();
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  EXPECT_FALSE(app.fake_tray("main")->spec.image);
  EXPECT_FALSE(app.fake_window("main")->icon);
}

// Each case breaks one step in the fake. The expected last event is the failing step itself, which
// shows no later step ran. The error text reaches the Status unchanged.
TEST_F(SetupTest, TheFirstFailingStepStopsTheRest) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeApplication&)> break_it;
    std::string error;
    const char* last_event;
  };
  const Case cases[] = {
      {"hosted grant", [](auto& a) { a.refused_grants.insert("hosted-origin"); },
       "grant hosted-origin refused", "grant hosted-origin"},
      {"accounts grant", [](auto& a) { a.refused_grants.insert("accounts-origin"); },
       "grant accounts-origin refused", "grant accounts-origin"},
      {"window", [](auto& a) { a.window_build_failure = "no display"; }, "no display",
       "build_window main"},
      {"tray", [](auto& a) { a.tray_build_failure = "no tray"; }, "no tray", "build_tray main"},
  };
  for (const Case& c : cases) {
    // A fresh application per case keeps one case's injected failure out of the next. The three
    // states are registered by hand because the fixture does not prepare this application.
    testing::FakeApplication fresh;
    fresh.register_managed_state(Quitting{});
    fresh.register_managed_state(Waiting{});
    fresh.register_managed_state(Origin{hosted});
    c.break_it(fresh);
    platform::Status status = setup_app(fresh, hosted, accounts);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    EXPECT_EQ(fresh.events.back(), c.last_event) << c.name;
  }
}

// A failed show or focus during the first bring-up fails setup with "<operation> failed" before
// any tray is built.
TEST_F(SetupTest, AFailedShowOrFocusStopsSetupBeforeTheTray) {
  for (const char* operation : {"show", "focus"}) {
    testing::FakeApplication fresh;
    fresh.register_managed_state(Quitting{});
    fresh.register_managed_state(Waiting{});
    fresh.register_managed_state(Origin{hosted});
    fresh.window_failures = {operation};
    platform::Status status = setup_app(fresh, hosted, accounts);
    ASSERT_FALSE(status) << operation;
    EXPECT_EQ(status.error(), std::string(operation) + " failed");
    EXPECT_EQ(fresh.events.back(), std::string("main: ") + operation);
    EXPECT_TRUE(fresh.trays.empty());
  }
}

// A failed post is logged under the receive-mail-request prefix. The request stays queued and
// setup still builds the tray.
TEST_F(SetupTest, LaunchLinksThatCannotBeAnnouncedAreLoggedAndSetupGoesOn) {
  app.arguments = {"/usr/bin/quillpost", "mailto:a@example.com"};
  app.post_failure = "the event loop has ended";
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  EXPECT_THAT(app.log_lines,
              ElementsAre("[quillpost] receive mail request: the event loop has ended"));
  EXPECT_EQ(waiting_count(), 1u);
  EXPECT_NE(app.fake_tray("main"), nullptr);
}

// The first argument is skipped even when it looks like a mail link, and the flag and file path
// are not links, so nothing is queued or posted.
TEST_F(SetupTest, ALaunchWithoutLinksQueuesAndPostsNothing) {
  app.arguments = {"mailto:first@example.com", "--flag", "/tmp/file.eml"};
  ASSERT_TRUE(setup_app(app, hosted, accounts));
  EXPECT_EQ(waiting_count(), 0u);
  EXPECT_EQ(std::count(app.events.begin(), app.events.end(), "post"), 0);
}

}  // namespace
}  // namespace quillpost
