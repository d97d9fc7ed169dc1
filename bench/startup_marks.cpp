// Start-up marks for bench/run_bench.py: preloaded into the shell and the floor
// (LD_PRELOAD), it notes the first call of a few GTK, GLib and WebKit functions each program
// makes on its way to the window, with the monotonic clock, one line per mark
// ("name seconds") in the file QUILLPOST_BENCH_MARKS names. Each wrapper calls the real
// function. The web processes the program starts are left without it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int marks_fd = -1;

void note(const char* name) {
  if (marks_fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  int length = std::snprintf(line, sizeof line, "%s %ld.%09ld\n", name,
                             static_cast<long>(now.tv_sec), now.tv_nsec);
  if (length > 0) (void)!write(marks_fd, line, static_cast<size_t>(length));
}

// Notes `name` the first time only.
void note_once(std::atomic<bool>& seen, const char* name) {
  if (!seen.exchange(true)) note(name);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void open_marks() {
  const char* path = std::getenv("QUILLPOST_BENCH_MARKS");
  if (path) marks_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The libraries are loaded and relocated; main has not run yet.
  note("libraries-loaded");
  unsetenv("LD_PRELOAD");
  unsetenv("QUILLPOST_BENCH_MARKS");
}

// The first top-level window asked to show, by either call.
std::atomic<bool> window_shown{false};

void note_window_show(gpointer widget) {
  if (widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, GTK_TYPE_WINDOW)) {
    note_once(window_shown, "window-show");
  }
}

}  // namespace

extern "C" {

GdkDisplay* gdk_display_open(const gchar* name) {
  static std::atomic<bool> seen{false};
  GdkDisplay* display = real<GdkDisplay* (*)(const gchar*)>("gdk_display_open")(name);
  note_once(seen, "display-open");
  return display;
}

GtkApplication* gtk_application_new(const gchar* id, GApplicationFlags flags) {
  static std::atomic<bool> seen{false};
  note_once(seen, "application-new");
  return real<GtkApplication* (*)(const gchar*, GApplicationFlags)>("gtk_application_new")(id,
                                                                                           flags);
}

gboolean g_application_register(GApplication* application, GCancellable* cancellable,
                                GError** failure) {
  static std::atomic<bool> seen{false};
  gboolean done = real<gboolean (*)(GApplication*, GCancellable*, GError**)>(
      "g_application_register")(application, cancellable, failure);
  note_once(seen, "bus-name-owned");
  return done;
}

// Both programs size their main window as they make it; the toolkits' own windows are not.
void gtk_window_set_default_size(GtkWindow* window, gint width, gint height) {
  static std::atomic<bool> seen{false};
  note_once(seen, "window-new");
  real<void (*)(GtkWindow*, gint, gint)>("gtk_window_set_default_size")(window, width, height);
}

WebKitUserContentFilter* webkit_user_content_filter_store_save_finish(
    WebKitUserContentFilterStore* store, GAsyncResult* result, GError** failure) {
  static std::atomic<bool> seen{false};
  note_once(seen, "rules-compiled");
  return real<WebKitUserContentFilter* (*)(WebKitUserContentFilterStore*, GAsyncResult*, GError**)>(
      "webkit_user_content_filter_store_save_finish")(store, result, failure);
}

WebKitUserContentFilter* webkit_user_content_filter_store_load_finish(
    WebKitUserContentFilterStore* store, GAsyncResult* result, GError** failure) {
  static std::atomic<bool> seen{false};
  note_once(seen, "rules-loaded");
  return real<WebKitUserContentFilter* (*)(WebKitUserContentFilterStore*, GAsyncResult*, GError**)>(
      "webkit_user_content_filter_store_load_finish")(store, result, failure);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static std::atomic<bool> seen{false};
  note_once(seen, "page-load-asked");
  real<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri")(view, uri);
}

void gtk_widget_show(GtkWidget* widget) {
  note_window_show(widget);
  real<void (*)(GtkWidget*)>("gtk_widget_show")(widget);
}

void gtk_widget_show_all(GtkWidget* widget) {
  note_window_show(widget);
  real<void (*)(GtkWidget*)>("gtk_widget_show_all")(widget);
}

}  // extern "C"
