/*
 * Remembers each tracked window's size, place and state in a WindowStateBook and writes it to a
 * file. restore applies a saved entry to a window before it is shown, one property per bit of the
 * book's mask. record snapshots the window through observe; when the book's record returns true,
 * it arms one timer that writes the file half a second later. save can also be called directly,
 * and it cancels that timer first. The destructor removes the timer so the callback can never
 * reach a destroyed store.
 */
#include "window_state.h"

#include <cstdio>
#include <utility>

namespace quillpost::platform::linux_desktop {

namespace {

// The timer starts at the first change and is not pushed back, so a burst of records (a window
// being dragged) ends in one write 500 ms after the burst began.
constexpr guint kSaveDelayMs = 500;

// The position is read only while the window is visible, so a hidden window keeps ObservedWindow's
// defaults for x and y. Fullscreen comes from the GdkWindow, which exists only once the widget is
// realised; without one it reads false.
ObservedWindow observe(GtkWindow* window) {
  ObservedWindow now;
  gtk_window_get_size(window, &now.width, &now.height);
  now.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  if (now.visible) gtk_window_get_position(window, &now.x, &now.y);
  now.maximized = gtk_window_is_maximized(window);
  now.decorated = gtk_window_get_decorated(window);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  now.fullscreen = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  gtk_window_get_default_size(window, &now.default_width, &now.default_height);
  return now;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, unsigned mask,
                                   WindowStateFilter filter)
    : book_(std::move(file), mask, std::move(filter)) {}

// Pending changes are dropped here, not written.
WindowStateStore::~WindowStateStore() {
  if (pending_save_) g_source_remove(pending_save_);
}

bool WindowStateStore::tracks(const std::string& label) const {
  return book_.tracks(label);
}

void WindowStateStore::restore(const std::string& label, GtkWindow* window) const {
  const SavedWindowState* state = book_.find(label);
  if (!state) return;
  unsigned mask = book_.mask();
  if (mask & kWindowStateSize) gtk_window_set_default_size(window, state->width, state->height);
  // A position is applied only when one was recorded. Maximize and fullscreen are only ever
  // switched on here, never off.
  if ((mask & kWindowStatePosition) && state->has_position) {
    gtk_window_move(window, state->x, state->y);
  }
  if ((mask & kWindowStateMaximized) && state->maximized) gtk_window_maximize(window);
  if (mask & kWindowStateDecorations) gtk_window_set_decorated(window, state->decorated);
  if ((mask & kWindowStateFullscreen) && state->fullscreen) gtk_window_fullscreen(window);
}

void WindowStateStore::record(const std::string& label, GtkWindow* window) {
  if (!book_.tracks(label)) return;
  if (!book_.record(label, observe(window))) return;
  // While a timer is pending, later records only update the book, and that one write picks them
  // up.
  if (!pending_save_) pending_save_ = g_timeout_add(kSaveDelayMs, save_later, this);
}

gboolean WindowStateStore::save_later(gpointer data) {
  auto* self = static_cast<WindowStateStore*>(data);
  // The id is cleared before save, so save does not remove the source that is running now;
  // G_SOURCE_REMOVE ends it.
  self->pending_save_ = 0;
  self->save();
  return G_SOURCE_REMOVE;
}

void WindowStateStore::save() {
  if (pending_save_) {
    g_source_remove(pending_save_);
    pending_save_ = 0;
  }
  // A failed write is only reported on standard error; the store goes on.
  if (auto saved = book_.save(); !saved) {
    std::fprintf(stderr, "[quillpost] saving the window state: %s\n", saved.error().c_str());
  }
}

}  // namespace quillpost::platform::linux_desktop
