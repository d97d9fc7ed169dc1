#pragma once
// The desktop's default applications through GIO: the handler of a URI scheme, and the settings
// program where the user changes them.

#include <optional>
#include <string>
#include <string_view>

#include "quillpost/platform/result.h"

namespace quillpost::platform::linux_desktop {

/// The program the default handler of `scheme` runs, as GIO reads the XDG MIME application
/// lists (x-scheme-handler/{scheme}): the program its Exec line starts (launched_program),
/// unquoted; none when there is no handler. Any thread.
Result<std::optional<std::string>> default_handler_executable(std::string_view scheme);

/// Starts the desktop's settings of default applications (see choose_default_apps_settings);
/// fails when none is installed or it cannot be started. Event-loop thread.
Status start_default_apps_settings();

}  // namespace quillpost::platform::linux_desktop
