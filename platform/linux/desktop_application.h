#pragma once
// The application over GTK's GApplication: the event loop, single instance, exit requests,
// windows and the routing of page calls.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acl.h"
#include "asio_runtime.h"
#include "desktop_notifications.h"
#include "gobject_ptr.h"
#include "gtk_dialogs.h"
#include "quillpost/platform/application.h"
#include "webview_window.h"
#include "window_state.h"

namespace quillpost::platform::linux_desktop {

class DesktopApplication final : public Application, public WindowHost {
 public:
  DesktopApplication(int argc, char** argv);
  ~DesktopApplication() override;
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  void register_component(ComponentConfig component) override;
  void set_command_handler(CommandHandler handler) override;
  void set_setup_hook(SetupHook hook) override;
  void add_window_event_hook(WindowEventHook hook) override;
  Status build(AppContext context) override;
  int run(RunEventHook run_event_hook) override;

  const AppContext& context() const override;
  Status add_runtime_capability(OriginGrant grant) override;
  Result<std::shared_ptr<Window>> build_window(WindowSpec spec) override;
  std::shared_ptr<Window> window_by_label(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> list_windows() override;
  Result<std::shared_ptr<TrayIcon>> build_tray_icon(TraySpec spec) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  Status post_to_main_thread(std::function<void()> closure) override;
  Status queue_exit_request(int code) override;
  Status relaunch_application() override;
  void run_exit_cleanup() override;
  [[noreturn]] void end_process(int code) override;
  Status open_externally(const std::string& url) override;
  Result<std::optional<std::string>> default_scheme_handler(std::string_view scheme) override;
  Result<std::filesystem::path> resource_path(std::string_view relative) override;
  Runtime& runtime() override;
  Updater& updater() override;
  std::filesystem::path executable_path() override;
  std::filesystem::path running_program_path() override;
  std::vector<std::string> process_arguments() override;
  void log_to_stderr(std::string_view line) override;
  std::optional<std::filesystem::path> config_folder() override;
  Dialogs& dialogs() override { return dialogs_; }
  Notifications& notifications() override { return notifications_; }

  // WindowHost, event-loop thread.
  WebKitWebContext* web_context() override;
  WebKitUserContentFilterStore* filter_store() override;
  void receive_page_call(WebviewWindow& window, std::string_view message,
                         WebKitScriptMessageReply* reply, JSCContext* context) override;
  bool close_refused(WebviewWindow& window) override;
  void geometry_changed(WebviewWindow& window) override;
  void window_destroyed(WebviewWindow& window) override;

 private:
  /// Answers the layer's own "plugin:" commands.
  void run_plugin_command(WebviewWindow& window, const std::string& name,
                          const std::shared_ptr<CommandResolver>& resolver);
  /// Handles one exit request on the event-loop thread: the run-event hook may hold it.
  void handle_exit_request(std::optional<int> code);
  void send_run_event(RunEvent& event);
  Result<std::shared_ptr<Window>> create_window(WindowSpec spec);

  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static gboolean on_ready(gpointer self);
  static gboolean on_exit_signal(gpointer self);

  std::vector<std::string> arguments_;
  std::vector<char*> original_argv_;
  // The executable's path at start: after an update has replaced the file, the restart runs
  // the new one from here, not the old image behind /proc/self/exe.
  std::string executable_path_;
  std::vector<ComponentConfig> components_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  std::vector<WindowEventHook> window_event_hooks_;
  RunEventHook run_event_hook_;
  SecondInstanceHook second_instance_hook_;

  std::unique_ptr<AppContext> context_;
  std::unique_ptr<AccessControl> access_;
  std::unique_ptr<AsioRuntime> runtime_;
  std::unique_ptr<WindowStateStore> window_state_;
  std::unique_ptr<Updater> updater_;
  GObjectPtr<GtkApplication> gtk_app_;
  GObjectPtr<GDBusConnection> session_bus_;  // the application's; kept for the restart
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentFilterStore> filter_store_;  // made when first asked for

  std::mutex lists_mutex_;
  std::vector<std::shared_ptr<WebviewWindow>> windows_;
  std::vector<std::shared_ptr<TrayIcon>> trays_;

  int exit_code_ = 0;
  bool restart_ = false;
  bool setup_done_ = false;

  // Declared last, so torn down first, while the runtime their answers go to still stands.
  DesktopNotifications notifications_;
  GtkDialogs dialogs_;
};

}  // namespace quillpost::platform::linux_desktop
