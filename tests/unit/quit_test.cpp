/*
 * Tests how an exit request is held while the hosted application finishes its work. When the main
 * window shows the hosted app, handle_run_event hides every window and the tray, runs a script
 * that asks the page, and holds the exit; the page's ready_to_quit (finish_quit here) or an
 * eighteen-second watchdog then ends the application through end_application. advance_quit moves
 * the phase from Idle to WaitingForPage to Exiting by its table, and every exit request made later
 * goes ahead. ShellTest supplies app, hosted, phase() and set_phase().
 */
#include "quit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acl.h"
#include "context/permission_table.h"
#include "navigation.h"
#include "setup.h"
#include "shell_fixture.h"
#include "tray_menu.h"

namespace quillpost {
namespace {

using ::testing::ElementsAre;
using testing::ShellTest;

class QuitTest : public ShellTest {
 protected:
  // The hosted application in the main window, a popup and the tray, as after setup.
  void open_hosted_app() {
    // The popup and tray are there so the tests can see that the hold hides every window and the
    // tray, not just the main one.
    app.add_window("main", "https://app.quillpost.com/inbox");
    app.add_window("popup-1", "https://app.quillpost.com/print");
    platform::TraySpec tray;
    tray.id = "main";
    ASSERT_TRUE(app.build_tray_icon(std::move(tray)));
    // Exit requests reach the quit logic only through this hook, so each test that calls
    // request_exit installs it first.
    app.run_event_hook = handle_run_event;
  }
};

TEST_F(QuitTest, TransitionTableIsComplete) {
  struct Cell {
    QuitPhase held;
    QuitRequest request;
    QuitPhase next;
    QuitStep step;
  };
  using P = QuitPhase;
  using R = QuitRequest;
  using S = QuitStep;
  // All nine pairs of the three phases and three requests: PageReady, for instance, is ignored and
  // leaves Idle when nothing waits, but gives ExitNow from WaitingForPage.
  const Cell cells[] = {
      {P::Idle, R::NoPage, P::Exiting, S::LetExit},
      {P::Idle, R::PagePresent, P::WaitingForPage, S::AskPage},
      {P::Idle, R::PageReady, P::Idle, S::Ignore},
      {P::WaitingForPage, R::NoPage, P::Exiting, S::LetExit},
      {P::WaitingForPage, R::PagePresent, P::Exiting, S::LetExit},
      {P::WaitingForPage, R::PageReady, P::Exiting, S::ExitNow},
      {P::Exiting, R::NoPage, P::Exiting, S::LetExit},
      {P::Exiting, R::PagePresent, P::Exiting, S::LetExit},
      {P::Exiting, R::PageReady, P::Exiting, S::Ignore},
  };
  for (const Cell& cell : cells) {
    set_phase(cell.held);
    EXPECT_EQ(advance_quit(app, cell.request), cell.step)
        << int(cell.held) << " " << int(cell.request);
    EXPECT_EQ(phase(), cell.next) << int(cell.held) << " " << int(cell.request);
  }
}

// An application where no Quitting state was ever registered also counts as not quitting.
TEST_F(QuitTest, NotQuittingOnlyWhileIdleOrUnregistered) {
  EXPECT_TRUE(not_quitting(app));
  set_phase(QuitPhase::WaitingForPage);
  EXPECT_FALSE(not_quitting(app));
  set_phase(QuitPhase::Exiting);
  EXPECT_FALSE(not_quitting(app));
  testing::FakeApplication bare;
  EXPECT_TRUE(not_quitting(bare));
}

TEST_F(QuitTest, RestartCodePassesUntouched) {
  open_hosted_app();
  // request_exit returns true only when the exit is held; the restart code is never held, so the
  // phase stays Idle and the page is not asked.
  EXPECT_FALSE(app.request_exit(platform::kRestartExitCode));
  EXPECT_EQ(phase(), QuitPhase::Idle);
  EXPECT_TRUE(app.fake_window("main")->scripts.empty());
}

TEST_F(QuitTest, ExitGoesAheadAtOnceWithoutTheHostedApp) {
  // None of these addresses shows the hosted app itself, and the empty optional is a main window
  // whose address cannot be read; the exit goes ahead in every case.
  for (std::optional<std::string_view> address :
       {std::optional<std::string_view>("quillpost://localhost/index.html"),
        std::optional<std::string_view>("https://accounts.quillpost.com/signin"),
        std::optional<std::string_view>("https://app.quillpost.com/api/health"),
        std::optional<std::string_view>("blob:https://app.quillpost.com/0c1d"),
        std::optional<std::string_view>()}) {
    // A new application for each address, since the phase stays Exiting once an exit has gone
    // ahead.
    testing::FakeApplication fresh;
    fresh.register_managed_state(Quitting{});
    fresh.register_managed_state(Origin{hosted});
    fresh.run_event_hook = handle_run_event;
    testing::FakeWindow& window = fresh.add_window("main", "https://app.quillpost.com/");
    window.set_url(address);
    EXPECT_FALSE(fresh.request_exit(0)) << address.value_or("unreadable");
    EXPECT_EQ(*fresh.managed_state<Quitting>().lock(), QuitPhase::Exiting);
    EXPECT_TRUE(window.scripts.empty());
    EXPECT_TRUE(window.visible);
  }
  // No main window at all.
  app.run_event_hook = handle_run_event;
  EXPECT_FALSE(app.request_exit(std::nullopt));
  EXPECT_EQ(phase(), QuitPhase::Exiting);
}

// The page is asked only where its answer is admitted: a page the quit waits for can always
// call ready_to_quit, and one that cannot is not waited for.
TEST_F(QuitTest, PageAskedExactlyWhereReadyToQuitIsGranted) {
  // Two separate decisions must agree: shows_hosted_app chooses whether the page is asked, and the
  // access check decides whether its ready_to_quit is admitted; if they differed, a page that was
  // asked could never answer, and the quit would wait for the watchdog.
  const platform::PermissionTable table = context::build_permission_table();
  platform::AccessControl access(table);
  ASSERT_TRUE(access.add_grant(hosted_origin_grant(hosted)));
  for (const char* address : {
           "https://app.quillpost.com/inbox?x=1#y",
           "https://app.quillpost.com:443/",
           "blob:https://app.quillpost.com/0c1d",
           "https://someone@app.quillpost.com/",
           "https://app.quillpost.com:8443/",
           "http://app.quillpost.com/",
           "data:text/html,app",
       }) {
    const platform::Url url = testing::url_of(address);
    const bool granted = access.check("ready_to_quit", {"main", url, false, false}).ok();
    EXPECT_EQ(shows_hosted_app(url, hosted), granted) << address;
  }
}

TEST_F(QuitTest, HostedAppIsAskedAndEverythingHidden) {
  open_hosted_app();
  EXPECT_TRUE(app.request_exit(0));
  EXPECT_EQ(phase(), QuitPhase::WaitingForPage);
  EXPECT_THAT(
      app.fake_window("main")->scripts,
      ElementsAre("if (window.dispatchEvent(new CustomEvent('quillpost:quit', { "
                  "cancelable: true }))) window.__QUILLPOST_IPC__.invoke('ready_to_quit')"));
  EXPECT_FALSE(app.fake_window("main")->visible);
  EXPECT_FALSE(app.fake_window("popup-1")->visible);
  EXPECT_EQ(app.fake_tray("main")->visibility, platform::Visibility::Hidden);
  // The exit is held, so nothing has been queued yet.
  EXPECT_TRUE(app.exit_requests.empty());
}

TEST_F(QuitTest, ScriptThatCannotBeHandedOverLetsTheExitGo) {
  open_hosted_app();
  // When the script cannot be run, the exit goes ahead and nothing is left hidden.
  app.fake_window("main")->failing.insert("eval");
  EXPECT_FALSE(app.request_exit(0));
  EXPECT_EQ(phase(), QuitPhase::Exiting);
  EXPECT_TRUE(app.fake_window("main")->visible);
  EXPECT_EQ(app.fake_tray("main")->visibility, platform::Visibility::Shown);
}

TEST_F(QuitTest, ReadyToQuitEndsTheApplicationOnceAndTheWatchdogFindsItDone) {
  open_hosted_app();
  ASSERT_TRUE(app.request_exit(0));
  // Running the pending work starts the watchdog, which waits on one timer.
  app.run_pending();
  ASSERT_EQ(app.fake_runtime.pending_timer_waits(), 1u);
  // Only the first ready_to_quit ends the application; the second, and the watchdog firing later,
  // queue no further exit.
  finish_quit(app);
  finish_quit(app);
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
  app.fake_runtime.advance(std::chrono::seconds(18));
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
  // The queued request comes back and goes ahead.
  EXPECT_FALSE(app.request_exit(0));
}

TEST_F(QuitTest, WatchdogEndsTheApplicationAfterEighteenSeconds) {
  open_hosted_app();
  ASSERT_TRUE(app.request_exit(0));
  app.run_pending();
  // 17999 ms and then 1 ms put the watchdog's deadline at exactly 18 seconds; a ready_to_quit that
  // arrives after it adds no second exit.
  app.fake_runtime.advance(std::chrono::milliseconds(17999));
  EXPECT_TRUE(app.exit_requests.empty());
  app.fake_runtime.advance(std::chrono::milliseconds(1));
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
  finish_quit(app);
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
}

TEST_F(QuitTest, SecondExitRequestWhileWaitingGoesAheadAtOnce) {
  open_hosted_app();
  ASSERT_TRUE(app.request_exit(0));
  app.run_pending();
  // A second request in WaitingForPage goes ahead at once (LetExit), so neither the watchdog nor a
  // late ready_to_quit queues an exit of its own.
  EXPECT_FALSE(app.request_exit(0));
  EXPECT_EQ(phase(), QuitPhase::Exiting);
  app.fake_runtime.advance(std::chrono::seconds(18));
  finish_quit(app);
  EXPECT_TRUE(app.exit_requests.empty());
}

TEST_F(QuitTest, ReadyToQuitWhileIdleChangesNothing) {
  finish_quit(app);
  EXPECT_EQ(phase(), QuitPhase::Idle);
  EXPECT_TRUE(app.exit_requests.empty());
}

// With the event loop running, end_application queues exit code 0 and runs no cleanup; once
// queueing fails it runs the exit cleanup once and ends the process with 0, which the fake reports
// by throwing ProcessEnded.
TEST_F(QuitTest, EndApplicationQueuesAnExitOrEndsTheProcessOnceTheLoopIsGone) {
  end_application(app);
  EXPECT_THAT(app.exit_requests, ElementsAre(0));
  EXPECT_EQ(app.exit_cleanups, 0);

  app.exit_queue_failure = "the event loop has ended";
  try {
    end_application(app);
    ADD_FAILURE() << "end_application returned";
  } catch (const testing::ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  EXPECT_EQ(app.exit_cleanups, 1);
  EXPECT_EQ(app.events.back(), "end_process 0");
}

// Ready and Exit run events neither change the phase nor ask the page.
TEST_F(QuitTest, OtherRunEventsAreIgnored) {
  open_hosted_app();
  platform::RunEvent ready(platform::RunEvent::Kind::Ready, std::nullopt);
  handle_run_event(app, ready);
  platform::RunEvent exit(platform::RunEvent::Kind::Exit, 0);
  handle_run_event(app, exit);
  EXPECT_EQ(phase(), QuitPhase::Idle);
  EXPECT_TRUE(app.fake_window("main")->scripts.empty());
}

}  // namespace
}  // namespace quillpost
