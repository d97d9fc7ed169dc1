#include "main_thread.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <glib.h>

namespace quillpost::platform::linux_desktop {

namespace {

std::atomic<std::thread::id> loop_thread{};

// The closures posted and not yet run. When the loop ends they are destroyed unrun, which
// breaks the promise of any caller waiting in call_on_event_loop instead of leaving it
// blocked forever.
std::mutex posts_mutex;
bool loop_ended = false;               // guarded by posts_mutex
std::unordered_set<GSource*> pending;  // guarded by posts_mutex; each holds a reference

struct Posted {
  std::function<void()> closure;
  GSource* source;
};

gboolean run_closure(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  {
    std::lock_guard lock(posts_mutex);
    if (pending.erase(posted->source)) g_source_unref(posted->source);
  }
  posted->closure();
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

void mark_event_loop_thread() {
  loop_thread = std::this_thread::get_id();
}
bool on_event_loop_thread() {
  return loop_thread.load() == std::this_thread::get_id();
}
bool event_loop_alive() {
  std::lock_guard lock(posts_mutex);
  return !loop_ended;
}

void mark_event_loop_ended() {
  std::unordered_set<GSource*> unrun;
  {
    std::lock_guard lock(posts_mutex);
    loop_ended = true;
    unrun.swap(pending);
  }
  for (GSource* source : unrun) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

bool post_closure(std::function<void()> closure) {
  std::lock_guard lock(posts_mutex);
  if (loop_ended) return false;
  // Always a source of its own: g_main_context_invoke would run the closure at once on
  // whichever thread can acquire the context, which before the loop runs may be any thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_closure, new Posted{std::move(closure), source}, free_closure);
  pending.insert(source);  // keeps the reference g_idle_source_new gave
  g_source_attach(source, nullptr);
  return true;
}

}  // namespace quillpost::platform::linux_desktop
