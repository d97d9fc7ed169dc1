#pragma once
// Hands an activation token to GDK for the next window brought forward; kept apart because the
// X11 headers define names (Status) that clash with the layer's.

namespace quillpost::platform::linux_desktop {

/// GDK uses the token when the next window is presented: as the X11 startup id (whose time
/// stamp lets the window manager raise it) or as the xdg-activation token on Wayland, as
/// GtkApplication does with the token of a launch. Event-loop thread.
void use_activation_token(const char* token);

}  // namespace quillpost::platform::linux_desktop
