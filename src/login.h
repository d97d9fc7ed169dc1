#pragma once
// The desktop preferences the hosted settings page shows, and switching launch at login.

#include <string>

#include "quillpost/platform/application.h"
#include "quillpost/platform/command.h"

namespace quillpost {

/// The page command's answer as compact JSON text, keys in this order: launchAtLogin (false
/// when the query fails), icon, iconStyle, transparency (from the stored appearance) and
/// transparencySupported (false). Any thread; holds the appearance lock only to copy.
std::string desktop_preferences(platform::Application& app);

/// The page command: registers or removes the start at login, then answers the state read
/// back, or the launch-at-login component's error text. Any thread; one change with its
/// read-back at a time.
platform::CommandAnswer set_launch_at_login(platform::Application& app, bool enabled);

}  // namespace quillpost
