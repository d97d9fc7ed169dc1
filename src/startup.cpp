/*
 * Assembles and runs the desktop application. run_main parses both origin constants, then
 * registers the components, the command dispatcher, the shared states, the setup hook and the
 * window-event hook. It builds the application context on a thread of its own and hands it to
 * build, and only then starts the event loop with handle_run_event as its run-event hook. Setup
 * itself is deferred: the hook keeps the parsed origins and calls setup_app when the platform runs
 * it.
 */
#include "startup.h"

#include <string>
#include <utility>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "dispatch.h"
#include "download_state.h"
#include "hosted_origin.h"
#include "mail_links.h"
#include "quillpost/platform/state.h"
#include "quillpost/platform/url.h"
#include "quit.h"
#include "setup.h"
#include "tray_menu.h"

namespace quillpost {

namespace {

// Origins are build constants, so a bad one fails the invariant instead of returning an error, and
// the message names the constant.
platform::Url parse_origin_constant(std::string_view text, std::string_view name) {
  platform::Result<platform::Url> url = platform::parse_url(text);
  if (!url) platform::fail_invariant(std::string(name) + " is a valid URL: " + url.error());
  return std::move(url).value();
}

// Returns a config of the given kind with every other field left at its default.
platform::ComponentConfig component(platform::ComponentConfig::Kind kind) {
  platform::ComponentConfig config;
  config.kind = kind;
  return config;
}

void register_components(platform::Application& app) {
  using Kind = platform::ComponentConfig::Kind;
  platform::ComponentConfig single_instance = component(Kind::SingleInstance);
  single_instance.single_instance_hook = on_second_instance;
  app.register_component(std::move(single_instance));

  platform::ComponentConfig window_state = component(Kind::WindowState);
  // Visibility is left out of the mask, so the restored window stays hidden until setup shows it.
  window_state.window_state_mask = kMainWindowStateMask;
  window_state.window_state_filter = is_main_window;
  app.register_component(std::move(window_state));

  app.register_component(component(Kind::Notifications));
  app.register_component(component(Kind::Opener));
  app.register_component(component(Kind::Updater));
  // Started at login with no arguments of its own.
  app.register_component(component(Kind::LaunchAtLogin));
}

}  // namespace

int run_main(platform::Application& app, std::string_view hosted_origin,
             std::string_view accounts_origin, std::string_view update_pubkey,
             std::string_view identifier) {
  platform::Url hosted = parse_origin_constant(hosted_origin, "PRODUCTION_ORIGIN");
  platform::Url accounts = parse_origin_constant(accounts_origin, "ACCOUNTS_ORIGIN");

  register_components(app);
  // The handler captures app by reference, and main keeps the application alive until run returns.
  app.set_command_handler(
      [&app](platform::PageCommand& command) { return dispatch_command(app, command); });

  // The states are registered before build, so every command and hook finds them; not_quitting
  // tolerates a missing Quitting state.
  register_shell_states(app, hosted);

  // The parsed origins are moved into the hook; after this point run_main uses only the text
  // views.
  app.set_setup_hook([hosted = std::move(hosted),
                      accounts = std::move(accounts)](platform::Application& setup_target) {
    return setup_app(setup_target, hosted, accounts);
  });
  app.add_window_event_hook([&app](platform::Window& window, platform::WindowEvent& event) {
    handle_main_window_close(app, window, event);
  });

  platform::AppContext context;
  platform::AssetTable assets = context::embedded_asset_table();
  // The context is built on a thread with an 8 MiB stack and written into the local context, which
  // build then takes.
  platform::run_on_thread_with_stack("context", kContextThreadStackBytes, [&] {
    context = run_context_thread(std::move(assets), hosted_origin, update_pubkey, identifier);
  });

  if (platform::Status built = app.build(std::move(context)); !built) {
    // A failed build ends the program through fail_invariant, so run is never reached.
    platform::fail_invariant("error while building Quillpost: " + built.error());
  }
  // The loop's exit code, such as the update restart code or 0 from end_application, becomes
  // main's return value.
  return app.run(handle_run_event);
}

platform::AppContext run_context_thread(platform::AssetTable assets, std::string_view hosted_origin,
                                        std::string_view update_pubkey,
                                        std::string_view identifier) {
  return context::build_app_context(std::move(assets), hosted_origin, update_pubkey, identifier);
}

void handle_main_window_close(platform::Application& app, platform::Window& window,
                              platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEvent::Kind::CloseRequested) return;
  if (window.label() != "main") return;
  // The close is refused before any other check, so even the quitting path keeps the window until
  // the exit ends it.
  event.refuse_close();
  std::shared_ptr<platform::TrayIcon> tray = find_tray_icon(app);
  if (tray && tray->shown_by_host()) {
    (void)window.hide();
    return;
  }
  // Without a tray host nothing could bring a hidden window back: closing it quits.
  end_application(app);
}

void register_shell_states(platform::Application& app, const platform::Url& hosted) {
  app.register_managed_state(InFlight{});
  app.register_managed_state(Choices{});
  app.register_managed_state(PickerBusy{});
  app.register_managed_state(Quitting{});
  app.register_managed_state(Waiting{});
  // Origin holds a copy that shows_hosted_page compares the main window's address against.
  app.register_managed_state(Origin{hosted});
}

// Requires an exact, case-sensitive match; the window-state component never saves windows with any
// other label.
bool is_main_window(std::string_view label) {
  return label == "main";
}

}  // namespace quillpost
