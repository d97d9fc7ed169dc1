/*
 * Tests the notify_new_mail command and the helpers behind it: the readers for the target, sound
 * and code arguments, the cutting of text to a length, the JSON sent with an open-mail event, and
 * the choice of desktop entry. The fixture sends page commands through dispatch_command on a fake
 * app and gives each test its own resource folder with a sounds subfolder. It then checks the
 * answers against the toasts and sounds that the fake notification service recorded. A click is
 * made by calling the activation hook of the last toast shown. ToastClickTest adds a hidden main
 * window, so that tests can see which window calls and scripts a click produces.
 */
#include "notifications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dispatch.h"
#include "quillpost/platform/files.h"
#include "shell_fixture.h"

namespace quillpost {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using ::testing::ElementsAre;
using testing::ShellTest;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Builds a bare notify_new_mail command, so the argument readers can be tested directly without
// going through dispatch.
platform::PageCommand command_with(Json payload) {
  platform::PageCommand command;
  command.name = "notify_new_mail";
  command.payload = std::move(payload);
  return command;
}

// The exact error text a reader gives for a bad argument, for example "invalid args `sound` for
// command `notify_new_mail`: unknown variant ...".
std::string invalid(std::string_view arg, std::string_view reason) {
  return "invalid args `" + std::string(arg) +
         "` for command `notify_new_mail`: " + std::string(reason);
}

class NotificationsTest : public ShellTest {
 protected:
  // The handler is set first, so every command sent goes through dispatch_command. The folder is
  // removed before it is created, so files left by an earlier run under the same test name and pid
  // cannot leak into this test.
  NotificationsTest() {
    app.set_command_handler(
        [this](platform::PageCommand& command) { return dispatch_command(app, command); });
    fs::remove_all(resources);
    fs::create_directories(resources / "sounds");
    app.resource_folder = resources;
  }
  ~NotificationsTest() override { fs::remove_all(resources); }

  // Runs pending work after sending, so an answer produced asynchronously arrives before the
  // caller looks at it. The handle is returned so that answers arriving later can still be read.
  testing::CommandCall call(std::string name, Json payload) {
    testing::CommandCall sent = app.send_command(std::move(name), std::move(payload));
    app.run_pending();
    return sent;
  }
  // Title and body are always sent. update lets extra replace either of them or add target, sound
  // or code.
  testing::CommandCall notify(Json extra = Json::object()) {
    Json payload = {{"title", "New mail"}, {"body", "From Ana"}};
    payload.update(extra);
    return call("notify_new_mail", payload);
  }
  // Only the file's presence matters; the few bytes written just make it a non-empty regular file.
  void install(std::string_view name) { std::ofstream(resources / "sounds" / name) << "RIFF"; }
  std::vector<platform::ToastSpec>& toasts() { return app.fake_notifications.toasts; }
  std::vector<fs::path>& played() { return app.fake_notifications.played_sounds; }
  // Clicks the last toast shown.
  void click() {
    // A failed ASSERT here ends only click(), not the calling test, so the test keeps running
    // after a missing toast.
    ASSERT_FALSE(toasts().empty());
    toasts().back().toast_activation_hook();
  }

  // One folder per test: ctest runs the tests side by side.
  const fs::path resources =
      fs::temp_directory_path() /
      ("quillpost-notifications-" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
       std::to_string(::getpid()));
};

// The limit counts Unicode scalar values, not bytes. 121 "é" (242 bytes) become 120 plus "…". In
// "ab中📨cd" with a limit of 4, the four kept scalars take 1, 1, 3 and 4 bytes. Empty text stays
// empty, and a limit of 0 leaves only the ellipsis.
TEST(TruncateWithEllipsis, CutsAtTheLimitCountingScalarValues) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {repeat("a", 120), 120, repeat("a", 120)},
      {repeat("a", 121), 120, repeat("a", 120) + "\u2026"},
      {repeat("\u00e9", 120), 120, repeat("\u00e9", 120)},  // two bytes each
      {repeat("\u00e9", 121), 120, repeat("\u00e9", 120) + "\u2026"},
      {repeat("\U0001F4E8", 400), 400, repeat("\U0001F4E8", 400)},  // four bytes each
      {repeat("\U0001F4E8", 401), 400, repeat("\U0001F4E8", 400) + "\u2026"},
      {"ab\u4e2d\U0001F4E8cd", 4, "ab\u4e2d\U0001F4E8\u2026"},
      {"", 120, ""},
      {"abc", 0, "\u2026"},
  };
  for (const Case& c : cases) {
    // Only the first 20 bytes are logged, to keep failure messages short.
    EXPECT_EQ(truncate_with_ellipsis(c.text, c.limit), c.expected) << c.text.substr(0, 20);
  }
}

TEST(TargetArgument, AcceptsTheObjectAndArrayFormsAndKeepsTextsAsSent) {
  struct Case {
    Json target;
    std::optional<RawTarget> expected;
  };
  // Texts keep their surrounding whitespace. Unknown keys such as "other" are ignored, and a null
  // uid counts the same as no uid. The largest u32 is accepted. The array form is [accountId,
  // path, uid]. The last case sits exactly at the 256- and 1024-scalar limits.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {{{"accountId", "acc"}, {"path", "/inbox/1"}}, RawTarget{"acc", "/inbox/1", std::nullopt}},
      {{{"accountId", " acc\t"}, {"path", "p"}, {"uid", 7}, {"other", true}},
       RawTarget{" acc\t", "p", 7u}},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", nullptr}}, RawTarget{"a", "p", std::nullopt}},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", 4294967295u}}, RawTarget{"a", "p", 4294967295u}},
      {Json::array({"a", "p", 1}), RawTarget{"a", "p", 1u}},
      {Json::array({"a", "p", nullptr}), RawTarget{"a", "p", std::nullopt}},
      {{{"accountId", repeat("\u00e9", 256)}, {"path", repeat("\U0001F4E8", 1024)}},
       RawTarget{repeat("\u00e9", 256), repeat("\U0001F4E8", 1024), std::nullopt}},
  };
  for (const Case& c : cases) {
    platform::Result<std::optional<RawTarget>> read =
        read_target_arg(command_with({{"target", c.target}}), "target");
    ASSERT_TRUE(read.ok()) << c.target.dump() << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.target.dump();
  }
  // A missing target key is not an error: it reads as ok with no target.
  platform::Result<std::optional<RawTarget>> absent =
      read_target_arg(command_with(Json::object()), "target");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(TargetArgument, RefusesMalformedTargetsWithTheirReason) {
  const std::string account_rule = "accountId must contain 1 to 256 characters";
  const std::string path_rule = "path must contain 1 to 1024 characters";
  struct Case {
    Json target;
    std::string reason;
  };
  // A uid must lie in 1 to 4294967295 and be an integer. Text made only of whitespace, including
  // U+00A0, U+3000 and U+2028, counts as empty. Length is measured on the text as sent, so one
  // space plus 256 "a" makes 257 and is refused.
  const Case cases[] = {
      {"x", "invalid type: string \"x\", expected struct RawTarget"},
      {5, "invalid type: integer `5`, expected struct RawTarget"},
      {Json::array({"a", "p"}), "invalid length 2, expected struct RawTarget with 3 elements"},
      {Json::array({"a", "p", 1, 2}), "invalid length 4, expected fewer elements in array"},
      {{{"path", "p"}}, "missing field `accountId`"},
      {{{"accountId", "a"}}, "missing field `path`"},
      {{{"accountId", 5}, {"path", "p"}}, "invalid type: integer `5`, expected a string"},
      {{{"accountId", "a"}, {"path", nullptr}}, "invalid type: null, expected a string"},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", 0}},
       "invalid value: integer `0`, expected a nonzero u32"},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", -1}},
       "invalid value: integer `-1`, expected a nonzero u32"},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", 4294967296ull}},
       "invalid value: integer `4294967296`, expected a nonzero u32"},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", 1.5}},
       "invalid type: floating point `1.5`, expected a nonzero u32"},
      {{{"accountId", "a"}, {"path", "p"}, {"uid", "7"}},
       "invalid type: string \"7\", expected a nonzero u32"},
      {{{"accountId", ""}, {"path", "p"}}, account_rule},
      {{{"accountId", " \t\u00a0\u3000"}, {"path", "p"}}, account_rule},
      {{{"accountId", repeat("\u00e9", 257)}, {"path", "p"}}, account_rule},
      {{{"accountId", " " + repeat("a", 256)}, {"path", "p"}}, account_rule},  // counted as sent
      {{{"accountId", "a"}, {"path", "\u2028"}}, path_rule},
      {{{"accountId", "a"}, {"path", repeat("p", 1025)}}, path_rule},
      {{{"accountId", " "}, {"path", " "}}, account_rule},  // accountId is tested first
  };
  for (const Case& c : cases) {
    platform::Result<std::optional<RawTarget>> read =
        read_target_arg(command_with({{"target", c.target}}), "target");
    ASSERT_FALSE(read.ok()) << c.target.dump().substr(0, 80);
    EXPECT_EQ(read.error(), invalid("target", c.reason)) << c.target.dump().substr(0, 80);
  }
}

TEST(SoundArgument, NamesOneOfTheTwoSounds) {
  // Each call reads a fresh command holding only the sound key.
  const auto read = [](Json value) {
    return read_sound_arg(command_with({{"sound", std::move(value)}}), "sound");
  };
  // read returns a Result holding an optional sound, so *read is compared with the variant itself.
  EXPECT_EQ(*read("new-mail"), NotificationSound::NewMail);
  EXPECT_EQ(*read("reminder"), NotificationSound::Reminder);
  EXPECT_FALSE(read(nullptr)->has_value());
  // The names are matched with their exact case.
  EXPECT_EQ(read("New-Mail").error(),
            invalid("sound", "unknown variant `New-Mail`, expected `new-mail` or `reminder`"));
  EXPECT_EQ(read(3).error(),
            invalid("sound", "invalid type: integer `3`, expected `new-mail` or `reminder`"));
  EXPECT_EQ(sound_file_name(NotificationSound::NewMail), "quillpost-new-mail.wav");
  EXPECT_EQ(sound_file_name(NotificationSound::Reminder), "quillpost-reminder.wav");
}

// A code is kept only when it has 1 to 64 scalar values, is not only whitespace, and contains no
// C0 control, DEL or C1 control. U+00A0 lies just past the C1 range, so it is allowed.
TEST(CodeArgument, IsKeptOnlyWhenItIsShortPrintableText) {
  struct Case {
    std::optional<std::string> code;
    bool kept;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"a1b2", true},
      {" spaced code ", true},
      {repeat("\u00e9", 64), true},
      {repeat("\u00e9", 65), false},
      {"", false},
      {" \u3000 ", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"c1\u0085", false},
      {"c1\u009f", false},
      {"after\u00a0c1", true},
  };
  // When a code is kept, it must equal the text sent, untrimmed.
  for (const Case& c : cases) {
    std::optional<std::string> kept = kept_code(c.code);
    EXPECT_EQ(kept.has_value(), c.kept) << c.code.value_or("(none)");
    if (kept) {
      EXPECT_EQ(kept, c.code);
    }
  }
}

TEST(OpenMailDetail, WritesCompactJsonWithTheTextsAsReceived) {
  struct Case {
    RawTarget target;
    std::string json;
  };
  const Case cases[] = {
      {{"acc", "/inbox/1", std::nullopt}, R"({"accountId":"acc","path":"/inbox/1"})"},
      {{" acc ", "p", 4294967295u}, R"({"accountId":" acc ","path":"p","uid":4294967295})"},
      {{"say \"hi\"", "back\\slash", 1u},
       R"({"accountId":"say \"hi\"","path":"back\\slash","uid":1})"},
      {{"line\nbreak\ttab", std::string("nul\0bell\x07", 9), std::nullopt},
       R"({"accountId":"line\nbreak\ttab","path":"nul\u0000bell\u0007"})"},
      {{"\u00e9\u4e2d\U0001F4E8", "\u2028</script>", std::nullopt},
       "{\"accountId\":\"\u00e9\u4e2d\U0001F4E8\",\"path\":\"\u2028</script>\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_mail_detail(c.target), c.json);
    // What the page's JSON reader gets back is the target exactly.
    Json parsed = Json::parse(c.json);
    EXPECT_EQ(parsed["accountId"], c.target.account_id);
    EXPECT_EQ(parsed["path"], c.target.path);
    EXPECT_EQ(parsed.contains("uid"), c.target.uid.has_value());
  }
}

// Any executable with a parent folder names the identifier, including "/quillpost", whose parent
// is "/". The test binary itself, run from the build tree, gets no entry. A bare name has no
// parent, and an empty path fails.
TEST(ToastDesktopEntry, NamesTheIdentifierExceptForTheBuildTree) {
  const std::string id = "com.quillpost.desktop";
  EXPECT_EQ(*toast_desktop_entry("/usr/bin/quillpost", id), id);
  EXPECT_EQ(*toast_desktop_entry("/opt/build/target/debug/quillpost", id), id);
  EXPECT_EQ(*toast_desktop_entry("/quillpost", id), id);
  EXPECT_EQ(*toast_desktop_entry(platform::current_executable_path(), id), std::nullopt);
  EXPECT_EQ(toast_desktop_entry("quillpost", id).error(), "executable has no parent");
  EXPECT_FALSE(toast_desktop_entry("", id).ok());
}

TEST_F(NotificationsTest, ShowsTheCutTitleAndBodyAndAnswersNull) {
  // The title is cut at 120 scalars and the body at 400. The command's answer is JSON null.
  EXPECT_TRUE(
      notify({{"title", repeat("t", 121)}, {"body", repeat("\u00e9", 401)}}).json().is_null());
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].title, repeat("t", 120) + "\u2026");
  EXPECT_EQ(toasts()[0].body, repeat("\u00e9", 400) + "\u2026");
  // These tests run from the build tree, which has no installed desktop entry.
  EXPECT_EQ(toasts()[0].desktop_entry, std::nullopt);
  // No sound was asked for, so the service plays its own sound and the app plays nothing.
  EXPECT_FALSE(toasts()[0].silent);
  EXPECT_TRUE(played().empty());
}

// The app plays its own file and silences the toast only when a sound is asked for, the resource
// folder resolves, and the named path is a regular file. In every other case the toast keeps the
// service's sound.
TEST_F(NotificationsTest, PlaysItsOwnSoundOnlyWhenTheFileIsThere) {
  install("quillpost-new-mail.wav");
  install("quillpost-reminder.wav");
  notify({{"sound", "reminder"}});
  ASSERT_EQ(toasts().size(), 1u);
  // Silent because the app plays the file itself, as played() shows.
  EXPECT_TRUE(toasts()[0].silent);
  EXPECT_THAT(played(), ElementsAre(resources / "sounds" / "quillpost-reminder.wav"));

  notify();  // no sound asked: the service's own, although the files are there
  EXPECT_FALSE(toasts()[1].silent);
  EXPECT_EQ(played().size(), 1u);

  // Once the file is gone, the request falls back to the service's sound and plays nothing.
  fs::remove(resources / "sounds" / "quillpost-reminder.wav");
  notify({{"sound", "reminder"}});
  EXPECT_FALSE(toasts()[2].silent);
  EXPECT_EQ(played().size(), 1u);

  // A folder with the file's name does not count as the sound file.
  fs::create_directory(resources / "sounds" / "quillpost-reminder.wav");  // not a file
  notify({{"sound", "reminder"}});
  EXPECT_FALSE(toasts()[3].silent);

  app.resource_folder.reset();  // the resource folder cannot be resolved
  notify({{"sound", "new-mail"}});
  EXPECT_FALSE(toasts()[4].silent);
  EXPECT_EQ(played().size(), 1u);
}

TEST_F(NotificationsTest, AnInstalledProgramNamesItsDesktopEntry) {
  // An executable outside the build tree makes the toast name the configured identifier as its
  // desktop entry.
  app.executable = "/opt/quillpost/bin/quillpost";
  notify();
  EXPECT_EQ(toasts().at(0).desktop_entry, app.context().config.identifier);
}

TEST_F(NotificationsTest, TheAnswerAndTheSoundWaitForTheServicesAnswerAlone) {
  install("quillpost-new-mail.wav");
  // Answers from the service are held back, so the command answers can be seen waiting.
  app.fake_notifications.hold_toast_answers = true;
  std::vector<testing::CommandCall> calls;
  // All ten toasts are shown at once, yet none is answered and no sound is played until the
  // service answers.
  for (int i = 0; i < 10; ++i) calls.push_back(notify({{"sound", "new-mail"}}));
  EXPECT_EQ(toasts().size(), 10u);
  for (const auto& sent : calls) EXPECT_EQ(sent.answer_count(), 0u);
  EXPECT_TRUE(played().empty());
  // Other commands are answered while the ten wait.
  EXPECT_EQ(call("default_mail_app", Json::object()).json(), false);
  EXPECT_EQ(call("read_mail_file", {{"id", "x"}}).error(), "no shared file x");

  // A success answer for the oldest toast answers calls[0] with null and only then plays its
  // sound.
  app.fake_notifications.answer_oldest_toast();
  app.run_pending();
  EXPECT_TRUE(calls[0].json().is_null());
  EXPECT_EQ(played().size(), 1u);
  // An error from the service is passed on as the command's answer, and no sound is played for it.
  app.fake_notifications.answer_oldest_toast(platform::error("Notification service error: gone"));
  app.run_pending();
  EXPECT_EQ(calls[1].error(), "Notification service error: gone");
  EXPECT_EQ(played().size(), 1u);
  // An answer the component drops (the program is ending) is an error, not a wait for ever.
  app.fake_notifications.unanswered_toasts.clear();
  app.run_pending();
  for (std::size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].error(), "Notification service error: the toast was dropped unanswered");
  }
  EXPECT_EQ(played().size(), 1u);
}

TEST_F(NotificationsTest, ASoundFileReachedThroughALinkCounts) {
  std::ofstream(resources / "real.wav") << "RIFF";
  // The sound path is a symbolic link to a regular file, and it still counts as installed.
  fs::create_symlink(resources / "real.wav", resources / "sounds" / "quillpost-new-mail.wav");
  notify({{"sound", "new-mail"}});
  EXPECT_TRUE(toasts().at(0).silent);
  EXPECT_EQ(played().size(), 1u);
}

TEST_F(NotificationsTest, AFailedToastIsAnsweredAndPlaysNothing) {
  install("quillpost-new-mail.wav");
  // A toast that fails immediately is answered with the service's text, and no sound is played.
  app.fake_notifications.toast_failure = "Notification service error: no service";
  EXPECT_EQ(notify({{"sound", "new-mail"}}).error(), "Notification service error: no service");
  EXPECT_TRUE(played().empty());
}

TEST_F(NotificationsTest, BadArgumentsShowNothing) {
  // Each entry has a single key, so extra.begin().key() names the argument the error should
  // mention. The whitespace-only accountId tests the length rule through the full command.
  const Json bad[] = {
      {{"title", 1}},
      {{"body", nullptr}},
      {{"target", Json::array({"a"})}},
      {{"target", {{"accountId", " "}, {"path", "p"}}}},
      {{"sound", "bell"}},
      {{"code", 5}},
  };
  for (const Json& extra : bad) {
    const std::string text = notify(extra).error();
    EXPECT_TRUE(text.starts_with("invalid args `" + extra.begin().key() + "`")) << text;
  }
  // No toast was even attempted, so every argument is checked before anything is shown.
  EXPECT_EQ(app.fake_notifications.toast_attempts, 0u);
  // The first bad argument in reading order is the one answered.
  EXPECT_TRUE(call("notify_new_mail", {{"title", "t"}, {"body", 2}, {"sound", 3}})
                  .error()
                  .starts_with("invalid args `body`"));
}

// notification_sounds is true only when the new-mail file exists; the reminder file alone does not
// count.
TEST_F(NotificationsTest, NotificationSoundsLooksAtTheNewMailFileOnly) {
  EXPECT_EQ(call("notification_sounds", Json::object()).json(), false);
  install("quillpost-reminder.wav");
  EXPECT_EQ(call("notification_sounds", Json::object()).json(), false);
  install("quillpost-new-mail.wav");
  EXPECT_EQ(call("notification_sounds", Json::object()).json(), true);
}

class ToastClickTest : public NotificationsTest {
 protected:
  // The window starts hidden, so that a click can be seen to show it.
  ToastClickTest() : window(app.add_window("main", "https://app.quillpost.com/mail/inbox")) {
    window.visible = false;
  }
  // Returns a copy of the scripts the window has run.
  std::vector<std::string> scripts() { return window.scripts; }
  testing::FakeWindow& window;
};

TEST_F(ToastClickTest, AClickShowsTheWindowAndDispatchesTheTarget) {
  // The quote in the accountId checks that the event detail is escaped JSON.
  notify({{"target", {{"accountId", " a\"1 "}, {"path", "/inbox/\u00e9"}, {"uid", 42}}}});
  // Calls made while showing the toast are cleared, so that only the click's calls are compared.
  window.calls.clear();
  click();
  EXPECT_TRUE(window.visible);
  // The window is brought forward (unminimize, show, focus) before its URL is read. The eval
  // dispatches quillpost:open-mail with the detail that open_mail_detail builds.
  EXPECT_THAT(window.calls,
              ElementsAre("unminimize", "show", "focus", "read_url",
                          "eval window.dispatchEvent(new CustomEvent('quillpost:open-mail', { "
                          "detail: {\"accountId\":\" a\\\"1 \",\"path\":\"/inbox/\u00e9\","
                          "\"uid\":42} }));"));
  // Posted to the event loop first.
  EXPECT_THAT(app.events, ::testing::Contains("post"));
}

TEST_F(ToastClickTest, WithoutATargetItOnlyShowsTheWindow) {
  notify();
  click();
  EXPECT_TRUE(window.visible);
  // Without a target, the click only shows the window and runs no script.
  EXPECT_TRUE(scripts().empty());
}

TEST_F(ToastClickTest, AnEventGoesOnlyToAPageOfTheHostedOrigin) {
  struct Case {
    std::string address;
    bool dispatched;
  };
  const Case cases[] = {
      {"quillpost://localhost/index.html", false},  // the loader page
      {"https://accounts.quillpost.com/login", false},
      {"https://app.quillpost.com:8443/mail", false},  // another port of the hosted host
      {"http://app.quillpost.com/mail", false},
      {"https://app.quillpost.com/api/session", true},  // origin only; the path is not looked at
      {"https://app.quillpost.com/", true},
  };
  notify({{"target", {{"accountId", "a"}, {"path", "p"}}}});
  // The same toast is clicked again for each case. Scripts and visibility are reset each time, so
  // every case is judged on its own.
  for (const Case& c : cases) {
    window.set_url(c.address);
    window.scripts.clear();
    window.visible = false;
    click();
    EXPECT_TRUE(window.visible) << c.address;
    EXPECT_EQ(scripts().size(), c.dispatched ? 1u : 0u) << c.address;
  }
}

TEST_F(ToastClickTest, WhileQuittingAClickDoesNothing) {
  notify({{"target", {{"accountId", "a"}, {"path", "p"}}}});
  // Once the app is quitting, the click touches the window not at all: no calls are made and it
  // stays hidden.
  set_phase(QuitPhase::WaitingForPage);
  window.calls.clear();
  click();
  EXPECT_TRUE(window.calls.empty());
  EXPECT_FALSE(window.visible);
}

TEST_F(ToastClickTest, FailuresAreWrittenToStandardError) {
  notify({{"target", {{"accountId", "a"}, {"path", "p"}}}});
  // When posting to the event loop fails, the window is never shown; the failure is only logged.
  app.post_failure = "the event loop has ended";
  click();
  EXPECT_FALSE(window.visible);
  app.post_failure.reset();

  // A page with no address is logged and gets no event. Next, an eval failure on the hosted origin
  // is logged with its own prefix.
  window.set_url(std::nullopt);
  click();
  window.set_url("https://app.quillpost.com/");
  window.failing.insert("eval");
  click();
  EXPECT_THAT(app.log_lines,
              ElementsAre("[quillpost] activate notification: the event loop has ended",
                          "[quillpost] notification window URL: the page has no address",
                          "[quillpost] open notification mail: eval failed"));
}

TEST_F(NotificationsTest, AClickWithoutAMainWindowDoesNothing) {
  notify({{"target", {{"accountId", "a"}, {"path", "p"}}}});
  click();
  // With no main window, a click is ignored without even a log line.
  EXPECT_TRUE(app.log_lines.empty());
}

}  // namespace
}  // namespace quillpost
