#pragma once
// A test double of the platform's application: it records what the program asks of it, in
// order, and lets tests drive its hooks, page commands, windows, tray and clock.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_dialogs.h"
#include "fake_notifications.h"
#include "fake_runtime.h"
#include "fake_updater.h"
#include "quillpost/platform/application.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/login_launch.h"

namespace quillpost::testing {

class FakeApplication;

/// Thrown by FakeApplication::end_process, which must not return.
struct ProcessEnded {
  int code;
};

/// A window that records its operations; an operation named in `failing` fails.
class FakeWindow final : public platform::Window {
 public:
  FakeWindow(FakeApplication& app, platform::WindowSpec spec);

  const std::string& label() const override { return spec.label; }
  platform::Status show() override;
  platform::Status hide() override;
  /// Records "close" and drops the window from the application's list.
  platform::Status close() override;
  platform::Status focus() override;
  platform::Status unminimize() override;
  platform::Status set_icon(const platform::RgbaImage& icon) override;
  platform::Status apply_theme(std::optional<platform::WindowTheme> theme) override;
  platform::Result<platform::Url> read_url() override;
  platform::Status navigate(const platform::Url& url) override;
  platform::Status eval(const std::string& script) override;
  platform::Status end_page() override;

  /// Sets the current address from text (which must parse); none makes read_url fail.
  void set_url(std::optional<std::string_view> text);

  platform::WindowSpec spec;  // as built; its hooks can be called
  bool visible;
  std::optional<platform::Url> url;         // the current address
  std::set<std::string> failing;            // "show", "hide", "focus", "unminimize", "eval", ...
  std::vector<std::string> calls;           // "show", "eval <script>", "navigate <href>", ...
  std::vector<std::string> scripts;         // every script handed over
  std::optional<platform::RgbaImage> icon;  // refers to icon_pixels
  std::vector<std::uint8_t> icon_pixels;

 private:
  platform::Status record(const std::string& call, std::string_view operation);
  FakeApplication& app_;
};

/// A tray icon that records its operations; an operation named in `failing` fails.
class FakeTray final : public platform::TrayIcon {
 public:
  FakeTray(FakeApplication& app, platform::TraySpec spec);

  const std::string& id() const override { return spec.id; }
  bool shown_by_host() const override { return host_present; }
  platform::Status set_tooltip(const std::string& text) override;
  platform::Status set_visibility(platform::Visibility visibility) override;
  platform::Status set_image(const std::optional<platform::OwnedImage>& image) override;

  platform::TraySpec spec;  // as built; its hooks can be called
  std::string tooltip;
  platform::Visibility visibility = platform::Visibility::Shown;
  bool host_present = true;  // a tray host shows the icon
  std::optional<platform::OwnedImage> image;
  std::set<std::string> failing;  // "set_tooltip", "set_visibility", "set_image"
  std::vector<std::string> calls;

 private:
  platform::Status record(const std::string& call, std::string_view operation);
  FakeApplication& app_;
};

/// A launch-at-login registration in memory; an operation named in `failing` fails.
class FakeLoginLaunch final : public platform::LoginLaunch {
 public:
  platform::Result<bool> login_launch_enabled() override;
  platform::Status enable_login_launch() override;
  platform::Status disable_login_launch() override;

  bool enabled = false;
  /// When set, enabling or disabling leaves the registration as this.
  std::optional<bool> stuck_at;
  std::set<std::string> failing;  // "enabled", "enable", "disable"
  std::vector<std::string> calls;
};

/// Collects the answers a page command receives.
class RecordingResolver final : public platform::CommandResolver {
 public:
  void resolve(platform::CommandAnswer answer) override { answers.push_back(std::move(answer)); }
  std::vector<platform::CommandAnswer> answers;
};

/// A page command as a page would send it, and what it was answered.
struct CommandCall {
  bool handled = false;
  std::shared_ptr<RecordingResolver> resolver;

  std::size_t answer_count() const { return resolver->answers.size(); }
  /// The only answer's error text; fails the test when there is not exactly one error answer.
  std::string error() const;
  /// The only answer's JSON value (a JsonText answer parsed); fails the test likewise.
  platform::Json json() const;
  /// The only answer's text, when it was answered as written JSON text; fails the test likewise.
  std::string json_text() const;
};

class FakeApplication final : public platform::Application {
 public:
  FakeApplication();
  ~FakeApplication() override;

  // Builder phase.
  void register_component(platform::ComponentConfig component) override;
  void set_command_handler(platform::CommandHandler handler) override;
  void set_setup_hook(platform::SetupHook hook) override;
  void add_window_event_hook(platform::WindowEventHook hook) override;
  platform::Status build(platform::AppContext context) override;
  int run(platform::RunEventHook run_event_hook) override;

  // Running phase.
  const platform::AppContext& context() const override { return app_context; }
  platform::Status add_runtime_capability(platform::OriginGrant grant) override;
  platform::Result<std::shared_ptr<platform::Window>> build_window(
      platform::WindowSpec spec) override;
  std::shared_ptr<platform::Window> window_by_label(std::string_view label) override;
  std::vector<std::shared_ptr<platform::Window>> list_windows() override;
  platform::Result<std::shared_ptr<platform::TrayIcon>> build_tray_icon(
      platform::TraySpec spec) override;
  std::shared_ptr<platform::TrayIcon> tray_by_id(std::string_view id) override;
  platform::Status post_to_main_thread(std::function<void()> closure) override;
  platform::Status queue_exit_request(int code) override;
  platform::Status relaunch_application() override;
  void run_exit_cleanup() override;
  [[noreturn]] void end_process(int code) override;
  platform::Status open_externally(const std::string& url) override;
  platform::Result<std::optional<std::string>> default_scheme_handler(
      std::string_view scheme) override;
  platform::Result<std::filesystem::path> resource_path(std::string_view relative) override;
  platform::Runtime& runtime() override { return fake_runtime; }
  platform::Updater& updater() override { return fake_updater; }
  std::filesystem::path executable_path() override { return executable; }
  std::filesystem::path running_program_path() override { return running_program; }
  std::vector<std::string> process_arguments() override { return arguments; }
  void log_to_stderr(std::string_view line) override;
  std::optional<std::filesystem::path> config_folder() override { return config_folder_path; }
  platform::Dialogs& dialogs() override { return fake_dialogs; }
  platform::Notifications& notifications() override { return fake_notifications; }

  // Driving the application from a test.

  /// Runs the setup hook, as the event loop does once it is ready.
  platform::Status run_setup();
  /// Hands a page command to the command handler; task commands still need run_pending().
  CommandCall send_command(std::string name, platform::CommandPayload payload,
                           std::string window_label = "main");
  /// Gives the run-event hook an exit request; answers whether the exit was held.
  bool request_exit(std::optional<int> code);
  /// Gives the window-event hooks a close request for the window; answers whether it was
  /// refused.
  bool request_close(std::string_view label);
  /// Builds a window directly, showing `url` (text that must parse).
  FakeWindow& add_window(std::string label, std::string_view url);
  FakeWindow* fake_window(std::string_view label);
  FakeTray* fake_tray(std::string_view id);
  /// Runs the pending tasks.
  void run_pending() { fake_runtime.run_pending(); }

  // What the program did, in order: "component SingleInstance", "command_handler",
  // "setup_hook", "window_event_hook", "build", "run", "grant hosted-origin",
  // "build_window main", "main: show", "post", "build_tray main", "main tray: set_image", ...
  std::vector<std::string> events;

  std::vector<platform::ComponentConfig> components;
  platform::CommandHandler command_handler;
  platform::SetupHook setup_hook;
  std::vector<platform::WindowEventHook> window_event_hooks;
  platform::RunEventHook run_event_hook;
  platform::AppContext app_context;  // what context() answers; build() replaces it
  std::vector<platform::OriginGrant> grants;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<std::shared_ptr<FakeTray>> trays;
  std::vector<int> exit_requests;
  int exit_cleanups = 0;
  std::vector<std::string> opened_urls;
  std::vector<std::string> log_lines;
  std::vector<std::string> arguments{"/usr/bin/quillpost"};
  std::filesystem::path executable = platform::current_executable_path();       // executable_path()
  std::filesystem::path running_program = platform::current_executable_path();  // running_...()
  std::optional<std::filesystem::path> config_folder_path;  // what config_folder() answers
  /// Put in place as the launch-at-login component when that component is registered.
  std::shared_ptr<FakeLoginLaunch> login_launch = std::make_shared<FakeLoginLaunch>();

  // Failures to give: each set makes that operation answer the error text.
  std::optional<std::string> build_failure;
  std::set<std::string> refused_grants;  // by identifier
  std::optional<std::string> window_build_failure;
  std::set<std::string> window_failures;  // the failing operations of every window built
  std::optional<std::string> tray_build_failure;
  std::optional<std::string> post_failure;
  std::optional<std::string> exit_queue_failure;  // the event loop has ended
  std::optional<std::string> open_failure;
  // The default handler's program per URI scheme; a scheme not named has none.
  std::map<std::string, std::string, std::less<>> scheme_handlers;
  std::optional<std::string> scheme_handler_failure;
  // Where resource_path looks; none makes it fail.
  std::optional<std::filesystem::path> resource_folder;
  int run_exit_code = 0;

  FakeUpdater fake_updater;
  FakeDialogs fake_dialogs{events};  // the destructor drops the dialogs still open first
  FakeNotifications fake_notifications;

  FakeRuntime fake_runtime;  // declared last: its tasks refer to everything above
};

}  // namespace quillpost::testing
