/*
 * Drives the update check through the shell fixture's fakes. check_for_updates runs as a
 * background task that the fake runtime steps with run_pending. The fake updater answers each
 * fetch with offer_answer and records fetch limits and installs. A check stops at each message box
 * until press or answer replies and run_pending resumes it. The shared updates::State holds the
 * checking flag and the declined version across checks, and the tests read it under its lock.
 */
#include "updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace quillpost {
namespace {

using platform::MessageButtonRole;
using platform::MessageIcon;
using ::testing::ElementsAre;
using testing::MessageDialogCall;
using testing::offer_of;
using namespace std::chrono_literals;

// Both titles use the typographic apostrophe U+2019, so a plain ASCII quote would not match.
constexpr const char* kUpToDate = "You\u2019re up to date";
constexpr const char* kFailed = "Couldn\u2019t check for updates";

class UpdatesTest : public testing::ShellTest {
 protected:
  // The app is 0.8.0 so the offers below count as newer. The state is registered up front because
  // these tests read it through state() without calling start_update_checks.
  UpdatesTest() {
    app.app_context.package.version = *platform::parse_semantic_version("0.8.0");
    app.register_managed_state(updates::State{});
  }

  // Returns a copy taken under the lock, so later steps do not change a value a test already
  // holds.
  updates::CheckState state() { return *app.managed_state<updates::State>().lock(); }
  testing::FakeUpdater& updater() { return app.fake_updater; }
  std::deque<MessageDialogCall>& boxes() { return app.fake_dialogs.message_dialogs; }
  MessageDialogCall& open_box() { return app.fake_dialogs.open_message_dialog(); }

  // Starts the check, then runs it until it waits on a box or ends.
  void check(CheckKind kind) {
    app.fake_runtime.start_background_task(check_for_updates(app, kind));
    app.run_pending();
  }
  // An empty optional means no update (see TheErrorBoxComesAfterTheReset); offer and fail_fetch
  // set what the next fetches answer until changed.
  void offer(std::string version) { updater().offer_answer = std::optional(offer_of(version)); }
  void fail_fetch(std::string text) { updater().offer_answer = platform::error(std::move(text)); }
  // One limit is recorded per fetch, so their count is the number of fetches made.
  std::size_t fetches() { return updater().fetch_limits.size(); }
  // Answers a box and lets the waiting check go on.
  void press(MessageDialogCall& box, const std::string& label) {
    box.press(label);
    app.run_pending();
  }
  void answer(MessageDialogCall& box, MessageButtonRole role) {
    box.answer(role);
    app.run_pending();
  }
};

// A manual check shows a box for all three outcomes: up to date, an offer, and a failure. Each
// fetch is limited to 30 s. The failure text goes into the box as is and is not logged.
TEST_F(UpdatesTest, AManualCheckAnswersEveryOutcomeWithABox) {
  check(CheckKind::Manual);
  MessageDialogCall& up_to_date = open_box();
  EXPECT_EQ(up_to_date.spec.title, kUpToDate);
  EXPECT_EQ(up_to_date.spec.text, "Quillpost 0.8.0 is the newest version.");
  EXPECT_EQ(up_to_date.spec.icon, MessageIcon::Info);
  ASSERT_EQ(up_to_date.spec.buttons.size(), 1u);
  EXPECT_TRUE(state().checking) << "the check ends when its box is answered";
  answer(up_to_date, MessageButtonRole::Ok);
  EXPECT_FALSE(state().checking);
  EXPECT_THAT(updater().fetch_limits, ElementsAre(30s));

  // Pre-release and build metadata appear exactly as offered.
  offer("0.9.0-beta.2+7");
  check(CheckKind::Manual);
  MessageDialogCall& offered = open_box();
  EXPECT_EQ(offered.spec.title, "Update available");
  EXPECT_EQ(offered.spec.text,
            "Quillpost 0.9.0-beta.2+7 is available. You have 0.8.0.\n\nInstall it now? "
            "Quillpost restarts to finish.");
  ASSERT_EQ(offered.spec.buttons.size(), 2u);
  EXPECT_EQ(offered.spec.buttons[0].label, "Install and Restart");
  EXPECT_EQ(offered.spec.buttons[0].role, MessageButtonRole::Ok);
  EXPECT_EQ(offered.spec.buttons[1].label, "Later");
  EXPECT_EQ(offered.spec.buttons[1].role, MessageButtonRole::Cancel);
  press(offered, "Later");

  fail_fetch("The update server answered with status 500");
  check(CheckKind::Manual);
  MessageDialogCall& failed = open_box();
  EXPECT_EQ(failed.spec.title, kFailed);
  EXPECT_EQ(failed.spec.text, "The update server answered with status 500");
  EXPECT_EQ(failed.spec.icon, MessageIcon::Error);
  EXPECT_EQ(failed.spec.buttons.size(), 1u);
  EXPECT_TRUE(app.log_lines.empty());
}

// An automatic check shows nothing when up to date, logs a failure as one "[updates] " line, and
// shows a box only for an offer.
TEST_F(UpdatesTest, AnAutomaticCheckIsSilentUnlessItHasAnOffer) {
  check(CheckKind::Automatic);
  EXPECT_TRUE(boxes().empty());
  fail_fetch("The request to x failed: Could not connect");
  check(CheckKind::Automatic);
  EXPECT_TRUE(boxes().empty());
  EXPECT_THAT(app.log_lines, ElementsAre("[updates] The request to x failed: Could not connect"));
  EXPECT_FALSE(state().checking);
  offer("0.9.0");
  check(CheckKind::Automatic);
  EXPECT_EQ(open_box().spec.title, "Update available");
}

TEST_F(UpdatesTest, AFailureTextIsOneLineOfSaneLength) {
  const std::string long_text(5000, 'p');
  const std::string long_words = "a " + std::string(200, 'w') + " \u00e9" + std::string(150, 'x');
  struct Case {
    std::string failure;
    std::string shown;
    std::string boxed;  // a box wraps only between words, so long words are cut too
  };
  const Case cases[] = {
      {"bad \"1.0.0\n\" version", "bad \"1.0.0\\n\" version", "bad \"1.0.0\\n\" version"},
      {"bell\a escape\x1b[31m del\x7f", "bell\\u0007 escape\\u001b[31m del\\u007f",
       "bell\\u0007 escape\\u001b[31m del\\u007f"},
      {"next line \u0085 and \xff byte", "next line \\u0085 and \\xff byte",
       "next line \\u0085 and \\xff byte"},
      {"kept: caf\u00e9 \u2013 \U0001F600", "kept: caf\u00e9 \u2013 \U0001F600",
       "kept: caf\u00e9 \u2013 \U0001F600"},
      {long_text, std::string(kMaxFailureTextScalars, 'p') + "\u2026",
       std::string(kMaxBoxWordScalars, 'p') + "\u2026"},
      {long_words, long_words,
       "a " + std::string(kMaxBoxWordScalars, 'w') + "\u2026 \u00e9" +
           std::string(kMaxBoxWordScalars - 1, 'x') + "\u2026"},
  };
  // Each failure runs once automatically, for the log line, and once manually, for the box text.
  for (const auto& test : cases) {
    app.log_lines.clear();
    fail_fetch(test.failure);
    check(CheckKind::Automatic);
    EXPECT_THAT(app.log_lines, ElementsAre("[updates] " + test.shown));
    check(CheckKind::Manual);
    MessageDialogCall& failed = open_box();
    EXPECT_EQ(failed.spec.text, test.boxed);
    answer(failed, MessageButtonRole::Ok);
  }
}

// The version is one 48 KiB word, so the box cuts it to kMaxBoxWordScalars scalars, while the
// declined version keeps the full text.
TEST_F(UpdatesTest, AnOfferWithAHugeVersionTextShowsItCut) {
  const std::string huge = "0.9.0-" + std::string(48 * 1024, 'a');
  offer(huge);
  check(CheckKind::Manual);
  MessageDialogCall& offered = open_box();
  EXPECT_EQ(offered.spec.text, "Quillpost " + huge.substr(0, kMaxBoxWordScalars) +
                                   "\u2026 is available. You have 0.8.0.\n\nInstall it now? "
                                   "Quillpost restarts to finish.");
  press(offered, "Later");
  // The whole text is what counts as declined.
  EXPECT_EQ(state().declined_version, huge);
}

// offer_of supplies the package URL. After the install, the app asks to exit with the restart
// code.
TEST_F(UpdatesTest, AcceptingInstallsThenRestarts) {
  offer("0.9.0");
  check(CheckKind::Manual);
  press(open_box(), "Install and Restart");
  ASSERT_EQ(updater().installs.size(), 1u);
  EXPECT_EQ(updater().installs[0].version, "0.9.0");
  EXPECT_EQ(updater().installs[0].package_url, "https://updates.example/package.tar");
  EXPECT_THAT(app.exit_requests, ElementsAre(platform::kRestartExitCode));
  EXPECT_FALSE(state().checking);
  EXPECT_FALSE(state().declined_version) << "accepting changes no declined version";
}

// Only the Yes and Ok roles or the exact button label accept: a difference in case, a trailing
// space or an empty label refuses.
TEST_F(UpdatesTest, OnlyTheAcceptingAnswersAccept) {
  EXPECT_TRUE(offer_accepted({DialogAnswer::Kind::Yes, {}}));
  EXPECT_TRUE(offer_accepted({DialogAnswer::Kind::Ok, {}}));
  EXPECT_TRUE(offer_accepted(DialogAnswer::custom("Install and Restart")));
  for (const DialogAnswer& answer :
       {DialogAnswer{DialogAnswer::Kind::No, {}}, DialogAnswer{DialogAnswer::Kind::Cancel, {}},
        DialogAnswer::custom("Later"), DialogAnswer::custom("install and restart"),
        DialogAnswer::custom("Install and Restart "), DialogAnswer::custom("")}) {
    EXPECT_FALSE(offer_accepted(answer)) << answer.label;
  }
}

// An install failure ends the check like a fetch failure: a box with the failure title in a manual
// check, a log line in an automatic one. No exit is requested.
TEST_F(UpdatesTest, AFailedInstallationIsTheCheckFailure) {
  offer("0.9.0");
  updater().install_answer =
      platform::error("`Download request failed with status: 404 Not Found`");
  check(CheckKind::Manual);
  press(open_box(), "Install and Restart");
  MessageDialogCall& failed = open_box();
  EXPECT_EQ(failed.spec.title, kFailed);
  EXPECT_EQ(failed.spec.text, "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(app.exit_requests.empty());
  answer(failed, MessageButtonRole::Ok);

  // Accepted in an automatic check, the failure is one line on standard error.
  check(CheckKind::Automatic);
  press(open_box(), "Install and Restart");
  EXPECT_EQ(app.fake_dialogs.open_count(), 0u);
  EXPECT_THAT(app.log_lines,
              ElementsAre("[updates] `Download request failed with status: 404 Not Found`"));
  EXPECT_FALSE(state().checking);
}

// The checking flag is cleared before the error box appears, so a second check can fetch and show
// its own box while the first box is still open.
TEST_F(UpdatesTest, TheErrorBoxComesAfterTheReset) {
  fail_fetch("down");
  check(CheckKind::Manual);
  ASSERT_EQ(open_box().spec.title, kFailed);
  EXPECT_FALSE(state().checking);
  updater().offer_answer = std::optional<platform::UpdateOffer>();
  check(CheckKind::Manual);  // a new check runs while the error box is open
  EXPECT_EQ(fetches(), 2u);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[1].spec.title, kUpToDate);
}

// While a check waits on its offer box, another automatic check does nothing. A manual one only
// shows "Already checking" and fetches nothing. Answering that box leaves the flag to the running
// check.
TEST_F(UpdatesTest, OneCheckAtATime) {
  offer("0.9.0");
  check(CheckKind::Automatic);
  ASSERT_EQ(boxes().size(), 1u);

  check(CheckKind::Automatic);  // nothing shown, nothing written
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_TRUE(app.log_lines.empty());

  check(CheckKind::Manual);
  ASSERT_EQ(boxes().size(), 2u);
  MessageDialogCall& busy = boxes()[1];
  EXPECT_EQ(busy.spec.title, "Already checking");
  EXPECT_EQ(busy.spec.text, "Quillpost is already checking for updates.");
  EXPECT_EQ(busy.spec.icon, MessageIcon::Info);
  answer(busy, MessageButtonRole::Ok);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_TRUE(state().checking) << "the running check resets it";

  press(boxes()[0], "Later");
  EXPECT_FALSE(state().checking);
  EXPECT_EQ(state().declined_version, "0.9.0");
}

// Cancel, as when the box is closed, also declines. An automatic check still fetches a declined
// version but stays silent. Versions that differ from it only by build metadata or pre-release are
// still offered, so the comparison is by whole text, and each refusal replaces the last one.
TEST_F(UpdatesTest, DeclinedVersionsAreOfferedOnlyWhenAskedFor) {
  offer("0.9.0");
  check(CheckKind::Manual);
  answer(open_box(), MessageButtonRole::Cancel);  // the box closed
  EXPECT_EQ(state().declined_version, "0.9.0");

  check(CheckKind::Automatic);
  EXPECT_EQ(app.fake_dialogs.open_count(), 0u);
  EXPECT_EQ(fetches(), 2u);

  check(CheckKind::Manual);
  press(open_box(), "Later");

  for (const char* other : {"0.9.0+build.5", "0.9.0-rc.1", "0.9.1"}) {
    offer(other);
    check(CheckKind::Automatic);
    EXPECT_EQ(open_box().spec.title, "Update available") << other;
    press(open_box(), "Later");
    EXPECT_EQ(state().declined_version, other);
  }
  offer("0.9.0");  // only the last refusal is remembered
  check(CheckKind::Automatic);
  EXPECT_EQ(app.fake_dialogs.open_count(), 1u);
}

// In the quitting phase neither kind of check fetches, shows, logs or changes the state.
TEST_F(UpdatesTest, NothingHappensWhileQuitting) {
  set_phase(QuitPhase::WaitingForPage);
  offer("0.9.0");
  check(CheckKind::Manual);
  check(CheckKind::Automatic);
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(app.log_lines.empty());
  EXPECT_FALSE(state().checking);
  EXPECT_FALSE(state().declined_version);
}

// A quit that begins during the fetch skips the offer box. during_fetch stays set, so the second
// check's fetch begins a quit again, and its error box is skipped too.
TEST_F(UpdatesTest, AQuitDuringACheckSkipsItsLaterBoxes) {
  offer("0.9.0");
  updater().during_fetch = [this] { set_phase(QuitPhase::WaitingForPage); };
  check(CheckKind::Manual);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(state().declined_version, "0.9.0") << "a skipped offer counts as declined";
  EXPECT_FALSE(state().checking);

  fail_fetch("down");
  set_phase(QuitPhase::Idle);
  check(CheckKind::Manual);
  EXPECT_TRUE(boxes().empty()) << "no error box either";
}

TEST_F(UpdatesTest, AnOpenBoxIsStillActedOnAfterAQuitBegan) {
  offer("0.9.0");
  check(CheckKind::Manual);
  set_phase(QuitPhase::WaitingForPage);
  press(open_box(), "Install and Restart");
  EXPECT_EQ(updater().installs.size(), 1u);
  EXPECT_THAT(app.exit_requests, ElementsAre(platform::kRestartExitCode));
}

// When the box cannot be posted, the offer counts as cancelled and is declined, and the reason is
// logged.
TEST_F(UpdatesTest, ABoxThatCannotBeShownIsCancel) {
  app.post_failure = "the event loop has ended";
  offer("0.9.0");
  check(CheckKind::Manual);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(state().declined_version, "0.9.0");
  EXPECT_FALSE(state().checking);
  EXPECT_THAT(app.log_lines, ElementsAre(std::string(kDialogQueueUnreachable)));
}

// The first check comes 15 s after start (none at 14 s). The next comes 21600 s after the previous
// check ends, so a box left open for 7 h delays it. A check stopped by the quit gate still
// restarts the period, and a failure is not retried early.
TEST_F(UpdatesTest, PeriodicChecksCountFromTheEndOfThePreviousCheck) {
  start_update_checks(app);
  app.run_pending();
  app.fake_runtime.advance(14s);
  EXPECT_EQ(fetches(), 0u);
  offer("0.9.0");
  app.fake_runtime.advance(1s);
  ASSERT_EQ(fetches(), 1u);
  ASSERT_EQ(open_box().spec.title, "Update available");

  // The box stays open for seven hours: no check meanwhile.
  app.fake_runtime.advance(7h);
  EXPECT_EQ(fetches(), 1u);
  press(open_box(), "Later");
  // Lets the check finish and arm its next timer before time moves on.
  app.run_pending();
  app.fake_runtime.advance(21599s);
  EXPECT_EQ(fetches(), 1u);
  app.fake_runtime.advance(1s);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(app.fake_dialogs.open_count(), 0u) << "the declined version is not offered again";

  // A check stopped at the quit gate still counts; the next one follows 21600 s later.
  set_phase(QuitPhase::WaitingForPage);
  app.fake_runtime.advance(21600s);
  EXPECT_EQ(fetches(), 2u);
  set_phase(QuitPhase::Idle);
  fail_fetch("down");
  app.fake_runtime.advance(21600s);
  EXPECT_EQ(fetches(), 3u);
  EXPECT_THAT(app.log_lines, ElementsAre("[updates] down"));
  app.fake_runtime.advance(21599s);
  EXPECT_EQ(fetches(), 3u) << "no retry before the next period";
}

// Starting with a state already registered keeps its declined version and starts one task.
TEST_F(UpdatesTest, StartingAgainKeepsTheState) {
  app.managed_state<updates::State>().lock()->declined_version = "0.9.0";
  start_update_checks(app);
  EXPECT_EQ(state().declined_version, "0.9.0");
  EXPECT_EQ(app.fake_runtime.tasks_started(), 1u);
}

// Registers no state, so start_update_checks must register its own.
class FreshUpdatesTest : public testing::ShellTest {};

// Starting only queues the task, so the first timer wait exists only after run_pending.
TEST_F(FreshUpdatesTest, StartRegistersAFreshState) {
  start_update_checks(app);
  auto* state = app.managed_state_if_any<updates::State>();
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->lock()->declined_version);
  EXPECT_FALSE(state->lock()->checking);
  EXPECT_EQ(app.fake_runtime.pending_timer_waits(), 0u) << "the task has not run yet";
  app.run_pending();
  EXPECT_EQ(app.fake_runtime.pending_timer_waits(), 1u);
}

}  // namespace
}  // namespace quillpost
