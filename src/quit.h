#pragma once
// The quit handshake: the hosted page gets a chance to finish its work before the program ends.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "locked.h"
#include "quillpost/platform/application.h"

namespace quillpost {

enum class QuitPhase : std::uint8_t {
  Idle,            // no quit under way
  WaitingForPage,  // the page was asked to quit; windows and tray are hidden; the exit is held
  Exiting,         // the exit goes ahead; every later request lets it go ahead
};

/// The quit phase behind the quitting lock; only advance_quit changes it.
struct Quitting : Locked<QuitPhase> {};

enum class QuitRequest : std::uint8_t {
  NoPage,       // an exit request while the main window does not show the hosted application
  PagePresent,  // an exit request while it does
  PageReady,    // the page answered ready_to_quit, or the watchdog fired
};

enum class QuitStep : std::uint8_t {
  AskPage,  // ask the page and hold the exit
  LetExit,  // let the current exit request go ahead
  ExitNow,  // end the application now
  Ignore,   // nothing to do
};

/// Evaluated in the main window's page: tells the page a quit is coming and, unless a listener
/// cancels the event, answers ready_to_quit itself.
inline constexpr std::string_view quit_script =
    "if (window.dispatchEvent(new CustomEvent('quillpost:quit', { cancelable: true }))) "
    "window.__QUILLPOST_IPC__.invoke('ready_to_quit')";

/// How long the page has to answer before the application ends without it.
inline constexpr std::chrono::seconds kQuitWatchdogDelay{18};

/// Applies one request to the quit phase under its lock and answers what to do. Any thread.
QuitStep advance_quit(platform::Application& app, QuitRequest request);

/// True while no quit is under way, and when the quit state is not registered. Any thread.
bool not_quitting(platform::Application& app);

/// The page is ready (or the watchdog fired): ends the application for the first of them.
/// Any thread.
void finish_quit(platform::Application& app);

/// Ends the application with code 0: an exit request is queued to the event loop, so the caller
/// finishes first; when the loop has ended, cleans up and ends the process. Any thread.
void end_application(platform::Application& app);

/// The run-event hook: an exit request while the hosted application is shown hides everything,
/// asks the page and holds the exit; every other exit request goes ahead. Event-loop thread.
void handle_run_event(platform::Application& app, platform::RunEvent& event);

/// Waits the watchdog delay on the runtime's clock, then finish_quit.
platform::Task<void> quit_watchdog(platform::Application& app);

}  // namespace quillpost
