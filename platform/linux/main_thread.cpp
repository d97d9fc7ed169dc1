#include "main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace quillpost::platform::linux_desktop {

namespace {
std::atomic<std::thread::id> loop_thread{};
std::atomic<bool> loop_ended{false};

gboolean run_closure(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}
}  // namespace

void mark_event_loop_thread() {
  loop_thread = std::this_thread::get_id();
}
bool on_event_loop_thread() {
  return loop_thread.load() == std::this_thread::get_id();
}
bool event_loop_alive() {
  return !loop_ended.load();
}
void mark_event_loop_ended() {
  loop_ended = true;
}

bool post_closure(std::function<void()> closure) {
  if (loop_ended.load()) return false;
  // Always a source of its own: g_main_context_invoke would run the closure at once on
  // whichever thread can acquire the context, which before the loop runs may be any thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure, new std::function<void()>(std::move(closure)),
                        free_closure);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

}  // namespace quillpost::platform::linux_desktop
