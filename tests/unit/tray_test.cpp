/*
 * Tests the tray helpers against the fake application. The fixture builds one tray with the id
 * "main" and the program's name as tooltip, and main_window adds a fake main window at a given
 * address. Covered here are the unread-count tooltip, bringing up the main window, which clicks
 * count, what each menu entry does, how reload and settings choose a target from the window's
 * current address, the quit phase that silences everything but quit, and finding the tray by id.
 */
#include "tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "updates.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;

// The tray is built before each test, so set_unread_count and the menu handlers always find one
// unless a test uses its own application.
class TrayTest : public ShellTest {
 protected:
  TrayTest() {
    platform::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Quillpost";
    (void)app.build_tray_icon(std::move(spec));
  }
  // Looks the tray up by id each time, so the reference always points at the fake's current entry.
  testing::FakeTray& tray() { return *app.fake_tray("main"); }
  testing::FakeWindow& main_window(std::string_view address) {
    return app.add_window("main", address);
  }
};

// Zero shows the plain name and any other count is appended. The largest 32-bit value shows that
// the number is printed in full with no overflow.
TEST_F(TrayTest, HoverTextFollowsTheUnreadCount) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Quillpost"},
      {1, "Quillpost: 1 unread"},
      {2, "Quillpost: 2 unread"},
      {4294967295u, "Quillpost: 4294967295 unread"},
  };
  for (const auto& [count, text] : cases) {
    set_unread_count(app, count);
    EXPECT_EQ(tray().tooltip, text);
  }
}

// A failing set_tooltip leaves the old text in place. An application without a tray records no
// events at all, so the call does nothing and reports nothing.
TEST_F(TrayTest, UnreadCountWithoutTrayOrWithAFailingTrayReportsNothing) {
  tray().failing.insert("set_tooltip");
  set_unread_count(app, 3);
  EXPECT_EQ(tray().tooltip, "Quillpost");
  testing::FakeApplication bare;
  set_unread_count(bare, 3);
  EXPECT_TRUE(bare.events.empty());
}

// Each of the three steps is tried even after the earlier ones fail, so a failed unminimize never
// leaves the window hidden.
TEST_F(TrayTest, ShowMainWindowRestoresShowsAndFocusesEvenAfterFailures) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/");
  window.visible = false;
  window.failing = {"unminimize", "show"};
  show_main_window(app);
  EXPECT_THAT(window.calls, ElementsAre("unminimize", "show", "focus"));
}

TEST_F(TrayTest, ShowMainWindowDoesNothingWhileQuitting) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/");
  set_phase(QuitPhase::WaitingForPage);
  show_main_window(app);
  EXPECT_TRUE(window.calls.empty());
}

// Only a Click with the Left button in the Up state acts. The tray id carried by the event plays
// no part, as the final "other" case shows.
TEST_F(TrayTest, OnlyAReleasedLeftButtonShowsTheWindow) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/");
  using K = platform::TrayEvent::Kind;
  using B = platform::MouseButton;
  using S = platform::ButtonState;
  const platform::TrayEvent quiet[] = {
      {K::Click, B::Left, S::Down, "main"}, {K::Click, B::Right, S::Up, "main"},
      {K::Click, B::Middle, S::Up, "main"}, {K::DoubleClick, B::Left, S::Up, "main"},
      {K::Enter, B::Left, S::Up, "main"},   {K::Move, B::Left, S::Up, "main"},
      {K::Leave, B::Left, S::Up, "main"},
  };
  for (const platform::TrayEvent& event : quiet) handle_tray_click(app, event);
  EXPECT_TRUE(window.calls.empty());
  handle_tray_click(app, {K::Click, B::Left, S::Up, "other"});
  EXPECT_THAT(window.calls, ElementsAre("unminimize", "show", "focus"));
}

// An address on the hosted origin is kept whole, query and fragment included, except under /api/,
// which goes to the root. The program's own local page is reloaded as it is. Any other site,
// loopback included, and an unreadable address go to the hosted root. After navigating, the window
// is always brought up.
TEST_F(TrayTest, ReloadRulePerKindOfAddress) {
  struct Case {
    std::optional<std::string_view> address;
    std::string target;
  };
  const Case cases[] = {
      {"https://app.quillpost.com/inbox?q=1#m2", "https://app.quillpost.com/inbox?q=1#m2"},
      {"https://app.quillpost.com/api/health", "https://app.quillpost.com/"},
      {"https://accounts.quillpost.com/signin", "https://app.quillpost.com/"},
      {"quillpost://localhost/index.html", "quillpost://localhost/index.html"},
      // A loopback web server is another site, not the program's own pages.
      {"http://localhost/index.html", "https://app.quillpost.com/"},
      {"https://example.com/", "https://app.quillpost.com/"},
      {std::nullopt, "https://app.quillpost.com/"},
  };
  for (const Case& c : cases) {
    // A fresh application per case keeps the call log limited to that one reload.
    testing::FakeApplication fresh;
    fresh.register_managed_state(Origin{hosted});
    testing::FakeWindow& window = fresh.add_window("main", "https://app.quillpost.com/");
    window.set_url(c.address);
    handle_tray_menu(fresh, "reload");
    EXPECT_THAT(window.calls,
                ElementsAre("read_url", "navigate " + c.target, "unminimize", "show", "focus"))
        << c.address.value_or("unreadable");
  }
}

// On a hosted page, settings runs a script that fires a cancelable event and changes location only
// when it is not cancelled and not already on /settings. The handler leaves the address alone.
// Anywhere else, or when the address is unreadable, it navigates straight to the hosted /settings
// with no script.
TEST_F(TrayTest, SettingsRulePerKindOfAddress) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/inbox");
  handle_tray_menu(app, "settings");
  EXPECT_THAT(window.scripts,
              ElementsAre("if (window.dispatchEvent(new CustomEvent('quillpost:open-settings', { "
                          "cancelable: true })) && location.pathname !== '/settings') "
                          "location.assign('/settings')"));
  // The script's length is pinned, so any edit to its text must update this count too.
  EXPECT_EQ(open_settings_script.size(), 157u);
  EXPECT_EQ(window.url->href(), "https://app.quillpost.com/inbox");

  for (std::optional<std::string_view> address :
       {std::optional<std::string_view>("quillpost://localhost/index.html"),
        std::optional<std::string_view>("https://accounts.quillpost.com/signin"),
        std::optional<std::string_view>("https://app.quillpost.com/api/x"),
        std::optional<std::string_view>()}) {
    window.set_url(address);
    window.scripts.clear();
    handle_tray_menu(app, "settings");
    EXPECT_TRUE(window.scripts.empty());
    ASSERT_TRUE(window.url);
    EXPECT_EQ(window.url->href(), "https://app.quillpost.com/settings");
  }
}

// "check-for-updates" needs updates::State and starts exactly one task. Running that task shows it
// makes no window calls. Ids must match exactly, so case or spacing changes and unknown ids do
// nothing. "quit" requests exit without touching the window.
TEST_F(TrayTest, MenuEntriesAct) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/");
  handle_tray_menu(app, "open");
  EXPECT_THAT(window.calls, ElementsAre("unminimize", "show", "focus"));
  window.calls.clear();

  app.register_managed_state(updates::State{});
  handle_tray_menu(app, "check-for-updates");
  EXPECT_EQ(app.fake_runtime.tasks_started(), 1u);
  app.run_pending();
  for (std::string id : {"Open", "open ", "unknown", ""}) handle_tray_menu(app, id);
  EXPECT_TRUE(window.calls.empty());

  handle_tray_menu(app, "quit");
  EXPECT_TRUE(window.calls.empty());
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

// While quitting, the other entries neither touch the window nor start an update task, but "quit"
// still requests exit.
TEST_F(TrayTest, WhileQuittingOnlyQuitActs) {
  testing::FakeWindow& window = main_window("https://app.quillpost.com/");
  set_phase(QuitPhase::WaitingForPage);
  for (std::string id : {"open", "settings", "reload", "check-for-updates"}) {
    handle_tray_menu(app, id);
  }
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(app.fake_runtime.tasks_started(), 0u);
  handle_tray_menu(app, "quit");
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

// The tray is found by its id; an application without one gives a null result.
TEST_F(TrayTest, FindsTheFirstTrayIconNamedMain) {
  EXPECT_EQ(find_tray_icon(app).get(), &tray());
  testing::FakeApplication bare;
  EXPECT_EQ(find_tray_icon(bare), nullptr);
}

}  // namespace
}  // namespace quillpost
