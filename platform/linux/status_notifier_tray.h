#pragma once
// The tray icon over the freedesktop StatusNotifierItem protocol, with its menu exported by
// libdbusmenu-glib.

#include <memory>

#include "quillpost/platform/application.h"
#include "quillpost/platform/tray.h"

namespace quillpost::platform::linux_desktop {

/// Builds and exports the tray icon on the session bus (event-loop thread only). When no
/// StatusNotifierWatcher is on the bus the icon is still built and registers as soon as one
/// appears. The hooks of `spec` are called on the event-loop thread with `app`.
Result<std::shared_ptr<TrayIcon>> make_status_notifier_tray(Application& app, TraySpec spec);

}  // namespace quillpost::platform::linux_desktop
