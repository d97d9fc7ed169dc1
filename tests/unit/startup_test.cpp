/*
 * Tests run_main, which adds six components, the command handler and two hooks to an application,
 * builds it and runs its loop, returning the loop's exit code. FakeApplication records each of
 * these calls as an event and keeps the hooks, so tests can call them later. Death tests show that
 * origin text that does not parse as a URL, or a failed build, ends the process with a message.
 * The remaining tests cover is_main_window and handle_main_window_close, which decides whether a
 * close hides the main window or starts quitting, depending on whether a tray host is present.
 */
#include "startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download_state.h"
#include "fake_application.h"
#include "hosted_origin.h"
#include "mail_links.h"
#include "quit.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using testing::FakeApplication;

constexpr std::string_view kHosted = "https://app.quillpost.com";
constexpr std::string_view kAccounts = "https://accounts.quillpost.com";
// Passed to run_main unchanged; no test here checks how it is used.
constexpr std::string_view kKey = "a2V5";

// The fake's loop returns a non-default code, which shows run_main returns whatever the loop
// returns. The event list fixes the registration order: components first, then the handler and the
// hooks, then build and run.
TEST(StartUp, AssemblesTheApplicationInOrderAndRunsItsLoop) {
  FakeApplication app;
  app.run_exit_code = 7;
  EXPECT_EQ(run_main(app, kHosted, kAccounts, kKey), 7);
  EXPECT_THAT(
      app.events,
      ElementsAre("component SingleInstance", "component WindowState", "component Notifications",
                  "component Opener", "component Updater", "component LaunchAtLogin",
                  "command_handler", "setup_hook", "window_event_hook", "build", "run"));
}

// Index 0 is the single-instance component, index 1 the window-state one and index 5 the
// launch-at-login one. The window-state filter accepts only the main window's label, and launch at
// login gets no extra arguments.
TEST(StartUp, ConfiguresTheComponents) {
  FakeApplication app;
  (void)run_main(app, kHosted, kAccounts, kKey);
  ASSERT_EQ(app.components.size(), 6u);
  EXPECT_TRUE(app.components[0].single_instance_hook);
  const platform::ComponentConfig& window_state = app.components[1];
  EXPECT_EQ(window_state.window_state_mask, 55u);
  ASSERT_TRUE(window_state.window_state_filter);
  EXPECT_TRUE(window_state.window_state_filter("main"));
  EXPECT_FALSE(window_state.window_state_filter("popup-1"));
  EXPECT_TRUE(app.components[5].launch_arguments.empty());
}

// The origin's href gains a trailing slash, because the stored value is a parsed URL and not the
// raw text.
TEST(StartUp, RegistersTheSharedStatesWithTheirFirstValues) {
  FakeApplication app;
  (void)run_main(app, kHosted, kAccounts, kKey);
  ASSERT_NE(app.managed_state_if_any<InFlight>(), nullptr);
  EXPECT_TRUE(app.managed_state<InFlight>().lock()->empty());
  ASSERT_NE(app.managed_state_if_any<Choices>(), nullptr);
  EXPECT_FALSE(app.managed_state<Choices>().lock()->ask);
  ASSERT_NE(app.managed_state_if_any<PickerBusy>(), nullptr);
  EXPECT_FALSE(app.managed_state<PickerBusy>().busy);
  EXPECT_EQ(*app.managed_state<Quitting>().lock(), QuitPhase::Idle);
  EXPECT_TRUE(app.managed_state<Waiting>().lock()->requests.empty());
  EXPECT_EQ(app.managed_state<Origin>().url.href(), "https://app.quillpost.com/");
}

// The built context is the embedded one: it holds the local index page, the app identifier and a
// default icon.
TEST(StartUp, BuildsTheApplicationFromTheEmbeddedContext) {
  FakeApplication app;
  (void)run_main(app, kHosted, kAccounts, kKey);
  EXPECT_TRUE(app.context().assets.get("/index.html").has_value());
  EXPECT_EQ(app.context().config.identifier, "com.quillpost.desktop");
  EXPECT_TRUE(app.context().default_window_icon.has_value());
}

TEST(StartUp, SetupHookRunsSetupWithBothOrigins) {
  FakeApplication app;
  (void)run_main(app, "http://127.0.0.1:47810", "http://localhost:47811", kKey);
  ASSERT_TRUE(app.run_setup());
  ASSERT_EQ(app.grants.size(), 2u);
  EXPECT_THAT(app.grants[0].remote_urls, ElementsAre("http://127.0.0.1:47810/*"));
  EXPECT_THAT(app.grants[1].remote_urls, ElementsAre("http://localhost:47811/*"));
}

// The handler reports a known command as handled and an unknown name as not handled, instead of
// failing.
TEST(StartUp, CommandHandlerIsTheDispatch) {
  FakeApplication app;
  (void)run_main(app, kHosted, kAccounts, kKey);
  EXPECT_TRUE(app.send_command("take_mail_requests", platform::Json::object()).handled);
  EXPECT_FALSE(app.send_command("no_such_command", platform::Json::object()).handled);
}

// A host without a scheme and a scheme without a host both fail to parse. The process then aborts
// with a message naming the setting.
TEST(StartUpDeathTest, OriginTextsThatAreNoUrlEndTheProgram) {
  EXPECT_DEATH(
      {
        FakeApplication app;
        (void)run_main(app, "app.quillpost.com", kAccounts, kKey);
      },
      "PRODUCTION_ORIGIN is a valid URL: ");
  EXPECT_DEATH(
      {
        FakeApplication app;
        (void)run_main(app, kHosted, "https://", kKey);
      },
      "ACCOUNTS_ORIGIN is a valid URL: ");
}

// A build failure aborts with the fake's error text appended to the message.
TEST(StartUpDeathTest, AFailedBuildEndsTheProgram) {
  EXPECT_DEATH(
      {
        FakeApplication app;
        app.build_failure = "no display";
        (void)run_main(app, kHosted, kAccounts, kKey);
      },
      "error while building Quillpost: no display");
}

// The match is exact: it is case-sensitive, does no trimming and accepts no prefix or suffix.
TEST(MainWindowFilter, OnlyTheExactLabelMainCounts) {
  EXPECT_TRUE(is_main_window("main"));
  for (std::string_view label : {"Main", "MAIN", "main ", "mainx", "mai", "", "popup-1"}) {
    EXPECT_FALSE(is_main_window(label)) << label;
  }
}

// With a tray whose host is present, only the exact label "main" has its close refused and is
// hidden. Every other label closes normally, and no case asks the application to exit.
TEST(CloseRequests, TheMainWindowHidesWhileATrayHostShowsTheIconAndOthersClose) {
  struct Case {
    std::string label;
    bool refused;
  };
  for (const Case& c :
       {Case{"main", true}, Case{"Main", false}, Case{"main-2", false}, Case{"popup-1", false}}) {
    FakeApplication app;
    register_shell_states(app, testing::url_of("https://app.quillpost.com"));
    platform::TraySpec tray;
    tray.id = "main";
    ASSERT_TRUE(app.build_tray_icon(std::move(tray)));
    // Registering the hook makes request_close go through handle_main_window_close, as it does in
    // the built application.
    app.add_window_event_hook([&app](platform::Window& window, platform::WindowEvent& event) {
      handle_main_window_close(app, window, event);
    });
    testing::FakeWindow& window = app.add_window(c.label, "https://app.quillpost.com/");
    EXPECT_EQ(app.request_close(c.label), c.refused) << c.label;
    EXPECT_EQ(window.calls,
              c.refused ? std::vector<std::string>{"hide"} : std::vector<std::string>{})
        << c.label;
    EXPECT_TRUE(app.exit_requests.empty());
  }
}

// When there is no tray, or the tray has no host to show it in, the close is still refused.
// Instead of hiding, exit code 0 is requested and the window itself gets no calls.
TEST(CloseRequests, WithoutATrayHostClosingTheMainWindowQuits) {
  for (bool tray_built : {false, true}) {
    FakeApplication app;
    register_shell_states(app, testing::url_of("https://app.quillpost.com"));
    if (tray_built) {
      platform::TraySpec tray;
      tray.id = "main";
      ASSERT_TRUE(app.build_tray_icon(std::move(tray)));
      // A tray that exists but has no host must count the same as having no tray.
      app.fake_tray("main")->host_present = false;
    }
    testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
    platform::WindowEvent close(platform::WindowEvent::Kind::CloseRequested);
    handle_main_window_close(app, window, close);
    EXPECT_TRUE(close.close_refused());
    // The quit handshake hides the window and asks the page, as a Quit from the tray does.
    EXPECT_EQ(app.exit_requests, std::vector<int>{0}) << tray_built;
    EXPECT_TRUE(window.calls.empty()) << tray_built;

    // The host appears: the next close hides.
    if (tray_built) {
      // Host presence is checked again on each close, not fixed at setup, so the same window now
      // hides without a second exit request.
      app.fake_tray("main")->host_present = true;
      platform::WindowEvent again(platform::WindowEvent::Kind::CloseRequested);
      handle_main_window_close(app, window, again);
      EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
      EXPECT_EQ(app.exit_requests.size(), 1u);
    }
  }
}

// Events other than a close request are ignored. A close whose hide fails is still refused, leaves
// the window visible and does not fall back to quitting.
TEST(CloseRequests, OtherWindowEventsAndFailedHidesAreLeftAlone) {
  FakeApplication app;
  register_shell_states(app, testing::url_of("https://app.quillpost.com"));
  platform::TraySpec tray;
  tray.id = "main";
  ASSERT_TRUE(app.build_tray_icon(std::move(tray)));
  testing::FakeWindow& window = app.add_window("main", "https://app.quillpost.com/");
  platform::WindowEvent focused(platform::WindowEvent::Kind::Focused);
  handle_main_window_close(app, window, focused);
  EXPECT_TRUE(window.calls.empty());

  window.failing.insert("hide");
  platform::WindowEvent close(platform::WindowEvent::Kind::CloseRequested);
  handle_main_window_close(app, window, close);
  EXPECT_TRUE(close.close_refused());
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(app.exit_requests.empty());
}

}  // namespace
}  // namespace quillpost
