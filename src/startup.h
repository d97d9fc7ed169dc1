#pragma once
// Start-up: the origins, components, command handler, managed states and hooks the application
// is assembled from, and its event loop.

#include <string_view>

#include "context/product_config.h"
#include "quillpost/platform/application.h"
#include "quillpost/platform/context.h"
#include "quillpost/platform/window.h"

namespace quillpost {

/// The mask of window-state properties remembered for the main window: everything but
/// visibility, which setup decides itself.
inline constexpr unsigned kMainWindowStateMask =
    platform::kWindowStateSize | platform::kWindowStatePosition | platform::kWindowStateMaximized |
    platform::kWindowStateDecorations | platform::kWindowStateFullscreen;

/// The stack of the thread the application context is built on.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

/// Parses both origins (a text that is no URL is a failed invariant), registers the components,
/// the command handler, the managed states and the hooks, builds the context on a thread of its
/// own, assembles the application and runs its event loop. Answers the loop's exit code.
/// `identifier` names the build flavour's application (the release's unless given). Main
/// thread.
int run_main(platform::Application& app, std::string_view hosted_origin,
             std::string_view accounts_origin, std::string_view update_pubkey,
             std::string_view identifier = context::kIdentifier);

/// The body of the context thread: the application context from the embedded assets.
platform::AppContext run_context_thread(platform::AssetTable assets, std::string_view hosted_origin,
                                        std::string_view update_pubkey,
                                        std::string_view identifier = context::kIdentifier);

/// The window-event hook: a close request on window "main" hides it instead; every other
/// window closes as usual. Event-loop thread.
/// Registers the application-wide managed states, in their order: InFlight, Choices,
/// PickerBusy, Quitting, Waiting and Origin (a copy of the hosted origin).
void register_shell_states(platform::Application& app, const platform::Url& hosted);

/// A close request of window `main` is refused: the window hides while a tray host shows the
/// tray icon (which brings it back), and otherwise the application quits through the quit
/// handshake. Other windows and events are left alone. Event-loop thread.
void handle_main_window_close(platform::Application& app, platform::Window& window,
                              platform::WindowEvent& event);

/// The window-state filter: only window "main" (exactly) is remembered.
bool is_main_window(std::string_view label);

}  // namespace quillpost
