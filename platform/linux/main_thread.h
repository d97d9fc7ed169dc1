#pragma once
// Running work on the GLib event-loop thread from any thread.

#include <functional>
#include <future>
#include <type_traits>

namespace quillpost::platform::linux_desktop {

/// Records the calling thread as the event-loop thread. Called once, before the loop runs.
void mark_event_loop_thread();
bool on_event_loop_thread();
/// False once the event loop has ended; posting then fails.
bool event_loop_alive();
void mark_event_loop_ended();

/// Queues the closure to the default main context; it runs on a later loop iteration, also
/// when called on the event-loop thread. False once the loop has ended.
bool post_closure(std::function<void()> closure);

/// Runs `work` on the event-loop thread and waits for its result: at once when called there.
/// When the loop has ended, or ends before it runs the work, answers `fallback`.
template <class F, class R = std::invoke_result_t<F>>
R call_on_event_loop(F work, R fallback) {
  if (on_event_loop_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto answer = promise->get_future();
  if (!post_closure([promise, work = std::move(work)]() mutable { promise->set_value(work()); })) {
    return fallback;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The loop dropped the closure unrun as it ended.
    return fallback;
  }
}

}  // namespace quillpost::platform::linux_desktop
