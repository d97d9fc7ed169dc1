#pragma once
// Brings windows forward with what the window manager needs to raise them: an activation token
// handed to GDK, or the display server's current time. Kept apart because the X11 headers
// define names (Status) that clash with the layer's.

#include <gtk/gtk.h>

namespace quillpost::platform::linux_desktop {

/// GDK uses the token when the next window is presented: as the X11 startup id (whose time
/// stamp lets the window manager raise it) or as the xdg-activation token on Wayland, as
/// GtkApplication does with the token of a launch. Event-loop thread.
void use_activation_token(const char* token);

/// Shows the window and raises it over the others. A window that appears without an input
/// event of the program's own is otherwise kept behind the window the user works in; on X11
/// it carries the server's current time, which counts as the newest user action. Event-loop
/// thread.
void present_raised(GtkWindow* window);

}  // namespace quillpost::platform::linux_desktop
