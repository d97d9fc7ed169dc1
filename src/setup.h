#pragma once
// The setup routine that turns the assembled application into the running shell: run-time
// grants, the main window, this launch's mail links, the tray, the icon and the update checks.

#include <string>

#include "quillpost/platform/application.h"
#include "quillpost/platform/context.h"
#include "quillpost/platform/result.h"
#include "quillpost/platform/tray.h"
#include "quillpost/platform/url.h"

namespace quillpost {

/// The grant of the hosted origin's pages and the local pages in window "main": every page
/// command, the application version, and dragging and maximising from drag regions.
platform::OriginGrant hosted_origin_grant(const platform::Url& hosted);

/// The grant of the accounts origin's pages in window "main": dragging and maximising only.
platform::OriginGrant accounts_origin_grant(const platform::Url& accounts);

/// The main window's initialisation script: sets __QUILLPOST_ORIGIN__ to the hosted origin's
/// text in local pages only.
std::string origin_script(const platform::Url& hosted);

/// The tray menu: Open, Settings, Reload, Check for Updates… and Quit, with two separators.
platform::Result<platform::Menu> make_tray_menu();

/// Runs the setup steps in order; the first failing step ends the routine with its error.
/// Event-loop thread, once.
platform::Status setup_app(platform::Application& app, const platform::Url& hosted,
                           const platform::Url& accounts);

}  // namespace quillpost
