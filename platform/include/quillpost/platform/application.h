#pragma once
// The application object: built from components and hooks, then run as the event loop.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/platform/command.h"
#include "quillpost/platform/context.h"
#include "quillpost/platform/dialogs.h"
#include "quillpost/platform/notifications.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/runtime.h"
#include "quillpost/platform/state.h"
#include "quillpost/platform/tray.h"
#include "quillpost/platform/updater.h"
#include "quillpost/platform/window.h"

namespace quillpost::platform {

class Application;

/// The exit code that relaunch_application puts on its exit request.
inline constexpr int kRestartExitCode = 2147483647;

/// An event of the event loop, given to the run-event hook on the event-loop thread.
class RunEvent {
 public:
  enum class Kind { Ready, ExitRequested, Exit };

  RunEvent(Kind kind, std::optional<int> exit_code) : kind_(kind), exit_code_(exit_code) {}
  Kind kind() const { return kind_; }
  /// For ExitRequested: the code the exit would carry, when one was given.
  std::optional<int> exit_code() const { return exit_code_; }
  /// For ExitRequested: keep running.
  void hold_exit_request() { held_ = true; }
  bool held() const { return held_; }

 private:
  Kind kind_;
  std::optional<int> exit_code_;
  bool held_ = false;
};

/// Window-state properties, as a mask.
enum WindowStateFlags : unsigned {
  kWindowStateSize = 1,
  kWindowStatePosition = 2,
  kWindowStateMaximized = 4,
  kWindowStateVisible = 8,
  kWindowStateDecorations = 16,
  kWindowStateFullscreen = 32,
};

using SecondInstanceHook =
    std::function<void(Application&, std::vector<std::string> args, std::string working_folder)>;
using WindowStateFilter = std::function<bool(std::string_view label)>;
using CommandHandler = std::function<bool(PageCommand&)>;
using SetupHook = std::function<Status(Application&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHook = std::function<void(Application&, RunEvent&)>;

/// A platform component and its configuration.
struct ComponentConfig {
  enum class Kind { SingleInstance, WindowState, Notifications, Opener, Updater, LaunchAtLogin };
  Kind kind;
  SecondInstanceHook single_instance_hook;    // SingleInstance
  unsigned window_state_mask = 0;             // WindowState
  WindowStateFilter window_state_filter;      // WindowState
  std::vector<std::string> launch_arguments;  // LaunchAtLogin
};

/// The application. Before build() it is the builder: components, hooks and managed states
/// are given to it. After build() it is the handle every part of the program works through.
class Application {
 public:
  virtual ~Application() = default;

  // Builder phase, main thread.
  virtual void register_component(ComponentConfig component) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup_hook(SetupHook hook) = 0;
  virtual void add_window_event_hook(WindowEventHook hook) = 0;
  /// Assembles the application: creates the event loop and initialises the components in
  /// their order. A later launch of a single-instance application hands its arguments to the
  /// running instance here and ends the process with 0.
  virtual Status build(AppContext context) = 0;
  /// Runs the event loop: the setup hook once it is ready, then events until an exit request
  /// is let through. Answers the exit code.
  virtual int run(RunEventHook run_event_hook) = 0;

  // Managed state, any thread.
  template <class T>
  void register_managed_state(T value) {
    states_.register_managed_state(std::move(value));
  }
  template <class T>
  T& managed_state() const {
    return states_.managed_state<T>();
  }
  template <class T>
  T* managed_state_if_any() const {
    return states_.managed_state_if_any<T>();
  }

  // Running phase; any thread unless said otherwise.
  virtual const AppContext& context() const = 0;
  virtual Status add_runtime_capability(OriginGrant grant) = 0;
  /// Fails for a label already in use and for a description without a download hook.
  virtual Result<std::shared_ptr<Window>> build_window(WindowSpec spec) = 0;
  virtual std::shared_ptr<Window> window_by_label(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> list_windows() = 0;
  virtual Result<std::shared_ptr<TrayIcon>> build_tray_icon(TraySpec spec) = 0;
  /// The first tray icon built with this id, or null.
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;
  /// Runs the closure on the event-loop thread: at once when called there, else queued.
  /// Fails only once the event loop has ended.
  virtual Status post_to_main_thread(std::function<void()> closure) = 0;
  /// Queues an exit request with this code to the event loop (always queued).
  virtual Status queue_exit_request(int code) = 0;
  /// Queues an exit request with the restart code; the process restarts when it is let through.
  virtual Status relaunch_application() = 0;
  virtual void run_exit_cleanup() = 0;
  [[noreturn]] virtual void end_process(int code) = 0;
  /// Hands a URL to the system's default handler. "ms-settings:defaultapps…" starts the
  /// desktop's settings of default applications instead.
  virtual Status open_externally(const std::string& url) = 0;
  /// The program that the desktop's default handler of a URI scheme ("mailto") runs, as its
  /// desktop entry names it: a path or a bare name; none when the scheme has no handler.
  /// Blocking: reads the desktop's application lists.
  virtual Result<std::optional<std::string>> default_scheme_handler(std::string_view scheme) = 0;
  /// A path inside the installed resource folder.
  virtual Result<std::filesystem::path> resource_path(std::string_view relative) = 0;
  virtual Runtime& runtime() = 0;
  /// The self-update component.
  virtual Updater& updater() = 0;
  /// The program's own path as installed, recorded at launch; empty when it could not be read.
  /// After an update has replaced the file it still names the program, where the running image
  /// (/proc/self/exe) reads "… (deleted)".
  virtual std::filesystem::path executable_path() = 0;
  /// This program's path at the time of the call, so that a program moved while it runs names
  /// its new place; where the running file was replaced or deleted (an update), the path
  /// recorded at launch (executable_path). Empty when neither can be read.
  virtual std::filesystem::path running_program_path() = 0;
  /// The process's arguments, the program's own path first.
  virtual std::vector<std::string> process_arguments() = 0;
  /// Writes one line to standard error.
  virtual void log_to_stderr(std::string_view line) = 0;
  /// The per-user configuration folder of the application (not created), or none when there
  /// is no per-user place to keep settings in.
  virtual std::optional<std::filesystem::path> config_folder() = 0;
  /// The native dialogs; their members are for the event-loop thread only.
  virtual Dialogs& dialogs() = 0;
  /// The notification component; any thread.
  virtual Notifications& notifications() = 0;

 private:
  StateRegistry states_;
};

/// Hands a task command to the async runtime; its handle is dropped at once.
void run_async_command(Application& app, PageCommand command,
                       std::function<Task<void>(PageCommand)> body);

/// Runs `body` on a new thread with the given stack size and waits for it to end. A thread that
/// cannot be started is a failed invariant: "unable to create thread with 8MiB stack: {error}".
void run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                              std::function<void()> body);

/// The application over the desktop's libraries, with the process's arguments.
std::unique_ptr<Application> make_desktop_application(int argc, char** argv);

}  // namespace quillpost::platform
