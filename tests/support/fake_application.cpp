/*
 * Test doubles for the platform layer that record calls instead of acting on a desktop.
 * FakeApplication logs each call as a line in `events` and keeps the windows, trays, grants,
 * components and exit requests that code under test creates. Optional failure fields make a chosen
 * call return an error. FakeWindow and FakeTray log to their own `calls` and to the application's
 * `events`, fail the operations named in `failing`, and change their state only on success. Tests
 * drive the code by calling `run_setup`, `send_command`, `request_exit` and `request_close`, which
 * invoke the hooks and handler it registered. CommandCall reads the single answer left in a
 * RecordingResolver.
 */
#include "fake_application.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillpost::testing {

namespace {

// Names used in the "component ..." event lines. "?" covers a value outside the listed kinds.
const char* component_name(platform::ComponentConfig::Kind kind) {
  using Kind = platform::ComponentConfig::Kind;
  switch (kind) {
    case Kind::SingleInstance:
      return "SingleInstance";
    case Kind::WindowState:
      return "WindowState";
    case Kind::Notifications:
      return "Notifications";
    case Kind::Opener:
      return "Opener";
    case Kind::Updater:
      return "Updater";
    case Kind::LaunchAtLogin:
      return "LaunchAtLogin";
  }
  return "?";
}

// ADD_FAILURE does not abort, so the test carries on with an empty Url and reports the bad
// address.
platform::Url parse_or_fail(std::string_view text) {
  platform::Result<platform::Url> url = platform::parse_url(text);
  if (!url) {
    ADD_FAILURE() << "test address does not parse: " << text << ": " << url.error();
    return platform::Url{};
  }
  return std::move(url).value();
}

}  // namespace

// Windows.

FakeWindow::FakeWindow(FakeApplication& app, platform::WindowSpec built)
    : spec(std::move(built)), visible(spec.visible), app_(app) {
  if (const auto* local = std::get_if<platform::LocalPage>(&spec.page)) {
    url = parse_or_fail("quillpost://localhost/" + local->path);
  } else {
    url = std::get<platform::Url>(spec.page);
  }
}

// Each call is logged twice, for example "navigate X" in `calls` and "main: navigate X" in the
// application's events for a window labelled "main". Failure is keyed by operation, so failing
// "navigate" fails every navigation whatever its target.
platform::Status FakeWindow::record(const std::string& call, std::string_view operation) {
  calls.push_back(call);
  app_.events.push_back(spec.label + ": " + call);
  if (failing.contains(std::string(operation))) {
    return platform::error(std::string(operation) + " failed");
  }
  return {};
}

platform::Status FakeWindow::show() {
  platform::Status status = record("show", "show");
  if (status) visible = true;
  return status;
}

platform::Status FakeWindow::hide() {
  platform::Status status = record("hide", "hide");
  if (status) visible = false;
  return status;
}

platform::Status FakeWindow::close() {
  platform::Status status = record("close", "close");
  if (status) {
    // Only the application's list entry is dropped. The object stays alive while any other
    // shared_ptr holds it.
    std::erase_if(app_.windows, [this](const auto& held) { return held.get() == this; });
  }
  return status;
}

platform::Status FakeWindow::focus() {
  return record("focus", "focus");
}
platform::Status FakeWindow::unminimize() {
  return record("unminimize", "unminimize");
}

platform::Status FakeWindow::set_icon(const platform::RgbaImage& image) {
  platform::Status status = record("set_icon", "set_icon");
  if (status) {
    // The pixels are copied into the fake's own `icon_pixels`, and `icon` is built over that copy.
    icon_pixels.assign(image.pixels.begin(), image.pixels.end());
    icon = platform::RgbaImage{image.width, image.height, icon_pixels};
  }
  return status;
}

platform::Status FakeWindow::apply_theme(std::optional<platform::WindowTheme> theme) {
  // No theme is logged as "system", for example "apply_theme dark" for the dark theme.
  std::string name = !theme ? "system" : *theme == platform::WindowTheme::Dark ? "dark" : "light";
  return record("apply_theme " + name, "apply_theme");
}

platform::Result<platform::Url> FakeWindow::read_url() {
  platform::Status status = record("read_url", "read_url");
  // A failing `read_url` takes precedence over a missing address.
  if (!status) return platform::error(status.error());
  if (!url) return platform::error("the page has no address");
  return *url;
}

platform::Status FakeWindow::navigate(const platform::Url& target) {
  platform::Status status = record("navigate " + target.href(), "navigate");
  if (status) url = target;
  return status;
}

platform::Status FakeWindow::eval(const std::string& script) {
  platform::Status status = record("eval " + script, "eval");
  if (status) scripts.push_back(script);
  return status;
}

platform::Status FakeWindow::end_page() {
  return record("end_page", "end_page");
}

// Lets a test move the page without a navigate call. nullopt clears the address, so `read_url`
// then fails.
void FakeWindow::set_url(std::optional<std::string_view> text) {
  if (text) {
    url = parse_or_fail(*text);
  } else {
    url.reset();
  }
}

// Tray icons.

FakeTray::FakeTray(FakeApplication& app, platform::TraySpec built)
    : spec(std::move(built)), tooltip(spec.tooltip), image(spec.image), app_(app) {}

platform::Status FakeTray::record(const std::string& call, std::string_view operation) {
  calls.push_back(call);
  // Tray events are logged as "<id> tray: <call>".
  app_.events.push_back(spec.id + " tray: " + call);
  if (failing.contains(std::string(operation))) {
    return platform::error(std::string(operation) + " failed");
  }
  return {};
}

platform::Status FakeTray::set_tooltip(const std::string& text) {
  platform::Status status = record("set_tooltip " + text, "set_tooltip");
  if (status) tooltip = text;
  return status;
}

platform::Status FakeTray::set_visibility(platform::Visibility shown) {
  platform::Status status = record(
      shown == platform::Visibility::Shown ? "set_visibility shown" : "set_visibility hidden",
      "set_visibility");
  if (status) visibility = shown;
  return status;
}

platform::Status FakeTray::set_image(const std::optional<platform::OwnedImage>& picture) {
  platform::Status status = record("set_image", "set_image");
  if (status) image = picture;
  return status;
}

// Launch at login.

platform::Result<bool> FakeLoginLaunch::login_launch_enabled() {
  calls.push_back("enabled");
  if (failing.contains("enabled")) return platform::error("the registration cannot be read");
  return enabled;
}

platform::Status FakeLoginLaunch::enable_login_launch() {
  calls.push_back("enable");
  if (failing.contains("enable")) return platform::error("the registration cannot be written");
  // `stuck_at` overrides the resulting state. For example, with `stuck_at` false, enabling
  // succeeds while `enabled` stays false.
  enabled = stuck_at.value_or(true);
  return {};
}

platform::Status FakeLoginLaunch::disable_login_launch() {
  calls.push_back("disable");
  if (failing.contains("disable")) return platform::error("the registration cannot be removed");
  enabled = stuck_at.value_or(false);
  return {};
}

// Command answers.

std::string CommandCall::error() const {
  // Exactly one answer is expected. Otherwise a failure is recorded and an empty string is
  // returned.
  if (resolver->answers.size() != 1) {
    ADD_FAILURE() << "expected one answer, got " << resolver->answers.size();
    return {};
  }
  const auto* failure = std::get_if<platform::Error>(&resolver->answers.front());
  if (!failure) {
    ADD_FAILURE() << "expected an error answer";
    return {};
  }
  return failure->text;
}

platform::Json CommandCall::json() const {
  if (resolver->answers.size() != 1) {
    ADD_FAILURE() << "expected one answer, got " << resolver->answers.size();
    return {};
  }
  // Accepts both an answer written as JSON text, which is parsed here, and a JSON value. Any other
  // answer is reported by its error text or as "bytes".
  if (const auto* written = std::get_if<platform::JsonText>(&resolver->answers.front())) {
    return platform::Json::parse(written->text);
  }
  const auto* value = std::get_if<platform::Json>(&resolver->answers.front());
  if (!value) {
    const auto* failure = std::get_if<platform::Error>(&resolver->answers.front());
    ADD_FAILURE() << "expected a JSON answer, got " << (failure ? failure->text : "bytes");
    return {};
  }
  return *value;
}

std::string CommandCall::json_text() const {
  if (resolver->answers.size() != 1) {
    ADD_FAILURE() << "expected one answer, got " << resolver->answers.size();
    return {};
  }
  // Only an answer written as JSON text passes. A JSON value fails here.
  const auto* written = std::get_if<platform::JsonText>(&resolver->answers.front());
  if (!written) {
    ADD_FAILURE() << "expected an answer written as JSON text";
    return {};
  }
  return written->text;
}

// The application.

FakeApplication::FakeApplication() = default;
// Dialogs still open are dropped while the runtime still stands: their answer callbacks may
// hold replies whose waiting tasks live on it.
FakeApplication::~FakeApplication() {
  fake_dialogs.drop_open_dialogs();
}

void FakeApplication::register_component(platform::ComponentConfig component) {
  events.push_back(std::string("component ") + component_name(component.kind));
  // Launch at login also registers managed state built on the fake `login_launch`, so code looking
  // up that state reaches this fake.
  if (component.kind == platform::ComponentConfig::Kind::LaunchAtLogin) {
    register_managed_state(platform::LoginLaunchComponent{login_launch});
  }
  components.push_back(std::move(component));
}

void FakeApplication::set_command_handler(platform::CommandHandler handler) {
  events.push_back("command_handler");
  command_handler = std::move(handler);
}

void FakeApplication::set_setup_hook(platform::SetupHook hook) {
  events.push_back("setup_hook");
  setup_hook = std::move(hook);
}

void FakeApplication::add_window_event_hook(platform::WindowEventHook hook) {
  events.push_back("window_event_hook");
  window_event_hooks.push_back(std::move(hook));
}

platform::Status FakeApplication::build(platform::AppContext context) {
  events.push_back("build");
  // On failure the context is not stored.
  if (build_failure) return platform::error(*build_failure);
  app_context = std::move(context);
  return {};
}

int FakeApplication::run(platform::RunEventHook hook) {
  events.push_back("run");
  run_event_hook = std::move(hook);
  // Returns at once with `run_exit_code`. The hook is kept for `request_exit` to call later.
  return run_exit_code;
}

platform::Status FakeApplication::add_runtime_capability(platform::OriginGrant grant) {
  events.push_back("grant " + grant.identifier);
  // A refused grant is logged but never added to `grants`.
  if (refused_grants.contains(grant.identifier)) {
    return platform::error("grant " + grant.identifier + " refused");
  }
  grants.push_back(std::move(grant));
  return {};
}

platform::Result<std::shared_ptr<platform::Window>> FakeApplication::build_window(
    platform::WindowSpec spec) {
  events.push_back("build_window " + spec.label);
  if (window_build_failure) return platform::error(*window_build_failure);
  // As the desktop layer does: every window must have its download hook.
  if (!spec.download_hook) {
    return platform::error("the window `" + spec.label + "` has no download hook");
  }
  auto window = std::make_shared<FakeWindow>(*this, std::move(spec));
  // Failures are copied when the window is built. Changing `window_failures` later does not affect
  // windows that already exist.
  window->failing = window_failures;
  windows.push_back(window);
  // The same object that `windows` holds, so `fake_window` finds what the code under test
  // received.
  return std::shared_ptr<platform::Window>(window);
}

std::shared_ptr<platform::Window> FakeApplication::window_by_label(std::string_view label) {
  for (const auto& window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<platform::Window>> FakeApplication::list_windows() {
  return {windows.begin(), windows.end()};
}

platform::Result<std::shared_ptr<platform::TrayIcon>> FakeApplication::build_tray_icon(
    platform::TraySpec spec) {
  events.push_back("build_tray " + spec.id);
  if (tray_build_failure) return platform::error(*tray_build_failure);
  auto tray = std::make_shared<FakeTray>(*this, std::move(spec));
  trays.push_back(tray);
  return std::shared_ptr<platform::TrayIcon>(tray);
}

std::shared_ptr<platform::TrayIcon> FakeApplication::tray_by_id(std::string_view id) {
  for (const auto& tray : trays) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

platform::Status FakeApplication::post_to_main_thread(std::function<void()> closure) {
  events.push_back("post");
  if (post_failure) return platform::error(*post_failure);
  // The closure runs inline, so posted work is done before this returns. On failure it never runs.
  closure();
  return {};
}

platform::Status FakeApplication::queue_exit_request(int code) {
  events.push_back("queue_exit " + std::to_string(code));
  if (exit_queue_failure) return platform::error(*exit_queue_failure);
  exit_requests.push_back(code);
  return {};
}

platform::Status FakeApplication::relaunch_application() {
  // Relaunching shows up as an exit request with the restart code.
  return queue_exit_request(platform::kRestartExitCode);
}

void FakeApplication::run_exit_cleanup() {
  events.push_back("exit_cleanup");
  ++exit_cleanups;
}

void FakeApplication::end_process(int code) {
  events.push_back("end_process " + std::to_string(code));
  // Throws instead of ending the process, so a test can catch ProcessEnded and check the code.
  throw ProcessEnded{code};
}

platform::Status FakeApplication::open_externally(const std::string& url) {
  events.push_back("open_externally " + url);
  if (open_failure) return platform::error(*open_failure);
  opened_urls.push_back(url);
  return {};
}

platform::Result<std::optional<std::string>> FakeApplication::default_scheme_handler(
    std::string_view scheme) {
  events.push_back("default_scheme_handler " + std::string(scheme));
  if (scheme_handler_failure) return platform::error(*scheme_handler_failure);
  auto found = scheme_handlers.find(scheme);
  // An unknown scheme succeeds with no handler, which is different from `scheme_handler_failure`.
  if (found == scheme_handlers.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

platform::Result<std::filesystem::path> FakeApplication::resource_path(std::string_view relative) {
  // Not logged in `events`. This fails only when no resource folder is set.
  if (!resource_folder) return platform::error("no resource folder");
  return *resource_folder / relative;
}

void FakeApplication::log_to_stderr(std::string_view line) {
  log_lines.emplace_back(line);
}

platform::Status FakeApplication::run_setup() {
  if (!setup_hook) return platform::error("no setup hook");
  return setup_hook(*this);
}

CommandCall FakeApplication::send_command(std::string name, platform::CommandPayload payload,
                                          std::string window_label) {
  CommandCall call;
  // The resolver is shared by the command and the returned call, so answers given now or later can
  // be read from it. The origin is always "hosted-origin".
  call.resolver = std::make_shared<RecordingResolver>();
  platform::PageCommand command{std::move(name), std::move(payload), call.resolver,
                                std::move(window_label), "hosted-origin"};
  if (!command_handler) {
    ADD_FAILURE() << "no command handler";
    return call;
  }
  call.handled = command_handler(command);
  return call;
}

bool FakeApplication::request_exit(std::optional<int> code) {
  platform::RunEvent event(platform::RunEvent::Kind::ExitRequested, code);
  // The hook may hold the exit. With no hook, the event's own default decides the result.
  if (run_event_hook) run_event_hook(*this, event);
  return event.held();
}

bool FakeApplication::request_close(std::string_view label) {
  FakeWindow* window = fake_window(label);
  if (!window) {
    ADD_FAILURE() << "no window " << label;
    return false;
  }
  platform::WindowEvent event(platform::WindowEvent::Kind::CloseRequested);
  // Every hook sees the same event, in the order they were added, and any of them may refuse the
  // close.
  for (const auto& hook : window_event_hooks) hook(*window, event);
  return event.close_refused();
}

FakeWindow& FakeApplication::add_window(std::string label, std::string_view url) {
  platform::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = parse_or_fail(url);
  // Bypasses `build_window`: no event, no download-hook check and no copied failures.
  windows.push_back(std::make_shared<FakeWindow>(*this, std::move(spec)));
  return *windows.back();
}

FakeWindow* FakeApplication::fake_window(std::string_view label) {
  for (const auto& window : windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

FakeTray* FakeApplication::fake_tray(std::string_view id) {
  for (const auto& tray : trays) {
    if (tray->id() == id) return tray.get();
  }
  return nullptr;
}

}  // namespace quillpost::testing
