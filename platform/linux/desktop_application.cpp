/*
 * Ties the program's application object to GTK and WebKit. build() checks the identifier, creates
 * the runtime and GtkApplication, starts the registered components and registers with the session
 * bus; a later launch of a single-instance program hands its arguments to the running one and
 * exits. run() drives the GLib loop: the startup signal prepares the web context, downloads,
 * colour scheme and exit signals, and an idle callback sends Ready and runs the setup hook once.
 * Window and tray lists are shared between threads under lists_mutex_, while window building,
 * grants and opening addresses are queued to the event-loop thread. Exit requests pass the
 * run-event hook, which may hold them, then save placements and quit; the restart code re-executes
 * the program, with the updater's confirmation and rollback around it.
 */
#include "desktop_application.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "color_scheme.h"
#include "desktop_handlers.h"
#include "download_router.h"
#include "install_repair.h"
#include "linux_updater.h"
#include "local_scheme.h"
#include "main_thread.h"
#include "package_installer.h"
#include "page_bridge.h"
#include "process_identity.h"
#include "quillpost/platform/files.h"
#include "quillpost/platform/login_launch.h"
#include "reserved_download_files.h"
#include "restart_watch.h"
#include "status_notifier_tray.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Name of the placements file inside the configuration folder; the leading dot keeps it out of
// plain listings.
constexpr const char* kWindowStateFile = ".window-state.json";
// The records of the files downloads in progress hold under their final names.
constexpr const char* kDownloadReservationsFolder = ".downloads-in-progress";

// Answer used when work can no longer be queued to the event loop; call_on_event_loop is handed it
// as the result for that case.
Error loop_ended() {
  return error("the event loop has ended");
}

// Serialises a semantic version with its optional parts: 1.4.0 with pre-release rc.2 and build 7
// gives 1.4.0-rc.2+7, and without them just 1.4.0.
std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

// Copies the message and frees the GError, so callers must not touch it afterwards; a null failure
// gives a generic text.
std::string take_error_text(GError* failure) {
  std::string text = failure ? failure->message : "unknown error";
  if (failure) g_error_free(failure);
  return text;
}

}  // namespace

// Arguments are kept twice: as strings for process_arguments and as the original pointers for
// g_application_run and execv. The executable path is read once here and kept.
DesktopApplication::DesktopApplication(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    arguments_.emplace_back(argv[i]);
    original_argv_.push_back(argv[i]);
  }
  // Both g_application_run and execv expect the argument array to end in a null pointer.
  original_argv_.push_back(nullptr);
  executable_path_ = current_executable_path().string();
}

// Teardown order: runtime, hooks and placement store first, then windows, with the web context and
// GtkApplication last, after the windows that use them.
DesktopApplication::~DesktopApplication() {
  runtime_.reset();
  // The windows go without their hooks: the program that installed them is ending.
  window_event_hooks_.clear();
  window_state_.reset();
  // Windows are destroyed from a copy taken under the lock, because window_destroyed takes
  // lists_mutex_ itself to erase from windows_; they are destroyed only on the event-loop thread.
  std::vector<std::shared_ptr<WebviewWindow>> open;
  {
    std::lock_guard lock(lists_mutex_);
    open = windows_;
  }
  if (on_event_loop_thread()) {
    for (auto& window : open) window->destroy();
  }
  open.clear();
  {
    std::lock_guard lock(lists_mutex_);
    windows_.clear();
    trays_.clear();
  }
  filter_store_.reset();
  web_context_.reset();
  gtk_app_.reset();
}

void DesktopApplication::register_component(ComponentConfig component) {
  components_.push_back(std::move(component));
}

void DesktopApplication::set_command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
}

void DesktopApplication::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
}

void DesktopApplication::add_window_event_hook(WindowEventHook hook) {
  window_event_hooks_.push_back(std::move(hook));
}

Status DesktopApplication::build(AppContext context) {
  // A second build is refused, so the context, runtime and GtkApplication are created once.
  if (context_) return error("the application is already built");
  context_ = std::make_unique<AppContext>(std::move(context));
  const std::string& identifier = context_->config.identifier;
  // GLib accepts only application ids such as com.example.app; the same text also becomes the
  // program name.
  if (!g_application_id_is_valid(identifier.c_str())) {
    return error("`" + identifier + "` is not a valid application identifier");
  }
  g_set_prgname(identifier.c_str());
  access_ = std::make_unique<AccessControl>(context_->permissions);
  runtime_ = std::make_unique<AsioRuntime>(2, 2);

  // Any SingleInstance component makes the application unique; otherwise NON_UNIQUE gives every
  // launch its own instance. Command lines are always handled, so later launches reach
  // on_command_line.
  bool single_instance = false;
  for (const auto& component : components_) {
    single_instance = single_instance || component.kind == ComponentConfig::Kind::SingleInstance;
  }
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  gtk_app_ = GObjectPtr<GtkApplication>::adopt(gtk_application_new(identifier.c_str(), flags));
  // The program keeps no GResources: without a base path GTK does not look for menus and
  // icons there, which would load the icon theme before the first window needs it.
  g_application_set_resource_base_path(G_APPLICATION(gtk_app_.get()), nullptr);
  g_signal_connect(gtk_app_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_.get(), "command-line", G_CALLBACK(on_command_line), this);

  // Registration sits in a lambda so a SingleInstance component can register early, with its hook
  // already set, while every other case registers once after the loop.
  auto register_application = [this]() -> Status {
    GError* failure = nullptr;
    // Without a session bus GLib carries on as a plain, single instance.
    if (!g_application_register(G_APPLICATION(gtk_app_.get()), nullptr, &failure)) {
      return error("registering the application: " + take_error_text(failure));
    }
    return {};
  };

  bool registered = false;
  for (const auto& component : components_) {
    switch (component.kind) {
      case ComponentConfig::Kind::SingleInstance: {
        // Only the first SingleInstance component counts; later ones are skipped.
        if (registered) break;
        second_instance_hook_ = component.single_instance_hook;
        if (auto status = register_application(); !status) return status;
        registered = true;
        if (g_application_get_is_remote(G_APPLICATION(gtk_app_.get()))) {
          // A later launch: the running instance receives this launch's arguments and
          // working folder through its command-line handler, and this process ends.
          g_application_run(G_APPLICATION(gtk_app_.get()), static_cast<int>(arguments_.size()),
                            original_argv_.data());
          // _exit skips stdio's own flushing and every destructor, so buffered output is written
          // out first.
          std::fflush(nullptr);
          _exit(0);
        }
        break;
      }
      case ComponentConfig::Kind::WindowState:
        // Without a configuration folder placements are not kept.
        if (std::optional<std::filesystem::path> folder = find_config_folder(identifier)) {
          window_state_ = std::make_unique<WindowStateStore>(*folder / kWindowStateFile,
                                                             component.window_state_mask,
                                                             component.window_state_filter);
        }
        break;
      case ComponentConfig::Kind::LaunchAtLogin:
        // The autostart entry sits at a path derived from the identifier and starts
        // executable_path_ with the component's launch arguments.
        register_managed_state(LoginLaunchComponent{make_autostart_login_launch(
            autostart_entry_path(identifier), context_->config.product_name, executable_path_,
            component.launch_arguments)});
        break;
      case ComponentConfig::Kind::Updater:
        // Made only when the component is registered; updater() fails an invariant otherwise.
        updater_ = updater::make_updater(*this);
        break;
      case ComponentConfig::Kind::Notifications:
        // Without it notifications fail one by one, which their callers may ignore.
        if (auto status = notifications_.start(context_->config.product_name, identifier);
            !status) {
          log_to_stderr("[quillpost] notifications: " + status.error());
        }
        break;
      case ComponentConfig::Kind::Opener:
        // Served by their own modules through the application handle; nothing to start here.
        break;
    }
  }
  // Without a SingleInstance component registration happens here, non-unique, so this launch is
  // never treated as remote.
  if (!registered) {
    if (auto status = register_application(); !status) return status;
  }
  return {};
}

// Runs in the primary instance inside g_application_run, marking this thread as the event loop's
// and preparing what windows need before on_ready fires.
void DesktopApplication::on_startup(GApplication* application, gpointer data) {
  auto* self = static_cast<DesktopApplication*>(data);
  mark_event_loop_thread();
  // Only the first instance gets here: it finishes or undoes an installation that a kill or a
  // power cut interrupted before anything reads the prefix.
  if (auto prefix = updater::install_prefix_of(self->executable_path_)) {
    if (auto repaired = updater::recover_interrupted_installation(*prefix)) {
      self->log_to_stderr(*repaired);
    }
  }
  // The desktop's light or dark preference is the windows' theme until the page picks one.
  start_following_desktop_color_scheme();
  // Hidden windows and the tray keep the application alive; only an exit request ends it.
  g_application_hold(application);
  // Made here rather than in build(), so a launch handed to a running instance never creates one;
  // create_window refuses windows until it exists.
  self->web_context_ = make_web_context(*self->context_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    // Kept with a reference of its own because run() still needs it after the application has
    // unregistered, to release the single-instance name.
    self->session_bus_ = GObjectPtr<GDBusConnection>::share(bus);
  }
  route_downloads(
      self->web_context_.get(),
      [self](WebKitWebView* webview) {
        std::lock_guard lock(self->lists_mutex_);
        for (const auto& window : self->windows_) {
          if (window->webview() == webview) return window;
        }
        return std::shared_ptr<WebviewWindow>();
      },
      [self](std::string_view line) { self->log_to_stderr(line); });
  if (std::optional<std::filesystem::path> folder =
          find_config_folder(self->context_->config.identifier)) {
    keep_download_reservations(self->web_context_.get(), *folder / kDownloadReservationsFolder);
  }
  // The signals become exit requests dispatched from the loop, not from a signal handler, so
  // handle_exit_request runs on the event-loop thread.
  g_unix_signal_add(SIGTERM, on_exit_signal, self);
  g_unix_signal_add(SIGINT, on_exit_signal, self);
  g_unix_signal_add(SIGHUP, on_exit_signal, self);
  // Ready and the setup hook wait until the loop runs and is idle, after startup has returned.
  g_idle_add(on_ready, self);
}

int DesktopApplication::on_command_line(GApplication*, GApplicationCommandLine* command_line,
                                        gpointer data) {
  auto* self = static_cast<DesktopApplication*>(data);
  // This process's own start arrives here too; only later launches are handed on.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  // Without a hook later launches are accepted and ignored; the 0 returned becomes the later
  // launch's exit status.
  if (!self->second_instance_hook_) return 0;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  // An unknown working folder reaches the hook as an empty text.
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  self->second_instance_hook_(*self, std::move(arguments), cwd ? cwd : "");
  return 0;
}

gboolean DesktopApplication::on_ready(gpointer data) {
  auto* self = static_cast<DesktopApplication*>(data);
  RunEvent ready(RunEvent::Kind::Ready, std::nullopt);
  self->send_run_event(ready);
  // Ready is sent on every run of this callback, but setup_done_ lets the setup hook and start
  // confirmation run only once.
  if (!self->setup_done_) {
    self->setup_done_ = true;
    if (self->setup_hook_) {
      auto status = self->setup_hook_(*self);
      // A failed setup is fatal; the reason is flushed before abort, which does not flush stdio.
      if (!status) {
        std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
    // A version the restart after an installation started proves here that it runs; until
    // then the previous version's files stay beside it.
    if (auto prefix = updater::install_prefix_of(self->executable_path_)) {
      if (auto confirmed = updater::confirm_start(*prefix); !confirmed) {
        // A failed confirmation is only logged; the program keeps running.
        self->log_to_stderr("[updates] " + confirmed.error());
      }
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean DesktopApplication::on_exit_signal(gpointer data) {
  static_cast<DesktopApplication*>(data)->handle_exit_request(std::nullopt);
  // Continuing keeps the signal watched, so a signal sent after a held request asks again.
  return G_SOURCE_CONTINUE;
}

int DesktopApplication::run(RunEventHook run_event_hook) {
  // Without a GtkApplication, build() failed or never ran, so there is nothing to run.
  if (!gtk_app_) {
    log_to_stderr("[quillpost] run() before a successful build()");
    return 1;
  }
  run_event_hook_ = std::move(run_event_hook);
  g_application_run(G_APPLICATION(gtk_app_.get()), static_cast<int>(arguments_.size()),
                    original_argv_.data());
  mark_event_loop_ended();
  dialogs_.close_all();
  updater::end_updates_for_exit();
  // restart_ is set only for kRestartExitCode; the process then replaces its image instead of
  // returning the exit code.
  if (restart_) {
    // Let the single-instance name go before the new image asks for it: the bus answers the
    // release only once the name is free. The application has unregistered by now, so the
    // connection kept at start-up is used.
    if (GDBusConnection* bus = session_bus_.get()) {
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", context_->config.identifier.c_str()),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (released) g_variant_unref(released);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
    std::fflush(nullptr);
    // Without a known path, the kernel's link to the running image is executed.
    const char* image = executable_path_.empty() ? "/proc/self/exe" : executable_path_.c_str();
    // After an installation, the new version has to confirm its start: a watcher puts the
    // previous version back and starts it if the new one ends first.
    auto prefix = updater::install_prefix_of(executable_path_);
    const updater::ProcessIdentity self = updater::this_process();
    // Only a start still awaiting confirmation by this process gets a watcher and, if execv fails,
    // a rollback.
    const bool installed = prefix && updater::awaits_start(*prefix, self);
    if (installed) {
      if (auto watching = updater::watch_restart(*prefix, image, original_argv_.data(),
                                                 updater::kRestartStartWindow);
          !watching) {
        log_to_stderr("[updates] " + watching.error());
      }
    }
    // Descriptors that libraries opened without close-on-exec do not pass to the new image.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // execv returns only on failure; on success nothing after it runs.
    execv(image, original_argv_.data());
    log_to_stderr(std::string("[quillpost] restarting failed: ") + std::strerror(errno));
    if (!installed) return 1;
    // The new version cannot start at all: the previous one is put back and started instead.
    auto restored = updater::restore_unconfirmed(*prefix, self);
    // An error means restoring failed; false means there was no installation left to restore.
    if (!restored || !*restored) {
      log_to_stderr("[updates] The previous version could not be put back: " +
                    (restored ? std::string("the installation is gone") : restored.error()));
      return 1;
    }
    log_to_stderr("[updates] The new version could not start; the previous version was put back");
    // Same path and arguments again, which now hold the restored previous version.
    execv(image, original_argv_.data());
    log_to_stderr(std::string("[quillpost] restarting failed: ") + std::strerror(errno));
    return 1;
  }
  return exit_code_;
}

void DesktopApplication::send_run_event(RunEvent& event) {
  if (run_event_hook_) run_event_hook_(*this, event);
}

void DesktopApplication::handle_exit_request(std::optional<int> code) {
  // Requests that arrive after the loop has ended are dropped.
  if (!event_loop_alive()) return;
  RunEvent request(RunEvent::Kind::ExitRequested, code);
  send_run_event(request);
  // A hook that held the request keeps the program running: no clean-up, no Exit event, no quit.
  if (request.held()) return;
  exit_code_ = code.value_or(0);
  // The code doubles as the restart request read by run(); a missing code exits with 0.
  restart_ = code == kRestartExitCode;
  run_exit_cleanup();
  RunEvent exit(RunEvent::Kind::Exit, exit_code_);
  send_run_event(exit);
  g_application_quit(G_APPLICATION(gtk_app_.get()));
}

const AppContext& DesktopApplication::context() const {
  if (!context_) fail_invariant("the application context is read before build()");
  return *context_;
}

Status DesktopApplication::add_runtime_capability(OriginGrant grant) {
  if (!access_) return error("the application is not built yet");
  // Grants are read on the event-loop thread by every page call; they change there too.
  return call_on_event_loop(
      [this, grant = std::move(grant)]() -> Status { return access_->add_grant(grant); },
      Status(loop_ended()));
}

Result<std::shared_ptr<Window>> DesktopApplication::build_window(WindowSpec spec) {
  return call_on_event_loop(
      [this, spec = std::move(spec)]() mutable { return create_window(std::move(spec)); },
      Result<std::shared_ptr<Window>>(loop_ended()));
}

Result<std::shared_ptr<Window>> DesktopApplication::create_window(WindowSpec spec) {
  // web_context_ exists only after on_startup, so no window is built before the application runs.
  if (!web_context_) return error("the application is not running");
  // Labels must be unique because lookups and saved placements are keyed by them.
  if (window_by_label(spec.label)) {
    return error("a window labelled `" + spec.label + "` already exists");
  }
  if (!spec.download_hook) return error("the window `" + spec.label + "` has no download hook");
  auto window =
      std::make_shared<WebviewWindow>(*this, std::move(spec), context_->default_window_icon);
  trace_redirects(window->webview());
  // The saved placement is applied before the window is listed and started.
  if (window_state_) window_state_->restore(window->label(), window->gtk_window());
  {
    std::lock_guard lock(lists_mutex_);
    windows_.push_back(window);
  }
  window->start();
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> DesktopApplication::window_by_label(std::string_view label) {
  std::lock_guard lock(lists_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> DesktopApplication::list_windows() {
  std::lock_guard lock(lists_mutex_);
  return {windows_.begin(), windows_.end()};
}

Result<std::shared_ptr<TrayIcon>> DesktopApplication::build_tray_icon(TraySpec spec) {
  return call_on_event_loop(
      [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<TrayIcon>> {
        // Only a tray that was built is listed; a failure just returns its error.
        auto tray = make_status_notifier_tray(*this, std::move(spec));
        if (tray) {
          std::lock_guard lock(lists_mutex_);
          trays_.push_back(*tray);
        }
        return tray;
      },
      Result<std::shared_ptr<TrayIcon>>(loop_ended()));
}

std::shared_ptr<TrayIcon> DesktopApplication::tray_by_id(std::string_view id) {
  std::lock_guard lock(lists_mutex_);
  for (const auto& tray : trays_) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

Status DesktopApplication::post_to_main_thread(std::function<void()> closure) {
  // On the live loop thread the closure runs at once; otherwise it is queued, and a refused queue
  // gives the loop-ended error.
  if (on_event_loop_thread() && event_loop_alive()) {
    closure();
    return {};
  }
  if (!post_closure(std::move(closure))) return loop_ended();
  return {};
}

Status DesktopApplication::queue_exit_request(int code) {
  // Queued even on the loop thread, so the request runs after the current callback returns, not
  // inside it.
  if (!post_closure([this, code] { handle_exit_request(code); })) return loop_ended();
  return {};
}

Status DesktopApplication::relaunch_application() {
  return queue_exit_request(kRestartExitCode);
}

void DesktopApplication::run_exit_cleanup() {
  auto cleanup = [this] {
    if (window_state_) {
      std::vector<std::shared_ptr<WebviewWindow>> open;
      {
        std::lock_guard lock(lists_mutex_);
        open = windows_;
      }
      for (const auto& window : open) {
        if (window->gtk_window()) window_state_->record(window->label(), window->gtk_window());
      }
      window_state_->save();
    }
    std::fflush(nullptr);
    // True tells a completed run apart from call_on_event_loop's fallback of false.
    return true;
  };
  if (on_event_loop_thread()) {
    cleanup();
  } else if (!call_on_event_loop(cleanup, false)) {
    std::fflush(nullptr);
  }
}

void DesktopApplication::end_process(int code) {
  // Ends at once: no exit request, run events or placement saving; only updater work and buffered
  // output are dealt with.
  updater::end_updates_for_exit();
  std::fflush(nullptr);
  _exit(code);
}

Status DesktopApplication::open_externally(const std::string& url) {
  return call_on_event_loop(
      [url]() -> Status {
        // The settings page where the default mail program is picked, named as Windows does.
        if (url.starts_with("ms-settings:defaultapps")) return start_default_apps_settings();
        GError* failure = nullptr;
        // Other addresses go to the desktop's default handler for their scheme, with GLib's error
        // text passed on.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) {
          return error("opening " + url + ": " + take_error_text(failure));
        }
        return {};
      },
      Status(loop_ended()));
}

Result<std::optional<std::string>> DesktopApplication::default_scheme_handler(
    std::string_view scheme) {
  return default_handler_executable(scheme);
}

Result<std::filesystem::path> DesktopApplication::resource_path(std::string_view relative) {
  // The check reads the program's path now, not the one kept at start.
  if (current_executable_path().empty()) return error("the program's own path cannot be read");
  return platform::resource_path(relative);
}

Updater& DesktopApplication::updater() {
  if (!updater_) fail_invariant("the updater is used but its component was not registered");
  return *updater_;
}

Runtime& DesktopApplication::runtime() {
  if (!runtime_) fail_invariant("the async runtime is used before build()");
  return *runtime_;
}

std::filesystem::path DesktopApplication::executable_path() {
  return executable_path_;
}

std::filesystem::path DesktopApplication::running_program_path() {
  return program_path_now(executable_path_);
}

std::vector<std::string> DesktopApplication::process_arguments() {
  return arguments_;
}

std::optional<std::filesystem::path> DesktopApplication::config_folder() {
  // No identifier is known before build(), so there is no folder to look for.
  if (!context_) return std::nullopt;
  return find_config_folder(context_->config.identifier);
}

void DesktopApplication::log_to_stderr(std::string_view line) {
  // The line and its newline go out in one fwrite, which stdio locks as a whole, so concurrent
  // lines do not mix.
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

WebKitWebContext* DesktopApplication::web_context() {
  return web_context_.get();
}

WebKitUserContentFilterStore* DesktopApplication::filter_store() {
  // Created on first use under the user's cache folder, as cache/identifier/content-rules, and
  // kept from then on.
  if (!filter_store_) {
    gchar* folder = g_build_filename(g_get_user_cache_dir(), context_->config.identifier.c_str(),
                                     "content-rules", nullptr);
    filter_store_ = GObjectPtr<WebKitUserContentFilterStore>::adopt(
        webkit_user_content_filter_store_new(folder));
    g_free(folder);
  }
  return filter_store_.get();
}

void DesktopApplication::receive_page_call(WebviewWindow& window, std::string_view message,
                                           WebKitScriptMessageReply* reply, JSCContext* context) {
  // Each call is answered through this one resolver: here on refusal, by run_plugin_command, or by
  // the command handler once it accepts the command by returning true.
  auto resolver = std::make_shared<BridgeReply>(reply, context);
  // Admission checks the message against the access control for this window's label, counting only
  // the application's local page addresses as local.
  auto call = admit_bridge_call(message, window.label(), *access_,
                                [](const Url& url) { return is_local_page_url(url); });
  if (!call) {
    resolver->resolve(error(call.error()));
    return;
  }
  // Names starting with plugin: are built-in commands answered here and never reach the command
  // handler.
  if (call->name.starts_with("plugin:")) {
    run_plugin_command(window, call->name, resolver);
    return;
  }
  PageCommand command{call->name, std::move(call->payload), resolver, window.label(),
                      std::move(call->grant)};
  if (!command_handler_ || !command_handler_(command)) {
    resolver->resolve(error("Command " + call->name + " not found"));
  }
}

void DesktopApplication::run_plugin_command(WebviewWindow& window, const std::string& name,
                                            const std::shared_ptr<CommandResolver>& resolver) {
  // Answers the package version as text, for example 2.1.0-beta.1.
  if (name == "plugin:app|version") {
    resolver->resolve(Json(version_text(context_->package.version)));
  } else if (name == "plugin:window|start_dragging") {
    window.start_dragging();
    resolver->resolve(Json(nullptr));
  } else if (name == "plugin:window|internal_toggle_maximize") {
    window.toggle_maximize();
    resolver->resolve(Json(nullptr));
  } else {
    resolver->resolve(error("Command " + name + " not found"));
  }
}

bool DesktopApplication::close_refused(WebviewWindow& window) {
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  // The hooks run from a copy, so a hook that adds a hook does not disturb the loop; any hook may
  // refuse, and a refusal cannot be undone by a later one.
  auto hooks = window_event_hooks_;
  for (auto& hook : hooks) hook(window, event);
  return event.close_refused();
}

void DesktopApplication::geometry_changed(WebviewWindow& window) {
  if (window_state_ && window.gtk_window()) {
    window_state_->record(window.label(), window.gtk_window());
  }
}

void DesktopApplication::window_destroyed(WebviewWindow& window) {
  // The final geometry is recorded first, so the window's placement can still be saved at exit.
  geometry_changed(window);
  WindowEvent event(WindowEvent::Kind::Destroyed);
  auto hooks = window_event_hooks_;
  for (auto& hook : hooks) hook(window, event);
  std::lock_guard lock(lists_mutex_);
  // Removed only after the hooks ran, so they still found the window listed; matched by address.
  std::erase_if(windows_, [&window](const auto& held) { return held.get() == &window; });
}

}  // namespace quillpost::platform::linux_desktop

namespace quillpost::platform {

// Every Application made here is the Linux desktop one.
std::unique_ptr<Application> make_desktop_application(int argc, char** argv) {
  return std::make_unique<linux_desktop::DesktopApplication>(argc, argv);
}

}  // namespace quillpost::platform
