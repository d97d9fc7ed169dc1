/*
 * Runs the quit handshake as a three-phase state machine kept behind the Quitting lock.
 * handle_run_event turns each exit request into NoPage or PagePresent, finish_quit sends
 * PageReady, and advance_quit maps each request through next_transition to a step. The first
 * PageReady while waiting ends the application and later ones are ignored, so both the page and
 * the watchdog can fire.
 */
#include "quit.h"

#include <memory>
#include <string>

#include "hosted_origin.h"
#include "navigation.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

struct Transition {
  QuitPhase phase;
  QuitStep step;
};

// This is a pure table of moves. For example, Idle with PagePresent moves to WaitingForPage and
// answers AskPage, while a PageReady in Idle changes nothing because no quit is under way.
Transition next_transition(QuitPhase phase, QuitRequest request) {
  switch (phase) {
    case QuitPhase::Idle:
      switch (request) {
        case QuitRequest::NoPage:
          return {QuitPhase::Exiting, QuitStep::LetExit};
        case QuitRequest::PagePresent:
          return {QuitPhase::WaitingForPage, QuitStep::AskPage};
        case QuitRequest::PageReady:
          return {QuitPhase::Idle, QuitStep::Ignore};
      }
      break;
    case QuitPhase::WaitingForPage:
      if (request == QuitRequest::PageReady) return {QuitPhase::Exiting, QuitStep::ExitNow};
      return {QuitPhase::Exiting, QuitStep::LetExit};
    case QuitPhase::Exiting:
      if (request == QuitRequest::PageReady) return {QuitPhase::Exiting, QuitStep::Ignore};
      return {QuitPhase::Exiting, QuitStep::LetExit};
  }
  return {QuitPhase::Exiting, QuitStep::LetExit};
}

// The window shows the hosted application (not its "/api/" addresses).
bool shows_hosted_page(platform::Application& app, platform::Window* window) {
  if (!window) return false;
  platform::Result<platform::Url> address = window->read_url();
  if (!address) return false;
  return shows_hosted_app(*address, app.managed_state<Origin>().url);
}

}  // namespace

QuitStep advance_quit(platform::Application& app, QuitRequest request) {
  // The lock is held across both the read and the write. Without it, the page's answer and the
  // watchdog could both see WaitingForPage and both end the application.
  auto phase = app.managed_state<Quitting>().lock();
  Transition transition = next_transition(*phase, request);
  *phase = transition.phase;
  return transition.step;
}

bool not_quitting(platform::Application& app) {
  Quitting* quitting = app.managed_state_if_any<Quitting>();
  if (!quitting) return true;
  return *quitting->lock() == QuitPhase::Idle;
}

void finish_quit(platform::Application& app) {
  // Only the first PageReady after AskPage answers ExitNow; the other one answers Ignore and does
  // nothing.
  if (advance_quit(app, QuitRequest::PageReady) == QuitStep::ExitNow) end_application(app);
}

void end_application(platform::Application& app) {
  // A queued request is handled later by the loop. If it cannot be queued, the loop is gone, so
  // cleanup and the process end run here.
  if (app.queue_exit_request(0)) return;
  app.run_exit_cleanup();
  app.end_process(0);
}

void handle_run_event(platform::Application& app, platform::RunEvent& event) {
  if (event.kind() != platform::RunEvent::Kind::ExitRequested) return;
  // A restart after an update passes untouched.
  if (event.exit_code() == platform::kRestartExitCode) return;

  std::shared_ptr<platform::Window> main_window = app.window_by_label("main");
  const bool page_present = shows_hosted_page(app, main_window.get());
  const QuitStep step =
      advance_quit(app, page_present ? QuitRequest::PagePresent : QuitRequest::NoPage);
  // Returning without holding lets this exit go ahead. That includes a second request during
  // WaitingForPage, which has already moved to Exiting.
  if (!page_present || step != QuitStep::AskPage) return;

  if (!main_window->eval(std::string(quit_script))) {
    // The page cannot be asked, so nothing would ever answer: let this exit go ahead.
    (void)advance_quit(app, QuitRequest::PageReady);
    return;
  }
  for (const std::shared_ptr<platform::Window>& window : app.list_windows()) {
    (void)window->hide();
  }
  // A dialog left open would stay alone on screen until the quit ends; it answers as cancelled.
  app.dialogs().cancel_open_dialogs();
  if (std::shared_ptr<platform::TrayIcon> tray = find_tray_icon(app)) {
    (void)tray->set_visibility(platform::Visibility::Hidden);
  }
  // The watchdog bounds the wait: after 18 seconds it sends PageReady, which ends the application
  // unless the page answered first.
  app.runtime().start_background_task(quit_watchdog(app));
  // The held request does not end the loop. end_application later queues a fresh request, and in
  // Exiting that one is let through.
  event.hold_exit_request();
}

platform::Task<void> quit_watchdog(platform::Application& app) {
  co_await app.runtime().timer_wait(kQuitWatchdogDelay);
  finish_quit(app);
}

}  // namespace quillpost
