#pragma once
// The tray icon over the freedesktop StatusNotifierItem protocol, with its menu exported by
// libdbusmenu-glib.

#include <memory>

#include "quillpost/platform/application.h"
#include "quillpost/platform/tray.h"

namespace quillpost::platform::linux_desktop {

/// Builds and exports the tray icon on the session bus (event-loop thread only). When no
/// StatusNotifierWatcher is on the bus the icon is still built and registers as soon as one
/// appears. The hooks of `spec` are called on the event-loop thread with `app`, which must outlive
/// the icon. The icon's own bus name is "org.kde.StatusNotifierItem-{pid}-{n}"; its object is
/// /StatusNotifierItem and its menu /MenuBar, so one process exports one icon. A host's Activate,
/// SecondaryActivate and ContextMenu reach the tray event hook as the release of the left,
/// middle and right button. Releasing the last handle unexports the icon and its menu; released
/// off the event-loop thread while the loop runs, the release waits for the loop to do it.
Result<std::shared_ptr<TrayIcon>> make_status_notifier_tray(Application& app, TraySpec spec);

}  // namespace quillpost::platform::linux_desktop
