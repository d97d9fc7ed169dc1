/*
 * Checks the launch-at-login commands against a fake launcher that records each call ("enable",
 * "disable", "enabled") and can fail named calls or stay stuck at one state. desktop_preferences
 * reads that state together with the stored appearance into one JSON object. set_launch_at_login
 * makes the change and then answers the state read back. A last case swaps in a real autostart
 * entry in a temporary folder and switches it from two threads.
 */
#include "login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "appearance.h"
#include "quillpost/platform/login_launch.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

using platform::Json;

class LoginTest : public testing::ShellTest {
 protected:
  // Every case starts with the default appearance stored and a launch-at-login component
  // registered, whose launcher login() reaches.
  LoginTest() {
    app.register_managed_state(Stored{Locked<Appearance>(default_appearance())});
    platform::ComponentConfig component;
    component.kind = platform::ComponentConfig::Kind::LaunchAtLogin;
    app.register_component(std::move(component));
  }

  testing::FakeLoginLaunch& login() { return *app.login_launch; }

  // The answer as a page would see it: the JSON value, or "error: {text}".
  std::string answer_of(bool enabled) {
    platform::CommandAnswer answer = set_launch_at_login(app, enabled);
    if (const auto* failure = std::get_if<platform::Error>(&answer))
      return "error: " + failure->text;
    return std::get<Json>(answer).dump();
  }
};

TEST_F(LoginTest, PreferencesAreOneCompactObjectInTheirKeyOrder) {
  EXPECT_EQ(desktop_preferences(app),
            R"({"launchAtLogin":false,"icon":"quillpost","iconStyle":"solid",)"
            R"("transparency":"off","transparencySupported":false})");

  // With the launcher on and the appearance replaced, the first three fields follow the change;
  // transparencySupported stays false.
  login().enabled = true;
  *app.managed_state<Stored>().lock() = {"midnight", "clear", "off"};
  EXPECT_EQ(desktop_preferences(app),
            R"({"launchAtLogin":true,"icon":"midnight","iconStyle":"clear",)"
            R"("transparency":"off","transparencySupported":false})");

  login().failing.insert("enabled");  // a failing query counts as off
  EXPECT_EQ(desktop_preferences(app),
            R"({"launchAtLogin":false,"icon":"midnight","iconStyle":"clear",)"
            R"("transparency":"off","transparencySupported":false})");
  EXPECT_TRUE(Json::parse(desktop_preferences(app)).is_object());
}

// Each switch makes its change and then a read-back, even when the entry is already in the asked
// state, and answers what the read-back returned.
TEST_F(LoginTest, SwitchingAnswersTheStateReadBack) {
  EXPECT_EQ(answer_of(true), "true");
  EXPECT_EQ(answer_of(true), "true");
  EXPECT_EQ(answer_of(false), "false");
  EXPECT_EQ(answer_of(false), "false");
  EXPECT_THAT(login().calls, ::testing::ElementsAre("enable", "enabled", "enable", "enabled",
                                                    "disable", "enabled", "disable", "enabled"));
  EXPECT_EQ(answer_of(true), "true");
  EXPECT_THAT(desktop_preferences(app), ::testing::StartsWith(R"({"launchAtLogin":true,)"));
}

// The answer is what the launcher reports after the change, not what was asked.
TEST_F(LoginTest, TheReadBackIsAnsweredWhenItDiffersFromTheRequest) {
  login().stuck_at = false;  // for example an entry switched off by the desktop
  EXPECT_EQ(answer_of(true), "false");
  login().stuck_at = true;
  EXPECT_EQ(answer_of(false), "true");
}

// A failed change answers the component's text and reads nothing back; a failed read-back after a
// successful change answers the read error in either direction.
TEST_F(LoginTest, FailuresAnswerTheComponentsText) {
  login().failing = {"enable", "disable"};
  EXPECT_EQ(answer_of(true), "error: the registration cannot be written");
  EXPECT_EQ(answer_of(false), "error: the registration cannot be removed");
  EXPECT_THAT(login().calls, ::testing::ElementsAre("enable", "disable"));  // no read-back

  login().failing = {"enabled"};
  login().calls.clear();
  EXPECT_EQ(answer_of(true), "error: the registration cannot be read");
  EXPECT_EQ(answer_of(false), "error: the registration cannot be read");
  EXPECT_THAT(login().calls, ::testing::ElementsAre("enable", "enabled", "disable", "enabled"));
}

TEST_F(LoginTest, ConcurrentSwitchesEachAnswerTheirOwnChange) {
  // A real entry, switched from two threads at once: each change is read back before the other
  // one starts, so neither meets the entry half written or just removed.
  char pattern[] = "/tmp/quillpost-login-XXXXXX";
  // mkdtemp replaces the X's with a unique suffix and creates the folder, so the entry lives apart
  // from any other run.
  const std::filesystem::path folder = mkdtemp(pattern);
  app.managed_state<platform::LoginLaunchComponent>().launcher =
      platform::make_autostart_login_launch(folder / "autostart" / "q.desktop", "Quillpost",
                                            "/usr/bin/quillpost", {});
  // Many rounds per thread give the two switchers a chance to interleave; answers that differ from
  // the request are collected rather than asserted inside the threads, and checked after both have
  // joined.
  constexpr int kRounds = 1500;
  std::vector<std::string> unexpected[2];
  auto switcher = [&](bool enabled, std::vector<std::string>& out) {
    for (int i = 0; i < kRounds; ++i) {
      std::string answer = answer_of(enabled);
      if (answer != (enabled ? "true" : "false")) out.push_back(answer);
    }
  };
  std::thread on(switcher, true, std::ref(unexpected[0]));
  std::thread off(switcher, false, std::ref(unexpected[1]));
  on.join();
  off.join();
  std::filesystem::remove_all(folder);
  EXPECT_THAT(unexpected[0], ::testing::IsEmpty());
  EXPECT_THAT(unexpected[1], ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillpost
