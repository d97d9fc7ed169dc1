/*
 * Hands a launch's activation token to GDK for whichever windowing backend the default display
 * uses, and presents windows raised, on X11 stamped with the display server's current time.
 */
#include "activation_token.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace quillpost::platform::linux_desktop {

void use_activation_token(const char* token) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display there is nothing to give the token to, so it is dropped.
  if (!display) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
#endif
}

void present_raised(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  // Realizing first gives the window its GDK surface, which the server-time query needs.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
    return;
  }
#endif
  gtk_window_present(window);
}

}  // namespace quillpost::platform::linux_desktop
