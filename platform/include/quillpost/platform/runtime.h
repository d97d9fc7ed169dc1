#pragma once
// The async runtime: worker threads running coroutine tasks, a blocking pool, timers and clocks.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quillpost::platform {

template <class T = void>
using Task = asio::awaitable<T>;

/// Every clock and timer the program reads comes through here, so tests can drive time.
/// All members may be called from any thread.
class Runtime {
 public:
  virtual ~Runtime() = default;

  /// Starts a detached task on the worker threads; nothing waits for it.
  virtual void start_background_task(Task<void> task) = 0;
  /// Suspends the calling task for `delay` of the runtime's monotonic clock; holds no worker.
  virtual Task<void> timer_wait(std::chrono::nanoseconds delay) = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual std::chrono::system_clock::time_point wall_clock_now() = 0;

  /// Executor of the worker threads that run tasks.
  virtual asio::any_io_executor worker_executor() = 0;
  /// Executor of the pool for blocking work.
  virtual asio::any_io_executor blocking_executor() = 0;
};

/// Runs `work` on the blocking pool and resumes the calling task with its result on the
/// task's own executor. `work` must return a value.
template <class F, class R = std::invoke_result_t<F>>
Task<R> run_blocking_task(Runtime& runtime, F work) {
  static_assert(!std::is_void_v<R>, "blocking work must return a value");
  auto pool = runtime.blocking_executor();
  auto initiation = [pool, work = std::move(work)](auto handler) mutable {
    auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [work = std::move(work), handler = std::move(handler),
                      guard = std::move(guard)]() mutable {
      std::exception_ptr failure;
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      auto home = guard.get_executor();
      asio::post(home,
                 [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                   if (failure) {
                     handler(failure, R{});
                   } else {
                     handler(nullptr, std::move(*result));
                   }
                 });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(std::exception_ptr, R)>(std::move(initiation),
                                                                       asio::use_awaitable);
}

}  // namespace quillpost::platform
